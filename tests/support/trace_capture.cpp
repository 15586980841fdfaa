// SPDX-License-Identifier: Apache-2.0
#include "trace_capture.h"
#include "zva_io_testing.h"

#include <sys/stat.h>

#include <cstdlib>

namespace zva_test {

// Gathers trace records in memory and checks that a test ends with the heap block count it began
// with. The constructor registers the static Handler with this object as context, which is how
// each call finds the records_ to append to; Summary then reads them back in arrival order.
// Destruction clears the handler rather than restoring an earlier one.
TraceCapture::TraceCapture() {
  ZVA_Trace_SetHandler(&TraceCapture::Handler, this);
}

TraceCapture::~TraceCapture() {
  ZVA_Trace_SetHandler(nullptr, nullptr);
}

void TraceCapture::Handler(void *context, const char *routine, int code, const char *reason,
                           const char *file, int line) {
  auto *self = static_cast<TraceCapture *>(context);
  // A null string is stored as empty, since std::string cannot be built from a null pointer.
  self->records_.push_back(
      TraceRecord{routine ? routine : "", code, reason ? reason : "", file ? file : "", line});
}

std::string Record(const std::string &routine, int code) {
  return routine + ":" + std::to_string(code);
}

std::vector<std::string> TraceCapture::Summary() const {
  std::vector<std::string> out;
  for (const TraceRecord &r : records_) out.push_back(Record(r.routine, r.code));
  return out;
}

void LeakCheckedTest::SetUp() {
  ZVA_IO_FailAllocationAfter(-1);
  blocks_at_start_ = ZVA_IO_LiveBlocks();
}

void LeakCheckedTest::TearDown() {
  ZVA_IO_FailAllocationAfter(-1);
  // Tests for equality, so ending with fewer blocks fails too.
  EXPECT_EQ(ZVA_IO_LiveBlocks(), blocks_at_start_) << "heap blocks leaked by this test";
}

std::string TestDataDir(const std::string &subfolder) {
  std::string dir = std::string(ZVA_TESTDATA_DIR) + "/" + subfolder;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return dir;
}

}  // namespace zva_test
