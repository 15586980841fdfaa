// SPDX-License-Identifier: Apache-2.0
#include "options/output.h"
#include "lib/io/output.h"
#include "options/line_checks.h"

#include <CLI/CLI.hpp>
#include <string>

namespace zvst {

// Declares on a command just those output options that spec asks for, each bound to a member of
// options. CLI11 writes the members while it parses, so options must outlive the parse.
void AddOutputOptions(CLI::App &command, OutputOptions *options, const OutputSpec &spec) {
  CLI::Option_group *group = command.add_option_group("Output", "where the result goes");
  if (spec.out != nullptr) {
    // capture_default_str puts the value options->out holds right now into the help, so a default
    // must be set before this call.
    CLI::Option *out = group
                           ->add_option("-o,--out", options->out,
                                        std::string(spec.out) + " (default: standard output)")
                           ->type_name("FILE")
                           ->capture_default_str();
    MarkStandardInputUse(out, StandardInputUse::kNone);
  }
  if (spec.pem) {
    group->add_flag("--pem", options->pem,
                    "write the signed list as PEM text (base64 between BEGIN and END lines) "
                    "instead of DER; verify and dump read either");
  }
  // With a null text --json is not declared at all, so the parser refuses it as an unexpected
  // option.
  if (spec.json != nullptr) group->add_flag("--json", options->json, spec.json);
}

}  // namespace zvst
