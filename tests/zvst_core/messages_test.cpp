// SPDX-License-Identifier: Apache-2.0
// -q holds for the run that set it: a test's own settings end with its scope,
// so tests that set it run side by side with those that do not.
#include "lib/run/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace zvst {
namespace {

std::string NotePrinted(const std::string &text) {
  testing::internal::CaptureStderr();
  PrintNote(text);
  return testing::internal::GetCapturedStderr();
}

TEST(MessageSettings, QuietEndsWithItsScope) {
  MessageSettings run;
  {
    MessageSettings inner;
    SetQuiet(true);
    EXPECT_TRUE(IsQuiet());
    EXPECT_EQ(NotePrinted("left out"), "");
  }
  EXPECT_FALSE(IsQuiet());
  EXPECT_EQ(NotePrinted("shown"), "zvst: note: shown\n");
}

}  // namespace
}  // namespace zvst
