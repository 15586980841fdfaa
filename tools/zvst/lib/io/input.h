/* SPDX-License-Identifier: Apache-2.0 */
// Opening and reading a command's input files: the one opener
// (InputDescriptor, which records each file as an input, see
// lib/io/output.h), whole-file reads, "-" as standard input, and the path
// helpers the openers beneath a directory share.
#ifndef ZVST_LIB_IO_INPUT_H
#define ZVST_LIB_IO_INPUT_H

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "lib/run/errors.h"

namespace zvst {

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
// recorded as an input (lib/io/output.h), so no reader can forget to, and no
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

}  // namespace zvst

#endif  // ZVST_LIB_IO_INPUT_H
