/* SPDX-License-Identifier: Apache-2.0 */
// The New signer option group of `signer new`: --key and --cert (declared
// where every command's are), --csr, --type, --subject, --days, --passout
// and --force, declared here only.
#ifndef ZVST_OPTIONS_NEW_SIGNER_H
#define ZVST_OPTIONS_NEW_SIGNER_H

#include "lib/crypto/new_signer.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace zvst {

// Adds the group; returns --days, whose use the command checks against
// --csr.
CLI::Option *AddNewSignerOptions(CLI::App &command, NewSignerOptions *options);

}  // namespace zvst

#endif  // ZVST_OPTIONS_NEW_SIGNER_H
