/* SPDX-License-Identifier: Apache-2.0 */
// Work spread over threads with results that do not depend on how many:
// items are handed out in index order, each result goes to the slot of its
// index, and of several errors the one of the lowest index is reported.
#ifndef ZVST_LIB_RUN_WORKER_POOL_H
#define ZVST_LIB_RUN_WORKER_POOL_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace zvst {

// The processors this process may run on (at least 1).
unsigned AvailableCores();

// Runs work(i) once for every i in [0, count) on up to jobs threads (jobs 1:
// on the calling thread alone). An exception stops the handing out of
// further items; once every running item has finished, the exception of the
// lowest index is rethrown. Every item below it has run, so the error a run
// reports is the one a single thread would have met first.
void RunInParallel(size_t count, unsigned jobs, const std::function<void(size_t)> &work);

// A limit on the bytes that work running at once may hold. Acquire waits
// until the bytes fit beside what others hold; a request larger than the
// whole limit is granted when nothing else is held, so one large item still
// runs, alone.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t limit) : limit_(limit) {}
  void Acquire(uint64_t bytes);
  void Release(uint64_t bytes);
  uint64_t limit() const { return limit_; }

 private:
  const uint64_t limit_;
  uint64_t held_ = 0;
  std::mutex mutex_;
  std::condition_variable released_;
};

// Holds bytes of a budget for one scope.
class BudgetLease {
 public:
  BudgetLease(MemoryBudget *budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {
    budget_->Acquire(bytes_);
  }
  ~BudgetLease() { budget_->Release(bytes_); }
  BudgetLease(const BudgetLease &) = delete;
  BudgetLease &operator=(const BudgetLease &) = delete;

 private:
  MemoryBudget *budget_;
  uint64_t bytes_;
};

}  // namespace zvst

#endif  // ZVST_LIB_RUN_WORKER_POOL_H
