// SPDX-License-Identifier: Apache-2.0
// Name safety of sign token list entries and the --files-from reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/lists/token_files.h"
#include "lib/run/errors.h"

namespace zvst {
namespace {

// Table-driven: each name goes through CheckTokenName for its exact fault and through
// IsUnsafeName, which has to agree that anything but kNone is refused.
TEST(NamesTest, EachNameIsCheckedOnceForEveryFault) {
  struct Case {
    std::string name;
    NameFault fault;
  };
  using enum NameFault;
  // Names with several faults pin the order of the checks: "//etc/passwd" is kEmptyComponent
  // before kAbsolute, "./../x" is kDotComponent before kDotDot, and "/a/../b" is kAbsolute before
  // kDotDot. Names holding a NUL are built with an explicit length, 12 for "VERSION\0evil" (7 + 1
  // + 4), as a plain literal would end at the NUL.
  const Case cases[] = {
      {"driver.bin", kNone},
      {"a/b/c", kNone},
      {"..a", kNone},
      {"a..", kNone},
      {"a/...", kNone},
      {".hidden/x", kNone},
      {"", kEmpty},
      {std::string("VERSION\0evil", 12), kNul},
      {std::string("\0", 1), kNul},
      {"a//b", kEmptyComponent},
      {"a/", kEmptyComponent},
      {"//etc/passwd", kEmptyComponent},
      {"./a", kDotComponent},
      {"a/./b", kDotComponent},
      {"a/.", kDotComponent},
      {".", kDotComponent},
      {"./../x", kDotComponent},
      {"/etc/passwd", kAbsolute},
      {"/", kEmptyComponent},
      {"/a/../b", kAbsolute},
      {"..", kDotDot},
      {"../x", kDotDot},
      {"a/../b", kDotDot},
      {"a/..", kDotDot},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CheckTokenName(c.name), c.fault) << '"' << c.name << '"';
    // Every fault makes a listed name unsafe: never opened.
    EXPECT_EQ(IsUnsafeName(c.name), c.fault != kNone) << '"' << c.name << '"';
  }
}

// The suggested name drops each . component, not just the first, and keeps a leading slash:
// "/x/./y" becomes "/x/y".
TEST(NamesTest, DotComponentsAreRefusedWithTheNameToGive) {
  EXPECT_NE(NameFaultText(NameFault::kDotComponent, "./a/./b").find("give it as a/b"),
            std::string::npos);
  EXPECT_NE(NameFaultText(NameFault::kDotComponent, "/x/./y").find("give it as /x/y"),
            std::string::npos);
}

TEST(NamesTest, GivenNamesAreRefusedWhereTheyWereGiven) {
  struct Case {
    std::string name;
    bool beneath;
    // Matched as a part of the error text, so the rest of the wording may change freely.
    const char *message;  // nullptr: accepted
  };
  // "../up" appears twice: accepted when beneath is false, refused when it is true. The .
  // component and the NUL are refused even with beneath false.
  const Case cases[] = {
      {"a/b", true, nullptr},
      {"../up", false, nullptr},
      {"/abs", false, nullptr},
      {"../up", true, "absolute or with a .. component (list line 1); with -C"},
      {"./a", false, "a . component"},
      {"a//b", true, "an empty component"},
      {std::string("a\0b", 3), false, "a NUL byte in the name"},
  };
  for (const Case &c : cases) {
    try {
      CheckGivenNames({TokenName{c.name, "list line 1"}}, c.beneath, false);
      // Reached only when nothing was thrown, so a case that expects a message fails here.
      EXPECT_EQ(c.message, nullptr) << c.name << ": accepted";
    } catch (const ToolError &error) {
      // ASSERT rather than EXPECT: the find below must not be given a null pointer.
      ASSERT_NE(c.message, nullptr) << c.name << ": " << error.what();
      EXPECT_EQ(error.kind(), ErrorKind::kInput);
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST(NamesTest, NameListSplitsAndNumbersLines) {
  const std::vector<TokenName> names = ParseNameList("a\nb c\nd\n", '\n', "list.txt");
  // The newline at the end closes the third name and does not start an empty fourth one.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1].name, "b c");
  EXPECT_EQ(names[2].origin, "list.txt line 3");
  // With NUL as the separator a newline is an ordinary character of the name, and the last name
  // needs no separator after it.
  const std::vector<TokenName> nul = ParseNameList(std::string("x\0y\nz", 5), '\0', "l");
  ASSERT_EQ(nul.size(), 2u);
  EXPECT_EQ(nul[1].name, "y\nz");
}

TEST(NamesTest, EmptyNameInAListIsAnInputError) {
  // An empty line is refused between names and also when it is the whole list: "\n" holds one
  // empty name, not none.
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
