/* SPDX-License-Identifier: Apache-2.0 */
// The one declaration of --cert, and the Signer certificate option group of
// the commands that check a signed list: --cert or --certs.
#ifndef ZVST_OPTIONS_SIGNER_CERT_H
#define ZVST_OPTIONS_SIGNER_CERT_H

#include <string>

#include "lib/trust/signer_cert.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace zvst {

// What --cert names the certificate for; each use adds to the one help text.
enum class CertUse { kSigning, kWrapping, kVerifying, kCreating };

// Adds --cert to group (a command or an option group); a wrap needs it.
CLI::Option *AddCertOption(CLI::App &group, std::string *path, CertUse use);

// Whether a command must have the signer's certificate (the verify
// commands) or may go without (dump).
enum class SignerCertNeed { kRequired, kOptional };

// Adds the group of --cert and --certs: exactly one, or at most one for
// kOptional. Nothing else may join it: the group counts its options.
void AddSignerCertOptions(CLI::App &command, SignerCertChoice *choice, SignerCertNeed need);

}  // namespace zvst

#endif  // ZVST_OPTIONS_SIGNER_CERT_H
