/* SPDX-License-Identifier: Apache-2.0 */
// The Tree option group of the tokens commands: --all and --exclude,
// declared here only.
#ifndef ZVST_OPTIONS_TREE_H
#define ZVST_OPTIONS_TREE_H

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zvst {

// --all and --exclude of tokens encode, sign and verify: the files come
// from a walk of the tree (for verify, the list names them; --exclude
// serves --strict's walk).
struct TreeOptions {
  bool all = false;
  std::vector<std::string> excludes;
};

// Adds the Tree group: --all (help text all_help) and --exclude GLOB.
void AddTreeOptions(CLI::App &command, TreeOptions *options, const std::string &all_help,
                    const std::string &exclude_help =
                        "leave out names that match GLOB, whole or in any one component");

}  // namespace zvst

#endif  // ZVST_OPTIONS_TREE_H
