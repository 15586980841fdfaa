/* SPDX-License-Identifier: Apache-2.0 */
// The Check option group of tokens verify: --strict, --ignore-missing and
// --status, declared here only.
#ifndef ZVST_OPTIONS_CHECK_H
#define ZVST_OPTIONS_CHECK_H

namespace CLI {
class App;
}

namespace zvst {

// How tokens verify checks and reports, as sha256sum -c does.
struct CheckOptions {
  bool strict = false;          // --strict: a file of the tree the list does not name fails
  bool ignore_missing = false;  // --ignore-missing: a missing file is no failure
  bool status = false;          // --status: no output, the exit status only
};

// Adds the Check group: --strict, --ignore-missing, --status.
void AddCheckOptions(CLI::App &command, CheckOptions *options);

}  // namespace zvst

#endif  // ZVST_OPTIONS_CHECK_H
