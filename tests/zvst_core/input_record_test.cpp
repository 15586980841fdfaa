// SPDX-License-Identifier: Apache-2.0
// Standard input feeds one input: the second declared reader is refused by
// name before anything is read, and a second read after the first is too.
#include "lib/io/input_record.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/run/errors.h"

namespace zvst {
namespace {

std::string RefusalOf(void (*step)(const std::string &), const std::string &what) {
  try {
    step(what);
  } catch (const ToolError &error) {
    EXPECT_EQ(error.kind(), ErrorKind::kUsage);
    return error.what();
  }
  return "";
}

// Each test keeps a record of its own, as main does for a run.
TEST(StandardInputRecord, OneReaderDeclared) {
  InputRecord record;
  EXPECT_EQ(RefusalOf(DeclareStandardInputReader, "--cert -"), "");
  EXPECT_EQ(RefusalOf(DeclareStandardInputReader, "--passin fd:0"),
            "--cert - and --passin fd:0: only one input can come from standard input");
}

TEST(StandardInputRecord, OneReadOnly) {
  InputRecord record;
  EXPECT_EQ(RefusalOf(ClaimStandardInput, "-"), "");
  EXPECT_EQ(RefusalOf(ClaimStandardInput, "--passin stdin"),
            "--passin stdin: standard input is already taken by another input given as -; only "
            "one input can come from standard input");
}

TEST(StandardInputRecord, ARecordEndsWithItsScope) {
  {
    InputRecord first;
    EXPECT_EQ(RefusalOf(ClaimStandardInput, "-"), "");
  }
  InputRecord second;
  EXPECT_EQ(RefusalOf(ClaimStandardInput, "-"), "");
  {
    InputRecord inner;
    EXPECT_EQ(RefusalOf(ClaimStandardInput, "--passin stdin"), "");
  }
  // The inner record has gone: the outer one's claim stands again.
  EXPECT_NE(RefusalOf(ClaimStandardInput, "--passin stdin"), "");
}

}  // namespace
}  // namespace zvst
