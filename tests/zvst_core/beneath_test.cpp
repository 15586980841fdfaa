// SPDX-License-Identifier: Apache-2.0
// One open rule beneath a directory, two paths that agree: each name of the
// table opened through openat2(2) and through the walk that serves where
// the kernel has none (forced with the test seam "no-openat2"), each giving
// the outcome of the table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "lib/io/beneath.h"
#include "lib/run/test_seams.h"

namespace zvst {
namespace {

namespace fs = std::filesystem;

// A tree of files, folders and links, and a file beside it outside.
class BeneathTree {
 public:
  BeneathTree() {
    char pattern[] = "/tmp/zvst-beneath-XXXXXX";
    top_ = mkdtemp(pattern);
    root_ = top_ + "/root";
    fs::create_directories(root_ + "/d/e/sub");
    Write("outside");
    Write("root/f");
    Write("root/d/e/file");
    Link("f", "lf");
    Link("d", "ld");
    Link("f/.", "ldot");
    Link("f/", "lslash");
    Link("../outside", "lout");
    Link("/etc/hostname", "labs");
    Link("lloop", "lloop");
    Link("d/e/../../f", "lup");
    Link("d/e/sub/../file", "lin");
    Link("ld/../f", "lthrough");
    Link("missing", "dangle");
    mkfifo((root_ + "/fifo").c_str(), 0600);
  }
  ~BeneathTree() { fs::remove_all(top_); }

  const std::string &root() const { return root_; }
  FileIdentity IdentityOf(const std::string &name) const {
    struct stat info {};
    EXPECT_EQ(stat((root_ + "/" + name).c_str(), &info), 0) << name;
    return FileIdentity{info.st_dev, info.st_ino};
  }

 private:
  void Write(const std::string &name) const { std::ofstream(top_ + "/" + name) << name; }
  void Link(const char *target, const char *name) const {
    ASSERT_EQ(symlink(target, (root_ + "/" + name).c_str()), 0) << name;
  }

  std::string top_, root_;
};

// A name of the table: it opens the file opens (a name in the tree), or
// fails with why; outside, missing as FileError says them.
struct Case {
  std::string name;
  const char *opens = nullptr;
  std::string why;
  bool outside = false;
  bool missing = false;
};

Case Opens(std::string name, const char *target) {
  return Case{std::move(name), target, "", false, false};
}
Case Fails(std::string name, std::string why, bool outside, bool missing) {
  return Case{std::move(name), nullptr, std::move(why), outside, missing};
}

std::string Repeated(std::string_view part, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += part;
  return text;
}

std::vector<Case> Cases() {
  const std::string not_dir = std::strerror(ENOTDIR);
  const std::string missing = std::strerror(ENOENT);
  const std::string outside = "outside";  // then "outside DIR, not opened"
  // "d/" + "e/../" * n + "e/file": 4093 bytes at n = 817, 4098 at 818.
  const std::string longest = "d/" + Repeated("e/../", 817) + "e/file";
  const std::string too_long = "d/" + Repeated("e/../", 818) + "e/file";
  return {
      Opens("f", "f"),
      Fails("f/.", not_dir, false, false),
      Fails("f/", not_dir, false, false),
      Fails("f/..", not_dir, false, false),
      Fails("d/e/file/.", not_dir, false, false),
      Fails("ldot", not_dir, false, false),
      Fails("lslash", not_dir, false, false),
      Opens("lf", "f"),
      Opens("ld/e/file", "d/e/file"),
      Opens("ld/../f", "f"),
      Opens("lthrough", "f"),
      Opens("lup", "f"),
      Opens("lin", "d/e/file"),
      Opens("d/e/sub/../file", "d/e/file"),
      Opens("./d//e/./file", "d/e/file"),
      Fails("..", outside, true, false),
      Fails("d/../..", outside, true, false),
      Fails("ld/../..", outside, true, false),
      Fails("lout", outside, true, false),
      Fails("labs", outside, true, false),
      Fails("/etc/hostname", outside, true, false),
      Fails("lloop", std::strerror(ELOOP), false, false),
      Fails("dangle", missing, false, true),
      Fails("missing/..", missing, false, true),
      Fails("", missing, false, true),
      Fails("d", "a directory, not a regular file", false, false),
      Fails("d/", "a directory, not a regular file", false, false),
      Fails("d/.", "a directory, not a regular file", false, false),
      Fails("ld/", "a directory, not a regular file", false, false),
      Fails("fifo", "a FIFO, not a regular file", false, false),
      Opens(longest, "d/e/file"),
      Fails(too_long, std::strerror(ENAMETOOLONG), false, false),
      Fails("/" + too_long, std::strerror(ENAMETOOLONG), false, false),
      Fails(Repeated("x", 256), std::strerror(ENAMETOOLONG), false, false),
  };
}

// The name as a test line shows it: long ones cut.
std::string Shown(const std::string &name) {
  return name.size() > 40 ? name.substr(0, 40) + "... (" + std::to_string(name.size()) + " bytes)"
                          : name;
}

void ExpectOutcome(const BeneathTree &tree, const BaseDirectory &dir, const Case &c,
                   const char *path) {
  const OpenedFile opened = OpenFileIn(dir, c.name);
  const std::string where = std::string(path) + ": " + Shown(c.name);
  EXPECT_EQ(opened.error.why, c.why) << where;
  EXPECT_EQ(opened.error.outside, c.outside) << where;
  EXPECT_EQ(opened.error.missing, c.missing) << where;
  if (c.opens != nullptr && opened.error.none()) {
    EXPECT_EQ((FileIdentity{opened.info.st_dev, opened.info.st_ino}), tree.IdentityOf(c.opens))
        << where;
  }
}

TEST(BeneathTest, TheKernelAndTheWalkOpenEveryNameAlike) {
  const BeneathTree tree;
  const BaseDirectory dir(tree.root(), true);
  // The directory is "tree" in messages: named as the user gave it.
  const std::string shown = dir.Described();
  ASSERT_EQ(shown, tree.root());
  for (Case c : Cases()) {
    if (c.outside) c.why = "outside " + shown + ", not opened";
    ExpectOutcome(tree, dir, c, "openat2");
    const ScopedTestSeamHook walk([](std::string_view seam) { return seam == "no-openat2"; });
    ExpectOutcome(tree, dir, c, "walk");
  }
}

TEST(BeneathTest, SeamHookIsCalledOnlyWhileInstalled) {
  int calls = 0;
  {
    const ScopedTestSeamHook hook([&calls](std::string_view seam) {
      ++calls;
      return seam == "on";
    });
    EXPECT_TRUE(TestSeamSwitchedOn("on"));
    EXPECT_FALSE(TestSeamSwitchedOn("off"));
    PassTestSeam("point");
  }
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(TestSeamSwitchedOn("on"));
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace zvst
