// SPDX-License-Identifier: Apache-2.0
// The three record sets: deep-copying appenders, partly filled nodes left on
// the list, the resets and releases, null arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "trace_capture.h"
#include "zva_io_testing.h"
#include "zva_st.h"

namespace {

using Summary = std::vector<std::string>;

// The record fields are plain char pointers, so string literals need the const cast. The result
// still points at a literal: it may be read and copied, but not written to or released.
char *Text(const char *s) {
  return const_cast<char *>(s);
}

// A record with all five texts set. In member order, 2 is text_c_form, the first 1 is token_id and
// the second 1 is text_d_form. The texts are literals that the record does not own, so it is only
// an input for the appenders and must not go to ZVA_ST_DriverInfo_Reset.
ZVA_ST_DriverInfo FullDriver() {
  return ZVA_ST_DriverInfo{Text("a"), Text("b"), Text("c"), 2, 1, Text("d"), 1, Text("e")};
}

// Works for the nodes of all three sets, since it needs nothing but a next member. A null list has
// length 0, and the chain must end in null.
template <typename Node>
size_t Length(const Node *node) {
  size_t n = 0;
  for (; node != nullptr; node = node->next) ++n;
  return n;
}

// ---- Driver information sets ---------------------------------------------------------

class DriverInfoSetTest : public zva_test::LeakCheckedTest {
 protected:
  // The list is released before the base class's TearDown, so that nothing of the test is still
  // allocated when that runs. Free accepts null, so a test that leaves list_ empty needs no
  // special case.
  void TearDown() override {
    ZVA_ST_DriverInfoSet_Free(list_);
    LeakCheckedTest::TearDown();
  }
  ZVA_ST_DriverInfoSet *list_ = nullptr;
};

TEST_F(DriverInfoSetTest, AppendsDeepCopiesInOrder) {
  ZVA_ST_DriverInfo info = FullDriver();
  ASSERT_EQ(ZVA_ST_DriverInfoSet_Add(&list_, &info), 0);
  ASSERT_NE(list_, nullptr);
  // The same record is changed and appended again, so a node that shared state with it would show
  // in the checks of the first node. text_e is the one text that may be null: the append succeeds
  // and the node's text_e stays null.
  info.text_a = Text("second");
  info.text_e = nullptr;
  ASSERT_EQ(ZVA_ST_DriverInfoSet_Add(&list_, &info), 0);
  ASSERT_EQ(Length(list_), 2u);

  const ZVA_ST_DriverInfoSet *first = list_;
  EXPECT_STREQ(first->text_a, "a");
  EXPECT_NE(first->text_a, info.text_a);
  EXPECT_STREQ(first->text_b, "b");
  EXPECT_STREQ(first->text_c, "c");
  EXPECT_EQ(first->text_c_form, 2);
  EXPECT_EQ(first->token_id, 1);
  EXPECT_STREQ(first->text_d, "d");
  EXPECT_EQ(first->text_d_form, 1);
  EXPECT_STREQ(first->text_e, "e");
  EXPECT_STREQ(first->next->text_a, "second");
  EXPECT_EQ(first->next->text_e, nullptr);
  EXPECT_TRUE(trace_.records().empty());
}

TEST_F(DriverInfoSetTest, StoresFormsAndTokenIdUnjudged) {
  ZVA_ST_DriverInfo info = FullDriver();
  // The values 7, 0 and -5 differ from those of FullDriver and must come back exactly: the
  // appender stores these numbers without a range check.
  info.token_id = 7;
  info.text_c_form = 0;
  info.text_d_form = -5;
  ASSERT_EQ(ZVA_ST_DriverInfoSet_Add(&list_, &info), 0);
  EXPECT_EQ(list_->token_id, 7);
  EXPECT_EQ(list_->text_c_form, 0);
  EXPECT_EQ(list_->text_d_form, -5);
}

// An empty text counts as present, so four empty texts and a null text_e give 0. The refusal of
// null texts is covered by MissingRequiredTextsInTestOrder.
TEST_F(DriverInfoSetTest, EmptyTextsAreCopiedNullOnesRefused) {
  ZVA_ST_DriverInfo info{Text(""), Text(""), Text(""), 1, 1, Text(""), 1, nullptr};
  ASSERT_EQ(ZVA_ST_DriverInfoSet_Add(&list_, &info), 0);
  EXPECT_STREQ(list_->text_a, "");
  EXPECT_STREQ(list_->text_d, "");
}

// The texts are tested in the order a, b, c, d and the first missing one decides the code: with
// all four missing the result is 45015, the code for text_a. text_c and text_d share 45014, so
// only the contents of the node tell those two cases apart.
TEST_F(DriverInfoSetTest, MissingRequiredTextsInTestOrder) {
  // Each case: which texts are missing, the code, and what the partly filled
  // node holds (how many of a, b, c were copied before the failure).
  struct Case {
    const char *name;
    bool a, b, c, d;
    int32_t code;
    int copied;  // texts a, b, c, d copied in that order
  } kCases[] = {
      {"nothing", false, false, false, false, 45015, 0},
      {"no text_a", false, true, true, true, 45015, 0},
      {"no text_b", true, false, true, true, 45016, 1},
      {"no text_c", true, true, false, true, 45014, 2},
      {"no text_d", true, true, true, false, 45014, 3},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case has its own list with one good entry in front, so the failing append has to link
    // its node behind an existing one and leave that one in place.
    ZVA_ST_DriverInfoSet *list = nullptr;
    ZVA_ST_DriverInfo ok = FullDriver();
    ASSERT_EQ(ZVA_ST_DriverInfoSet_Add(&list, &ok), 0);
    trace_.Clear();

    ZVA_ST_DriverInfo info = FullDriver();
    // Differs both from the 1 in the first node and from the 0 of an unfilled node, so the check
    // below can tell whether token_id was reached.
    info.token_id = 2;
    if (!c.a) info.text_a = nullptr;
    if (!c.b) info.text_b = nullptr;
    if (!c.c) info.text_c = nullptr;
    if (!c.d) info.text_d = nullptr;
    EXPECT_EQ(ZVA_ST_DriverInfoSet_Add(&list, &info), c.code);
    EXPECT_EQ(trace_.Summary(), Summary{"ZVA_ST_DriverInfoSet_Add:" + std::to_string(c.code)});
    EXPECT_EQ(trace_.records()[0].file, "service/st/src/suite_st_dist.cpp");

    // The new node stays linked at the end with what was copied so far.
    ASSERT_EQ(Length(list), 2u);
    const ZVA_ST_DriverInfoSet *node = list->next;
    EXPECT_EQ(node->text_a != nullptr, c.copied >= 1);
    EXPECT_EQ(node->text_b != nullptr, c.copied >= 2);
    EXPECT_EQ(node->text_c != nullptr, c.copied >= 3);
    // token_id is stored after text_c and before text_d. Without text_d three texts are copied and
    // it is 2; without text_c two are copied and it is still 0.
    EXPECT_EQ(node->token_id, c.copied >= 3 ? 2 : 0);
    EXPECT_EQ(node->text_d, nullptr);
    EXPECT_EQ(node->text_e, nullptr);
    ZVA_ST_DriverInfoSet_Free(list);
  }
}

// The cast relies on a node beginning with the same members as the plain record. The source has
// three nodes but the result has one, because the appender copies a single element and does not
// follow next.
TEST_F(DriverInfoSetTest, NodeAsInfoAppendsOneEntry) {
  ZVA_ST_DriverInfo info = FullDriver();
  ZVA_ST_DriverInfoSet *source = nullptr;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ZVA_ST_DriverInfoSet_Add(&source, &info), 0);
  ASSERT_EQ(ZVA_ST_DriverInfoSet_Add(&list_, reinterpret_cast<ZVA_ST_DriverInfo *>(source)), 0);
  EXPECT_EQ(Length(list_), 1u);
  ZVA_ST_DriverInfoSet_Free(source);
}

TEST_F(DriverInfoSetTest, NullArgumentsWriteNoRecord) {
  ZVA_ST_DriverInfo info = FullDriver();
  // A null list pointer or a null record is refused before a node is made, so list_ stays null.
  // Unlike a missing text, this leaves no trace record.
  EXPECT_EQ(ZVA_ST_DriverInfoSet_Add(nullptr, &info), 45001);
  EXPECT_EQ(ZVA_ST_DriverInfoSet_Add(&list_, nullptr), 45001);
  EXPECT_EQ(list_, nullptr);
  EXPECT_TRUE(trace_.records().empty());
  ZVA_ST_DriverInfoSet_Reset(nullptr);
  ZVA_ST_DriverInfoSet_Free(nullptr);
  ZVA_ST_DriverInfo_Reset(nullptr);
}

TEST_F(DriverInfoSetTest, AllocationFailuresLeaveAReleasableList) {
  // Allocations of one append: the node, then the five texts.
  for (long n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    ZVA_ST_DriverInfoSet *list = nullptr;
    ZVA_ST_DriverInfo info = FullDriver();
    ZVA_IO_FailAllocationAfter(n);
    EXPECT_EQ(ZVA_ST_DriverInfoSet_Add(&list, &info), 45003);
    // Injection is switched off before anything else runs, so that the failure stays confined to
    // the one append.
    ZVA_IO_FailAllocationAfter(-1);
    EXPECT_EQ(list == nullptr, n == 0);  // a failed node leaves the list as it was
    ZVA_ST_DriverInfoSet_Free(list);
  }
  // Six allocations in all: a seventh is never asked for.
  ZVA_ST_DriverInfoSet *list = nullptr;
  ZVA_ST_DriverInfo info = FullDriver();
  // With six allocations allowed, the append succeeds and the injected failure is not reached. An
  // added allocation in the appender would break this check, and the loop bound above would then
  // have to grow too.
  ZVA_IO_FailAllocationAfter(6);
  EXPECT_EQ(ZVA_ST_DriverInfoSet_Add(&list, &info), 0);
  ZVA_IO_FailAllocationAfter(-1);
  EXPECT_EQ(ZVA_IO_InjectedFailureFired(), 0);
  ZVA_ST_DriverInfoSet_Free(list);
}

TEST_F(DriverInfoSetTest, ResetsKeepWhatTheyMust) {
  ZVA_ST_DriverInfo info = FullDriver();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ZVA_ST_DriverInfoSet_Add(&list_, &info), 0);
  // Kept so that the link can be compared after the element reset, which must clear the first
  // node's own members without losing the nodes behind it.
  ZVA_ST_DriverInfoSet *second = list_->next;

  // The element reset leaves next and the nodes behind it alone.
  ZVA_ST_DriverInfo_Reset(reinterpret_cast<ZVA_ST_DriverInfo *>(list_));
  EXPECT_EQ(list_->text_a, nullptr);
  EXPECT_EQ(list_->text_e, nullptr);
  EXPECT_EQ(list_->token_id, 0);
  EXPECT_EQ(list_->next, second);
  EXPECT_STREQ(second->text_a, "a");

  // The list reset releases the rest and leaves the first node all zero.
  ZVA_ST_DriverInfoSet_Reset(list_);
  // Comparing the whole node covers every member at once, next included. The first node itself is
  // not released by the list reset, so list_ stays valid and TearDown frees it.
  ZVA_ST_DriverInfoSet zero{};
  EXPECT_EQ(std::memcmp(list_, &zero, sizeof zero), 0);
}

// ---- Token distribution URL sets -----------------------------------------------------

class TokenDistURLSetTest : public zva_test::LeakCheckedTest {
 protected:
  // Builds a source list of two drivers, "a" and "a2", that the entries point to. The trace is
  // cleared so that each test sees only its own records.
  void SetUp() override {
    LeakCheckedTest::SetUp();
    ZVA_ST_DriverInfo info = FullDriver();
    ASSERT_EQ(ZVA_ST_DriverInfoSet_Add(&drivers_, &info), 0);
    info.text_a = Text("a2");
    ASSERT_EQ(ZVA_ST_DriverInfoSet_Add(&drivers_, &info), 0);
    trace_.Clear();
  }
  // Entries are deep copies, so list_ holds its own drivers and drivers_ still belongs to the
  // fixture. Both have to be released, and neither release touches the other's nodes.
  void TearDown() override {
    ZVA_ST_TokenDistURLSet_Free(list_);
    ZVA_ST_DriverInfoSet_Free(drivers_);
    LeakCheckedTest::TearDown();
  }
  ZVA_ST_DriverInfoSet *drivers_ = nullptr;
  ZVA_ST_TokenDistURLSet *list_ = nullptr;
};

TEST_F(TokenDistURLSetTest, AppendsDeepCopyWithDrivers) {
  ZVA_ST_TokenDistURL entry{Text("https://tokens.example/a"), drivers_};
  ASSERT_EQ(ZVA_ST_TokenDistURLSet_Add(&list_, &entry), 0);
  // The smallest accepted entry: an empty url is copied as an empty string, and a null driver list
  // stays null.
  ZVA_ST_TokenDistURL bare{Text(""), nullptr};
  ASSERT_EQ(ZVA_ST_TokenDistURLSet_Add(&list_, &bare), 0);

  ASSERT_EQ(Length(list_), 2u);
  EXPECT_STREQ(list_->url, "https://tokens.example/a");
  ASSERT_EQ(Length(list_->drivers), 2u);
  EXPECT_NE(list_->drivers, drivers_);
  EXPECT_STREQ(list_->drivers->text_a, "a");
  EXPECT_STREQ(list_->drivers->next->text_a, "a2");
  EXPECT_STREQ(list_->next->url, "");
  EXPECT_EQ(list_->next->drivers, nullptr);
}

TEST_F(TokenDistURLSetTest, FailingDriverCopyLeavesTwoRecordsAndThePartialNode) {
  ZVA_ST_DriverInfo bad = FullDriver();
  bad.text_b = nullptr;
  // The failed append is used on purpose: it leaves its partly filled node linked, which makes
  // drivers_ a list of three whose last element cannot be copied. The record it writes is cleared
  // before the real check.
  ASSERT_EQ(ZVA_ST_DriverInfoSet_Add(&drivers_, &bad), 45016);  // third driver lacks text_b
  trace_.Clear();
  ZVA_ST_TokenDistURL entry{Text("u"), drivers_};
  EXPECT_EQ(ZVA_ST_TokenDistURLSet_Add(&list_, &entry), 45016);
  // The inner appender records the failure first, then the outer one records the same code as it
  // passes it on.
  EXPECT_EQ(trace_.Summary(),
            (Summary{"ZVA_ST_DriverInfoSet_Add:45016", "ZVA_ST_TokenDistURLSet_Add:45016"}));
  ASSERT_NE(list_, nullptr);
  EXPECT_STREQ(list_->url, "u");
  // Two drivers were copied in full and the third stopped at text_b, so the copy also has three
  // nodes, the last holding text_a alone.
  ASSERT_EQ(Length(list_->drivers), 3u);
  const ZVA_ST_DriverInfoSet *partial = list_->drivers->next->next;
  EXPECT_STREQ(partial->text_a, "a");
  EXPECT_EQ(partial->text_b, nullptr);
}

// A null url gives the same 45001 as a null argument, but only after the node is linked, so here
// there is a trace record and an empty node on the list. The drivers are not copied, although the
// entry has some: url comes first.
TEST_F(TokenDistURLSetTest, NullUrlIsRefusedAfterLinking) {
  ZVA_ST_TokenDistURL entry{nullptr, drivers_};
  EXPECT_EQ(ZVA_ST_TokenDistURLSet_Add(&list_, &entry), 45001);
  EXPECT_EQ(trace_.Summary(), Summary{"ZVA_ST_TokenDistURLSet_Add:45001"});
  ASSERT_NE(list_, nullptr);
  EXPECT_EQ(list_->url, nullptr);
  EXPECT_EQ(list_->drivers, nullptr);
}

TEST_F(TokenDistURLSetTest, NullArgumentsAndNodeAsEntry) {
  ZVA_ST_TokenDistURL entry{Text("u"), nullptr};
  EXPECT_EQ(ZVA_ST_TokenDistURLSet_Add(nullptr, &entry), 45001);
  EXPECT_EQ(ZVA_ST_TokenDistURLSet_Add(&list_, nullptr), 45001);
  EXPECT_TRUE(trace_.records().empty());

  ZVA_ST_TokenDistURLSet *source = nullptr;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ZVA_ST_TokenDistURLSet_Add(&source, &entry), 0);
  // As with driver nodes, a node passed as an entry adds one element, whatever follows it in its
  // own list.
  ASSERT_EQ(ZVA_ST_TokenDistURLSet_Add(&list_, reinterpret_cast<ZVA_ST_TokenDistURL *>(source)), 0);
  EXPECT_EQ(Length(list_), 1u);
  ZVA_ST_TokenDistURLSet_Free(source);
  ZVA_ST_TokenDistURLSet_Reset(nullptr);
  ZVA_ST_TokenDistURLSet_Free(nullptr);
  ZVA_ST_TokenDistURL_Reset(nullptr);
}

TEST_F(TokenDistURLSetTest, ElementResetReleasesDriversAndKeepsNext) {
  ZVA_ST_TokenDistURL entry{Text("u"), drivers_};
  for (int i = 0; i < 2; ++i) ASSERT_EQ(ZVA_ST_TokenDistURLSet_Add(&list_, &entry), 0);
  // The element reset must release the first entry's drivers yet keep this link. The list reset
  // that follows then releases the second entry together with its drivers.
  ZVA_ST_TokenDistURLSet *second = list_->next;
  ZVA_ST_TokenDistURL_Reset(reinterpret_cast<ZVA_ST_TokenDistURL *>(list_));
  EXPECT_EQ(list_->url, nullptr);
  EXPECT_EQ(list_->drivers, nullptr);
  EXPECT_EQ(list_->next, second);
  ZVA_ST_TokenDistURLSet_Reset(list_);
  EXPECT_EQ(list_->next, nullptr);
}

TEST_F(TokenDistURLSetTest, AllocationFailuresAreCodesNotLeaks) {
  ZVA_ST_TokenDistURL entry{Text("u"), drivers_};
  ZVA_ST_TokenDistURLSet *list = nullptr;
  zva_test::FailureSweep sweep;
  sweep.run = [&] { return ZVA_ST_TokenDistURLSet_Add(&list, &entry); };
  sweep.failure_codes = {45003};
  sweep.failure_keeps_blocks = true;  // the node filled in part stays on the list
  // list has to go back to null after each run. Otherwise the next append would start from nodes
  // that were already freed.
  sweep.release = [&] {
    ZVA_ST_TokenDistURLSet_Free(list);
    list = nullptr;
  };
  // More than one run must fail, which shows that the sweep got past the first allocation. Copying
  // the two drivers alone takes 2 * 6 = 12 allocations.
  EXPECT_GT(zva_test::SweepAllocationFailures(sweep).failed_runs, 1);
}

// ---- Sign token sets ------------------------------------------------------------------

class SignTokenSetTest : public zva_test::LeakCheckedTest {
 protected:
  void TearDown() override {
    ZVA_ST_SignTokenSet_Free(list_);
    LeakCheckedTest::TearDown();
  }
  ZVA_ST_SignTokenSet *list_ = nullptr;
};

TEST_F(SignTokenSetTest, AppendsIndependentCopiesInOrder) {
  uint8_t bytes[] = {1, 2, 3, 4};
  ZVA_ST_SignToken token{Text("first"), 3, ZVA_BIN{4, bytes}};
  ASSERT_EQ(ZVA_ST_SignTokenSet_Add(&list_, &token), 0);
  token.name = Text("");
  token.hash_id = 4;  // stored unjudged
  // Empty data is accepted, and the stored length is 0.
  token.data = ZVA_BIN{};
  ASSERT_EQ(ZVA_ST_SignTokenSet_Add(&list_, &token), 0);
  bytes[0] = 9;  // the caller's buffer changes afterwards

  ASSERT_EQ(Length(list_), 2u);
  EXPECT_STREQ(list_->name, "first");
  EXPECT_EQ(list_->hash_id, 3);
  ASSERT_EQ(list_->data.length, 4u);
  EXPECT_NE(list_->data.data, bytes);
  EXPECT_EQ(list_->data.data[0], 1);
  EXPECT_STREQ(list_->next->name, "");
  EXPECT_EQ(list_->next->hash_id, 4);
  EXPECT_EQ(list_->next->data.length, 0u);
}

// The data is copied before the name is tested, so the node left on the list holds both bytes
// although its name is null. A missing name has its own code, 45013, rather than 45001.
TEST_F(SignTokenSetTest, MissingNameKeepsDataAndHashId) {
  uint8_t bytes[] = {7, 7};
  ZVA_ST_SignToken token{nullptr, 0, ZVA_BIN{2, bytes}};
  EXPECT_EQ(ZVA_ST_SignTokenSet_Add(&list_, &token), 45013);
  EXPECT_EQ(trace_.Summary(), Summary{"ZVA_ST_SignTokenSet_Add:45013"});
  EXPECT_EQ(trace_.records()[0].reason, "");
  EXPECT_EQ(trace_.records()[0].file, "service/st/src/suite_st_hsm.cpp");
  ASSERT_NE(list_, nullptr);
  EXPECT_EQ(list_->name, nullptr);
  EXPECT_EQ(list_->hash_id, 0);
  EXPECT_EQ(list_->data.length, 2u);
}

TEST_F(SignTokenSetTest, DataCopyFailurePassesTheIoCode) {
  ZVA_ST_SignToken token{Text("n"), 3, ZVA_BIN{3, nullptr}};  // length without bytes
  // The buffer copy's own code is returned unchanged, and its reason text goes into the trace
  // record. The name is still null afterwards, although the token has one, because the data is
  // copied first.
  EXPECT_EQ(ZVA_ST_SignTokenSet_Add(&list_, &token), ZVA_IO_ERR_INVALID_ARGUMENT);
  ASSERT_EQ(trace_.records().size(), 1u);
  EXPECT_EQ(trace_.records()[0].reason, ZVA_IO_GetErrorReason(8001, 1));
  ASSERT_NE(list_, nullptr);
  EXPECT_EQ(list_->name, nullptr);

  uint8_t byte = 1;
  ZVA_ST_SignToken good{Text("n"), 3, ZVA_BIN{1, &byte}};
  // The code depends on which allocation fails: the node and the name give 45003, while the data
  // copy passes on the code of the buffer function.
  const int32_t kExpected[] = {45003, ZVA_IO_ERR_OUT_OF_MEMORY, 45003};  // node, data, name
  for (long n = 0; n < 3; ++n) {
    ZVA_ST_SignTokenSet *list = nullptr;
    ZVA_IO_FailAllocationAfter(n);
    EXPECT_EQ(ZVA_ST_SignTokenSet_Add(&list, &good), kExpected[n]) << n;
    ZVA_IO_FailAllocationAfter(-1);
    // Confirms that the code came from the injected failure. The flag can still be read after
    // injection is switched off.
    EXPECT_EQ(ZVA_IO_InjectedFailureFired(), 1) << n;
    ZVA_ST_SignTokenSet_Free(list);
  }
  ZVA_ST_SignTokenSet *all = nullptr;
  ZVA_IO_FailAllocationAfter(3);  // three allocations in all
  EXPECT_EQ(ZVA_ST_SignTokenSet_Add(&all, &good), 0);
  ZVA_IO_FailAllocationAfter(-1);
  EXPECT_EQ(ZVA_IO_InjectedFailureFired(), 0);
  ZVA_ST_SignTokenSet_Free(all);
}

TEST_F(SignTokenSetTest, NullArgumentsResetsAndNodeAsToken) {
  ZVA_ST_SignToken token{Text("n"), 3, ZVA_BIN{}};
  EXPECT_EQ(ZVA_ST_SignTokenSet_Add(nullptr, &token), 45001);
  EXPECT_EQ(ZVA_ST_SignTokenSet_Add(&list_, nullptr), 45001);
  EXPECT_TRUE(trace_.records().empty());

  ZVA_ST_SignTokenSet *source = nullptr;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ZVA_ST_SignTokenSet_Add(&source, &token), 0);
  ASSERT_EQ(ZVA_ST_SignTokenSet_Add(&list_, reinterpret_cast<ZVA_ST_SignToken *>(source)), 0);
  EXPECT_EQ(Length(list_), 1u);

  // Saved to show that the element reset clears name and hash_id but keeps next. The list reset
  // then drops the two nodes behind and leaves the first one zeroed, so source still has to be
  // freed.
  ZVA_ST_SignTokenSet *second = source->next;
  ZVA_ST_SignToken_Reset(reinterpret_cast<ZVA_ST_SignToken *>(source));
  EXPECT_EQ(source->name, nullptr);
  EXPECT_EQ(source->hash_id, 0);
  EXPECT_EQ(source->next, second);
  ZVA_ST_SignTokenSet_Reset(source);
  ZVA_ST_SignTokenSet zero{};
  EXPECT_EQ(std::memcmp(source, &zero, sizeof zero), 0);
  ZVA_ST_SignTokenSet_Free(source);
  ZVA_ST_SignTokenSet_Reset(nullptr);
  ZVA_ST_SignTokenSet_Free(nullptr);
  ZVA_ST_SignToken_Reset(nullptr);
}

// ---- Releasing long lists ---------------------------------------------------------------

// Lists far longer than a recursive release could survive on a thread stack.
constexpr int kLongList = 300000;

// Builds a list of exactly kLongList nodes: one before the loop and 299999 in it. Keeping the last
// node at hand avoids walking the list for each new one. make must return a node whose next is
// null, since that ends the list.
template <typename Node, typename New>
Node *LinkByHand(New make) {
  Node *first = make();
  Node *last = first;
  for (int i = 1; i < kLongList; ++i) {
    last->next = make();
    last = last->next;
  }
  return first;
}

// There is no fixture here, so the test compares the number of live blocks before and after by
// itself.
TEST(LongLists, ReleaseWithoutRecursion) {
  size_t before = ZVA_IO_LiveBlocks();
  auto *drivers = LinkByHand<ZVA_ST_DriverInfoSet>(ZVA_ST_DriverInfoSet_New);
  // An empty string in a node behind the first, so that the release has a text to free there. It
  // comes from the library's allocator because the list owns its texts and releases them.
  drivers->next->text_a = static_cast<char *>(ZVA_calloc(2, 1));
  ZVA_ST_DriverInfoSet_Free(drivers);

  auto *urls = LinkByHand<ZVA_ST_TokenDistURLSet>(ZVA_ST_TokenDistURLSet_New);
  // A long driver list inside the second entry: releasing that entry must walk the inner list
  // without recursion as well.
  urls->next->drivers = LinkByHand<ZVA_ST_DriverInfoSet>(ZVA_ST_DriverInfoSet_New);
  // Reset releases the 299999 entries behind the first, along with the inner list, and keeps the
  // first node, which Free then takes.
  ZVA_ST_TokenDistURLSet_Reset(urls);
  EXPECT_EQ(urls->next, nullptr);
  ZVA_ST_TokenDistURLSet_Free(urls);

  auto *tokens = LinkByHand<ZVA_ST_SignTokenSet>(ZVA_ST_SignTokenSet_New);
  ZVA_ST_SignTokenSet_Free(tokens);
  EXPECT_EQ(ZVA_IO_LiveBlocks(), before);
}

}  // namespace
