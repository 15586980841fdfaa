#include "lib/lists/token_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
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

class TreeWalk {
 public:
  TreeWalk(const TokenDirectory &dir, const std::vector<std::string> &excludes,
           std::optional<LeftOut> left_out)
      : dir_(dir), excludes_(excludes), left_out_(std::move(left_out)) {}

  TokenTree Run() {
    Enter(dir_.fd(), ".", "");
    std::sort(tree_.files.begin(), tree_.files.end());  // bytes compared as unsigned
    return std::move(tree_);
  }

 private:
  // Lists the directory name in parent, whose names start with prefix.
  void Enter(int parent, const char *name, const std::string &prefix) {
    const int fd = openat(parent, name, kDirectoryFlags);
    if (fd < 0) Fail(prefix);
    DirPtr stream(fdopendir(fd));
    if (!stream) {
      const int error = errno;
      close(fd);
      errno = error;
      Fail(prefix);
    }
    std::vector<std::string> directories;
    errno = 0;
    while (const struct dirent *entry = readdir(stream.get())) {
      const char *base = entry->d_name;
      if (std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) continue;
      std::string relative = prefix + base;
      if (Excluded(relative, base)) continue;
      switch (KindOf(fd, *entry)) {
        case DT_REG:
          if (!IsLeftOut(fd, base)) tree_.files.push_back(std::move(relative));
          break;
        case DT_DIR:
          directories.push_back(base);
          break;
        case DT_LNK:
          ++tree_.symlinks;
          break;
        case DT_FIFO:
          ++tree_.fifos;
          break;
        case DT_SOCK:
          ++tree_.sockets;
          break;
        case DT_UNKNOWN:  // gone since it was read
          break;
        default:
          ++tree_.devices;
          break;
      }
      errno = 0;
    }
    if (errno != 0) Fail(prefix);
    for (const std::string &sub : directories) Enter(fd, sub.c_str(), prefix + sub + "/");
  }

  // An excluded directory's names all have an excluded component, so a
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

  [[noreturn]] void Fail(const std::string &prefix) const {
    const std::string what = prefix.empty() ? "." : prefix.substr(0, prefix.size() - 1);
    ThrowInputError(dir_.Shown(what), std::strerror(errno));
  }

  const TokenDirectory &dir_;
  const std::vector<std::string> &excludes_;
  const std::optional<LeftOut> left_out_;
  TokenTree tree_;
};

// 1204 as "1,204".
std::string WithThousands(size_t count) {
  const std::string digits = std::to_string(count);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  return text;
}

std::string Counted(size_t count, const char *one, const char *many) {
  return WithThousands(count) + " " + (count == 1 ? one : many);
}

}  // namespace

TokenTree WalkTokenTree(const TokenDirectory &dir, const std::vector<std::string> &excludes,
                        const std::string &left_out) {
  return TreeWalk(dir, excludes, LeftOutOf(left_out)).Run();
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
