// SPDX-License-Identifier: Apache-2.0
#include "options/inputs.h"

#include <CLI/CLI.hpp>

namespace zvst {

// Both functions bind a required positional to the caller's string, which CLI11 fills while
// parsing, so the string must outlive the parse.
void AddListArgument(CLI::App &command, std::string *path) {
  command.add_option("list", *path, "the URL list, JSON")->type_name("FILE")->required();
}

// kind picks the help text only; the file's content is not looked at here.
void AddSignedListArgument(CLI::App &command, std::string *path, ListKind kind) {
  command
      .add_option("signed", *path,
                  kind == ListKind::kUrls ? "the signed URL list, DER or PEM"
                                          : "the signed sign token list, DER or PEM")
      ->type_name("FILE")
      ->required();
}

}  // namespace zvst
