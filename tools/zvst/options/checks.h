/* SPDX-License-Identifier: Apache-2.0 */
// The checks of the options given on the line as a whole, made after parsing
// and before the command runs: no empty value, one reader of standard input.
#ifndef ZVST_OPTIONS_CHECKS_H
#define ZVST_OPTIONS_CHECKS_H

namespace CLI {
class App;
}

namespace zvst {

// Refuses (usage errors) an empty value of any option or argument on the
// line, and two options that would both read standard input.
void CheckOptionsOnTheLine(const CLI::App &app);

}  // namespace zvst

#endif  // ZVST_OPTIONS_CHECKS_H
