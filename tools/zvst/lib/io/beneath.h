/* SPDX-License-Identifier: Apache-2.0 */
// Opening the files of a directory (such as the -C DIR of the tokens
// commands): a
// name either as the system resolves it, or beneath the directory, never
// leaving it by "..", a symbolic link or an absolute path. The file is
// judged on its descriptor, and read whole or refused as changed.
#ifndef ZVST_LIB_IO_BENEATH_H
#define ZVST_LIB_IO_BENEATH_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "lib/io/input.h"

namespace zvst {

// The directory names are resolved against: -C DIR or the current one.
class BaseDirectory {
 public:
  // beneath: every name is opened without leaving the directory (see
  // OpenFileIn); otherwise a name is opened as the system resolves it.
  BaseDirectory(const std::string &path, bool beneath);

  int fd() const { return fd_.get(); }
  bool is_current() const { return path_.empty(); }
  bool beneath() const { return beneath_; }
  // How a message names the file of name: "DIR/name", or name alone.
  std::string Shown(const std::string &name) const;
  // How a message names the directory: "DIR" or "the current directory".
  std::string Described() const;

 private:
  std::string path_;
  bool beneath_;
  ScopedFd fd_;  // AT_FDCWD, never closed, for the current directory
};

// A file as the system knows it, whatever its name.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity &) const = default;
};

struct NamedFile {
  std::string name;  // as listed
  uint64_t size = 0;
  // The file the check found, so that the one read later is the same.
  dev_t device = 0;
  ino_t inode = 0;
  bool checked = false;  // size, device and inode are known
};

// Why a file cannot be used; none when why is empty.
struct FileError {
  std::string why;
  bool outside = false;  // the name leads out of the directory: not opened
  bool missing = false;  // no file of that name (ENOENT)
  bool none() const { return why.empty(); }
};

// A file open for reading, with what fstat(2) said of the descriptor.
struct OpenedFile {
  ScopedFd fd;
  struct stat info {};
  FileError error;  // when set, fd is closed
};

// The steps in which the kernel resolves path: its components, empty ones
// dropped and "." kept, with a "." for a trailing "/", so that "f/." and
// "f/" both ask f to be a directory ("a//b/" gives a, b, ".").
std::deque<std::string> ResolutionSteps(std::string_view path);

// The one opener of the files named in a directory, for every command.
// The file is opened with O_NONBLOCK | O_NOCTTY, so a FIFO or a terminal
// is never waited on, and decided on the descriptor: a regular file, and,
// when checked is given, the same device, inode and size as that check
// found. In a beneath directory the name never leaves it: openat2(2) with
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS where the kernel has it, else a
// walk component by component with O_NOFOLLOW in which each symbolic link
// is resolved here; a link that stays inside is followed, one that leads
// out (or is absolute) is not.
OpenedFile OpenFileIn(const BaseDirectory &dir, const std::string &name,
                      const NamedFile *checked = nullptr);

// The test seam (lib/run/test_seams.h) before the first byte is read.
constexpr char kSeamBeforeRead[] = "before-read";

// Reads the whole of an opened file, size bytes (info.st_size), chunk by
// chunk into sink; the file is refused as "changed while it was read" when
// it ends early or when its size, change or modification time differ
// afterwards from those of the open.
FileError ReadOpenedFile(const OpenedFile &file, uint8_t *buffer, size_t buffer_size,
                         const std::function<void(const uint8_t *, size_t)> &sink);

}  // namespace zvst

#endif  // ZVST_LIB_IO_BENEATH_H
