// SPDX-License-Identifier: Apache-2.0
#include "alloc_sweep.h"

#include <gtest/gtest.h>

#include "zva_io.h"
#include "zva_io_testing.h"

namespace zva_test {

namespace {

// Runs one call repeatedly with a later allocation failing each time. SweepAllocationFailures arms
// the failure, calls run, disarms it and asks whether it fired; a fired run is judged by
// FailedRunProblems and then released, while the first run that didn't fire is judged as clean and
// ends the sweep. After each release the live-block count must be back at its earlier value.
std::string CodeList(const std::set<int32_t> &codes) {
  std::string out;
  for (int32_t code : codes) out += (out.empty() ? "" : ", ") + std::to_string(code);
  return "{" + out + "}";
}

// What is wrong with a run in which the injected failure fired; "" if nothing.
std::string FailedRunProblems(const FailureSweep &sweep, int32_t code, size_t blocks_before) {
  std::string problems;
  const auto note = [&problems](const std::string &problem) {
    if (!problem.empty()) problems += "\n  " + problem;
  };
  if (code == 0) note("the failed allocation was reported as success");
  if (code != 0 && sweep.failure_codes.count(code) == 0) {
    note("code " + std::to_string(code) + ", not one of " + CodeList(sweep.failure_codes));
  }
  const std::string touched = sweep.untouched();
  if (!touched.empty()) note("outputs changed: " + touched);
  if (!sweep.failure_keeps_blocks && ZVA_IO_LiveBlocks() != blocks_before) {
    note("blocks left by the failed call: " + std::to_string(ZVA_IO_LiveBlocks() - blocks_before));
  }
  note(sweep.failure_check(code));
  return problems;
}

}  // namespace

SweepResult SweepAllocationFailures(const FailureSweep &sweep, long limit) {
  SweepResult result;
  for (long n = 0; n < limit; ++n) {
    const size_t blocks_before = ZVA_IO_LiveBlocks();
    ZVA_IO_FailAllocationAfter(n);
    const int32_t code = sweep.run();
    // Disarmed before the checkers and release run, so that the failure can't hit an allocation of
    // theirs.
    ZVA_IO_FailAllocationAfter(-1);
    // A call with three allocations fails for n = 0, 1 and 2 and runs clean at n = 3.
    if (!ZVA_IO_InjectedFailureFired()) {
      result.reached_clean_run = true;
      EXPECT_EQ(code, sweep.clean_code) << "after " << n << " allocations, none failing";
      EXPECT_EQ(sweep.clean_check(), "") << "result after " << n << " allocations";
      sweep.release();
      EXPECT_EQ(ZVA_IO_LiveBlocks(), blocks_before) << "blocks left by the clean run";
      return result;
    }
    ++result.failed_runs;
    result.codes.insert(code);
    result.in_order.push_back(code);
    // Comes before release, since untouched must see the outputs as the call left them.
    std::string problems = FailedRunProblems(sweep, code, blocks_before);
    sweep.release();
    if (ZVA_IO_LiveBlocks() != blocks_before) problems += "\n  blocks leaked after release";
    if (!problems.empty()) {  // one broken run says enough
      ADD_FAILURE() << "allocation " << n << " failed, call returned " << code << ":" << problems;
      return result;
    }
  }
  ADD_FAILURE() << "still failing after " << limit << " allocations";
  return result;
}

}  // namespace zva_test
