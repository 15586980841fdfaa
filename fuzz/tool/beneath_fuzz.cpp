// SPDX-License-Identifier: Apache-2.0
// The open rule beneath a directory, differentially: the input builds a
// small tree of folders, files and symbolic links (targets of a, b, c, /,
// . and .., absolute ones too) in a scratch folder, then names one path in
// it; the file opened by openat2(2) and by the walk that serves without it
// (the test seam "no-openat2") must be the same, or both must fail alike
// (the same error, both outside or both missing).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/io/beneath.h"
#include "lib/run/test_seams.h"

namespace {

// The bytes of the input, taken one at a time; zero once it is used up.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return next_ >= size_; }
  uint8_t Byte() { return empty() ? 0 : data_[next_++]; }
  // A path of up to most characters from a small alphabet, so that names
  // meet: components a, b, c, "." and "..", joined by "/".
  std::string Path(size_t most) {
    static constexpr std::string_view kAlphabet = "abc/./../";
    const size_t length = Byte() % (most + 1);
    std::string path;
    for (size_t i = 0; i < length; ++i) path.push_back(kAlphabet[Byte() % kAlphabet.size()]);
    return path;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t next_ = 0;
};

// The scratch folder, made once: root/ is the tree, beside/ a file outside it.
const std::string &Scratch() {
  static const std::string scratch = [] {
    char pattern[] = "/tmp/zvst-beneath-fuzz-XXXXXX";
    const char *made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    const std::string path = made;
    if (mkdir((path + "/root").c_str(), 0700) != 0) std::abort();
    const int fd = open((path + "/beside").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    close(fd);
    // Removed at the end from a copy: the string is gone by then.
    static char removed[sizeof pattern];
    std::memcpy(removed, pattern, sizeof pattern);
    std::atexit([] { std::filesystem::remove_all(removed); });
    return path;
  }();
  return scratch;
}

// The tree of the input: up to 12 entries, each a folder, a file or a link
// at a path of the folders made so far. What cannot be made is left out.
void BuildTree(Input *in, const std::string &root) {
  std::vector<std::string> folders{""};
  const size_t entries = in->Byte() % 13;
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t kind = in->Byte() % 3;
    const std::string &parent = folders[in->Byte() % folders.size()];
    const std::string name = parent + std::string(1, static_cast<char>('a' + in->Byte() % 3));
    const std::string path = root + "/" + name;
    if (kind == 0 && mkdir(path.c_str(), 0700) == 0) {
      folders.push_back(name + "/");
    } else if (kind == 1) {
      const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
    } else if (kind == 2) {
      std::string target = in->Path(10);
      if (in->Byte() % 8 == 0) target = "/" + target;  // absolute, now and then
      if (in->Byte() % 8 == 0) target = "../beside";   // out of the tree
      const int linked = target.empty() ? -1 : symlink(target.c_str(), path.c_str());
      static_cast<void>(linked);  // a link that cannot be made is left out
    }
  }
}

bool Agree(const zvst::OpenedFile &a, const zvst::OpenedFile &b) {
  if (a.error.why != b.error.why || a.error.outside != b.error.outside ||
      a.error.missing != b.error.missing) {
    return false;
  }
  return !a.error.none() || (a.info.st_dev == b.info.st_dev && a.info.st_ino == b.info.st_ino);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  const std::string root = Scratch() + "/root";
  std::filesystem::remove_all(root);
  if (mkdir(root.c_str(), 0700) != 0) std::abort();
  BuildTree(&in, root);
  std::string name = in.Path(24);
  if (in.Byte() % 16 == 0) name = "/" + name;
  const zvst::BaseDirectory dir(root, true);
  const zvst::OpenedFile kernel = zvst::OpenFileIn(dir, name);
  const zvst::ScopedTestSeamHook walk([](std::string_view seam) { return seam == "no-openat2"; });
  const zvst::OpenedFile walked = zvst::OpenFileIn(dir, name);
  if (!Agree(kernel, walked)) std::abort();
  return 0;
}
