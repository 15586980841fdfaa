/* SPDX-License-Identifier: Apache-2.0 */
// Test helpers: capture trace records and check that a test leaks no block.
#ifndef ZVA_TEST_TRACE_CAPTURE_H
#define ZVA_TEST_TRACE_CAPTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zva_io.h"

namespace zva_test {

struct TraceRecord {
  std::string routine;
  int code;
  std::string reason;
  std::string file;
  int line;
};

// One entry of TraceCapture::Summary(): "routine:code".
std::string Record(const std::string &routine, int code);

// Installs a trace handler for its lifetime and collects every record.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture &) = delete;
  TraceCapture &operator=(const TraceCapture &) = delete;

  const std::vector<TraceRecord> &records() const { return records_; }
  void Clear() { records_.clear(); }
  // "routine:code" of each record, in order, for compact assertions.
  std::vector<std::string> Summary() const;

 private:
  static void Handler(void *context, const char *routine, int code, const char *reason,
                      const char *file, int line);
  std::vector<TraceRecord> records_;
};

// A fixture that captures the trace and fails the test when it ends with more
// live heap blocks than it started with.
class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TraceCapture trace_;

 private:
  size_t blocks_at_start_ = 0;
};

// The shared test data folder. Skips the test when it is missing, unless the
// CI environment variable is set, in which case the test fails.
std::string TestDataDir(const std::string &subfolder);

}  // namespace zva_test

// Skips (or, under CI, fails) the current test when `dir` is empty.
#define ZVA_REQUIRE_TESTDATA(dir, subfolder)                       \
  do {                                                             \
    dir = ::zva_test::TestDataDir(subfolder);                      \
    if (dir.empty()) {                                             \
      if (std::getenv("CI") != nullptr) {                          \
        FAIL() << "test data folder missing: " << (subfolder);     \
      }                                                            \
      GTEST_SKIP() << "test data folder missing: " << (subfolder); \
    }                                                              \
  } while (0)

#endif  // ZVA_TEST_TRACE_CAPTURE_H
