/* SPDX-License-Identifier: Apache-2.0 */
// The Trust option group of the commands that check a signed list:
// --cert-fingerprint, --ca and the validation options that need --ca.
#ifndef ZVST_OPTIONS_TRUST_H
#define ZVST_OPTIONS_TRUST_H

#include <string>

#include "lib/trust/signer_cert.h"

namespace CLI {
class App;
}

namespace zvst {

void AddTrustOptions(CLI::App &command, TrustOptions *options);

// The text for a command's --help footer: what the options check, with an
// example line for the command.
std::string TrustHelp(const std::string &example);

}  // namespace zvst

#endif  // ZVST_OPTIONS_TRUST_H
