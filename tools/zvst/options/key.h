/* SPDX-License-Identifier: Apache-2.0 */
// The Signing key and Security token option groups: --key, --cert,
// --allow-weak-key; --passin and --pkcs11-module, declared here only.
#ifndef ZVST_OPTIONS_KEY_H
#define ZVST_OPTIONS_KEY_H

#include <string>

#include "lib/crypto/signer.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace zvst {

// What --key names: the key to sign with, or the new key `signer new`
// writes.
enum class KeyUse { kSigning, kCreating };
// Adds --key to group (a command or an option group), required.
CLI::Option *AddKeyOption(CLI::App &group, std::string *path, KeyUse use);

// Adds the signing key's group and the security token group to a command
// that signs.
void AddKeyOptions(CLI::App &command, KeyOptions *options);

// What --passin gives on a command: a key's passphrase or token PIN for
// signing, or the PIN `pkcs11 list --login` logs in with.
enum class PassinUse { kSigning, kListing };

// Adds the security token group: --passin and --pkcs11-module.
void AddTokenOptions(CLI::App &command, std::string *passin, std::string *pkcs11_module,
                     PassinUse use);

}  // namespace zvst

#endif  // ZVST_OPTIONS_KEY_H
