// SPDX-License-Identifier: Apache-2.0
#include "lib/io/output.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/io/input.h"
#include "lib/io/input_record.h"
#include "lib/run/errors.h"
#include "lib/run/test_seams.h"

namespace zvst {

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void ThrowErrno(const std::string &path, int error) {
  ThrowOutputError(path, std::strerror(error));
}

// ---- Resolving the path as the kernel does ------------------------------------

// The components of a path as the walk takes them: empty ones and inner
// "." dropped, ".." kept, and a last "." kept, since "FILE/." needs FILE
// to be a folder. *trailing_slash: the path ends with "/" (for an open
// that may create its file, the kernel then says "Is a directory"
// whatever the last component is).
std::deque<std::string> WalkComponents(std::string_view path, bool *trailing_slash) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    const bool last = end == path.size();
    if (!part.empty() && (part != "." || last)) parts.emplace_back(part);
    start = end + 1;
  }
  *trailing_slash = !path.empty() && path.back() == '/';
  return parts;
}

// Whether the kernel's protected-symlinks rule (fs.protected_symlinks)
// follows link, found in folder: in a sticky, world-writable folder (/tmp)
// only a link owned by the caller or by the folder's owner.
bool MayFollowLink(const struct stat &link, const struct stat &folder) {
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

// Whether only the caller (and root) can add or rename entries of folder:
// a file found there that is no regular file was put there by one of them.
bool OnlyCallerWrites(const struct stat &folder) {
  const bool owner_trusted = folder.st_uid == geteuid() || folder.st_uid == 0;
  return owner_trusted && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Links in /proc (/proc/self, /proc/self/fd/1 that /dev/stdout leads to)
// are the kernel's own, many naming no path: the kernel follows them.
bool OnProcFs(int fd) {
  struct statfs info {};
  return fstatfs(fd, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

std::string JoinPath(const std::string &folder, const std::string &name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The target of an -o path: the folder that holds it, held open, and its
// name there.
struct ResolvedOutput {
  ScopedFd folder;
  std::string folder_path;              // as walked, for messages
  std::string name;                     // in folder: no slash, never "." or ".."
  std::optional<struct stat> existing;  // lstat of it: never a symbolic link
  bool by_kernel = false;               // a link of /proc, opened by the kernel
};

// Walks path one component at a time from held folder descriptors, each
// opened with O_NOFOLLOW, and resolves every symbolic link itself, so that
// the link stays a link and the file it names is the one replaced. A link
// is followed only where the protected-symlinks rule would follow it,
// whatever the system's setting: another user's link in /tmp would make the
// caller replace a file of the link owner's choosing. Every component but
// the last must be a folder and the last one no folder, as open(2) has it:
// "FILE/." and "missing/../made" fail, "new/" is a folder.
class OutputResolver {
 public:
  // follow_last: a link at the last component is followed (else it is the
  // target found, for a write that never replaces).
  explicit OutputResolver(const std::string &path, bool follow_last = true)
      : path_(path), follow_last_(follow_last) {}

  ResolvedOutput Resolve() {
    if (path_.empty()) ThrowErrno(path_, ENOENT);
    const bool absolute = path_.front() == '/';
    Enter(absolute ? "/" : ".", AT_FDCWD, absolute ? "/" : "");
    std::deque<std::string> rest = WalkComponents(path_, &trailing_slash_);
    while (!rest.empty()) {
      std::string part = std::move(rest.front());
      rest.pop_front();
      const bool last = rest.empty();
      if (last && (trailing_slash_ || part == "." || part == "..")) ThrowErrno(path_, EISDIR);
      if (part == "..") {
        Enter("..", out_.folder.get(), JoinPath(out_.folder_path, ".."));
        continue;
      }
      struct stat info {};
      if (fstatat(out_.folder.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT && last) return Found(std::move(part), std::nullopt);
        ThrowErrno(path_, errno);
      }
      if (S_ISLNK(info.st_mode) && last && !follow_last_) return Found(std::move(part), info);
      if (S_ISLNK(info.st_mode)) {
        if (OnProcFs(out_.folder.get())) {
          if (last) return FoundByKernel(std::move(part));
          Enter(part, out_.folder.get(), JoinPath(out_.folder_path, part), 0);
          continue;
        }
        Splice(part, info, last, &rest);
        continue;
      }
      if (last) {
        if (S_ISDIR(info.st_mode)) ThrowErrno(path_, EISDIR);
        return Found(std::move(part), info);
      }
      if (!S_ISDIR(info.st_mode)) ThrowErrno(path_, ENOTDIR);
      Enter(part, out_.folder.get(), JoinPath(out_.folder_path, part));
    }
    ThrowErrno(path_, EISDIR);  // the path names a folder ("/", ".")
  }

 private:
  // Makes the folder name in at (opened with flags) the one walked on.
  void Enter(const std::string &name, int at, std::string shown, int nofollow = O_NOFOLLOW) {
    const int fd = openat(at, name.c_str(), (kFolderFlags & ~O_NOFOLLOW) | nofollow);
    if (fd < 0) ThrowErrno(path_, errno);
    out_.folder = ScopedFd(fd);
    out_.folder_path = std::move(shown);
  }

  // The link part (lstat link) read and its target put in its place.
  void Splice(const std::string &part, const struct stat &link, bool last,
              std::deque<std::string> *rest) {
    const std::string shown = JoinPath(out_.folder_path, part);
    struct stat holder {};
    if (fstat(out_.folder.get(), &holder) != 0) ThrowErrno(path_, errno);
    if (!MayFollowLink(link, holder)) {
      ThrowOutputError(path_, "the symbolic link " + shown +
                                  " is another user's, in a sticky, world-writable directory; "
                                  "not followed (as the kernel's protected-symlinks rule says), "
                                  "nothing written");
    }
    std::string target;
    if (++links_ > kMaxSymbolicLinks) ThrowErrno(path_, ELOOP);
    if (!ReadSymbolicLink(out_.folder.get(), part, &target)) ThrowErrno(path_, errno);
    if (target.empty()) ThrowErrno(path_, ENOENT);
    if (target.front() == '/') Enter("/", AT_FDCWD, "/");
    bool target_slash = false;
    std::deque<std::string> spliced = WalkComponents(target, &target_slash);
    if (last) trailing_slash_ = target_slash;
    if (spliced.empty() && last) ThrowErrno(path_, EISDIR);  // a link to "/"
    rest->insert(rest->begin(), spliced.begin(), spliced.end());
  }

  ResolvedOutput Found(std::string name, std::optional<struct stat> existing) {
    out_.name = std::move(name);
    out_.existing = existing;
    return std::move(out_);
  }

  ResolvedOutput FoundByKernel(std::string name) {
    out_.by_kernel = true;
    return Found(std::move(name), std::nullopt);
  }

  const std::string &path_;
  const bool follow_last_;
  ResolvedOutput out_;
  bool trailing_slash_ = false;
  int links_ = 0;
};

// ---- Writing through a temporary file ---------------------------------------

// The temporary file of the write under way, removed if a signal ends the
// run before the rename. Fixed storage: the handler may only call
// async-signal-safe functions.
char g_pending_name[NAME_MAX + 1];
volatile sig_atomic_t g_pending_folder = -1;

extern "C" void RemovePendingAndDie(int signal_number) {
  if (g_pending_folder >= 0) unlinkat(g_pending_folder, g_pending_name, 0);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// While alive, the fatal signals remove the temporary file first.
class PendingFileGuard {
 public:
  PendingFileGuard(int folder, const std::string &name) {
    std::memcpy(g_pending_name, name.c_str(), name.size() + 1);
    g_pending_folder = folder;
    for (int s : kFatalSignals) previous_.push_back(std::signal(s, RemovePendingAndDie));
  }
  ~PendingFileGuard() {
    for (size_t i = 0; i < previous_.size(); ++i) std::signal(kFatalSignals[i], previous_[i]);
    g_pending_folder = -1;
  }
  PendingFileGuard(const PendingFileGuard &) = delete;
  PendingFileGuard &operator=(const PendingFileGuard &) = delete;

 private:
  std::vector<void (*)(int)> previous_;
};

// ".NAME.XXXXXX" in the target's folder: hidden, and on the same file
// system, so the rename is atomic. NAME is cut to keep within NAME_MAX.
std::string TemporaryName(const std::string &target) {
  static std::mt19937_64 random{std::random_device{}()};
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = "." + target.substr(0, 200) + ".";
  for (int i = 0; i < 6; ++i) name.push_back(kLetters[random() % (sizeof kLetters - 1)]);
  return name;
}

// A temporary file in the target's folder: removed unless committed.
class TemporaryFile {
 public:
  TemporaryFile(const ResolvedOutput &target, const std::string &shown)
      : folder_(target.folder.get()) {
    for (int attempt = 0; fd_ < 0; ++attempt) {
      name_ = TemporaryName(target.name);
      fd_ = openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600);
      if (fd_ < 0 && (errno != EEXIST || attempt == 100)) {
        ThrowOutputError(shown,
                         std::string("cannot create a file beside it: ") + std::strerror(errno));
      }
    }
    guard_ = std::make_unique<PendingFileGuard>(folder_, name_);
  }
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlinkat(folder_, name_.c_str(), 0);
  }
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  int fd() const { return fd_; }

  // Closes the file and renames it over the target, which rename(2)
  // replaces as a name: whatever stands there now, it is not written to.
  // Without replace, only to a name where nothing is.
  void Commit(const std::string &target, const std::string &shown, bool replace) {
    const int fd = std::exchange(fd_, -1);
    if (close(fd) != 0) ThrowErrno(shown, errno);
    const int renamed =
        replace ? renameat(folder_, name_.c_str(), folder_, target.c_str()) : RenameToNew(target);
    if (renamed != 0 && errno == EEXIST) ThrowOutputError(shown, kExistsAlready);
    if (renamed != 0) ThrowErrno(shown, errno);
    committed_ = true;
  }

  static constexpr char kExistsAlready[] = "exists already; nothing written";

 private:
  // The rename that never replaces: renameat2's RENAME_NOREPLACE, or where
  // the file system has no such rename (EINVAL), a hard link, which fails
  // on an existing name too, and the temporary name removed.
  int RenameToNew(const std::string &target) const {
    if (renameat2(folder_, name_.c_str(), folder_, target.c_str(), RENAME_NOREPLACE) == 0) {
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (linkat(folder_, name_.c_str(), folder_, target.c_str(), 0) != 0) return -1;
    unlinkat(folder_, name_.c_str(), 0);
    return 0;
  }

  int folder_;
  std::string name_;
  int fd_ = -1;
  bool committed_ = false;
  std::unique_ptr<PendingFileGuard> guard_;
};

void WriteAllTo(int fd, std::span<const uint8_t> bytes, const std::string &name) {
  while (!bytes.empty()) {
    const ssize_t wrote = write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) ThrowErrno(name, errno);
    bytes = bytes.subspan(static_cast<size_t>(wrote));
  }
}

mode_t NewFileMode() {
  const mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}

// The folder synced so the rename itself survives a crash.
void SyncFolder(int folder) {
  const ScopedFd fd(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) fsync(fd.get());  // else the file is in place, only less surely durable
}

// How a file is made: its mode (nothing: a replaced file's own, or the
// usual one for a new file) and whether something at its name may be
// replaced.
struct MakeRules {
  std::optional<mode_t> mode;
  bool replace = true;
};

void ReplaceAtomically(const ResolvedOutput &target, const std::string &path,
                       std::span<const uint8_t> bytes, const MakeRules &rules) {
  if (target.existing) CheckNotAnInput(*target.existing, path);
  TemporaryFile temporary(target, path);
  const mode_t mode = rules.mode        ? *rules.mode
                      : target.existing ? (target.existing->st_mode & 07777)
                                        : NewFileMode();
  if (fchmod(temporary.fd(), mode) != 0) ThrowErrno(path, errno);
  WriteAllTo(temporary.fd(), bytes, path);
  if (fsync(temporary.fd()) != 0) ThrowErrno(path, errno);
  temporary.Commit(target.name, path, rules.replace);
  SyncFolder(target.folder.get());
}

// ---- Writing in place -----------------------------------------------------------

// Why an open for writing in place failed, in words.
std::string InPlaceOpenError(int error) {
  switch (error) {
    case ENXIO:
      return "no reader: a FIFO that no process reads (or a socket); nothing written";
    case ELOOP:
      return "changed between its check and its opening (a symbolic link is there now); "
             "nothing written";
    default:
      return std::strerror(error);
  }
}

// Opened without waiting (a FIFO without a reader fails at once), the
// descriptor then made to block so that a slow reader gets every byte.
ScopedFd OpenInPlace(const ResolvedOutput &target, const std::string &path) {
  const int follow = target.by_kernel ? 0 : O_NOFOLLOW;
  ScopedFd fd(openat(target.folder.get(), target.name.c_str(),
                     O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow));
  if (fd.get() < 0) ThrowOutputError(path, InPlaceOpenError(errno));
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) ThrowErrno(path, errno);
  return fd;
}

// A target that is no regular file (a device, a FIFO), or a link of /proc
// such as /dev/stdout leads to, is written in place: renaming over it
// would replace the device node or pipe. It is written only through a
// descriptor of the very file that was checked.
void WriteInPlace(const ResolvedOutput &target, const std::string &path,
                  std::span<const uint8_t> bytes) {
  struct stat folder {};
  if (fstat(target.folder.get(), &folder) != 0) ThrowErrno(path, errno);
  if (!OnlyCallerWrites(folder)) {
    const std::string what =
        target.existing ? NotRegularFileText(target.existing->st_mode) : "a link of /proc";
    ThrowOutputError(path, what +
                               ", in a folder other users may write to; not written to, as "
                               "another user may have put it there (write to a regular file)");
  }
  PassTestSeam(kSeamBeforeOutputOpen);
  ScopedFd fd = OpenInPlace(target, path);
  struct stat opened {};
  if (fstat(fd.get(), &opened) != 0) ThrowErrno(path, errno);
  if (target.existing &&
      (opened.st_dev != target.existing->st_dev || opened.st_ino != target.existing->st_ino)) {
    ThrowOutputError(path,
                     "changed between its check and its opening (another file is there now); "
                     "nothing written");
  }
  if (S_ISDIR(opened.st_mode)) ThrowErrno(path, EISDIR);
  CheckNotAnInput(opened, path);
  // What a link of /proc leads to may be a regular file (a shell's > FILE).
  if (S_ISREG(opened.st_mode) && ftruncate(fd.get(), 0) != 0) ThrowErrno(path, errno);
  WriteAllTo(fd.get(), bytes, path);
  if (close(fd.release()) != 0) ThrowErrno(path, errno);
}

void WriteWith(const std::string &path, std::span<const uint8_t> bytes, const MakeRules &rules) {
  const ResolvedOutput target = OutputResolver(path, rules.replace).Resolve();
  if (!rules.replace && (target.existing || target.by_kernel)) {
    ThrowOutputError(path, TemporaryFile::kExistsAlready);
  }
  if (target.by_kernel || (target.existing && !S_ISREG(target.existing->st_mode))) {
    return WriteInPlace(target, path, bytes);
  }
  ReplaceAtomically(target, path, bytes, rules);
}

}  // namespace

void WriteFileAtomically(const std::string &path, std::span<const uint8_t> bytes) {
  WriteWith(path, bytes, MakeRules{});
}

void WriteFileAtomically(const std::string &path, std::span<const uint8_t> bytes,
                         const NewFileRules &rules) {
  const mode_t mode = rules.exact_mode ? rules.mode : (rules.mode & NewFileMode());
  WriteWith(path, bytes, MakeRules{mode, rules.replace});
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

std::optional<std::vector<uint8_t>> ReadOutputTarget(const std::string &path, uint64_t most) {
  if (path == "-") return std::nullopt;
  std::optional<ResolvedOutput> target;
  try {
    target = OutputResolver(path).Resolve();
  } catch (const ToolError &) {
    return std::nullopt;
  }
  if (!target->existing || !S_ISREG(target->existing->st_mode) ||
      static_cast<uint64_t>(target->existing->st_size) > most) {
    return std::nullopt;
  }
  const ScopedFd fd(openat(target->folder.get(), target->name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (fd.get() < 0 || fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(opened.st_size));
  const ssize_t got = ReadFully(fd.get(), bytes.data(), bytes.size());
  // Shorter than its size said: not what was checked.
  if (got < 0 || static_cast<size_t>(got) != bytes.size()) return std::nullopt;
  return bytes;
}

bool OutputLiesBeneath(const std::string &path, const struct stat &folder) {
  if (path == "-") return false;
  std::optional<ResolvedOutput> target;
  try {
    target = OutputResolver(path).Resolve();
  } catch (const ToolError &) {
    return false;
  }
  ScopedFd at = std::move(target->folder);
  struct stat here {};
  // Up through ".." to the root, whose ".." is itself.
  for (int depth = 0; depth < 4096 && fstat(at.get(), &here) == 0; ++depth) {
    if (here.st_dev == folder.st_dev && here.st_ino == folder.st_ino) return true;
    ScopedFd up(openat(at.get(), "..", kFolderFlags));
    struct stat above {};
    if (up.get() < 0 || fstat(up.get(), &above) != 0) return false;
    if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) return false;
    at = std::move(up);
  }
  return false;
}

}  // namespace zvst
