// SPDX-License-Identifier: Apache-2.0
// -o is written only through a descriptor of the file that was checked: a
// target written in place (a FIFO) swapped between its check and its
// opening, through the test seam there, is refused and nothing else is
// written; a FIFO without a reader is refused at once; paths resolve as
// open(2) resolves them.
#include "lib/io/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "lib/run/errors.h"
#include "lib/run/test_seams.h"

namespace zvst {
namespace {

const std::vector<uint8_t> kBytes = {0x30, 0x03, 0x02, 0x01, 0x07};

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/zvst-output-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    Write("victim", "kept\n");
  }
  void TearDown() override {
    for (const int fd : readers_) close(fd);
    ASSERT_EQ(std::system(("rm -rf " + dir_).c_str()), 0);
  }

  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  void Write(const std::string &name, const std::string &text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string Read(const std::string &name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // A FIFO at name with a reader held open by the test, so a writer's open
  // succeeds; the reader's descriptor is returned.
  int FifoWithReader(const std::string &name) {
    EXPECT_EQ(mkfifo(Path(name).c_str(), 0600), 0);
    const int fd = open(Path(name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    readers_.push_back(fd);
    return fd;
  }
  // The error of writing kBytes to name ("" when it was written).
  std::string WriteError(const std::string &name) const {
    try {
      WriteFileAtomically(Path(name), kBytes);
    } catch (const ToolError &error) {
      EXPECT_EQ(error.status(), 2);
      return error.what();
    }
    return "";
  }

  std::string dir_;
  std::vector<int> readers_;
};

TEST_F(OutputTest, AFifoWithAReaderGetsTheBytes) {
  const int reader = FifoWithReader("t");
  EXPECT_EQ(WriteError("t"), "");
  uint8_t got[16] = {};
  ASSERT_EQ(read(reader, got, sizeof got), static_cast<ssize_t>(kBytes.size()));
  EXPECT_EQ(std::vector<uint8_t>(got, got + kBytes.size()), kBytes);
}

TEST_F(OutputTest, AFifoWithoutAReaderIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(Path("t").c_str(), 0600), 0);
  EXPECT_EQ(WriteError("t"),
            Path("t") + ": no reader: a FIFO that no process reads (or a socket); nothing written");
}

// The target checked is a FIFO; the test seam between the check and the
// opening puts something else at its name, as another user racing the
// write would. Each swap is refused and the victim stays as it was.
TEST_F(OutputTest, ATargetSwappedBeforeItsOpeningIsRefused) {
  struct Swap {
    const char *what;
    std::function<void()> put;  // at "next", renamed over "t" at the seam
    const char *refusal;
  };
  const Swap swaps[] = {
      {"a symbolic link to the victim",
       [this] { ASSERT_EQ(symlink(Path("victim").c_str(), Path("next").c_str()), 0); },
       "changed between its check and its opening (a symbolic link is there now); nothing "
       "written"},
      {"another FIFO with a reader", [this] { FifoWithReader("next"); },
       "changed between its check and its opening (another file is there now); nothing written"},
      {"a hard link of the victim",
       [this] { ASSERT_EQ(link(Path("victim").c_str(), Path("next").c_str()), 0); },
       "changed between its check and its opening (another file is there now); nothing written"},
  };
  for (const Swap &swap : swaps) {
    SCOPED_TRACE(swap.what);
    unlink(Path("t").c_str());
    FifoWithReader("t");
    swap.put();
    int passed = 0;
    const ScopedTestSeamHook hook([&](std::string_view seam) {
      if (seam == kSeamBeforeOutputOpen) {
        ++passed;
        EXPECT_EQ(rename(Path("next").c_str(), Path("t").c_str()), 0);
      }
      return false;
    });
    EXPECT_EQ(WriteError("t"), Path("t") + ": " + swap.refusal);
    EXPECT_EQ(passed, 1);
    EXPECT_EQ(Read("victim"), "kept\n");
  }
}

TEST_F(OutputTest, AFifoInAFolderOthersMayWriteToIsRefused) {
  ASSERT_EQ(mkdir(Path("shared").c_str(), 0700), 0);
  ASSERT_EQ(chmod(Path("shared").c_str(), 01777), 0);
  FifoWithReader("shared/t");
  EXPECT_EQ(WriteError("shared/t"),
            Path("shared/t") +
                ": a FIFO, not a regular file, in a folder other users may write to; not written "
                "to, as another user may have put it there (write to a regular file)");
  // A regular file there is replaced, never written through.
  Write("shared/f", "old\n");
  EXPECT_EQ(WriteError("shared/f"), "");
  EXPECT_EQ(Read("shared/f"), std::string(kBytes.begin(), kBytes.end()));
}

// Each path fails as open(2) with O_CREAT fails on it, and nothing is made
// or replaced.
TEST_F(OutputTest, PathsResolveAsTheKernelResolvesThem) {
  Write("file", "old\n");
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
  ASSERT_EQ(symlink("file/.", Path("to-file-dot").c_str()), 0);
  const struct {
    const char *path;
    const char *error;
  } cases[] = {
      {"file/.", "Not a directory"},
      {"file/", "Is a directory"},
      {"file/..", "Not a directory"},
      {"new/", "Is a directory"},
      {"new/.", "No such file or directory"},
      {"missing/../made", "No such file or directory"},
      {"dir", "Is a directory"},
      {"dir/.", "Is a directory"},
      {"dir/..", "Is a directory"},
      {"to-file-dot", "Not a directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(WriteError(c.path), Path(c.path) + ": " + c.error);
  }
  EXPECT_EQ(Read("file"), "old\n");
  EXPECT_NE(access(Path("new").c_str(), F_OK), 0);
  EXPECT_NE(access(Path("made").c_str(), F_OK), 0);
  // Where the kernel would write, so does zvst.
  EXPECT_EQ(WriteError("dir/../made"), "");
  EXPECT_EQ(Read("made"), std::string(kBytes.begin(), kBytes.end()));
}

}  // namespace
}  // namespace zvst
