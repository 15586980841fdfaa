/* SPDX-License-Identifier: Apache-2.0 */
// The checks of the options given on the line as a whole, made after parsing
// and before the command runs: no empty value, one reader of standard input.
#ifndef ZVST_OPTIONS_LINE_CHECKS_H
#define ZVST_OPTIONS_LINE_CHECKS_H

#include <map>

#include "lib/run/run_scoped.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace zvst {

// Refuses (usage errors) an empty value of any option or argument on the
// line, and two options that would both read standard input.
// Each value "-" of an option is standard input, declared to the input
// module as its reader, unless the option says otherwise here when it is
// added.
void CheckOptionsOnTheLine(const CLI::App &app);

// What standard input means to an option that does not read "-" as it.
enum class StandardInputUse {
  kNone,        // "-" is standard output: an output option
  kPassSource,  // a passphrase source; "stdin" and "fd:0" read it
};
// Called with each such option where it is added (CLI11 keeps no rule of
// ours on the option itself).
void MarkStandardInputUse(const CLI::Option *option, StandardInputUse use);

// The options marked, for the app of one run (lib/run/run_scoped.h: main
// makes one before it adds the options, and a unit test its own).
struct StandardInputUses : RunScoped<StandardInputUses> {
  std::map<const CLI::Option *, StandardInputUse> uses;
};

}  // namespace zvst

#endif  // ZVST_OPTIONS_LINE_CHECKS_H
