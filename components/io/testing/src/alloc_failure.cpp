// SPDX-License-Identifier: Apache-2.0
// The per-thread allocation countdown that ZelvanIO_v20's heap consults.
#include "zva_io_testing.h"

namespace {

// Allocations still to succeed on this thread before one fails; -1: never.
thread_local long t_allocations_before_failure = -1;
thread_local bool t_failure_fired = false;

}  // namespace

extern "C" {

void ZVA_IO_FailAllocationAfter(long count) {
  t_allocations_before_failure = count < 0 ? -1 : count;
  if (count >= 0) t_failure_fired = false;
}

int ZVA_IO_InjectedFailureFired(void) {
  return t_failure_fired ? 1 : 0;
}

int ZVA_IO_TestingFailThisAllocation(void) {
  if (t_allocations_before_failure < 0) return 0;
  if (t_allocations_before_failure == 0) {
    t_allocations_before_failure = -1;  // fails once
    t_failure_fired = true;
    return 1;
  }
  --t_allocations_before_failure;
  return 0;
}

}  // extern "C"
