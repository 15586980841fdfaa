/* SPDX-License-Identifier: Apache-2.0 */
// Opening and reading a command's input files: the one opener
// (InputDescriptor, which records each file as an input, see
// lib/io/output.h), whole-file reads, "-" as standard input, and the path
// helpers the openers beneath a directory share.
#ifndef ZVST_LIB_IO_INPUT_H
#define ZVST_LIB_IO_INPUT_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/io/bytes.h"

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
  // The descriptor, no longer closed by the guard.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// What an input may be: any file that reads (a pipe too: --key <(...),
// where a wait is what the user asked for), or a regular file only, opened
// without waiting (O_NONBLOCK) and judged on its descriptor, so that a FIFO
// or a device planted where a signed list was expected is refused at once.
// Standard input ("-") is whatever the caller made it, in both.
enum class InputFiles { kAny, kRegularOnly };

// How much of an input is read: more is refused, naming the limit, before
// it is read where its size is known, else when the read passes it.
struct InputLimit {
  uint64_t most;          // bytes
  std::string_view text;  // "a signed list holds at most ..."
  InputFiles files;
};

// The signed lists verify and dump read: the largest list the library takes
// (its buffers count their bytes in 32 bits), from a regular file or "-".
extern const InputLimit kSignedListLimit;
// The lists a command encodes or wraps (a URL list's JSON, to-be-signed
// bytes) and --files-from, all of which end up in one list: as large.
extern const InputLimit kListLimit;
// Keys, certificates (bundles and --ca files too), CRLs, signatures.
extern const InputLimit kSmallFileLimit;

// What a file is, when it is no regular file: "a FIFO, not a regular file".
std::string NotRegularFileText(mode_t mode);

// The one opener of a command's input files (keys, certificates, lists,
// passphrase files, --files-from): the file at path opened for reading, "-"
// being standard input, which stays open when the reader ends; an input
// error naming path when it cannot be opened, or when files is kRegularOnly
// and it is no regular file. Every file opened here is recorded as an input
// (lib/io/output.h), so no reader can forget to, and no -o can replace it.
class InputDescriptor {
 public:
  // shown: how errors name the input, when not by its path.
  explicit InputDescriptor(const std::string &path, const std::string &shown = "",
                           InputFiles files = InputFiles::kAny);
  ~InputDescriptor();
  InputDescriptor(const InputDescriptor &) = delete;
  InputDescriptor &operator=(const InputDescriptor &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

// The target of the symbolic link name in dirfd (AT_FDCWD: name is a path);
// false, errno set, when name is no link.
bool ReadSymbolicLink(int dirfd, const std::string &name, std::string *target);
// As many symbolic links as the kernel follows in one path.
constexpr int kMaxSymbolicLinks = 40;

// read(2) retried when a signal interrupts it: the bytes read, 0 at the end,
// or -1 with errno set.
ssize_t ReadRetrying(int fd, void *into, size_t count);
// read(2) (ReadRetrying) until count bytes or the end: the bytes read,
// fewer only at the end, or -1 with errno set.
ssize_t ReadFully(int fd, uint8_t *into, size_t count);

// The whole of an input file, "-" being standard input (which one input
// only may use), handed to append chunk by chunk, within limit; the chunk
// buffer is wiped afterwards, so a secret's reader leaves no copy behind.
// Each file read is recorded, so no output can replace it. *read_from,
// when given, gets what fstat(2) said of the descriptor read.
void ReadWholeInput(const std::string &path, const InputLimit &limit,
                    const std::function<void(const uint8_t *, size_t)> &append,
                    struct stat *read_from = nullptr);
// The whole of an input file as bytes (ReadWholeInput).
Bytes ReadInputFile(const std::string &path, const InputLimit &limit,
                    struct stat *read_from = nullptr);
// How messages name an input: "standard input" for "-", else the path.
std::string DisplayInputName(const std::string &path);

}  // namespace zvst

#endif  // ZVST_LIB_IO_INPUT_H
