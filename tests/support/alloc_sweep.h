/* SPDX-License-Identifier: Apache-2.0 */
// Allocation-failure sweeps: a call is run with its first, second, ...
// allocation failing until a run in which the injected failure never fired,
// and every run in which it fired is judged.
#ifndef ZVA_TEST_ALLOC_SWEEP_H
#define ZVA_TEST_ALLOC_SWEEP_H

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace zva_test {

// One call to sweep. Each checker answers "" when all is right, else why not.
struct FailureSweep {
  std::function<int32_t()> run;  // the call, its inputs ready
  // The codes a failed allocation may give: the component's out-of-memory
  // code, or the documented code of the step whose allocation failed.
  std::set<int32_t> failure_codes;
  // The code of the run in which nothing failed (0 unless the call refuses
  // its input whatever the heap does).
  int32_t clean_code = 0;
  // After a run in which the failure fired, before release: the outputs are
  // as they were before the call.
  std::function<std::string()> untouched = [] { return std::string(); };
  // After a run in which the failure fired, with its code: anything more to
  // check (a trace record, say).
  std::function<std::string(int32_t)> failure_check = [](int32_t) { return std::string(); };
  // After the clean run, before release: its result is right.
  std::function<std::string()> clean_check = [] { return std::string(); };
  // Frees what one run produced; every block must be back afterwards.
  std::function<void()> release = [] {};
  // Whether a failed run may leave blocks in its outputs (appenders keep a
  // partly filled node); they must be gone after release either way.
  bool failure_keeps_blocks = false;
};

struct SweepResult {
  long failed_runs = 0;           // runs in which the injected failure fired
  std::set<int32_t> codes;        // the codes those runs returned
  std::vector<int32_t> in_order;  // the code of each of those runs, allocation 0 first
  bool reached_clean_run = false;
};

// Runs the sweep and adds a test failure for every run that breaks a rule:
// a fired failure answered 0 or with a code outside failure_codes, outputs
// touched, blocks left behind; the clean run's code and result.
SweepResult SweepAllocationFailures(const FailureSweep &sweep, long limit = 100000);

}  // namespace zva_test

#endif  // ZVA_TEST_ALLOC_SWEEP_H
