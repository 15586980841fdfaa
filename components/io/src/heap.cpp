// Heap blocks with a process-wide live count and per-thread failure injection.
#include <atomic>
#include <cstdlib>

#include "zva_io.h"

namespace {

std::atomic<size_t> g_live_blocks{0};

// Allocations still to succeed on this thread before one fails; -1: never.
thread_local long t_allocations_before_failure = -1;

bool InjectedFailureDue() {
  if (t_allocations_before_failure < 0) return false;
  if (t_allocations_before_failure == 0) {
    t_allocations_before_failure = -1;  // fails once
    return true;
  }
  --t_allocations_before_failure;
  return false;
}

}  // namespace

extern "C" {

void *ZVA_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  if (InjectedFailureDue()) return nullptr;
  // calloc(0, n) may return NULL or a unique pointer; ask for at least one byte
  // so that a successful call always yields a block to count and release.
  size_t bytes = count * size;
  void *p = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (p != nullptr) g_live_blocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void ZVA_free(void *p) {
  if (p == nullptr) return;
  g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

void ZVA_IO_FailAllocationAfter(long count) {
  t_allocations_before_failure = count < 0 ? -1 : count;
}

size_t ZVA_IO_LiveBlocks(void) {
  return g_live_blocks.load(std::memory_order_relaxed);
}

}  // extern "C"
