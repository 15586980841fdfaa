// SPDX-License-Identifier: Apache-2.0
#include "lib/lists/token_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

namespace zvst {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

struct DirCloser {
  void operator()(DIR *dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The file to leave out of the walk: its last component, to compare
// cheaply, and its device and inode, to decide.
struct LeftOut {
  std::string base;
  dev_t device = 0;
  ino_t inode = 0;
};

std::optional<LeftOut> LeftOutOf(const std::string &path) {
  struct stat info {};
  if (path.empty() || path == "-" || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  const size_t slash = path.find_last_of('/');
  return LeftOut{slash == std::string::npos ? path : path.substr(slash + 1), info.st_dev,
                 info.st_ino};
}

bool Matches(const std::string &pattern, const char *text) {
  return fnmatch(pattern.c_str(), text, 0) == 0;
}

// The kind of an entry: from readdir where the file system tells it, else
// from fstatat without following a link.
unsigned char KindOf(int dirfd, const struct dirent &entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type;
  struct stat info {};
  if (fstatat(dirfd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISREG(info.st_mode)) return DT_REG;
  if (S_ISDIR(info.st_mode)) return DT_DIR;
  if (S_ISLNK(info.st_mode)) return DT_LNK;
  if (S_ISFIFO(info.st_mode)) return DT_FIFO;
  if (S_ISSOCK(info.st_mode)) return DT_SOCK;
  return DT_CHR;
}

// What one folder holds, as the walk found it.
struct FolderListing {
  std::vector<std::string> files;    // relative names of its regular files
  std::vector<std::string> folders;  // prefixes of its folders ("a/b/")
  TokenTree counts;                  // the entries not listed
  int error = 0;                     // errno when it could not be read
};

// The walk on jobs threads: each takes a folder from a shared queue, lists
// it and queues its folders. A folder is opened from the top by its path,
// each component with O_NOFOLLOW, so no link is ever followed; only names
// and counts are shared, never descriptors. The result does not depend on
// the number of threads: the names are sorted at the end, and of several
// folders that cannot be read the first in byte order is named.
class TreeWalk {
 public:
  TreeWalk(const BaseDirectory &dir, const std::vector<std::string> &excludes,
           std::optional<LeftOut> left_out, unsigned jobs)
      : dir_(dir), excludes_(excludes), left_out_(std::move(left_out)), jobs_(std::max(jobs, 1u)) {}

  TokenTree Run() {
    queue_.push_back("");
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < jobs_; ++i) threads.emplace_back([this] { Worker(); });
    Worker();
    for (std::thread &thread : threads) thread.join();
    if (thrown_) std::rethrow_exception(thrown_);
    if (!errors_.empty()) {
      const auto &[prefix, error] = *std::min_element(errors_.begin(), errors_.end());
      ThrowInputError(dir_.Shown(prefix.empty() ? "." : prefix.substr(0, prefix.size() - 1)),
                      std::strerror(error));
    }
    std::sort(tree_.files.begin(), tree_.files.end());  // bytes compared as unsigned
    return std::move(tree_);
  }

 private:
  void Worker() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !queue_.empty() || busy_ == 0; });
      if (queue_.empty()) return;  // and no thread is listing: the walk is done
      std::string prefix = std::move(queue_.back());
      queue_.pop_back();
      ++busy_;
      lock.unlock();
      FolderListing listing;
      try {
        listing = List(prefix);
      } catch (...) {
        lock.lock();
        if (!thrown_) thrown_ = std::current_exception();
        lock.unlock();
      }
      lock.lock();
      Merge(prefix, std::move(listing));
      --busy_;
      ready_.notify_all();
    }
  }

  void Merge(std::string &prefix, FolderListing listing) {
    if (listing.error != 0) errors_.emplace_back(std::move(prefix), listing.error);
    tree_.files.insert(tree_.files.end(), std::make_move_iterator(listing.files.begin()),
                       std::make_move_iterator(listing.files.end()));
    for (std::string &folder : listing.folders) queue_.push_back(std::move(folder));
    tree_.symlinks += listing.counts.symlinks;
    tree_.fifos += listing.counts.fifos;
    tree_.sockets += listing.counts.sockets;
    tree_.devices += listing.counts.devices;
  }

  // The folder of prefix opened for reading, from the top, one component
  // at a time, none of them followed if it is a link; -1 and errno else.
  int OpenFolder(const std::string &prefix) const {
    const std::deque<std::string> parts = PathComponents(prefix);
    if (parts.empty()) return openat(dir_.fd(), ".", kDirectoryFlags);
    ScopedFd at;
    for (size_t i = 0; i < parts.size(); ++i) {
      const bool last = i + 1 == parts.size();
      const int flags = last ? kDirectoryFlags : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      const int fd = openat(i == 0 ? dir_.fd() : at.get(), parts[i].c_str(), flags);
      if (fd < 0 || last) return fd;
      at = ScopedFd(fd);
    }
    return -1;  // not reached: the last component returns
  }

  FolderListing List(const std::string &prefix) const {
    FolderListing listing;
    const int fd = OpenFolder(prefix);
    if (fd < 0) {
      listing.error = errno;
      return listing;
    }
    DirPtr stream(fdopendir(fd));
    if (!stream) {
      listing.error = errno;
      close(fd);
      return listing;
    }
    errno = 0;
    while (const struct dirent *entry = readdir(stream.get())) {
      const char *base = entry->d_name;
      if (std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) continue;
      std::string relative = prefix + base;
      if (Excluded(relative, base)) continue;
      switch (KindOf(fd, *entry)) {
        case DT_REG:
          if (!IsLeftOut(fd, base)) listing.files.push_back(std::move(relative));
          break;
        case DT_DIR:
          listing.folders.push_back(std::move(relative) + "/");
          break;
        case DT_LNK:
          ++listing.counts.symlinks;
          break;
        case DT_FIFO:
          ++listing.counts.fifos;
          break;
        case DT_SOCK:
          ++listing.counts.sockets;
          break;
        case DT_UNKNOWN:  // gone since it was read
          break;
        default:
          ++listing.counts.devices;
          break;
      }
      errno = 0;
    }
    listing.error = errno;
    return listing;
  }

  // An excluded folder's names all have an excluded component, so a
  // name needs only itself and its last component matched.
  bool Excluded(const std::string &relative, const char *base) const {
    return std::any_of(excludes_.begin(), excludes_.end(), [&](const std::string &pattern) {
      return Matches(pattern, relative.c_str()) || Matches(pattern, base);
    });
  }

  bool IsLeftOut(int dirfd, const char *base) const {
    if (!left_out_ || left_out_->base != base) return false;
    struct stat info {};
    return fstatat(dirfd, base, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           info.st_dev == left_out_->device && info.st_ino == left_out_->inode;
  }

  const BaseDirectory &dir_;
  const std::vector<std::string> &excludes_;
  const std::optional<LeftOut> left_out_;
  const unsigned jobs_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::string> queue_;  // prefixes of the folders still to list
  size_t busy_ = 0;                 // threads listing a folder
  std::vector<std::pair<std::string, int>> errors_;
  std::exception_ptr thrown_;
  TokenTree tree_;
};

std::string Counted(size_t count, const char *one, const char *many) {
  // Plain digits, as every count zvst prints ("7328 of 7328 listed files").
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

TokenTree WalkTokenTree(const BaseDirectory &dir, const std::vector<std::string> &excludes,
                        const std::string &left_out, unsigned jobs) {
  return TreeWalk(dir, excludes, LeftOutOf(left_out), jobs).Run();
}

std::string DescribeTokenTree(const TokenTree &tree) {
  std::string text = Counted(tree.files.size(), "file", "files") + " listed";
  std::vector<std::string> others;
  for (const auto &[count, one, many] :
       {std::tuple{tree.symlinks, "symlink", "symlinks"}, std::tuple{tree.fifos, "FIFO", "FIFOs"},
        std::tuple{tree.sockets, "socket", "sockets"},
        std::tuple{tree.devices, "device", "devices"}}) {
    if (count > 0) others.push_back(Counted(count, one, many));
  }
  for (size_t i = 0; i < others.size(); ++i) {
    text += (i == 0 ? "; " : i + 1 == others.size() ? " and " : ", ") + others[i];
  }
  if (!others.empty()) text += " not listed";
  return text;
}

}  // namespace zvst
