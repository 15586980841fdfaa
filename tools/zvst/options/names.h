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

// --all and --exclude of tokens encode and sign: the files come from a walk
// of the tree.
struct TreeOptions {
  bool all = false;
  std::vector<std::string> excludes;
};

// Adds the Tree group: --all (help text all_help) and --exclude GLOB.
void AddTreeOptions(CLI::App &command, TreeOptions *options, const std::string &all_help);

}  // namespace zvst

#endif  // ZVST_OPTIONS_NAMES_H
