// SPDX-License-Identifier: Apache-2.0
#include "options/inputs.h"

#include <CLI/CLI.hpp>

#include "options/usage.h"

namespace zvst {

// Declares positional arguments bound to the caller's string, passing each through Require with
// the words that say what to give.
void AddListArgument(CLI::App &command, std::string *path) {
  Require(command.add_option("list", *path, "the URL list, JSON")->type_name("FILE"),
          "the URL list, a JSON FILE");
}

// Only the wording depends on kind: the argument is named "signed" either way, and a kind other
// than kUrls is described as a sign token list.
void AddSignedListArgument(CLI::App &command, std::string *path, ListKind kind) {
  const bool urls = kind == ListKind::kUrls;
  Require(command
              .add_option("signed", *path,
                          urls ? "the signed URL list, DER or PEM"
                               : "the signed sign token list, DER or PEM")
              ->type_name("FILE"),
          urls ? "the signed URL list, a FILE" : "the signed sign token list, a FILE");
}

}  // namespace zvst
