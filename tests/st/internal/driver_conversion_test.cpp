// SPDX-License-Identifier: Apache-2.0
// The driver entry conversions between the public driver list and the ASN
// records, the release of ASN driver records, and the release of the ASN
// lists that the encoders build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "st_internal.h"
#include "trace_capture.h"
#include "zva_io_testing.h"

namespace {

using Summary = std::vector<std::string>;

constexpr char kToAsn[] = "ZVA_ST_DriverInfoSetToAsnDriverInfo";
constexpr char kToPublic[] = "ZVA_ST_AsnDriverInfoToDriverInfoSet";

char *Text(const char *s) {
  return const_cast<char *>(s);
}

using zva_test::Record;

ZVA_ST_DriverInfoSet Entry(int32_t text_c_form, int32_t token_id, int32_t text_d_form,
                           const char *text_e = "e") {
  return ZVA_ST_DriverInfoSet{Text("a"), Text("b"),   Text("abc"),  text_c_form, token_id,
                              Text("d"), text_d_form, Text(text_e), nullptr};
}

// An ASN record in test storage, only read by the conversion.
ZVA_ASN_DriverInfo AsnRecord(uint16_t c_selector, int32_t asn_token_id, uint16_t d_selector) {
  ZVA_ASN_DriverInfo record{};
  record.text_a = Text("a");
  record.text_b = Text("b");
  record.text_c.selector = c_selector;
  record.text_c.value.text = Text("c");
  if (c_selector == ZVA_ASN_TEXT_CHOICE_BYTES) {
    record.text_c.value.bytes = ZVA_BIN{2, reinterpret_cast<uint8_t *>(Text("c"))};
  }
  record.asn_token_id = asn_token_id;
  record.text_d.selector = d_selector;
  record.text_d.value.text = Text("d");
  if (d_selector == ZVA_ASN_TEXT_CHOICE_BYTES) {
    record.text_d.value.bytes = ZVA_BIN{2, reinterpret_cast<uint8_t *>(Text("d"))};
  }
  return record;
}

// All bytes zero, padding included, so records compare with memcmp.
template <typename Record>
Record Zeroed() {
  Record record;
  std::memset(&record, 0, sizeof record);
  return record;
}

template <typename Node>
size_t Length(const Node *node) {
  size_t n = 0;
  for (; node != nullptr; node = node->next) ++n;
  return n;
}

class DriverConversionTest : public zva_test::LeakCheckedTest {
 protected:
  void TearDown() override {
    ZVA_ST_AsnDriverInfoSet_Reset(asn_);
    ZVA_free(asn_);
    ZVA_ST_DriverInfoSet_Free(list_);
    LeakCheckedTest::TearDown();
  }
  ZVA_ASN_DriverInfo *asn_ = nullptr;
  ZVA_ST_DriverInfoSet *list_ = nullptr;
};

// ---- Public to ASN and back ----------------------------------------------------------

// Each combination of forms and token numbers, there and back again.
TEST_F(DriverConversionTest, FormsAndTokenNumbersBothWays) {
  const struct {
    int32_t text_c_form, token_id, text_d_form;
    uint16_t c_selector;
    int32_t asn_token_id;
    uint16_t d_selector;
    int32_t back_text_d_form;
  } kCases[] = {
      {1, 1, 1, 8, 0, 8, 1}, {2, 2, 2, 7, 1, 7, 3},  {1, 2, 0, 8, 1, 7, 3},
      {2, 1, 3, 7, 0, 7, 3}, {1, 1, -4, 8, 0, 7, 3},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(testing::Message() << c.text_c_form << "/" << c.token_id << "/" << c.text_d_form);
    ZVA_ST_DriverInfoSet entry = Entry(c.text_c_form, c.token_id, c.text_d_form);
    ASSERT_EQ(ZVA_ST_DriverInfoSetToAsnDriverInfo(&asn_, &entry), 0);
    EXPECT_STREQ(asn_->text_a, "a");
    EXPECT_NE(asn_->text_a, entry.text_a);
    EXPECT_STREQ(asn_->text_b, "b");
    EXPECT_EQ(asn_->asn_token_id, c.asn_token_id);
    ASSERT_EQ(asn_->text_c.selector, c.c_selector);
    if (c.c_selector == ZVA_ASN_TEXT_CHOICE_BYTES) {
      // The byte string carries the text and its terminating zero.
      ASSERT_EQ(asn_->text_c.value.bytes.length, 4u);
      EXPECT_EQ(std::memcmp(asn_->text_c.value.bytes.data, "abc", 4), 0);
    } else {
      EXPECT_STREQ(asn_->text_c.value.text, "abc");
    }
    EXPECT_EQ(asn_->text_d.selector, c.d_selector);
    EXPECT_STREQ(asn_->text_e, "e");

    ASSERT_EQ(ZVA_ST_AsnDriverInfoToDriverInfoSet(&list_, asn_), 0);
    EXPECT_STREQ(list_->text_c, "abc");
    EXPECT_EQ(list_->text_c_form, c.text_c_form);
    EXPECT_EQ(list_->token_id, c.token_id);
    EXPECT_STREQ(list_->text_d, "d");
    EXPECT_EQ(list_->text_d_form, c.back_text_d_form);
    EXPECT_STREQ(list_->text_e, "e");

    // A text_d that came back as form 3 converts to the same ASN choice.
    ZVA_ASN_DriverInfo *again = nullptr;
    ASSERT_EQ(ZVA_ST_DriverInfoSetToAsnDriverInfo(&again, list_), 0);
    EXPECT_EQ(again->text_d.selector, c.d_selector);
    ZVA_ST_AsnDriverInfoSet_Reset(again);
    ZVA_free(again);

    ZVA_ST_AsnDriverInfoSet_Reset(asn_);
    ZVA_free(asn_);
    asn_ = nullptr;
    ZVA_ST_DriverInfoSet_Free(list_);
    list_ = nullptr;
  }
  EXPECT_TRUE(trace_.records().empty());
}

TEST_F(DriverConversionTest, ThreeEntriesInOrderAppendedAfterExistingOnes) {
  ZVA_ST_DriverInfoSet entries[3] = {Entry(1, 1, 1), Entry(2, 2, 2, nullptr), Entry(1, 2, 0)};
  entries[0].text_a = Text("first");
  entries[1].text_a = Text("second");
  entries[2].text_a = Text("third");
  entries[0].next = &entries[1];
  entries[1].next = &entries[2];
  ASSERT_EQ(ZVA_ST_DriverInfoSetToAsnDriverInfo(&asn_, entries), 0);
  ASSERT_EQ(Length(asn_), 3u);
  EXPECT_STREQ(asn_->text_a, "first");
  EXPECT_STREQ(asn_->next->text_a, "second");
  EXPECT_EQ(asn_->next->text_e, nullptr);
  EXPECT_STREQ(asn_->next->next->text_a, "third");

  ZVA_ST_DriverInfoSet existing = Entry(2, 1, 1);
  existing.text_a = Text("existing");
  ASSERT_EQ(ZVA_ST_DriverInfoSet_Add(&list_, reinterpret_cast<ZVA_ST_DriverInfo *>(&existing)), 0);
  ASSERT_EQ(ZVA_ST_AsnDriverInfoToDriverInfoSet(&list_, asn_), 0);
  ASSERT_EQ(Length(list_), 4u);
  const char *const kOrder[] = {"existing", "first", "second", "third"};
  const ZVA_ST_DriverInfoSet *node = list_;
  for (const char *want : kOrder) {
    EXPECT_STREQ(node->text_a, want);
    node = node->next;
  }
  EXPECT_EQ(list_->next->next->text_e, nullptr);
}

// A byte-string alternative gives its bytes up to the first zero byte, or all
// of them, and is never read past its length.
TEST_F(DriverConversionTest, ByteStringTexts) {
  const struct {
    std::string bytes;
    const char *text;
  } kCases[] = {
      {"abc", "abc"},
      {std::string("ab\0cd", 5), "ab"},
      {"", ""},
      {std::string("\0", 1), ""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    // A heap copy of exactly the bytes, so a read past them would be seen.
    std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.end());
    ZVA_ASN_DriverInfo record = AsnRecord(8, 0, 8);
    record.text_c.value.bytes =
        ZVA_BIN{static_cast<uint32_t>(exact.size()), exact.empty() ? nullptr : exact.data()};
    ASSERT_EQ(ZVA_ST_AsnDriverInfoToDriverInfoSet(&list_, &record), 0);
    EXPECT_STREQ(list_->text_c, c.text);
    EXPECT_EQ(list_->text_c_form, 1);
    ZVA_ST_DriverInfoSet_Free(list_);
    list_ = nullptr;
  }
}

// ---- Faults ----------------------------------------------------------------------------

// The faulty entry is the second: the records built for the first stay
// linked from out, and the caller's release takes them all. A missing text
// (45001) writes no record; every other fault writes one.
TEST_F(DriverConversionTest, PublicToAsnFaults) {
  const struct {
    const char *name;
    ZVA_ST_DriverInfoSet entry;
    int32_t code;
  } kCases[] = {
      {"token_id 0", Entry(1, 0, 1), 45010},
      {"token_id 3", Entry(1, 3, 1), 45010},
      {"text_c_form 0", Entry(0, 1, 1), 45014},
      {"text_c_form 3", Entry(3, 1, 1), 45014},
      {"token_id before text_c_form", Entry(9, 5, 1), 45010},
      {"no text_a", {nullptr, Text("b"), Text("c"), 1, 1, Text("d"), 1, nullptr, nullptr}, 45001},
      {"no text_d", {Text("a"), Text("b"), Text("c"), 1, 1, nullptr, 2, nullptr, nullptr}, 45001},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    trace_.Clear();
    ZVA_ST_DriverInfoSet entries[2] = {Entry(1, 1, 1), c.entry};
    entries[0].next = &entries[1];
    EXPECT_EQ(ZVA_ST_DriverInfoSetToAsnDriverInfo(&asn_, entries), c.code);
    EXPECT_EQ(trace_.Summary(), c.code == 45001 ? Summary{} : Summary{Record(kToAsn, c.code)});
    ASSERT_EQ(Length(asn_), 2u);
    EXPECT_STREQ(asn_->text_a, "a");
    ZVA_ST_AsnDriverInfoSet_Reset(asn_);
    ZVA_free(asn_);
    asn_ = nullptr;
  }
}

// The entries appended for earlier records stay on the list.
TEST_F(DriverConversionTest, AsnToPublicFaults) {
  const struct {
    const char *name;
    ZVA_ASN_DriverInfo record;
    int32_t code;
  } kCases[] = {
      {"asn_token_id 2", AsnRecord(7, 2, 7), 45010},
      {"asn_token_id -1", AsnRecord(7, -1, 7), 45010},
      {"text_c selector 0", AsnRecord(0, 0, 7), 45032},
      {"text_c selector 6", AsnRecord(6, 0, 7), 45032},
      {"text_d selector 0", AsnRecord(7, 0, 0), 45032},
      {"text_d selector 9", AsnRecord(8, 1, 9), 45032},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    trace_.Clear();
    ZVA_ASN_DriverInfo records[2] = {AsnRecord(7, 0, 8), c.record};
    records[0].next = &records[1];
    EXPECT_EQ(ZVA_ST_AsnDriverInfoToDriverInfoSet(&list_, records), c.code);
    EXPECT_EQ(trace_.Summary(), Summary{Record(kToPublic, c.code)});
    ASSERT_EQ(Length(list_), 1u);
    EXPECT_EQ(list_->text_d_form, 1);
    ZVA_ST_DriverInfoSet_Free(list_);
    list_ = nullptr;
  }
}

// Records that the ASN component never produces from DER: a missing text is
// a bad list, not a reason to read through a null pointer.
TEST_F(DriverConversionTest, AsnRecordsWithoutRequiredTexts) {
  ZVA_ASN_DriverInfo no_text_b = AsnRecord(7, 0, 7);
  no_text_b.text_b = nullptr;
  ZVA_ASN_DriverInfo no_text_c = AsnRecord(7, 0, 7);
  no_text_c.text_c.value.text = nullptr;
  ZVA_ASN_DriverInfo bytes_without_data = AsnRecord(7, 0, 8);
  bytes_without_data.text_d.value.bytes = ZVA_BIN{3, nullptr};
  for (const ZVA_ASN_DriverInfo *record : {&no_text_b, &no_text_c, &bytes_without_data}) {
    trace_.Clear();
    EXPECT_EQ(ZVA_ST_AsnDriverInfoToDriverInfoSet(&list_, record), 45032);
    EXPECT_EQ(trace_.Summary(), Summary{Record(kToPublic, 45032)});
    EXPECT_EQ(list_, nullptr);
  }
}

// Every allocation of a conversion fails in turn, until one runs in which
// none did: each failure is the conversion's out-of-memory code (45003, or
// ZVA_BIN_Set's own for a byte text) under its record, never a success with
// a record missing. What was converted so far stays at out, releasable.
TEST_F(DriverConversionTest, EveryAllocationFailureOfAConversionIsReported) {
  ZVA_ST_DriverInfoSet second = Entry(2, 2, 2);
  ZVA_ST_DriverInfoSet first = Entry(1, 1, 1);
  first.next = &second;
  const auto last_record_is = [this](const char *routine) {
    return [this, routine](int32_t code) {
      const Summary summary = trace_.Summary();
      return !summary.empty() && summary.back() == Record(routine, code) ? "" : "no record";
    };
  };
  zva_test::FailureSweep to_asn;
  to_asn.run = [&] {
    trace_.Clear();
    return ZVA_ST_DriverInfoSetToAsnDriverInfo(&asn_, &first);
  };
  to_asn.failure_codes = {45003, ZVA_IO_ERR_OUT_OF_MEMORY};
  to_asn.failure_keeps_blocks = true;
  to_asn.failure_check = last_record_is(kToAsn);
  to_asn.clean_check = [&] { return Length(asn_) == 2 ? "" : "not two records"; };
  to_asn.release = [&] {
    ZVA_ST_AsnDriverInfoSet_Reset(asn_);
    ZVA_free(asn_);
    asn_ = nullptr;
  };
  EXPECT_GE(zva_test::SweepAllocationFailures(to_asn).failed_runs, 2);

  ZVA_ASN_DriverInfo record = AsnRecord(8, 1, 7);
  zva_test::FailureSweep to_public;
  to_public.run = [&] {
    trace_.Clear();
    return ZVA_ST_AsnDriverInfoToDriverInfoSet(&list_, &record);
  };
  to_public.failure_codes = {45003};
  to_public.failure_keeps_blocks = true;
  to_public.failure_check = last_record_is(kToPublic);
  to_public.clean_check = [&] { return Length(list_) == 1 ? "" : "not one entry"; };
  to_public.release = [&] {
    ZVA_ST_DriverInfoSet_Free(list_);
    list_ = nullptr;
  };
  EXPECT_GE(zva_test::SweepAllocationFailures(to_public).failed_runs, 1);
}

// A failing append leaves its own record first and its partly filled node on
// the list.
TEST_F(DriverConversionTest, FailingAppendLeavesTwoRecords) {
  ZVA_ASN_DriverInfo record = AsnRecord(7, 0, 7);
  // The conversion views the record's texts, so the first allocation is the
  // appender's node; it succeeds and the node's copy of text_a fails.
  ZVA_IO_FailAllocationAfter(1);
  EXPECT_EQ(ZVA_ST_AsnDriverInfoToDriverInfoSet(&list_, &record), 45003);
  ZVA_IO_FailAllocationAfter(-1);
  EXPECT_EQ(trace_.Summary(),
            (Summary{"ZVA_ST_DriverInfoSet_Add:45003", Record(kToPublic, 45003)}));
  ASSERT_EQ(Length(list_), 1u);
  EXPECT_EQ(list_->text_a, nullptr);
}

// A byte string that does not end in a zero byte (never encoded by this
// library, but valid DER) cannot be viewed as a text: it is copied, ended
// with a zero byte, and the copy's failure is the conversion's.
TEST_F(DriverConversionTest, ByteTextsWithoutTerminatingZeroAreCopied) {
  static uint8_t abc[] = {'a', 'b', 'c'};
  static uint8_t zero_inside[] = {'x', 0, 'y'};
  ZVA_ASN_DriverInfo record = AsnRecord(8, 1, 8);
  record.text_c.value.bytes = ZVA_BIN{sizeof abc, abc};
  record.text_d.value.bytes = ZVA_BIN{sizeof zero_inside, zero_inside};
  ASSERT_EQ(ZVA_ST_AsnDriverInfoToDriverInfoSet(&list_, &record), 0);
  ASSERT_EQ(Length(list_), 1u);
  EXPECT_STREQ(list_->text_c, "abc");
  EXPECT_EQ(list_->text_c_form, 1);
  EXPECT_STREQ(list_->text_d, "x");  // up to the first zero byte
  EXPECT_EQ(list_->text_d_form, 1);
  EXPECT_EQ(list_->token_id, 2);
  ZVA_ST_DriverInfoSet_Free(list_);
  list_ = nullptr;

  // The copy of text_c is the first allocation.
  ZVA_IO_FailAllocationAfter(0);
  EXPECT_EQ(ZVA_ST_AsnDriverInfoToDriverInfoSet(&list_, &record), 45003);
  ZVA_IO_FailAllocationAfter(-1);
  EXPECT_EQ(trace_.Summary(), Summary{Record(kToPublic, 45003)});
  EXPECT_EQ(list_, nullptr);
}

TEST_F(DriverConversionTest, MissingArgumentsGive45001WithoutRecord) {
  ZVA_ST_DriverInfoSet entry = Entry(1, 1, 1);
  ZVA_ASN_DriverInfo record = AsnRecord(7, 0, 7);
  EXPECT_EQ(ZVA_ST_DriverInfoSetToAsnDriverInfo(nullptr, &entry), 45001);
  EXPECT_EQ(ZVA_ST_DriverInfoSetToAsnDriverInfo(&asn_, nullptr), 45001);
  EXPECT_EQ(ZVA_ST_AsnDriverInfoToDriverInfoSet(nullptr, &record), 45001);
  EXPECT_EQ(ZVA_ST_AsnDriverInfoToDriverInfoSet(&list_, nullptr), 45001);
  EXPECT_EQ(asn_, nullptr);
  EXPECT_EQ(list_, nullptr);
  EXPECT_TRUE(trace_.records().empty());
}

// ---- Release -----------------------------------------------------------------------------

TEST_F(DriverConversionTest, RecordResetKeepsNextAndReleasesBySelector) {
  ZVA_ST_DriverInfoSet entries[2] = {Entry(1, 1, 2), Entry(2, 2, 1)};
  entries[0].next = &entries[1];
  ASSERT_EQ(ZVA_ST_DriverInfoSetToAsnDriverInfo(&asn_, entries), 0);
  ZVA_ASN_DriverInfo *second = asn_->next;
  ZVA_ST_AsnDriverInfo_Reset(asn_);
  EXPECT_EQ(asn_->next, second);
  ZVA_ASN_DriverInfo zero = Zeroed<ZVA_ASN_DriverInfo>();
  zero.next = second;
  EXPECT_EQ(std::memcmp(asn_, &zero, sizeof zero), 0);
  ZVA_ST_AsnDriverInfo_Reset(nullptr);

  ZVA_ST_AsnDriverInfoSet_Reset(asn_);
  zero.next = nullptr;
  EXPECT_EQ(std::memcmp(asn_, &zero, sizeof zero), 0);
  ZVA_ST_AsnDriverInfoSet_Reset(nullptr);
}

// Lists far longer than a recursive release could walk on the stack.
constexpr size_t kLongList = 1000000;

TEST_F(DriverConversionTest, UrlListReleaseIsIterative) {
  ZVA_ASN_TokenDistURL head{};
  ZVA_ASN_TokenDistURL **slot = &head.next;
  for (size_t i = 0; i < kLongList; ++i) {
    auto *node = static_cast<ZVA_ASN_TokenDistURL *>(ZVA_calloc(1, sizeof(ZVA_ASN_TokenDistURL)));
    ASSERT_NE(node, nullptr);
    *slot = node;
    slot = &node->next;
  }
  ZVA_ST_DriverInfoSet entry = Entry(1, 1, 1);
  ASSERT_EQ(ZVA_ST_DriverInfoSetToAsnDriverInfo(&head.next->drivers, &entry), 0);
  head.next->url = ZVA_ST_Text_Copy("first");
  head.url = ZVA_ST_Text_Copy("head");
  ZVA_ST_AsnTokenDistURLSet_Reset(&head);
  EXPECT_EQ(head.next, nullptr);
  EXPECT_EQ(head.url, nullptr);
  EXPECT_EQ(head.drivers, nullptr);
  ZVA_ST_AsnTokenDistURLSet_Reset(nullptr);
  ZVA_ST_AsnTokenDistURL_Reset(nullptr);
}

TEST_F(DriverConversionTest, SignTokenListReleaseIsIterative) {
  ZVA_ASN_SignToken head{};
  ZVA_ASN_SignToken **slot = &head.next;
  for (size_t i = 0; i < kLongList; ++i) {
    auto *node = static_cast<ZVA_ASN_SignToken *>(ZVA_calloc(1, sizeof(ZVA_ASN_SignToken)));
    ASSERT_NE(node, nullptr);
    *slot = node;
    slot = &node->next;
  }
  ZVA_ASN_SignToken *first = head.next;
  first->name = ZVA_ST_Text_Copy("n");
  ASSERT_EQ(ZVA_ST_AsnDigestAlgorithm_Encode(&first->digest_alg, 1), 0);
  ASSERT_EQ(ZVA_BIN_Set(&first->digest, "digest", 6), 0);
  ZVA_ST_AsnSignTokenSet_Reset(&head);
  const ZVA_ASN_SignToken zero = Zeroed<ZVA_ASN_SignToken>();
  EXPECT_EQ(std::memcmp(&head, &zero, sizeof zero), 0);
  ZVA_ST_AsnSignTokenSet_Reset(nullptr);
  ZVA_ST_AsnSignToken_Reset(nullptr);
}

// The node reset releases the name, identifier and digest, leaves the
// constant parameters alone and keeps next.
TEST_F(DriverConversionTest, SignTokenResetKeepsNext) {
  ZVA_ASN_SignToken second{};
  ZVA_ASN_SignToken node{};
  node.next = &second;
  node.name = ZVA_ST_Text_Copy("n");
  ASSERT_EQ(ZVA_ST_AsnDigestAlgorithm_Encode(&node.digest_alg, 2), 0);
  ASSERT_EQ(node.digest_alg.parameters.data, ZVA_ST_NullParameters);
  ASSERT_EQ(ZVA_BIN_Set(&node.digest, "d", 1), 0);
  ZVA_ST_AsnSignToken_Reset(&node);
  ZVA_ASN_SignToken zero = Zeroed<ZVA_ASN_SignToken>();
  zero.next = &second;
  EXPECT_EQ(std::memcmp(&node, &zero, sizeof zero), 0);
}

}  // namespace
