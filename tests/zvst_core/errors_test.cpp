// SPDX-License-Identifier: Apache-2.0
// The one table from error kind (and command outcome) to exit status, and
// the kind a library code takes from the step the library was doing.
#include <gtest/gtest.h>

#include <string>

#include "lib/run/errors.h"

namespace zvst {
namespace {

TEST(ErrorsTest, KindsDecideExitStatuses) {
  EXPECT_EQ(ExitStatusOf(ErrorKind::kRefusal), 1);
  for (ErrorKind kind :
       {ErrorKind::kUsage, ErrorKind::kInput, ErrorKind::kOutput, ErrorKind::kInternal}) {
    EXPECT_EQ(ExitStatusOf(kind), 2);
  }
  EXPECT_EQ(ToolError(ErrorKind::kRefusal, "x").status(), 1);
  EXPECT_EQ(ExitStatusOf(Outcome::kDone), 0);
  EXPECT_EQ(ExitStatusOf(Outcome::kRefused), 1);
}

// The error ThrowLibraryError throws; a test failure when it throws none.
ToolError LibraryErrorOf(LibraryStep step, const std::string &input, int32_t code,
                         const std::string &hint) {
  try {
    ThrowLibraryError(step, input, code, hint);
  } catch (const ToolError &error) {
    return error;
  }
  ADD_FAILURE() << "ThrowLibraryError returned";
  return ToolError(ErrorKind::kInternal, "");
}

TEST(ErrorsTest, LibraryCodesTakeTheKindOfTheStep) {
  const struct {
    LibraryStep step;
    ErrorKind kind;
  } cases[] = {{LibraryStep::kEncoding, ErrorKind::kInput},
               {LibraryStep::kChecking, ErrorKind::kRefusal}};
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    const ToolError error = LibraryErrorOf(c.step, "list.json", 45010, "");
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.status(), ExitStatusOf(c.kind));
    EXPECT_EQ(error.code(), 45010);
    EXPECT_EQ(std::string(error.what()).rfind("list.json: 45010", 0), 0u) << error.what();
  }
  // A hint follows the code's reason in parentheses.
  const ToolError hinted =
      LibraryErrorOf(LibraryStep::kEncoding, "list.json", 45010, "token_id must be 1 or 2");
  const std::string text = hinted.what();
  EXPECT_EQ(text.substr(text.size() - std::string(" (token_id must be 1 or 2)").size()),
            " (token_id must be 1 or 2)")
      << text;
}

}  // namespace
}  // namespace zvst
