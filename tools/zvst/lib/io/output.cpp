// SPDX-License-Identifier: Apache-2.0
#include "lib/io/output.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "lib/io/input.h"
#include "lib/io/input_record.h"
#include "lib/run/errors.h"

namespace zvst {

namespace {

// ---- Writing ----------------------------------------------------------------

// The temporary file of the write under way, removed if a signal ends the
// run before the rename. A fixed buffer: the handler may only call
// async-signal-safe functions.
char g_pending_path[PATH_MAX];
volatile sig_atomic_t g_pending = 0;

extern "C" void RemovePendingAndDie(int signal_number) {
  if (g_pending) unlink(g_pending_path);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// While alive, the fatal signals remove the temporary file first.
class PendingFileGuard {
 public:
  explicit PendingFileGuard(const std::string &path) {
    std::memcpy(g_pending_path, path.c_str(), path.size() + 1);
    g_pending = 1;
    for (int s : kFatalSignals) previous_.push_back(std::signal(s, RemovePendingAndDie));
  }
  ~PendingFileGuard() {
    for (size_t i = 0; i < previous_.size(); ++i) std::signal(kFatalSignals[i], previous_[i]);
    g_pending = 0;
  }
  PendingFileGuard(const PendingFileGuard &) = delete;
  PendingFileGuard &operator=(const PendingFileGuard &) = delete;

 private:
  std::vector<void (*)(int)> previous_;
};

// A temporary file in the target's directory: removed unless committed.
class TemporaryFile {
 public:
  TemporaryFile(const std::string &target, const std::string &name) : path_(TemplateFor(target)) {
    if (path_.size() >= sizeof g_pending_path) ThrowOutputError(name, "path too long");
    fd_ = mkstemp(path_.data());
    if (fd_ < 0)
      ThrowOutputError(name,
                       std::string("cannot create a file beside it: ") + std::strerror(errno));
    guard_ = std::make_unique<PendingFileGuard>(path_);
  }
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  int fd() const { return fd_; }
  const std::string &path() const { return path_; }

  // Closes the file and renames it over target (or, without replace, to
  // target only where nothing is); errors name name.
  void Commit(const std::string &target, const std::string &name, bool replace = true) {
    const int fd = std::exchange(fd_, -1);
    if (close(fd) != 0) ThrowOutputError(name, std::strerror(errno));
    const int renamed = replace ? rename(path_.c_str(), target.c_str()) : RenameToNew(target);
    if (renamed != 0 && errno == EEXIST) ThrowOutputError(name, "exists already; nothing written");
    if (renamed != 0) ThrowOutputError(name, std::strerror(errno));
    committed_ = true;
  }

 private:
  // The rename that never replaces: renameat2's RENAME_NOREPLACE, or where
  // the file system has no such rename (EINVAL), a hard link, which fails
  // on an existing name too, and the temporary name removed.
  int RenameToNew(const std::string &target) const {
    if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (link(path_.c_str(), target.c_str()) != 0) return -1;
    unlink(path_.c_str());
    return 0;
  }

  // "DIR/.NAME.XXXXXX": hidden, and in the same directory, so the rename
  // stays within one file system and is atomic.
  static std::string TemplateFor(const std::string &target) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return dir + "." + base + ".XXXXXX";
  }

  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
  std::unique_ptr<PendingFileGuard> guard_;
};

void WriteAllTo(int fd, std::span<const uint8_t> bytes, const std::string &name) {
  while (!bytes.empty()) {
    const ssize_t wrote = write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) ThrowOutputError(name, std::strerror(errno));
    bytes = bytes.subspan(static_cast<size_t>(wrote));
  }
}

mode_t NewFileMode() {
  const mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}

// Whether the kernel's protected-symlinks rule (fs.protected_symlinks)
// follows link, found in directory: in a sticky, world-writable directory
// (/tmp) only a link owned by the caller or by the directory's owner.
bool MayFollowLink(const struct stat &link, const struct stat &directory) {
  const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == geteuid() || link.st_uid == directory.st_uid;
}

std::string JoinPath(const std::string &directory, const std::string &name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// The parent of a path without links: its last component dropped, or a
// ".." added where there is none left to drop.
std::string ParentPath(const std::string &path) {
  if (path.empty() || path == ".." || path.ends_with("/..")) return JoinPath(path, "..");
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file path names, with every symbolic link on the way resolved here,
// so that the link stays a link and the file it names is the one replaced.
// A link is followed only where the protected-symlinks rule would follow
// it, whatever the system's setting: otherwise an output error, as another
// user's link in /tmp would make the caller replace a file of the link
// owner's choosing. From the first component that does not exist on, the
// path is taken as written (a new file).
std::string ResolvedTarget(const std::string &path) {
  if (path.empty()) return path;
  std::string resolved = path.front() == '/' ? "/" : "";  // holds no link
  std::deque<std::string> rest = PathComponents(path);
  int links = 0;
  while (!rest.empty()) {
    const std::string part = std::move(rest.front());
    rest.pop_front();
    if (part == "..") {
      if (resolved != "/") resolved = ParentPath(resolved);
      continue;
    }
    const std::string candidate = JoinPath(resolved, part);
    struct stat link {};
    if (lstat(candidate.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      resolved = candidate;
      continue;
    }
    const std::string directory = resolved.empty() ? "." : resolved;
    struct stat holder {};
    if (stat(directory.c_str(), &holder) != 0) ThrowOutputError(path, std::strerror(errno));
    if (!MayFollowLink(link, holder)) {
      ThrowOutputError(path, "the symbolic link " + candidate +
                                 " is another user's, in a sticky, world-writable directory; "
                                 "not followed (as the kernel's protected-symlinks rule "
                                 "says), nothing written");
    }
    std::string target;
    if (++links > kMaxSymbolicLinks || !ReadSymbolicLink(AT_FDCWD, candidate, &target)) {
      ThrowOutputError(path, std::strerror(links > kMaxSymbolicLinks ? ELOOP : errno));
    }
    if (!target.empty() && target.front() == '/') resolved.assign(1, '/');
    const std::deque<std::string> spliced = PathComponents(target);
    rest.insert(rest.begin(), spliced.begin(), spliced.end());
  }
  return resolved.empty() ? "." : resolved;
}

// The directory holding path, synced so the rename itself survives a crash.
void SyncDirectoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the file is in place; only its durability is less sure
  fsync(fd);
  close(fd);
}

void WriteInPlace(const std::string &path, std::span<const uint8_t> bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) ThrowOutputError(path, std::strerror(errno));
  try {
    WriteAllTo(fd, bytes, path);
  } catch (...) {
    close(fd);
    throw;
  }
  if (close(fd) != 0) ThrowOutputError(path, std::strerror(errno));
}

}  // namespace

void WriteFileAtomically(const std::string &path, std::span<const uint8_t> bytes) {
  CheckNotAnInput(path);
  const std::string target = ResolvedTarget(path);
  struct stat existing {};
  // A magic link such as /dev/stdout names no path to resolve; what it
  // leads to is opened in place, below.
  const bool exists = stat(target.c_str(), &existing) == 0 || stat(path.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    if (S_ISDIR(existing.st_mode)) ThrowOutputError(path, "is a directory");
    return WriteInPlace(path, bytes);
  }
  TemporaryFile temporary(target, path);
  const mode_t mode = exists ? (existing.st_mode & 07777) : NewFileMode();
  if (fchmod(temporary.fd(), mode) != 0) ThrowOutputError(path, std::strerror(errno));
  WriteAllTo(temporary.fd(), bytes, path);
  if (fsync(temporary.fd()) != 0) ThrowOutputError(path, std::strerror(errno));
  temporary.Commit(target, path);
  SyncDirectoryOf(target);
}

void WriteFileAtomically(const std::string &path, std::span<const uint8_t> bytes,
                         const NewFileRules &rules) {
  CheckNotAnInput(path);
  if (rules.replace) {
    // A device or FIFO is written in place, as WriteFileAtomically does.
    const std::string target = ResolvedTarget(path);
    struct stat existing {};
    if (stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
      return WriteFileAtomically(path, bytes);
    }
  }
  struct stat there {};
  if (!rules.replace && lstat(path.c_str(), &there) == 0) {
    ThrowOutputError(path, "exists already; nothing written");
  }
  const std::string target = rules.replace ? ResolvedTarget(path) : path;
  TemporaryFile temporary(target, path);
  const mode_t mode = rules.exact_mode ? rules.mode : (rules.mode & NewFileMode());
  if (fchmod(temporary.fd(), mode) != 0) ThrowOutputError(path, std::strerror(errno));
  WriteAllTo(temporary.fd(), bytes, path);
  if (fsync(temporary.fd()) != 0) ThrowOutputError(path, std::strerror(errno));
  temporary.Commit(target, path, rules.replace);
  SyncDirectoryOf(target);
}

void WriteOutput(const std::string &path, std::span<const uint8_t> bytes, bool binary) {
  if (path == "-") {
    if (binary && isatty(STDOUT_FILENO)) {
      ThrowOutputError("standard output", "is a terminal; write the DER to a file with -o FILE");
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
      ThrowOutputError("standard output", std::strerror(errno));
    }
    if (std::fflush(stdout) != 0) ThrowOutputError("standard output", std::strerror(errno));
    return;
  }
  WriteFileAtomically(path, bytes);
}

void WriteOutput(const std::string &path, const std::string &text) {
  WriteOutput(path,
              std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()),
              false);
}

}  // namespace zvst
