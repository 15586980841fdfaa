// SPDX-License-Identifier: Apache-2.0
#include "lib/io/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

#include "lib/run/errors.h"
#include "lib/run/test_seams.h"

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define ZVST_HAVE_OPENAT2 1
#endif

namespace zvst {

BaseDirectory::BaseDirectory(const std::string &path, bool beneath)
    : path_(path),
      beneath_(beneath),
      fd_(path.empty() ? AT_FDCWD : open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!path_.empty() && fd_.get() < 0) ThrowInputError(path_, std::strerror(errno));
}

std::string BaseDirectory::Shown(const std::string &name) const {
  if (path_.empty() || (!name.empty() && name.front() == '/')) return name;
  return path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

std::string BaseDirectory::Described() const {
  return path_.empty() ? "the current directory" : path_;
}

std::deque<std::string> ResolutionSteps(std::string_view path) {
  std::deque<std::string> steps;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) steps.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (!path.empty() && path.back() == '/') steps.emplace_back(".");
  return steps;
}

namespace {

constexpr int kFileOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kOpenat2Retries = 8;

// A test switches this on to have the walk below serve as on a kernel
// without openat2(2), so that both are tested (lib/run/test_seams.h).
constexpr char kSeamNoOpenat2[] = "no-openat2";

// ---- Opening beneath a directory ----------------------------------------------------

// name opened beneath dirfd by a walk of its steps (ResolutionSteps),
// each opened with O_NOFOLLOW: a step that is a symbolic link is read here
// and its target walked in its place, so ".." and links can never climb
// above dirfd. It answers as openat2(2) with RESOLVE_BENEATH does, errno
// for errno: an absolute name or link target, or a ".." at the top, is
// EXDEV; a step followed by another ("f/.", "f/") must be a directory
// (ENOTDIR); a name of PATH_MAX bytes or more is ENAMETOOLONG; more than
// kMaxSymbolicLinks links is ELOOP.
int OpenBeneathByWalk(int dirfd, const std::string &name) {
  if (name.empty() || name.size() >= PATH_MAX || name.front() == '/') {
    errno = name.empty() ? ENOENT : name.size() >= PATH_MAX ? ENAMETOOLONG : EXDEV;
    return -1;
  }
  std::deque<std::string> rest = ResolutionSteps(name);
  std::vector<ScopedFd> entered;  // the directories walked into, below dirfd
  int links = 0;
  for (;;) {
    const int at = entered.empty() ? dirfd : entered.back().get();
    if (rest.empty()) return openat(at, ".", kFileOpenFlags);  // the name ends at a directory
    const std::string step = std::move(rest.front());
    rest.pop_front();
    if (step == ".") continue;
    if (step == "..") {
      if (entered.empty()) {
        errno = EXDEV;
        return -1;
      }
      entered.pop_back();
      continue;
    }
    const bool last = rest.empty();
    const int flags =
        last ? kFileOpenFlags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = openat(at, step.c_str(), flags);
    if (fd >= 0) {
      if (last) return fd;
      entered.emplace_back(fd);
      continue;
    }
    const int open_error = errno;
    std::string target;
    if ((open_error != ELOOP && open_error != ENOTDIR) || !ReadSymbolicLink(at, step, &target)) {
      errno = open_error;
      return -1;
    }
    if (++links > kMaxSymbolicLinks) {
      errno = ELOOP;
      return -1;
    }
    if (target.empty() || target.front() == '/') {
      errno = target.empty() ? ENOENT : EXDEV;
      return -1;
    }
    const std::deque<std::string> spliced = ResolutionSteps(target);
    rest.insert(rest.begin(), spliced.begin(), spliced.end());
  }
}

// name opened beneath dirfd by the kernel; -1 with ENOSYS where it has no
// openat2(2) (some sandboxes also answer EPERM for a system call they do
// not know; the walk then gives the true answer).
int OpenBeneathByKernel(int dirfd, const std::string &name) {
#if defined(ZVST_HAVE_OPENAT2) && defined(SYS_openat2)
  open_how how{};
  how.flags = kFileOpenFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename elsewhere raced a ".." of the name; the kernel asks
  // for the lookup to be made again.
  for (int tries = 0;; ++tries) {
    const int fd = static_cast<int>(syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how));
    if (fd >= 0 || errno != EAGAIN || tries == kOpenat2Retries) return fd;
  }
#else
  errno = ENOSYS;
  return -1;
#endif
}

int OpenBeneath(int dirfd, const std::string &given) {
  // The name the kernel is given ends at a NUL byte: so does the walk's.
  const std::string name(given.c_str());
  static std::atomic<bool> kernel_lacks_openat2{false};
  if (!TestSeamSwitchedOn(kSeamNoOpenat2) &&
      !kernel_lacks_openat2.load(std::memory_order_relaxed)) {
    const int fd = OpenBeneathByKernel(dirfd, name);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    if (errno == ENOSYS) kernel_lacks_openat2.store(true, std::memory_order_relaxed);
  }
  return OpenBeneathByWalk(dirfd, name);
}

// What a descriptor is when it is no regular file.
std::string NotRegular(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory, not a regular file";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  return "not a regular file";
}

bool SameTime(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

constexpr char kChanged[] = "changed while it was read";

}  // namespace

OpenedFile OpenFileIn(const BaseDirectory &dir, const std::string &name, const NamedFile *checked) {
  OpenedFile opened;
  opened.fd = ScopedFd(dir.beneath() ? OpenBeneath(dir.fd(), name)
                                     : openat(dir.fd(), name.c_str(), kFileOpenFlags));
  const auto fail = [&opened](std::string why, bool outside = false, bool missing = false) {
    opened.fd = ScopedFd();
    opened.error = FileError{std::move(why), outside, missing};
    return std::move(opened);
  };
  if (opened.fd.get() < 0) {
    if (errno == EXDEV) return fail("outside " + dir.Described() + ", not opened", true);
    return fail(std::strerror(errno), false, errno == ENOENT);
  }
  if (fstat(opened.fd.get(), &opened.info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(opened.info.st_mode)) return fail(NotRegular(opened.info.st_mode));
  if (checked != nullptr &&
      (opened.info.st_dev != checked->device || opened.info.st_ino != checked->inode)) {
    return fail("replaced by another file since it was checked");
  }
  if (checked != nullptr && static_cast<uint64_t>(opened.info.st_size) != checked->size) {
    return fail("changed since it was checked");
  }
  return opened;
}

FileError ReadOpenedFile(const OpenedFile &file, uint8_t *buffer, size_t buffer_size,
                         const std::function<void(const uint8_t *, size_t)> &sink) {
  PassTestSeam(kSeamBeforeRead);
  // The size is known, so the end needs no read of its own: a file that
  // grew shows it in the fstat afterwards.
  uint64_t left = static_cast<uint64_t>(file.info.st_size);
  if (left > 0 && buffer_size == 0) return {"no buffer to read into"};
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer_size));
    const ssize_t got = ReadFully(file.fd.get(), buffer, want);
    if (got < 0) return {std::strerror(errno)};
    if (static_cast<size_t>(got) != want) return {kChanged};
    sink(buffer, want);
    left -= want;
  }
  struct stat after {};
  if (fstat(file.fd.get(), &after) != 0) return {std::strerror(errno)};
  if (after.st_size != file.info.st_size || !SameTime(after.st_ctim, file.info.st_ctim) ||
      !SameTime(after.st_mtim, file.info.st_mtim)) {
    return {kChanged};
  }
  return {};
}

}  // namespace zvst
