// SPDX-License-Identifier: Apache-2.0
// Name safety of sign token list entries and the --files-from reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/lists/token_files.h"

namespace zvst {
namespace {

// A name is unsafe when it is empty, starts with '/' or has a component that is exactly "..". In
// "..a", "a.." and "a/..." the dots belong to longer components, so these pass. "a/../b" is
// refused although it would resolve inside the directory.
TEST(NamesTest, UnsafeNamesAreThoseThatLeaveTheDirectory) {
  struct Case {
    const char *name;
    bool unsafe;
  };
  const Case cases[] = {
      {"", true},       {"/etc/passwd", true}, {"..", true},          {"../x", true},
      {"a/../b", true}, {"a/..", true},        {"driver.bin", false}, {"a/b/c", false},
      {"..a", false},   {"a..", false},        {"./a", false},        {"a/...", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(IsUnsafeName(c.name), c.unsafe) << '"' << c.name << '"';
  }
}

TEST(NamesTest, NameListSplitsAndNumbersLines) {
  const std::vector<TokenName> names = ParseNameList("a\nb c\nd\n", '\n', "list.txt");
  // The last '\n' ends the third line and starts no fourth one, so there are 3 names and not an
  // empty one at the end.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1].name, "b c");
  EXPECT_EQ(names[2].origin, "list.txt line 3");
  // The length 5 keeps the bytes after the embedded '\0', where a plain C string would stop.
  const std::vector<TokenName> nul = ParseNameList(std::string("x\0y\nz", 5), '\0', "l");
  ASSERT_EQ(nul.size(), 2u);
  EXPECT_EQ(nul[1].name, "y\nz");
}

TEST(NamesTest, EmptyNameInAListIsAnInputError) {
  // A lone "\n" is one empty line, so it is refused too.
  for (const char *text : {"a\n\nb\n", "\n"}) {
    try {
      ParseNameList(text, '\n', "list.txt");
      ADD_FAILURE() << "accepted";
    } catch (const ToolError &error) {
      EXPECT_EQ(error.kind(), ErrorKind::kInput);
      EXPECT_NE(std::string(error.what()).find("empty name"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace zvst
