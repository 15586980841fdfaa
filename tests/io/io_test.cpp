// SPDX-License-Identifier: Apache-2.0
// The IO component: heap accounting, failure injection, buffers, trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "trace_capture.h"
#include "zva_io.h"
#include "zva_io_testing.h"

namespace {

using zva_test::LeakCheckedTest;

// Exercises the heap wrappers, the owned buffers and the trace output through their public calls.
// Heap tests take the live block count first and compare against that value, so blocks that
// already exist do not matter. An armed allocation failure counts down on the calling thread and
// is spent by the allocation it refuses, which lets a test carry on allocating afterwards. The
// stderr and reason-text tests do without the leak-checking fixture.
class IoTest : public LeakCheckedTest {};

TEST_F(IoTest, CallocZeroesCountsAndRefusesOverflow) {
  size_t before = ZVA_IO_LiveBlocks();
  auto *p = static_cast<uint8_t *>(ZVA_calloc(16, 4));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(ZVA_IO_LiveBlocks(), before + 1);
  ZVA_free(p);
  EXPECT_EQ(ZVA_IO_LiveBlocks(), before);
  // The product of the two arguments exceeds SIZE_MAX, so the call has to return null and add
  // nothing to the live count.
  EXPECT_EQ(ZVA_calloc(SIZE_MAX / 2, 3), nullptr);
  ZVA_free(nullptr);
  EXPECT_EQ(ZVA_IO_LiveBlocks(), before);
}

TEST_F(IoTest, InjectedFailureHitsTheNthAllocationOnceOnThisThreadOnly) {
  ZVA_IO_FailAllocationAfter(2);
  void *a = ZVA_calloc(1, 1);
  void *b = ZVA_calloc(1, 1);
  std::thread other([] {
    void *p = ZVA_calloc(1, 1);  // another thread is not affected
    EXPECT_NE(p, nullptr);
    ZVA_free(p);
  });
  other.join();
  EXPECT_EQ(ZVA_IO_InjectedFailureFired(), 0);  // not yet
  void *c = ZVA_calloc(1, 1);
  EXPECT_EQ(ZVA_IO_InjectedFailureFired(), 1);
  void *d = ZVA_calloc(1, 1);
  ZVA_IO_FailAllocationAfter(-1);  // disarming keeps the answer
  EXPECT_EQ(ZVA_IO_InjectedFailureFired(), 1);
  ZVA_IO_FailAllocationAfter(5);  // arming forgets it
  EXPECT_EQ(ZVA_IO_InjectedFailureFired(), 0);
  ZVA_IO_FailAllocationAfter(-1);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  ZVA_free(a);
  ZVA_free(b);
  ZVA_free(d);
}

// Big blocks (those a decode of a long list takes) are handed out again once
// freed: every reuse is zeroed over the size asked for, counted as live only
// while the caller holds it, and an injected failure still comes first.
TEST_F(IoTest, BigBlocksComeBackZeroedCountedAndFailable) {
  constexpr size_t kMiB = size_t{1} << 20;
  const size_t sizes[] = {40 * kMiB, 40 * kMiB, 33 * kMiB, 48 * kMiB, 40 * kMiB + 3};
  const size_t before = ZVA_IO_LiveBlocks();
  for (size_t size : sizes) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    auto *p = static_cast<uint8_t *>(ZVA_calloc(size, 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ZVA_IO_LiveBlocks(), before + 1);
    size_t nonzero = 0;
    for (size_t i = 0; i < size; i += 997) nonzero += p[i] != 0 ? 1 : 0;
    EXPECT_EQ(nonzero + p[size - 1], 0u);
    // Every byte of both ends, where a reused block's partial pages lie.
    constexpr size_t kEnds = 3 * 4096;
    for (size_t i = 0; i < kEnds; ++i) nonzero += (p[i] | p[size - 1 - i]) != 0 ? 1 : 0;
    EXPECT_EQ(nonzero, 0u);
    std::memset(p, 0xab, size);
    ZVA_free(p);
    EXPECT_EQ(ZVA_IO_LiveBlocks(), before);
  }
  ZVA_IO_FailAllocationAfter(0);
  EXPECT_EQ(ZVA_calloc(40 * kMiB, 1), nullptr);
  EXPECT_EQ(ZVA_IO_LiveBlocks(), before);
  void *small = ZVA_calloc(1, 1);  // the failure was used up
  EXPECT_NE(small, nullptr);
  ZVA_free(small);
}

TEST_F(IoTest, BinSetCopyCmpReset) {
  ZVA_BIN a{}, b{};
  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_EQ(ZVA_BIN_Set(&a, bytes, 3), 0);
  EXPECT_EQ(a.length, 3u);
  EXPECT_NE(a.data, bytes);
  ASSERT_EQ(ZVA_BIN_Copy(&b, &a), 0);
  EXPECT_EQ(ZVA_BIN_Cmp(&a, &b), 0);
  b.data[2] = 9;
  EXPECT_NE(ZVA_BIN_Cmp(&a, &b), 0);
  ASSERT_EQ(ZVA_BIN_Set(&b, bytes, 2), 0);  // replaces, releasing the old block
  // The first two bytes agree, so the difference comes from the lengths, 3 against 2.
  EXPECT_NE(ZVA_BIN_Cmp(&a, &b), 0);
  ZVA_BIN_Reset(&a);
  // A second reset of an already empty buffer must be harmless.
  ZVA_BIN_Reset(&a);
  EXPECT_EQ(a.length, 0u);
  EXPECT_EQ(a.data, nullptr);
  ZVA_BIN_Reset(&b);
}

// ZVA_BIN_Cmp: 0 exactly when the lengths and the bytes are equal (callers
// use only zero and non-zero); a length without data equals only another
// such buffer of that length.
TEST(IoBinCmpTest, EqualOnlyInLengthAndEveryByte) {
  static const uint8_t kX[] = {'x'}, kY[] = {'y'}, kAb[] = {'a', 'b'}, kAbc[] = {'a', 'b', 'c'},
                       kAbd[] = {'a', 'b', 'd'};
  uint8_t *none = nullptr;
  const auto bin = [](const uint8_t *data, uint32_t length) {
    return ZVA_BIN{length, const_cast<uint8_t *>(data)};
  };
  const struct {
    const char *name;
    ZVA_BIN a, b;
    bool equal;
  } kCases[] = {
      {"x, x", bin(kX, 1), bin(kX, 1), true},
      {"x, y: one octet apart", bin(kX, 1), bin(kY, 1), false},
      {"y, x", bin(kY, 1), bin(kX, 1), false},
      {"abc, abd: the last octet apart", bin(kAbc, 3), bin(kAbd, 3), false},
      {"y, ab: a shorter one", bin(kY, 1), bin(kAb, 2), false},
      {"ab, abc: a prefix", bin(kAb, 2), bin(kAbc, 3), false},
      {"abc, ab", bin(kAbc, 3), bin(kAb, 2), false},
      {"empty, empty", bin(none, 0), bin(none, 0), true},
      {"empty with data, empty without", bin(kX, 0), bin(none, 0), true},
      {"empty, x", bin(none, 0), bin(kX, 1), false},
      {"3 without data, 3 without data", bin(none, 3), bin(none, 3), true},
      {"3 without data, abc", bin(none, 3), bin(kAbc, 3), false},
      {"abc, 3 without data", bin(kAbc, 3), bin(none, 3), false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZVA_BIN_Cmp(&c.a, &c.b) == 0, c.equal);
  }
  const ZVA_BIN x = bin(kX, 1);
  EXPECT_EQ(ZVA_BIN_Cmp(&x, &x), 0);
  EXPECT_NE(ZVA_BIN_Cmp(&x, nullptr), 0);
  EXPECT_NE(ZVA_BIN_Cmp(nullptr, &x), 0);
}

TEST_F(IoTest, BinEdgeCases) {
  ZVA_BIN empty{}, dst{};
  EXPECT_EQ(ZVA_BIN_Copy(&dst, &empty), 0);
  EXPECT_EQ(dst.data, nullptr);
  EXPECT_EQ(ZVA_BIN_Cmp(&dst, &empty), 0);
  // A length of 4 with no data is invalid, whereas the zero length with null data copied above is
  // a valid empty buffer.
  ZVA_BIN bad{4, nullptr};
  EXPECT_EQ(ZVA_BIN_Copy(&dst, &bad), ZVA_IO_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZVA_BIN_Set(nullptr, "x", 1), ZVA_IO_ERR_INVALID_ARGUMENT);
  ZVA_IO_FailAllocationAfter(0);
  EXPECT_EQ(ZVA_BIN_Set(&dst, "abc", 3), ZVA_IO_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(dst.length, 0u);
  // A view into the destination's own bytes is copied before they go.
  ASSERT_EQ(ZVA_BIN_Set(&dst, "abcdef", 6), 0);
  ZVA_BIN view{3, dst.data + 3};
  ASSERT_EQ(ZVA_BIN_Copy(&dst, &view), 0);
  EXPECT_EQ(std::memcmp(dst.data, "def", 3), 0);
  ZVA_BIN_Reset(&dst);
}

TEST_F(IoTest, TraceGoesToTheHandler) {
  ZVA_Trace_PutError("R", 8001, "why", "f.cpp", 7);
  ASSERT_EQ(trace_.records().size(), 1u);
  const zva_test::TraceRecord &r = trace_.records()[0];
  EXPECT_EQ(r.routine, "R");
  EXPECT_EQ(r.code, 8001);
  EXPECT_EQ(r.reason, "why");
  EXPECT_EQ(r.file, "f.cpp");
  EXPECT_EQ(r.line, 7);
}

TEST(IoTraceStderr, OneLineOnlyWhenZvaTraceIsSet) {
  ZVA_Trace_SetHandler(nullptr, nullptr);
  unsetenv("ZVA_TRACE");
  testing::internal::CaptureStderr();
  ZVA_Trace_PutError("R", 1, "x", "f", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Set after a call that printed nothing in the same process, so the variable cannot be read once
  // and remembered.
  setenv("ZVA_TRACE", "1", 1);
  testing::internal::CaptureStderr();
  ZVA_Trace_PutError("ZVA_X", 8002, "io: out of memory", "a/b.cpp", 12);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZVA_X: 8002 io: out of memory (a/b.cpp:12)\n");
  unsetenv("ZVA_TRACE");
}

TEST(IoReason, KnownAndUnknownCodes) {
  EXPECT_STREQ(ZVA_IO_GetErrorReason(8001, 1), "io: invalid argument");
  EXPECT_STREQ(ZVA_IO_GetErrorReason(8002, 2), "io: out of memory");
  EXPECT_NE(ZVA_IO_GetErrorReason(8999, 1), nullptr);
}

}  // namespace
