/* SPDX-License-Identifier: Apache-2.0 */
// The Names option group of the tokens commands: the files argument,
// --files-from, -0, -C and -j, declared here only.
#ifndef ZVST_OPTIONS_NAMES_H
#define ZVST_OPTIONS_NAMES_H

#include <string>
#include <vector>

#include "lib/lists/token_files.h"

namespace CLI {
class App;
}

namespace zvst {

// what: the help text of the files argument. The argument itself stays on
// the command (its usage line names it).
void AddNameOptions(CLI::App &command, TokenNameOptions *options, const std::string &what);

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

// How tokens verify checks and reports, as sha256sum -c does.
struct CheckOptions {
  bool strict = false;          // --strict: a file of the tree the list does not name fails
  bool ignore_missing = false;  // --ignore-missing: a missing file is no failure
  bool status = false;          // --status: no output, the exit status only
};

// Adds the Check group: --strict, --ignore-missing, --status.
void AddCheckOptions(CLI::App &command, CheckOptions *options);

}  // namespace zvst

#endif  // ZVST_OPTIONS_NAMES_H
