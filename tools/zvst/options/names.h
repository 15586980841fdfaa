/* SPDX-License-Identifier: Apache-2.0 */
// The Names option group of the tokens commands: the files argument,
// --files-from, -0, -C and -j, declared here only.
#ifndef ZVST_OPTIONS_NAMES_H
#define ZVST_OPTIONS_NAMES_H

#include <string>

#include "lib/lists/token_files.h"

namespace CLI {
class App;
}

namespace zvst {

// what: the help text of the files argument. The argument itself stays on
// the command (its usage line names it).
void AddNameOptions(CLI::App &command, TokenNameOptions *options, const std::string &what);

}  // namespace zvst

#endif  // ZVST_OPTIONS_NAMES_H
