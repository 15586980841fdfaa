// SPDX-License-Identifier: Apache-2.0
#include "lib/crypto/secrets.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "lib/io/input.h"
#include "lib/io/input_record.h"
#include "lib/run/errors.h"

namespace zvst {

// ---- Secret -----------------------------------------------------------------

Secret::Secret(const char *data, size_t size) {
  Append(data, size);
}

Secret::~Secret() {
  Wipe();
}

Secret::Secret(Secret &&other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Secret &Secret::operator=(Secret &&other) noexcept {
  if (this != &other) {
    Wipe();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void Secret::Wipe() {
  if (data_) OPENSSL_cleanse(data_.get(), capacity_);
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

void Secret::Reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  size_t grown = capacity_ == 0 ? 64 : capacity_;
  while (grown < capacity) grown *= 2;
  // One byte more than asked keeps a terminating zero after the bytes, for
  // the C interfaces that take a string.
  std::unique_ptr<char[]> bigger(new char[grown + 1]());
  if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_);
  const size_t size = size_;
  Wipe();
  data_ = std::move(bigger);
  size_ = size;
  capacity_ = grown;
}

void Secret::Append(const char *data, size_t size) {
  if (size == 0) return;
  Reserve(size_ + size);
  std::memcpy(data_.get() + size_, data, size);
  size_ += size;
  data_[size_] = '\0';
}

void Secret::Truncate(size_t size) {
  if (size >= size_) return;
  OPENSSL_cleanse(data_.get() + size, size_ - size);
  size_ = size;
}

// ---- --passin ---------------------------------------------------------------

namespace {

// A passphrase is a line of text; anything longer is a wrong file given.
constexpr size_t kMaxPassphrase = 4096;

[[noreturn]] void PassinError(const std::string &option, const std::string &message) {
  ThrowInputError(option, message);
}

// Drops a line end: "\n" or "\r\n".
void DropLineEnd(Secret *line) {
  if (!line->empty() && line->data()[line->size() - 1] == '\n') line->Truncate(line->size() - 1);
  if (!line->empty() && line->data()[line->size() - 1] == '\r') line->Truncate(line->size() - 1);
}

// The first line read from fd, one byte at a time so that nothing after the
// line is taken from a pipe someone else reads on.
Secret ReadLine(int fd, const std::string &what, const std::string &option) {
  Secret line;
  for (;;) {
    char c = 0;
    const ssize_t got = ReadRetrying(fd, &c, 1);
    if (got < 0) PassinError(option, what + ": " + std::strerror(errno));
    if (got == 0) break;
    line.Append(c);
    OPENSSL_cleanse(&c, 1);
    if (line.data()[line.size() - 1] == '\n') break;
    if (line.size() > kMaxPassphrase) {
      PassinError(option, what + ": no line end in the first " + std::to_string(kMaxPassphrase) +
                              " bytes; a passphrase is one line");
    }
  }
  DropLineEnd(&line);
  return line;
}

bool StartsWith(const std::string &text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

Secret FromPass(const std::string &text, const std::string & /*option*/) {
  return Secret(text.data(), text.size());
}

Secret FromEnv(const std::string &name, const std::string &option) {
  const char *value = std::getenv(name.c_str());
  if (value == nullptr)
    PassinError(option, "env:" + name + ": the environment variable is not set");
  return Secret(value, std::strlen(value));
}

// Opened as every input is, so -o cannot replace the passphrase file; file:-
// names a file called "-", not standard input (that is "stdin").
Secret FromFile(const std::string &path, const std::string &option) {
  const InputDescriptor in(path == "-" ? "./-" : path, option + ": file:" + path);
  return ReadLine(in.get(), "file:" + path, option);
}

Secret FromFd(const std::string &number, const std::string &option) {
  char *end = nullptr;
  errno = 0;
  const long fd = std::strtol(number.c_str(), &end, 10);
  if (number.empty() || *end != '\0' || errno != 0 || fd < 0 || fd > 1 << 20) {
    PassinError(option, "fd:" + number + ": not a file descriptor number");
  }
  return ReadLine(static_cast<int>(fd), "fd:" + number, option);
}

// The sources, by prefix; "stdin" is the one without a colon.
struct PassSource {
  std::string_view prefix;
  Secret (*read)(const std::string &rest, const std::string &option);
};

constexpr PassSource kPassSources[] = {
    {"pass:", FromPass},
    {"env:", FromEnv},
    {"file:", FromFile},
    {"fd:", FromFd},
};

}  // namespace

bool PassSourceReadsStdin(const std::string &source) {
  return source == "stdin" || source == "fd:0";
}

Secret ReadPassSource(const std::string &source, const std::string &option) {
  if (PassSourceReadsStdin(source)) ClaimStandardInput(option + " " + source);
  if (source == "stdin") return ReadLine(STDIN_FILENO, "stdin", option);
  for (const PassSource &entry : kPassSources) {
    if (StartsWith(source, entry.prefix)) {
      return entry.read(source.substr(entry.prefix.size()), option);
    }
  }
  // The source is not echoed: a passphrase given without "pass:" would be.
  PassinError(option, "unknown passphrase source (pass:TEXT, env:VAR, file:PATH, fd:N or stdin)");
}

// ---- The terminal -----------------------------------------------------------

Secret PromptSecret(const std::string &prompt) {
  // OpenSSL's prompt turns echo off and restores the terminal on a signal
  // too, but it falls back to standard input without a terminal: the check
  // here makes that a clear error instead.
  {
    ScopedFd tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.get() < 0) {
      throw ToolError(ErrorKind::kUsage, "no terminal to ask on (" + prompt +
                                             "); give it with --passin pass:, env:, file:, fd: or "
                                             "stdin");
    }
  }
  Secret buffer;
  buffer.Append(std::string(kMaxPassphrase + 1, '\0').data(), kMaxPassphrase + 1);
  const std::string question = prompt + ": ";
  const int result = EVP_read_pw_string_min(buffer.data(), 0, static_cast<int>(kMaxPassphrase),
                                            question.c_str(), 0);
  if (result != 0) throw ToolError(ErrorKind::kUsage, "nothing was entered (" + prompt + ")");
  buffer.Truncate(std::strlen(buffer.data()));
  return buffer;
}

}  // namespace zvst
