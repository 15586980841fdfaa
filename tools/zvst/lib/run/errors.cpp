#include "lib/run/errors.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "lib/io/output.h"
#include "lib/text/escape.h"
#include "zva_io.h"
#include "zva_st.h"

namespace zvst {

void ThrowInputError(const std::string &input, const std::string &message) {
  throw ToolError(kExitUsage, input + ": " + message);
}

std::string DescribeCode(int32_t code, const std::string &hint) {
  std::string text = std::to_string(code);
  const char *reason = ZVA_ST_GetErrorReason(code);
  if (reason[0] != '\0') text += std::string(" ") + reason;
  if (!hint.empty()) {
    text += " (" + hint + ")";
  } else if (reason[0] == '\0') {
    text += " (no reason text)";
  }
  return text;
}

void ThrowRefusal(const std::string &input, int32_t code, const std::string &hint) {
  throw ToolError(kExitRefused, input + ": " + DescribeCode(code, hint), code);
}

void ThrowInvalidInput(const std::string &input, int32_t code, const std::string &hint) {
  throw ToolError(kExitUsage, input + ": " + DescribeCode(code, hint), code);
}

// ---- Messages ---------------------------------------------------------------

namespace {
bool g_quiet = false;
}  // namespace

void SetQuiet(bool quiet) {
  g_quiet = quiet;
}

bool IsQuiet() {
  return g_quiet;
}

void PrintNote(const std::string &text) {
  if (g_quiet) return;
  std::fprintf(stderr, "zvst: %s\n", EscapeForDisplay(text).c_str());
}

// ---- Files ----------------------------------------------------------------

ScopedFd::~ScopedFd() {
  if (fd_ >= 0) close(fd_);
}

ScopedFd &ScopedFd::operator=(ScopedFd &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InputDescriptor::InputDescriptor(const std::string &path, const std::string &shown)
    : fd_(path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)),
      owned_(path != "-") {
  if (fd_ < 0) ThrowInputError(shown.empty() ? path : shown, std::strerror(errno));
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

void WriteOutput(const std::string &path, std::span<const uint8_t> bytes, bool binary) {
  if (path == "-") {
    if (binary && isatty(STDOUT_FILENO)) {
      ThrowInputError("standard output", "is a terminal; write the DER to a file with -o FILE");
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
      ThrowInputError("standard output", std::strerror(errno));
    }
    if (std::fflush(stdout) != 0) ThrowInputError("standard output", std::strerror(errno));
    return;
  }
  WriteFileAtomically(path, bytes);
}

void WriteOutput(const std::string &path, const std::string &text) {
  WriteOutput(path,
              std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()),
              false);
}

// ---- --trace -------------------------------------------------------------

namespace {

// Where this thread's records go while a HeldTraceRecords lives.
thread_local std::vector<std::string> *held_trace_records = nullptr;

// Records carry routine names, codes and reasons, never key material.
void PrintTraceRecord(void * /*context*/, const char *routine, int code, const char *reason,
                      const char *file, int line) {
  const bool has_reason = reason != nullptr && reason[0] != '\0';
  std::string text = std::string("zvst: trace: ") + (routine != nullptr ? routine : "?") + ": " +
                     std::to_string(code) + (has_reason ? " " : "") + (has_reason ? reason : "") +
                     " (" + (file != nullptr ? file : "?") + ":" + std::to_string(line) + ")\n";
  if (held_trace_records != nullptr) {
    held_trace_records->push_back(std::move(text));
  } else {
    std::fputs(text.c_str(), stderr);
  }
}

}  // namespace

void PrintTraceRecords() {
  ZVA_Trace_SetHandler(PrintTraceRecord, nullptr);
}

HeldTraceRecords::HeldTraceRecords() : outer_(held_trace_records) {
  held_trace_records = &records_;
}

HeldTraceRecords::~HeldTraceRecords() {
  held_trace_records = outer_;
  if (!keep_) return;
  for (const std::string &record : records_) {
    if (outer_ != nullptr) {
      outer_->push_back(record);
    } else {
      std::fputs(record.c_str(), stderr);
    }
  }
}

}  // namespace zvst
