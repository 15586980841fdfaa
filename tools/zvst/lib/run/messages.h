/* SPDX-License-Identifier: Apache-2.0 */
// Every line zvst writes on standard error goes through here: the "zvst: "
// prefix, the escaping of the whole line, -q/--quiet (errors and prompts
// only) and the libraries' trace records (--trace).
#ifndef ZVST_LIB_RUN_MESSAGES_H
#define ZVST_LIB_RUN_MESSAGES_H

#include <string>
#include <vector>

#include "lib/run/run_scoped.h"

namespace zvst {

// The message settings of one run (run_scoped.h: main makes one, and a unit
// test its own): what SetQuiet and IsQuiet set and read while it lives.
struct MessageSettings : RunScoped<MessageSettings> {
  bool quiet = false;
};

// -q/--quiet: errors only. Summaries, notes and warnings are left out.
void SetQuiet(bool quiet);
bool IsQuiet();

// "zvst: text", text escaped, unless quiet: a summary of what was done
// (verified, proven, listed, written). Summaries, notes and warnings go to
// standard error, never to standard output, so that output stays what a
// pipe expects.
void PrintSummary(const std::string &text);
// "zvst: note: text", unless quiet.
void PrintNote(const std::string &text);
// "zvst: warning: text", unless quiet.
void PrintWarning(const std::string &text);
// "zvst: text", always: an error, or what the user must do now (enter a
// PIN on a keypad), which -q cannot silence.
void PrintError(const std::string &text);
// An error and then each hint, a line each: "zvst: hint: see `zvst help`".
void PrintErrorWithHints(const std::string &text, const std::vector<std::string> &hints);

// ---- --trace -------------------------------------------------------------

// From now on the libraries' trace records are printed on standard error,
// one line each.
void PrintTraceRecords();

// While one lives, the trace records written on this thread are held back.
// They are printed when it goes away if Keep() was called, and dropped
// otherwise: for a call that zvst makes to learn something, whose expected
// refusal (a probe token that is not listed) is no failure of the user's.
class HeldTraceRecords {
 public:
  HeldTraceRecords();
  ~HeldTraceRecords();
  HeldTraceRecords(const HeldTraceRecords &) = delete;
  HeldTraceRecords &operator=(const HeldTraceRecords &) = delete;
  void Keep() { keep_ = true; }

 private:
  std::vector<std::string> records_;
  std::vector<std::string> *outer_;
  bool keep_ = false;
};

}  // namespace zvst

#endif  // ZVST_LIB_RUN_MESSAGES_H
