// SPDX-License-Identifier: Apache-2.0
// Heap blocks with a process-wide live count; failure injection for the tests.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "zva_io.h"

#if defined(_WIN32)
#include <windows.h>
#else
// Defined by ZelvanIO_testing only; null in every other process.
extern "C" __attribute__((weak)) int ZVA_IO_TestingFailThisAllocation(void);
#endif

namespace {

std::atomic<size_t> g_live_blocks{0};

// Allocation-failure injection lives in the test-only ZelvanIO_testing
// (components/io/testing), outside this library's exports: the heap asks its
// hook, when a test program has loaded it, whether this allocation fails.
// Elsewhere the hook is absent and no allocation fails on purpose.
using FailThisAllocationHook = int (*)(void);

#if defined(_WIN32)

FailThisAllocationHook FindFailThisAllocationHook() {
  HMODULE testing = GetModuleHandleW(L"ZelvanIO_testing.dll");
  if (testing == nullptr) return nullptr;
  return reinterpret_cast<FailThisAllocationHook>(reinterpret_cast<void (*)(void)>(
      GetProcAddress(testing, "ZVA_IO_TestingFailThisAllocation")));
}

bool InjectedFailureDue() {
  static const FailThisAllocationHook hook = FindFailThisAllocationHook();
  return hook != nullptr && hook() != 0;
}

#else

bool InjectedFailureDue() {
  return ZVA_IO_TestingFailThisAllocation != nullptr && ZVA_IO_TestingFailThisAllocation() != 0;
}

#endif

// ---- Big blocks kept for the next call --------------------------------------
//
// glibc serves every block of 32 MiB and more with a fresh mmap and unmaps it
// on free, so a call that decodes a long list takes one page fault per 4 KiB
// of its blocks, every time (about 35,000 for a list of a million items). The
// last few big blocks freed are therefore kept and handed out again, zeroed,
// to a request they fit closely. Process-wide, under one lock (big blocks are
// rare, a lock per one costs nothing against clearing it) and bounded in
// count and bytes, so what the heap holds on to is at most what one such
// call had live, whatever the number of threads. A kept block's pages go
// back to the kernel when it is kept, so what a process keeps after a call is
// at most 256 MiB of address space, none of it memory. Where the kernel hands
// out transparent huge pages on request, a big block asks for them: its
// pages then go back at once (MADV_DONTNEED, a few hundred 2 MiB pages
// unmapped, not tens of thousands of small ones marked one by one) and come
// back on reuse zeroed by the kernel, 2 MiB a fault. Elsewhere they go back
// lazily (MADV_FREE): the kernel takes them whenever it needs memory, and
// until then a block handed out again is written without a page fault, at
// the price of marking each small page on every release. Kept blocks are not live:
// the count goes down when the caller frees a block and up when one is handed
// out again, and an injected failure comes before any lookup.
#if defined(__GLIBC__)

constexpr size_t kBigBlock = size_t{32} << 20;
constexpr size_t kKeptBlocks = 4;
constexpr size_t kKeptBytes = size_t{256} << 20;

class KeptBlocks {
 public:
  // A kept block of at least bytes and at most a quarter more, not zeroed;
  // nullptr when none fits.
  void *Take(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry *best = nullptr;
    for (Entry &entry : entries_) {
      if (entry.block != nullptr && entry.capacity >= bytes &&
          entry.capacity - bytes <= bytes / 4 &&
          (best == nullptr || entry.capacity < best->capacity)) {
        best = &entry;
      }
    }
    if (best == nullptr) return nullptr;
    void *block = best->block;
    kept_bytes_ -= best->capacity;
    *best = Entry{};
    return block;
  }

  // Keeps a freed block of capacity bytes, making room by releasing the
  // oldest kept ones; false when it is not to be kept.
  bool Keep(void *block, size_t capacity) {
    if (capacity > kKeptBytes) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    while (Count() == kKeptBlocks || kept_bytes_ + capacity > kKeptBytes) ReleaseOldest();
    for (Entry &entry : entries_) {
      if (entry.block == nullptr) {
        entry = Entry{block, capacity, ++clock_};
        kept_bytes_ += capacity;
        return true;
      }
    }
    return false;  // not reached: a slot was just made free
  }

 private:
  struct Entry {
    void *block = nullptr;
    size_t capacity = 0;
    unsigned long age = 0;  // when it was kept; the smallest is the oldest
  };

  size_t Count() const {
    size_t count = 0;
    for (const Entry &entry : entries_) count += entry.block != nullptr ? 1 : 0;
    return count;
  }

  void ReleaseOldest() {
    Entry *oldest = nullptr;
    for (Entry &entry : entries_) {
      if (entry.block != nullptr && (oldest == nullptr || entry.age < oldest->age)) oldest = &entry;
    }
    std::free(oldest->block);
    kept_bytes_ -= oldest->capacity;
    *oldest = Entry{};
  }

  std::mutex mutex_;
  Entry entries_[kKeptBlocks];
  size_t kept_bytes_ = 0;
  unsigned long clock_ = 0;
};

// Never destroyed: a thread may free a block while the process exits.
KeptBlocks &Kept() {
  static KeptBlocks *kept = new KeptBlocks;
  return *kept;
}

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// Whether the kernel gives transparent huge pages to a range that asks for
// them (mode "always" or "madvise"), read once.
bool HugePagesOnRequest() {
  static const bool on_request = [] {
    FILE *mode = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re");
    if (mode == nullptr) return false;
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, mode) != nullptr;
    std::fclose(mode);
    return read &&
           (std::strstr(line, "[always]") != nullptr || std::strstr(line, "[madvise]") != nullptr);
  }();
  return on_request;
}

// The part of [start, start + bytes) that lies in whole units of unit bytes
// (a power of two); empty when there is none.
struct Interior {
  uintptr_t first;
  uintptr_t end;
  Interior(const void *block, size_t bytes, uintptr_t unit) {
    const auto start = reinterpret_cast<uintptr_t>(block);
    first = (start + unit - 1) & ~(unit - 1);
    end = (start + bytes) & ~(unit - 1);
    if (end < first) end = first;
  }
  void *begin() const { return reinterpret_cast<void *>(first); }
  size_t size() const { return end - first; }
};

uintptr_t PageSize() {
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// A kept block of at least bytes handed out again, zeroed over bytes. Pages
// given back at once read as zero already: only what lies outside them is
// cleared.
void *ClearKept(void *block, size_t bytes) {
  if (!HugePagesOnRequest()) return std::memset(block, 0, bytes);
  const Interior pages(block, bytes, PageSize());
  if (pages.size() == 0) return std::memset(block, 0, bytes);
  const auto start = reinterpret_cast<uintptr_t>(block);
  auto *octets = static_cast<uint8_t *>(block);
  std::memset(octets, 0, pages.first - start);                              // before the pages
  std::memset(octets + (pages.end - start), 0, start + bytes - pages.end);  // after them
  return block;
}

// A new big block, untouched but for the allocator's header, asks for huge
// pages over the 2 MiB units that lie wholly inside it.
void *AllocateBig(size_t bytes) {
  void *block = std::calloc(bytes, 1);
  if (block == nullptr || !HugePagesOnRequest()) return block;
#if defined(MADV_HUGEPAGE)
  const Interior units(block, bytes, kHugePage);
  if (units.size() != 0) madvise(units.begin(), units.size(), MADV_HUGEPAGE);
#endif
  return block;
}

void *AllocateZeroed(size_t bytes) {
  if (bytes >= kBigBlock) {
    if (void *block = Kept().Take(bytes)) return ClearKept(block, bytes);
    return AllocateBig(bytes);
  }
  return std::calloc(bytes, 1);
}

// The whole pages of a block about to be kept, given back to the kernel: at
// once where huge pages are asked for (they read as zero afterwards, which
// ClearKept counts on), else lazily (their contents lost whenever the kernel
// takes them, which is no loss, as a block handed out again is cleared
// first). False when the block is not to be kept: its pages could not be
// given back at once.
bool GiveBack(void *block, size_t capacity) {
  const Interior pages(block, capacity, PageSize());
  if (pages.size() == 0) return true;
  if (HugePagesOnRequest()) return madvise(pages.begin(), pages.size(), MADV_DONTNEED) == 0;
#if defined(MADV_FREE)
  madvise(pages.begin(), pages.size(), MADV_FREE);
#endif
  return true;
}

void Release(void *block) {
  const size_t capacity = malloc_usable_size(block);
  if (capacity >= kBigBlock && GiveBack(block, capacity) && Kept().Keep(block, capacity)) return;
  std::free(block);
}

#else  // no usable-size query: every block goes back at once

void *AllocateZeroed(size_t bytes) {
  return std::calloc(bytes, 1);
}

void Release(void *block) {
  std::free(block);
}

#endif

}  // namespace

extern "C" {

void *ZVA_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  if (InjectedFailureDue()) return nullptr;
  // calloc(0, n) may return NULL or a unique pointer; ask for at least one byte
  // so that a successful call always yields a block to count and release.
  size_t bytes = count * size;
  void *p = AllocateZeroed(bytes == 0 ? 1 : bytes);
  if (p != nullptr) g_live_blocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void ZVA_free(void *p) {
  if (p == nullptr) return;
  g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
  Release(p);
}

size_t ZVA_IO_LiveBlocks(void) {
  return g_live_blocks.load(std::memory_order_relaxed);
}

}  // extern "C"
