// SPDX-License-Identifier: Apache-2.0
#include "lib/io/input.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "lib/io/input_record.h"
#include "lib/run/errors.h"

namespace zvst {

// Opens input files and reads them under a size limit, throwing errors that name the input. A path
// goes through OpenInput into an InputDescriptor, which checks the file type on the open
// descriptor and records the input before anything is read. ReadWholeInput then pulls chunks
// through ReadRetrying and hands each to a callback; ReadInputFile uses it to gather them into one
// vector. ReadSymbolicLink, ReadRetrying and ReadFully do not throw input errors themselves: they
// report failure by their result and errno.
ScopedFd::~ScopedFd() {
  if (fd_ >= 0) close(fd_);
}

ScopedFd &ScopedFd::operator=(ScopedFd &&other) noexcept {
  // Without this test a self-assignment would close the descriptor and keep its number, to be
  // closed a second time later.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

const InputLimit kSignedListLimit{
    std::numeric_limits<uint32_t>::max(),
    "4 GiB or larger; a signed list holds at most 4 GiB - 1 byte (4294967295 bytes)",
    InputFiles::kRegularOnly};
// Same size as kSignedListLimit, but kAny lets a pipe or a device through, and its open may wait.
const InputLimit kListLimit{
    std::numeric_limits<uint32_t>::max(),
    "4 GiB or larger; a list holds at most 4 GiB - 1 byte (4294967295 bytes)", InputFiles::kAny};
const InputLimit kSmallFileLimit{8u << 20,
                                 "larger than 8 MiB (8388608 bytes), the most read of a key, "
                                 "certificate, CRL or signature file",
                                 InputFiles::kAny};

std::string NotRegularFileText(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory, not a regular file";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  return "not a regular file";
}

namespace {

// A regular-only input is opened without waiting: opening a FIFO for
// reading would otherwise block until a writer comes, and a read of a
// device need never end.
int OpenInput(const std::string &path, InputFiles files) {
  // Standard input is used as it stands: none of the open flags below are applied to it.
  if (path == "-") return STDIN_FILENO;
  const int wait = files == InputFiles::kRegularOnly ? O_NONBLOCK : 0;
  return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | wait);
}

}  // namespace

InputDescriptor::InputDescriptor(const std::string &path, const std::string &shown,
                                 InputFiles files)
    : fd_(OpenInput(path, files)), owned_(path != "-") {
  // When shown is empty the name is a temporary; binding it to a const reference keeps it alive to
  // the end of the constructor.
  const std::string &name = shown.empty() ? DisplayInputName(path) : shown;
  if (fd_ < 0) ThrowInputError(name, std::strerror(errno));
  try {
    struct stat info {};
    if (fstat(fd_, &info) != 0) ThrowInputError(name, std::strerror(errno));
    // owned_ is false for "-", so a pipe on standard input passes even where only regular files
    // are taken.
    if (files == InputFiles::kRegularOnly && owned_ && !S_ISREG(info.st_mode)) {
      ThrowInputError(name, NotRegularFileText(info.st_mode));
    }
    NoteInput(fd_, path);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the descriptor has to
    // be closed here.
    if (owned_) close(fd_);
    throw;
  }
}

InputDescriptor::~InputDescriptor() {
  if (owned_) close(fd_);
}

bool ReadSymbolicLink(int dirfd, const std::string &name, std::string *target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t got = readlinkat(dirfd, name.c_str(), buffer.data(), buffer.size());
    if (got < 0) return false;
    // readlinkat(2) cuts a long target without an error, so a full buffer may hold only part of
    // it. A target of 256 bytes fills the first buffer and is read again with 512.
    if (static_cast<size_t>(got) < buffer.size()) {
      buffer.resize(static_cast<size_t>(got));
      *target = std::move(buffer);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

ssize_t ReadRetrying(int fd, void *into, size_t count) {
  for (;;) {
    const ssize_t got = read(fd, into, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

ssize_t ReadFully(int fd, uint8_t *into, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ReadRetrying(fd, into + done, count - done);
    // An error after some bytes were read still gives -1; the count so far is lost to the caller.
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

void ReadWholeInput(const std::string &path, const InputLimit &limit,
                    const std::function<void(const uint8_t *, size_t)> &append,
                    struct stat *read_from) {
  const InputDescriptor in(path, "", limit.files);
  const std::string name = DisplayInputName(path);
  struct stat info {};
  if (fstat(in.get(), &info) != 0) ThrowInputError(name, std::strerror(errno));
  // With kAny a directory can be opened for reading, so it is turned away here, before the read.
  if (S_ISDIR(info.st_mode)) ThrowInputError(name, "is a directory");
  if (read_from != nullptr) *read_from = info;
  // A regular file's size is known before anything is read; anything else
  // is read up to one byte past the limit, however much more it holds.
  if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > limit.most) {
    ThrowInputError(name, std::string(limit.text));
  }
  uint8_t chunk[65536];
  uint64_t total = 0;
  for (;;) {
    // One byte more than the limit still allows. With 8388608 bytes read of a limit of 8388608,
    // room is 1: another byte shows the input is too large, and a read of 0 can only mean the end.
    const uint64_t room = limit.most - total + 1;
    const ssize_t got = ReadRetrying(in.get(), chunk, std::min<uint64_t>(sizeof chunk, room));
    if (got < 0) {
      OPENSSL_cleanse(chunk, sizeof chunk);
      ThrowInputError(name, std::strerror(errno));
    }
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    if (total > limit.most) {
      // Wiped before the throw, which would otherwise skip the wipe after the loop. The chunk that
      // passed the limit never reaches append, though earlier chunks already have.
      OPENSSL_cleanse(chunk, sizeof chunk);
      ThrowInputError(name, std::string(limit.text));
    }
    append(chunk, static_cast<size_t>(got));
  }
  OPENSSL_cleanse(chunk, sizeof chunk);
}

Bytes ReadInputFile(const std::string &path, const InputLimit &limit, struct stat *read_from) {
  Bytes bytes;
  ReadWholeInput(
      path, limit,
      [&bytes](const uint8_t *data, size_t size) { bytes.insert(bytes.end(), data, data + size); },
      read_from);
  return bytes;
}

std::string DisplayInputName(const std::string &path) {
  return path == "-" ? "standard input" : path;
}

}  // namespace zvst
