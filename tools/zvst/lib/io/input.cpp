// SPDX-License-Identifier: Apache-2.0
#include "lib/io/input.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "lib/io/input_record.h"

namespace zvst {

// Opens a command's inputs, reads them whole, and offers helpers for paths and links.
// ReadInputFile hands a collecting callback to ReadWholeInput, which opens through
// InputDescriptor, turns directories away and loops on ReadRetrying until it returns 0.
// InputDescriptor calls NoteInput before a byte is read, so a second use of "-" fails first.
// ScopedFd is the sole owner of its descriptor, a negative value meaning none.
ScopedFd::~ScopedFd() {
  if (fd_ >= 0) close(fd_);
}

ScopedFd &ScopedFd::operator=(ScopedFd &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    // Leaves -1 in other, so its destructor does not close the descriptor a second time.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InputDescriptor::InputDescriptor(const std::string &path, const std::string &shown)
    : fd_(path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)),
      owned_(path != "-") {
  if (fd_ < 0) ThrowInputError(shown.empty() ? path : shown, std::strerror(errno));
  // The destructor does not run for a constructor that throws, so a descriptor opened here must be
  // closed before rethrowing.
  try {
    NoteInput(fd_, path);
  } catch (...) {
    if (owned_) close(fd_);
    throw;
  }
}

InputDescriptor::~InputDescriptor() {
  if (owned_) close(fd_);
}

std::deque<std::string> PathComponents(std::string_view path) {
  std::deque<std::string> parts;
  size_t start = 0;
  // Each pass steps past one slash: "a//b" yields "a", an empty part that is dropped, then "b"
  // with start at 5, beyond the size of 4, which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

bool ReadSymbolicLink(int dirfd, const std::string &name, std::string *target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t got = readlinkat(dirfd, name.c_str(), buffer.data(), buffer.size());
    if (got < 0) return false;
    // readlinkat cuts a long target without an error, so a result that fills the buffer may be
    // incomplete and is read again at twice the size (256, then 512).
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

void ReadWholeInput(const std::string &path,
                    const std::function<void(const uint8_t *, size_t)> &append) {
  const InputDescriptor in(path);
  const std::string name = DisplayInputName(path);
  struct stat info {};
  if (fstat(in.get(), &info) != 0) ThrowInputError(name, std::strerror(errno));
  if (S_ISDIR(info.st_mode)) ThrowInputError(name, "is a directory");
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = ReadRetrying(in.get(), chunk, sizeof chunk);
    if (got < 0) {
      OPENSSL_cleanse(chunk, sizeof chunk);
      ThrowInputError(name, std::strerror(errno));
    }
    if (got == 0) break;
    append(chunk, static_cast<size_t>(got));
  }
  OPENSSL_cleanse(chunk, sizeof chunk);
}

Bytes ReadInputFile(const std::string &path) {
  Bytes bytes;
  ReadWholeInput(path, [&bytes](const uint8_t *data, size_t size) {
    bytes.insert(bytes.end(), data, data + size);
  });
  return bytes;
}

std::string DisplayInputName(const std::string &path) {
  return path == "-" ? "standard input" : path;
}

}  // namespace zvst
