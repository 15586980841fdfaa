/* SPDX-License-Identifier: Apache-2.0 */
// The errors zvst stops with: their kinds, the one table from kind to exit
// status, the one table from what the library was doing to the kind of its
// codes, and the error the commands throw.
#ifndef ZVST_LIB_RUN_ERRORS_H
#define ZVST_LIB_RUN_ERRORS_H

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zvst {

// What went wrong, which decides the exit status.
enum class ErrorKind {
  kUsage,     // the command line: a malformed value, options that exclude or need each other
  kInput,     // an input file or token that cannot be read or is malformed
  kOutput,    // an output that cannot be written
  kRefusal,   // a list, signature or certificate that does not verify, decode or validate
  kInternal,  // zvst or OpenSSL itself failed: out of memory, a missing algorithm
};

// The one table from kind to exit status; main is its reader. 0 is success.
struct ExitStatusRow {
  ErrorKind kind;
  int status;
};
inline constexpr ExitStatusRow kExitStatuses[] = {
    {ErrorKind::kUsage, 2},   {ErrorKind::kInput, 2},    {ErrorKind::kOutput, 2},
    {ErrorKind::kRefusal, 1}, {ErrorKind::kInternal, 2},
};
constexpr int ExitStatusOf(ErrorKind kind) {
  for (const ExitStatusRow &row : kExitStatuses) {
    if (row.kind == kind) return row.status;
  }
  return 2;
}

// What a command returns when it ran through: it did what was asked, or it
// found something refused and said so (a file not proven, a changed list of
// the demo). main turns it into the exit status, as it turns the kind of an
// error a command throws.
enum class Outcome { kDone, kRefused };
constexpr int ExitStatusOf(Outcome outcome) {
  return outcome == Outcome::kDone ? 0 : ExitStatusOf(ErrorKind::kRefusal);
}

// What a command throws to stop: the kind, one line for standard error
// and, for the library's codes, the code.
class ToolError : public std::runtime_error {
 public:
  ToolError(ErrorKind kind, const std::string &message, int32_t code = 0)
      : std::runtime_error(message), kind_(kind), code_(code) {}
  ErrorKind kind() const { return kind_; }
  int status() const { return ExitStatusOf(kind_); }
  int32_t code() const { return code_; }

 private:
  ErrorKind kind_;
  int32_t code_;
};

// An input that cannot be read or is malformed: "input: message".
[[noreturn]] void ThrowInputError(const std::string &input, const std::string &message);
// An output that cannot be written: "output: message".
[[noreturn]] void ThrowOutputError(const std::string &output, const std::string &message);

// What the library was asked when it returned a code. A code while building
// or encoding the user's list is the user's input (token_id 3, an empty
// list); the same codes while checking a signed list are a refusal.
enum class LibraryStep { kEncoding, kChecking };

// The library's code for input: "input: code reason (hint)", of the kind
// the one table gives step.
[[noreturn]] void ThrowLibraryError(LibraryStep step, const std::string &input, int32_t code,
                                    const std::string &hint = "");

// The one-line text of a library code: "code reason", with the hint in
// parentheses when there is one or when the library has no reason text.
std::string DescribeCode(int32_t code, const std::string &hint = "");

}  // namespace zvst

#endif  // ZVST_LIB_RUN_ERRORS_H
