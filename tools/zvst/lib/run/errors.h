// Shared pieces of the zvst commands: exit statuses, the error the commands
// throw, the --hash option and the output file option.
#ifndef ZVST_LIB_RUN_ERRORS_H
#define ZVST_LIB_RUN_ERRORS_H

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zvst {

using Bytes = std::vector<uint8_t>;

// Exit statuses of every command.
enum ExitStatus : int {
  kExitOk = 0,
  kExitRefused = 1,  // the library refused: a list or signature that does not verify or decode
  kExitUsage = 2,    // bad arguments, unreadable files, bad JSON, unusable keys
};

// What a command throws to stop: the status, one line for standard error
// and, for the library's refusals, its code.
class ToolError : public std::runtime_error {
 public:
  ToolError(int status, const std::string &message, int32_t code = 0)
      : std::runtime_error(message), status_(status), code_(code) {}
  int status() const { return status_; }
  int32_t code() const { return code_; }

 private:
  int status_;
  int32_t code_;
};

// A usage or input-file error about input: "input: message".
[[noreturn]] void ThrowInputError(const std::string &input, const std::string &message);

// The library's refusal of input with code: "input: code reason (hint)".
[[noreturn]] void ThrowRefusal(const std::string &input, int32_t code,
                               const std::string &hint = "");

// A value in an input that the library refuses while building or encoding a
// list from it (token_id 3, an empty list): a usage error, status 2, with
// the code: "input: code reason (hint)".
[[noreturn]] void ThrowInvalidInput(const std::string &input, int32_t code,
                                    const std::string &hint = "");

// ---- Messages ---------------------------------------------------------------

// -q/--quiet: errors only. Summaries, notes and warnings are left out.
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

void SetQuiet(bool quiet);
bool IsQuiet();
// One line on standard error, "zvst: text" with text escaped, unless quiet.
// Summaries and notes go here, never to standard output, so that output
// stays what a pipe expects.
void PrintNote(const std::string &text);

// The one-line text of a library code: "code reason", with the hint in
// parentheses when there is one or when the library has no reason text.
std::string DescribeCode(int32_t code, const std::string &hint = "");

// ---- Files ----------------------------------------------------------------

// A file descriptor closed when the guard ends; a negative one (a failed
// open) is left alone.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd();
  ScopedFd(ScopedFd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ScopedFd &operator=(ScopedFd &&other) noexcept;
  ScopedFd(const ScopedFd &) = delete;
  ScopedFd &operator=(const ScopedFd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The one opener of a command's input files (keys, certificates, lists,
// passphrase files, --files-from): the file at path opened for reading, "-"
// being standard input, which stays open when the reader ends; an input
// error naming path when it cannot be opened. Every file opened here is
// recorded as an input (output_file.h), so no reader can forget to, and no
// -o can replace it. Pipes are welcome (--key <(...)).
class InputDescriptor {
 public:
  // shown: how errors name the input, when not by its path.
  explicit InputDescriptor(const std::string &path, const std::string &shown = "");
  ~InputDescriptor();
  InputDescriptor(const InputDescriptor &) = delete;
  InputDescriptor &operator=(const InputDescriptor &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

// The components of a path, without empty ones and "." (".." is kept).
std::deque<std::string> PathComponents(std::string_view path);
// The target of the symbolic link name in dirfd (AT_FDCWD: name is a path);
// false, errno set, when name is no link.
bool ReadSymbolicLink(int dirfd, const std::string &name, std::string *target);
// As many symbolic links as the kernel follows in one path.
constexpr int kMaxSymbolicLinks = 40;

// read(2) retried when a signal interrupts it: the bytes read, 0 at the end,
// or -1 with errno set.
ssize_t ReadRetrying(int fd, void *into, size_t count);

// The whole of an input file, "-" being standard input (which one input
// only may use), handed to append chunk by chunk; the chunk buffer is wiped
// afterwards, so a secret's reader leaves no copy behind. Each file read is
// recorded, so no output can replace it.
void ReadWholeInput(const std::string &path,
                    const std::function<void(const uint8_t *, size_t)> &append);
// The whole of an input file as bytes (ReadWholeInput).
Bytes ReadInputFile(const std::string &path);
// How messages name an input: "standard input" for "-", else the path.
std::string DisplayInputName(const std::string &path);
// Writes bytes to path, "-" being standard output. Binary output is refused
// when standard output is a terminal. A file is written whole or not at all
// and never over an input of the command (see output_file.h).
void WriteOutput(const std::string &path, std::span<const uint8_t> bytes, bool binary);
void WriteOutput(const std::string &path, const std::string &text);
}  // namespace zvst

#endif  // ZVST_LIB_RUN_ERRORS_H
