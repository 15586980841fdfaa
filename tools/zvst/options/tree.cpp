// SPDX-License-Identifier: Apache-2.0
#include "options/tree.h"

#include <CLI/CLI.hpp>

namespace zvst {

// Declares the Tree group, bound to options, which must outlive the parse; the callers word the
// help, since the walk serves each command differently.
void AddTreeOptions(CLI::App &command, TreeOptions *options, const std::string &all_help,
                    const std::string &exclude_help) {
  CLI::Option_group *tree = command.add_option_group("Tree", "every file beneath the directory");
  tree->add_flag("--all", options->all, all_help);
  // Each --exclude takes one GLOB, so a file argument after it is not swallowed as a second
  // pattern; repeating the option adds to the vector.
  tree->add_option("--exclude", options->excludes, exclude_help)
      ->type_name("GLOB")
      ->allow_extra_args(false);
}

}  // namespace zvst
