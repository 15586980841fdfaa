// SPDX-License-Identifier: Apache-2.0
#include "lib/run/worker_pool.h"

#include <sched.h>

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace zvst {

// Counts usable processors, runs indexed work on several threads and limits the bytes held at
// once. RunInParallel shares one ParallelRun between the caller and its helpers, which take
// indexes in Worker; a failure is recorded under a lock and rethrown after the helpers have
// joined. MemoryBudget is separate: Acquire blocks until Release makes room.
unsigned AvailableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

namespace {

// What the threads of one run share: the next index to hand out, and the
// error of the lowest index met so far.
class ParallelRun {
 public:
  ParallelRun(size_t count, const std::function<void(size_t)> &work) : count_(count), work_(work) {}

  void Worker() {
    for (;;) {
      // Checked before an index is taken, not after: a taken index is still run, so the indexes
      // below a failed one have run too.
      if (stopped_.load(std::memory_order_acquire)) return;
      const size_t index = next_.fetch_add(1, std::memory_order_relaxed);
      if (index >= count_) return;
      try {
        work_(index);
      } catch (...) {
        Record(index, std::current_exception());
      }
    }
  }

  void RethrowFirstError() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void Record(size_t index, std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_ || index < error_index_) {
      error_ = std::move(error);
      error_index_ = index;
    }
    stopped_.store(true, std::memory_order_release);
  }

  const size_t count_;
  const std::function<void(size_t)> &work_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::exception_ptr error_;
  size_t error_index_ = 0;
};

}  // namespace

void RunInParallel(size_t count, unsigned jobs, const std::function<void(size_t)> &work) {
  ParallelRun run(count, work);
  // The caller is a worker itself, so threads - 1 helpers start; with count 0 there are none and
  // Worker returns at once.
  const size_t threads = std::min<size_t>(jobs > 0 ? jobs : 1, count);
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < threads; ++i) helpers.emplace_back([&run] { run.Worker(); });
  run.Worker();
  for (std::thread &helper : helpers) helper.join();
  run.RethrowFirstError();
}

void MemoryBudget::Acquire(uint64_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  // With limit 100 and 60 held, a request for 50 waits until at most 50 is held; one for 150 waits
  // until held_ is 0.
  released_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= limit_; });
  held_ += bytes;
}

void MemoryBudget::Release(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= bytes;
  }
  // Waiters ask for different sizes, so all are woken to test their own condition again.
  released_.notify_all();
}

}  // namespace zvst
