// SPDX-License-Identifier: Apache-2.0
#include "options/check.h"

#include <CLI/CLI.hpp>

namespace zvst {

// Declares three flags in a group of their own, each bound to a field of *options, so the struct
// must outlive the parse that writes to it; a flag left off the line leaves its field as it was.
void AddCheckOptions(CLI::App &command, CheckOptions *options) {
  CLI::Option_group *check =
      command.add_option_group("Check", "which files fail and what is printed");
  check->add_flag("--strict", options->strict,
                  "with --all: each regular file of the tree the list does not name fails "
                  "(NAME: UNLISTED)");
  check->add_flag("--ignore-missing", options->ignore_missing,
                  "a file that does not exist is no failure (but one must be found)");
  check->add_flag("--status", options->status,
                  "print nothing, not even the summary: the exit status only");
}

}  // namespace zvst
