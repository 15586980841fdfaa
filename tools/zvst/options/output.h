/* SPDX-License-Identifier: Apache-2.0 */
// The Output option group: -o/--out, --pem and --json, declared here only.
#ifndef ZVST_OPTIONS_OUTPUT_H
#define ZVST_OPTIONS_OUTPUT_H

#include "lib/io/output.h"

namespace CLI {
class App;
}

namespace zvst {

// Which members a command offers, with the help text of each that differs
// by command; nullptr / false leaves the option out.
struct OutputSpec {
  const char *out = nullptr;   // what -o writes: "the to-be-signed DER"
  bool pem = false;            // --pem: the signed list as PEM
  const char *json = nullptr;  // what --json prints
};

// The JSON report of the verifying commands, for OutputSpec::json.
inline constexpr const char *kJsonReport =
    "print a JSON result object: status, signer issuer and serial, signature algorithm, "
    "certificate check and the command's own fields";

// The output of the sign and wrap commands.
inline constexpr OutputSpec kSignedListOutput{"the signed list, DER (PEM with --pem)", true,
                                              nullptr};

void AddOutputOptions(CLI::App &command, OutputOptions *options, const OutputSpec &spec);

}  // namespace zvst

#endif  // ZVST_OPTIONS_OUTPUT_H
