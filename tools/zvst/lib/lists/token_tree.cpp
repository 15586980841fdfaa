// SPDX-License-Identifier: Apache-2.0
#include "lib/lists/token_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "lib/run/errors.h"

namespace zvst {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// Descriptors kept free of the walk's for everything else a run opens:
// the files it reads on its threads, the signed list, OpenSSL's.
constexpr rlim_t kReservedDescriptors = 64;

struct DirCloser {
  void operator()(DIR *dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

bool Matches(const std::string &pattern, const char *text) {
  return fnmatch(pattern.c_str(), text, 0) == 0;
}

// The kind of what info describes; false for a folder.
bool KindOf(mode_t mode, EntryKind *kind) {
  if (S_ISDIR(mode)) return false;
  *kind = S_ISREG(mode)    ? EntryKind::kRegular
          : S_ISLNK(mode)  ? EntryKind::kSymlink
          : S_ISFIFO(mode) ? EntryKind::kFifo
          : S_ISSOCK(mode) ? EntryKind::kSocket
                           : EntryKind::kDevice;
  return true;
}

// A folder still to list: opened from its parent's descriptor, which it
// holds open until then, so no folder is ever reached again from the top.
struct PendingFolder {
  std::string prefix;  // its name and "/", "" for the top
  std::shared_ptr<const ScopedFd> parent;
  std::string base;  // its name in the parent
};

// The name of the folder of prefix ("a/b/": "a/b"; "": "").
std::string FolderName(const std::string &prefix) {
  return prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1);
}

// Why the walk cannot go on, about one name; the first in byte order wins.
struct WalkFault {
  std::string name;  // relative to the directory walked
  std::string why;
};

// What one folder holds, as the walk found it.
struct FolderListing {
  std::vector<TreeEntry> entries;
  std::vector<PendingFolder> folders;
  std::vector<WalkFault> faults;
};

// The most folders held open at once: the descriptors the process may
// open, less those the rest of the run needs.
size_t FolderDescriptorLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return limit.rlim_cur > 2 * kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors
                                                   : limit.rlim_cur / 2;
}

// The walk on jobs threads: each takes a folder from a shared stack, lists
// it, and stacks its folders, each with the listed folder's descriptor to
// be opened from. Taken last-first, the folders held open are those along
// the paths being walked, bounded by the depth; a tree that would hold more
// than the process may open is refused by name. The result does not depend
// on the number of threads: the entries are sorted at the end, and of
// several faults the first in byte order is named.
class TreeWalk {
 public:
  TreeWalk(const BaseDirectory &dir, const std::vector<std::string> &excludes,
           const std::optional<FileIdentity> &left_out, unsigned jobs)
      : dir_(dir),
        excludes_(excludes),
        left_out_(left_out),
        jobs_(std::max(jobs, 1u)),
        descriptor_limit_(FolderDescriptorLimit()) {}

  TokenTree Run() {
    stack_.push_back(PendingFolder{});
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < jobs_; ++i) threads.emplace_back([this] { Worker(); });
    Worker();
    for (std::thread &thread : threads) thread.join();
    if (thrown_) std::rethrow_exception(thrown_);
    if (!faults_.empty()) {
      const WalkFault &first =
          *std::min_element(faults_.begin(), faults_.end(),
                            [](const WalkFault &a, const WalkFault &b) { return a.name < b.name; });
      ThrowInputError(dir_.Shown(first.name.empty() ? "." : first.name), first.why);
    }
    // Bytes compared as unsigned, as std::string compares them.
    std::sort(tree_.entries.begin(), tree_.entries.end(),
              [](const TreeEntry &a, const TreeEntry &b) { return a.name < b.name; });
    return std::move(tree_);
  }

 private:
  void Worker() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !stack_.empty() || busy_ == 0; });
      if (stack_.empty()) return;  // and no thread is listing: the walk is done
      PendingFolder folder = std::move(stack_.back());
      stack_.pop_back();
      ++busy_;
      lock.unlock();
      FolderListing listing;
      try {
        listing = List(std::move(folder));
      } catch (...) {
        lock.lock();
        if (!thrown_) thrown_ = std::current_exception();
        lock.unlock();
      }
      lock.lock();
      Merge(std::move(listing));
      --busy_;
      ready_.notify_all();
    }
  }

  void Merge(FolderListing listing) {
    std::move(listing.entries.begin(), listing.entries.end(), std::back_inserter(tree_.entries));
    std::move(listing.faults.begin(), listing.faults.end(), std::back_inserter(faults_));
    // Stacked in reverse, so that the first is taken first.
    std::move(listing.folders.rbegin(), listing.folders.rend(), std::back_inserter(stack_));
  }

  // The folder opened for reading; -1 and errno when it cannot be.
  int Open(const PendingFolder &folder) const {
    if (!folder.parent) return openat(dir_.fd(), ".", kFolderFlags);
    return openat(folder.parent->get(), folder.base.c_str(), kFolderFlags);
  }

  FolderListing List(PendingFolder folder) {
    FolderListing listing;
    const int fd = Open(folder);
    if (fd < 0) {
      NoFolder(folder, errno, &listing);
      return listing;
    }
    auto held = std::make_shared<const ScopedFd>(fd);
    const int reading = dup(fd);
    DirPtr stream(reading >= 0 ? fdopendir(reading) : nullptr);
    if (!stream) {
      if (reading >= 0) close(reading);
      listing.faults.push_back(WalkFault{FolderName(folder.prefix), std::strerror(errno)});
      return listing;
    }
    folder.parent.reset();  // the folder is open: its parent is needed no more
    errno = 0;
    while (const struct dirent *entry = readdir(stream.get())) {
      Add(folder.prefix, fd, entry->d_name, held, &listing);
      errno = 0;
    }
    if (errno != 0) {
      listing.faults.push_back(WalkFault{FolderName(folder.prefix), std::strerror(errno)});
    }
    if (!listing.folders.empty() && !HoldDescriptor(held, folder.prefix, &listing)) {
      listing.folders.clear();
    }
    return listing;
  }

  // A folder that could not be opened: one that is a folder no more (a
  // link or a file put in its place since it was read) is the entry it is
  // now; one that is gone is nothing; any other is a fault.
  void NoFolder(const PendingFolder &folder, int error, FolderListing *listing) const {
    if (folder.parent && (error == ENOTDIR || error == ELOOP)) {
      struct stat info {};
      EntryKind kind{};
      if (fstatat(folder.parent->get(), folder.base.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          KindOf(info.st_mode, &kind)) {
        listing->entries.push_back(TreeEntry{FolderName(folder.prefix),
                                             kind,
                                             {info.st_dev, info.st_ino},
                                             static_cast<uint64_t>(info.st_size)});
        return;
      }
    }
    if (error == ENOENT && folder.parent) return;
    listing->faults.push_back(WalkFault{FolderName(folder.prefix), std::strerror(error)});
  }

  void Add(const std::string &prefix, int fd, const char *base,
           const std::shared_ptr<const ScopedFd> &held, FolderListing *listing) const {
    if (std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return;
    std::string name = prefix + base;
    if (Excluded(name, base)) return;
    if (name.size() >= PATH_MAX) {
      listing->faults.push_back(WalkFault{
          std::move(name), "a name of " + std::to_string(prefix.size() + std::strlen(base)) +
                               " bytes; no system call takes a name of " +
                               std::to_string(PATH_MAX) + " bytes or more"});
      return;
    }
    struct stat info {};
    if (fstatat(fd, base, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) listing->faults.push_back(WalkFault{name, std::strerror(errno)});
      return;  // gone since it was read
    }
    EntryKind kind{};
    if (!KindOf(info.st_mode, &kind)) {
      listing->folders.push_back(PendingFolder{std::move(name) + "/", held, base});
      return;
    }
    const FileIdentity identity{info.st_dev, info.st_ino};
    if (kind == EntryKind::kRegular && left_out_ && identity == *left_out_) return;
    listing->entries.push_back(
        TreeEntry{std::move(name), kind, identity, static_cast<uint64_t>(info.st_size)});
  }

  // Counts held as one more folder descriptor kept open while its folders
  // wait, released when the last of them is open; false, with the fault,
  // when the process may not open so many.
  bool HoldDescriptor(std::shared_ptr<const ScopedFd> &held, const std::string &prefix,
                      FolderListing *listing) {
    if (held_.fetch_add(1) + 1 > descriptor_limit_) {
      held_.fetch_sub(1);
      listing->faults.push_back(WalkFault{
          FolderName(prefix),
          "folders nested too deeply to walk: more than " + std::to_string(descriptor_limit_) +
              " open at once, the most the limit of open files (ulimit -n) leaves"});
      return false;
    }
    // The folders share held; the count goes down with its last owner.
    std::shared_ptr<const ScopedFd> counted(
        held.get(), [this, owner = held](const ScopedFd *) { held_.fetch_sub(1); });
    for (PendingFolder &folder : listing->folders) folder.parent = counted;
    return true;
  }

  // An excluded folder's names all have an excluded component, so a
  // name needs only itself and its last component matched.
  bool Excluded(const std::string &relative, const char *base) const {
    return std::any_of(excludes_.begin(), excludes_.end(), [&](const std::string &pattern) {
      return Matches(pattern, relative.c_str()) || Matches(pattern, base);
    });
  }

  const BaseDirectory &dir_;
  const std::vector<std::string> &excludes_;
  const std::optional<FileIdentity> left_out_;
  const unsigned jobs_;
  const size_t descriptor_limit_;
  std::atomic<size_t> held_{0};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<PendingFolder> stack_;  // the folders still to list
  size_t busy_ = 0;                   // threads listing a folder
  std::vector<WalkFault> faults_;
  std::exception_ptr thrown_;
  TokenTree tree_;
};

std::string Counted(size_t count, const char *one, const char *many) {
  // Plain digits, as every count zvst prints ("7328 of 7328 listed files").
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

const char *EntryKindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::kRegular:
      return "regular file";
    case EntryKind::kSymlink:
      return "symlink";
    case EntryKind::kFifo:
      return "FIFO";
    case EntryKind::kSocket:
      return "socket";
    case EntryKind::kDevice:
      return "device";
  }
  return "entry";
}

size_t TokenTree::Count(EntryKind kind) const {
  return static_cast<size_t>(
      std::count_if(entries.begin(), entries.end(),
                    [kind](const TreeEntry &entry) { return entry.kind == kind; }));
}

TokenTree WalkTokenTree(const BaseDirectory &dir, const std::vector<std::string> &excludes,
                        const std::optional<FileIdentity> &left_out, unsigned jobs) {
  return TreeWalk(dir, excludes, left_out, jobs).Run();
}

std::optional<FileIdentity> RegularFileAt(const std::string &path) {
  struct stat info {};
  if (path.empty() || path == "-" || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return FileIdentity{info.st_dev, info.st_ino};
}

std::string DescribeListedTree(const TokenTree &tree) {
  const size_t links = tree.Count(EntryKind::kSymlink);
  std::string text = Counted(tree.entries.size() - links, "file", "files");
  if (links > 0) text += " and " + Counted(links, "symlink", "symlinks");
  return text + " listed";
}

}  // namespace zvst
