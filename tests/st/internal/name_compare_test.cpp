// SPDX-License-Identifier: Apache-2.0
// Issuer name comparison: attribute values read from their DER headers,
// PrintableString compared loosely and every other tag exactly, RDNs and
// attributes matched by position, and the small text routines beneath.
#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "st_internal.h"
#include "trace_capture.h"
#include "zva_io_testing.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Summary = std::vector<std::string>;

constexpr uint8_t kUtf8 = 0x0c;
constexpr uint8_t kPrintable = 0x13;

// Attribute types as DER content octets: id-at-commonName, -organizationName,
// -countryName, -streetAddress.
const uint8_t kCommonName[] = {0x55, 0x04, 0x03};
const uint8_t kOrganization[] = {0x55, 0x04, 0x0a};
const uint8_t kCountry[] = {0x55, 0x04, 0x06};
const uint8_t kStreet[] = {0x55, 0x04, 0x09};

// The array reference accepts only three-octet types, so the fixed length 3 is right. The result
// points into the constant rather than owning a copy, and the cast is there because the OID's data
// pointer is not const.
ZVA_OID Type(const uint8_t (&bytes)[3]) {
  return ZVA_OID{3, const_cast<uint8_t *>(bytes)};
}

// A value element in short form: tag, length, text.
Bytes Der(uint8_t tag, const std::string &text) {
  Bytes out(text.size() + 2);
  out[0] = tag;
  // One octet holds the length, so the text must stay under 128 bytes: 200 would become 0xc8,
  // whose high bit marks the long form. "AB" under kUtf8 gives 0c 02 41 42.
  out[1] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), out.begin() + 2);
  return out;
}

// The type only points at one of the static arrays above, while the value owns a whole element,
// header included.
struct Attr {
  ZVA_OID type;
  Bytes value;
};

Attr Cn(const std::string &text, uint8_t tag = kUtf8) {
  return {Type(kCommonName), Der(tag, text)};
}
Attr Org(const std::string &text) {
  return {Type(kOrganization), Der(kUtf8, text)};
}
// Country and Street carry PrintableString and so tolerate case and spacing, while Org, and Cn by
// default, carry UTF8String and must match byte for byte. The name tests below rely on this split.
Attr Country(const std::string &text) {
  return {Type(kCountry), Der(kPrintable, text)};
}
Attr Street(const std::string &text) {
  return {Type(kStreet), Der(kPrintable, text)};
}

using Rdns = std::vector<std::vector<Attr>>;

// A name as the ASN component lays it out, built from RDNs of attributes;
// the storage stays put so the links stay valid.
class TestName {
 public:
  // Each slot is the address of the pointer to fill next: first the list head, then the next field
  // of the node just added. No RDNs therefore leaves first_rdn null, and an RDN without attributes
  // leaves first_attribute null.
  explicit TestName(const Rdns &rdns) {
    ZVA_ASN_RDN **rdn_slot = &name_.first_rdn;
    for (const std::vector<Attr> &rdn_attrs : rdns) {
      // The new node is value-initialised, so its links start out null and the last node ends the
      // list without further work.
      ZVA_ASN_RDN &rdn = rdns_.emplace_back();
      *rdn_slot = &rdn;
      rdn_slot = &rdn.next;
      ZVA_ASN_Attribute **attr_slot = &rdn.first_attribute;
      for (const Attr &a : rdn_attrs) {
        // The bytes are copied into this object because the Attr usually lives in a temporary list
        // that is gone once the constructor call ends.
        Bytes &value = values_.emplace_back(a.value);
        ZVA_ASN_Attribute &attr = attributes_.emplace_back();
        attr.type = a.type;
        attr.value =
            ZVA_BIN{static_cast<uint32_t>(value.size()), value.empty() ? nullptr : value.data()};
        *attr_slot = &attr;
        attr_slot = &attr.next;
      }
    }
  }
  // A copied name would still link to the nodes and bytes of its source, so copying is ruled out.
  TestName(const TestName &) = delete;
  TestName &operator=(const TestName &) = delete;
  const ZVA_ASN_Name *get() const { return &name_; }

 private:
  ZVA_ASN_Name name_{};
  // Adding at the end of a deque never moves the elements already there. A vector could reallocate
  // as it grows and leave the links and slots dangling.
  std::deque<ZVA_ASN_RDN> rdns_;
  std::deque<ZVA_ASN_Attribute> attributes_;
  std::deque<Bytes> values_;
};

// ---- Attribute values ----------------------------------------------------------

struct ValueCase {
  // Also used as the test's name suffix, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char *what;
  Bytes a;
  Bytes b;
  bool equal;
};

// Its name in test output (the bytes of the struct would hold pointers, and
// so change from run to run).
void PrintTo(const ValueCase &c, std::ostream *os) {
  *os << c.what;
}

// Takes the raw octets as given, header included, for elements that Der cannot build, such as long
// form or false lengths.
Bytes B(std::initializer_list<uint8_t> bytes) {
  return Bytes(bytes);
}

// The explicit length keeps the bytes after the NUL; built from the literal alone, the string
// would stop at "AB".
const std::string kNulText("AB\0CD", 5);

// In the long form the low seven bits of the length octet count the octets that follow: 0x81 0x05
// and 0x82 0x00 0x05 both mean 5, and 0x80, with none following, is expected to read as length 0.
// The huge cases guard the arithmetic: 0xffffffff plus the 6 header bytes wraps to 5 in 32 bits,
// which would seem to fit, and the five-octet length 0x0100000001 cut to 32 bits is 1, exactly the
// one byte present. Unreadable elements are unequal even to identical bytes.
const ValueCase kValueCases[] = {
    {"printable_equal", Der(kPrintable, "Main Street"), Der(kPrintable, "Main Street"), true},
    {"printable_upper_no_space", Der(kPrintable, "Main Street"), Der(kPrintable, "MAINSTREET"),
     true},
    {"printable_lower_two_spaces", Der(kPrintable, "Main Street"), Der(kPrintable, "main  street"),
     true},
    {"printable_outer_spaces", Der(kPrintable, " CN "), Der(kPrintable, "cn"), true},
    {"printable_tab_vs_space", Der(kPrintable, "Main\tStreet"), Der(kPrintable, "Main Street"),
     false},
    {"printable_tab_both", Der(kPrintable, "main\tstreet"), Der(kPrintable, "MAIN\tSTREET"), true},
    {"printable_different_letters", Der(kPrintable, "Main Street"), Der(kPrintable, "Main Road"),
     false},
    {"printable_only_a_to_z_fold", Der(kPrintable, "a{"), Der(kPrintable, "A["), false},
    {"printable_high_bytes_exact", B({kPrintable, 1, 0xe1}), B({kPrintable, 1, 0xc1}), false},
    {"printable_empty_vs_spaces", Der(kPrintable, ""), Der(kPrintable, "  "), true},
    {"printable_one_letter_differs", Der(kPrintable, "A"), Der(kPrintable, "B"), false},
    {"printable_one_letter_case", Der(kPrintable, "a"), Der(kPrintable, "A"), true},
    {"utf8_one_octet_equal", Der(kUtf8, "A"), Der(kUtf8, "A"), true},
    {"utf8_one_octet_differs", Der(kUtf8, "A"), Der(kUtf8, "B"), false},
    {"utf8_one_octet_case_differs", Der(kUtf8, "a"), Der(kUtf8, "A"), false},
    {"ia5_one_octet_differs", Der(0x16, "A"), Der(0x16, "B"), false},
    {"octets_one_differs", B({0x04, 1, 0x00}), B({0x04, 1, 0x01}), false},
    {"utf8_last_octet_differs", Der(kUtf8, "AB"), Der(kUtf8, "AC"), false},
    {"utf8_exact", Der(kUtf8, "Main Street"), Der(kUtf8, "Main Street"), true},
    {"utf8_case_differs", Der(kUtf8, "Main Street"), Der(kUtf8, "MAINSTREET"), false},
    {"utf8_spacing_differs", Der(kUtf8, "Main Street"), Der(kUtf8, "Main  Street"), false},
    {"tag_mismatch", Der(kPrintable, "Main Street"), Der(kUtf8, "Main Street"), false},
    {"printable_nul_ends_text", Der(kPrintable, kNulText), Der(kPrintable, "ab"), true},
    {"printable_nul_then_differs", Der(kPrintable, std::string("ab\0X", 4)),
     Der(kPrintable, std::string("AB\0Y", 4)), true},
    {"printable_nul_before_difference", Der(kPrintable, kNulText), Der(kPrintable, "ABCD"), false},
    {"utf8_nul_is_a_byte", Der(kUtf8, kNulText), Der(kUtf8, "AB"), false},
    // Header and declared contents.
    {"trailing_bytes_ignored", B({kUtf8, 5, 'h', 'e', 'l', 'l', 'o', 'X', 'Y', 'Z'}),
     Der(kUtf8, "hello"), true},
    {"declared_past_end", B({kUtf8, 9, 'h', 'e', 'l', 'l', 'o', 'X', 'Y', 'Z'}),
     B({kUtf8, 9, 'h', 'e', 'l', 'l', 'o', 'X', 'Y', 'Z'}), false},
    {"long_form_one_octet", B({kUtf8, 0x81, 0x05, 'h', 'e', 'l', 'l', 'o'}), Der(kUtf8, "hello"),
     true},
    {"long_form_leading_zero", B({kUtf8, 0x82, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o'}),
     Der(kUtf8, "hello"), true},
    {"length_0x80_both", B({kUtf8, 0x80}), B({kUtf8, 0x80}), true},
    {"length_0x80_vs_zero", B({kUtf8, 0x80, 'x'}), B({kUtf8, 0x00}), true},
    {"length_0x80_other_tag", B({kUtf8, 0x80}), B({0x04, 0x80}), false},
    {"empty_contents_equal", B({0x04, 0x00}), B({0x04, 0x00}), true},
    {"one_byte_value", B({kUtf8}), B({kUtf8}), false},
    {"empty_value", B({}), B({}), false},
    {"long_form_octets_past_end", B({kUtf8, 0x82, 0x00}), B({kUtf8, 0x82, 0x00}), false},
    {"long_form_count_past_end", B({kUtf8, 0x84}), B({kUtf8, 0x84}), false},
    {"long_form_huge_length", B({kUtf8, 0x84, 0xff, 0xff, 0xff, 0xff, 'x'}),
     B({kUtf8, 0x84, 0xff, 0xff, 0xff, 0xff, 'x'}), false},
    {"long_form_beyond_32_bits", B({kUtf8, 0x85, 0x01, 0x00, 0x00, 0x00, 0x01, 'x'}),
     B({kUtf8, 0x85, 0x01, 0x00, 0x00, 0x00, 0x01, 'x'}), false},
    {"long_form_127_octets", B({kUtf8, 0xff, 0x00}), B({kUtf8, 0xff, 0x00}), false},
};

class AttributeValueTest : public zva_test::LeakCheckedTest,
                           public ::testing::WithParamInterface<ValueCase> {};

TEST_P(AttributeValueTest, ComparesBothWays) {
  const ValueCase &c = GetParam();
  // The brace levels are the name, its single RDN and that RDN's single attribute.
  TestName a({{{Type(kCommonName), c.a}}});
  TestName b({{{Type(kCommonName), c.b}}});
  const ZVA_ASN_Attribute *attr_a = a.get()->first_rdn->first_attribute;
  const ZVA_ASN_Attribute *attr_b = b.get()->first_rdn->first_attribute;
  // A mismatch is -1 whichever side comes first, so the result tells equal from unequal and gives
  // no sort order.
  const int32_t want = c.equal ? 0 : -1;
  EXPECT_EQ(ZVA_ST_AsnAttribute_Compare(attr_a, attr_b), want);
  EXPECT_EQ(ZVA_ST_AsnAttribute_Compare(attr_b, attr_a), want);
  EXPECT_TRUE(trace_.records().empty()) << "attribute comparison writes no record";
}

INSTANTIATE_TEST_SUITE_P(Values, AttributeValueTest, ::testing::ValuesIn(kValueCases),
                         [](const auto &param_info) { return std::string(param_info.param.what); });

class AttributeTest : public zva_test::LeakCheckedTest {};

// Both values are the same bytes, so only the type can make them differ. Two absent attributes are
// unequal as well.
TEST_F(AttributeTest, TypeMustMatchAndBothMustBePresent) {
  TestName cn({{Cn("ZelvanST")}});
  TestName org({{{Type(kOrganization), Der(kUtf8, "ZelvanST")}}});
  const ZVA_ASN_Attribute *a = cn.get()->first_rdn->first_attribute;
  const ZVA_ASN_Attribute *b = org.get()->first_rdn->first_attribute;
  EXPECT_EQ(ZVA_ST_AsnAttribute_Compare(a, b), -1);
  EXPECT_EQ(ZVA_ST_AsnAttribute_Compare(a, nullptr), -1);
  EXPECT_EQ(ZVA_ST_AsnAttribute_Compare(nullptr, a), -1);
  EXPECT_EQ(ZVA_ST_AsnAttribute_Compare(nullptr, nullptr), -1);
}

TEST_F(AttributeTest, ValueWithLengthButNoDataIsUnequal) {
  ZVA_ASN_Attribute a{};
  a.type = Type(kCommonName);
  a.value = ZVA_BIN{4, nullptr};
  // The attribute is compared with itself, which shows that identical pointers are no shortcut to
  // equality.
  EXPECT_EQ(ZVA_ST_AsnAttribute_Compare(&a, &a), -1);
}

TEST_F(AttributeTest, ReadsNothingPastTheValueLength) {
  // The declared contents end exactly at the buffer's end; a read one byte
  // further would be caught by the address sanitizer in that build.
  for (const Bytes &value : {B({kUtf8, 0x03, 'a', 'b', 'c'}), B({kUtf8, 0x81, 0x01, 'a'}),
                             B({kPrintable, 0x02, 'a', 'b'}), B({kUtf8, 0x81})}) {
    // A vector may have spare capacity behind its contents, so the bytes move to a heap block of
    // exactly their size.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[value.size()]);
    std::memcpy(exact.get(), value.data(), value.size());
    ZVA_ASN_Attribute a{nullptr, Type(kCommonName),
                        ZVA_BIN{static_cast<uint32_t>(value.size()), exact.get()}};
    // Only the last value has two bytes: its 0x81 promises a length octet that is not there, so it
    // is unreadable. The other three are complete and equal themselves.
    EXPECT_EQ(ZVA_ST_AsnAttribute_Compare(&a, &a), value.size() > 2 ? 0 : -1);
  }
}

// ---- Names ---------------------------------------------------------------------

class NameCompareTest : public zva_test::LeakCheckedTest {
 protected:
  // Compares both ways; each mismatch leaves exactly one record.
  void ExpectMatch(const TestName &a, const TestName &b, bool match) {
    for (bool swap : {false, true}) {
      // Clearing first lets each direction be judged by its own records alone.
      trace_.Clear();
      const int32_t code = swap ? ZVA_ST_AsnName_Compare(b.get(), a.get())
                                : ZVA_ST_AsnName_Compare(a.get(), b.get());
      // Names report a mismatch as 45035, unlike attributes and texts, which return -1.
      EXPECT_EQ(code, match ? 0 : 45035) << (swap ? "swapped" : "in order");
      EXPECT_EQ(trace_.Summary(), match ? Summary{} : Summary{"ZVA_ST_AsnName_Compare:45035"});
    }
  }
};

TEST_F(NameCompareTest, EqualNamesMatch) {
  TestName a({{Country("DE")}, {Org("ZelvanST"), Street("Main Street")}, {Cn("Signer")}});
  // Case and spacing differ only in the PrintableString values; the UTF8String ones have to be
  // identical for the names to match.
  TestName b({{Country("de")}, {Org("ZelvanST"), Street("MAINSTREET")}, {Cn("Signer")}});
  ExpectMatch(a, b, true);
}

TEST_F(NameCompareTest, RdnCountsMustAgree) {
  TestName pq({{Country("DE")}, {Org("ZelvanST")}});
  TestName pqr({{Country("DE")}, {Org("ZelvanST")}, {Cn("Signer")}});
  // The first name is a prefix of the second, so a comparison that stopped at the end of the
  // shorter list would wrongly match them.
  ExpectMatch(pq, pqr, false);
}

TEST_F(NameCompareTest, AttributesMatchByPosition) {
  TestName st({{Org("ZelvanST"), Cn("Signer")}});
  TestName stu({{Org("ZelvanST"), Cn("Signer"), Country("DE")}});
  TestName ts({{Cn("Signer"), Org("ZelvanST")}});
  TestName st_again({{Org("ZelvanST"), Cn("Signer")}});
  ExpectMatch(st, stu, false);
  // An RDN is a set in X.501, yet order counts here: the same two attributes swapped do not match.
  ExpectMatch(st, ts, false);
  ExpectMatch(st, st_again, true);
}

TEST_F(NameCompareTest, RdnsAreNotMergedAcrossBoundaries) {
  // The same attributes in one RDN and split over two RDNs.
  TestName joined({{Org("ZelvanST"), Cn("Signer")}});
  TestName split({{Org("ZelvanST")}, {Cn("Signer")}});
  ExpectMatch(joined, split, false);
}

TEST_F(NameCompareTest, EmptyNamesAndEmptyRdns) {
  TestName none_a(Rdns{});
  TestName none_b(Rdns{});
  TestName one({{Cn("Signer")}});
  // The count constructor gives one RDN with no attributes, which is not the same as a name with
  // no RDN. The assertions below make sure the two inputs really differ in this way.
  TestName empty_rdn_a(Rdns(1));
  TestName empty_rdn_b(Rdns(1));
  ASSERT_EQ(none_a.get()->first_rdn, nullptr);
  ASSERT_NE(empty_rdn_a.get()->first_rdn, nullptr);
  ASSERT_EQ(empty_rdn_a.get()->first_rdn->first_attribute, nullptr);
  ExpectMatch(none_a, none_b, true);
  ExpectMatch(none_a, one, false);
  ExpectMatch(empty_rdn_a, empty_rdn_b, true);
  ExpectMatch(empty_rdn_a, none_a, false);
  ExpectMatch(empty_rdn_a, one, false);
}

TEST_F(NameCompareTest, AnUnreadableValueMismatchesEvenItself) {
  // The header declares nine octets of contents but only one follows.
  TestName broken({{{Type(kCommonName), B({kUtf8, 0x09, 'x'})}}});
  ExpectMatch(broken, broken, false);
}

TEST_F(NameCompareTest, NullNamesAreInvalidInputWithoutRecord) {
  TestName a({{Cn("Signer")}});
  // ExpectMatch does not fit here, since null input has its own code and leaves no record.
  EXPECT_EQ(ZVA_ST_AsnName_Compare(nullptr, a.get()), 45001);
  EXPECT_EQ(ZVA_ST_AsnName_Compare(a.get(), nullptr), 45001);
  EXPECT_EQ(ZVA_ST_AsnName_Compare(nullptr, nullptr), 45001);
  EXPECT_TRUE(trace_.records().empty());
}

TEST_F(NameCompareTest, TraceRecordNamesTheRoutineFileAndReason) {
  TestName a({{Cn("Alpha")}});
  TestName b({{Cn("Beta")}});
  ASSERT_EQ(ZVA_ST_AsnName_Compare(a.get(), b.get()), 45035);
  // Asserted rather than expected, because the next line reads the first record.
  ASSERT_EQ(trace_.records().size(), 1u);
  const zva_test::TraceRecord &r = trace_.records()[0];
  EXPECT_EQ(r.routine, "ZVA_ST_AsnName_Compare");
  EXPECT_EQ(r.code, 45035);
  EXPECT_EQ(r.reason, "mismatch issuer");
  // Moving or renaming that source file breaks this check. The line number is only required to be
  // positive, so edits within the file do not.
  EXPECT_EQ(r.file, "service/st/src/suite_st_local.cpp");
  EXPECT_GT(r.line, 0);
}

TEST_F(NameCompareTest, AllocationFailureWhileNormalisingIsAMismatch) {
  // The two texts match when memory suffices, so 45035 below can only come from the failed copy.
  // They must differ in bytes, as identical texts are compared without any copy.
  TestName a({{Street("Main Street")}});
  TestName b({{Street("MAINSTREET")}});
  for (long after : {0L, 1L}) {  // the first or the second copy fails
    trace_.Clear();
    ZVA_IO_FailAllocationAfter(after);
    EXPECT_EQ(ZVA_ST_AsnName_Compare(a.get(), b.get()), 45035) << after;
    // Ends the injected failures before anything else runs; left on, they would carry over into
    // later calls.
    ZVA_IO_FailAllocationAfter(-1);
    EXPECT_EQ(trace_.Summary(), Summary{"ZVA_ST_AsnName_Compare:45035"});
  }
}

// ---- Texts ---------------------------------------------------------------------

class TextTest : public zva_test::LeakCheckedTest {};

TEST_F(TextTest, CompareNormalizedFastPathAllocatesNothing) {
  const uint8_t text[] = "Main Street";
  const uint8_t same[] = "Main Street";
  ZVA_IO_FailAllocationAfter(0);  // any copy would fail and make them unequal
  EXPECT_EQ(ZVA_ST_Text_CompareNormalized(text, 11, same, 11), 0);
  EXPECT_EQ(ZVA_ST_Text_CompareNormalized(text, 0, same, 0), 0);
  ZVA_IO_FailAllocationAfter(-1);
}

TEST_F(TextTest, CompareNormalizedCases) {
  // Passes each length separately, so a NUL inside a string reaches the routine instead of ending
  // the text early.
  const auto cmp = [](const std::string &a, const std::string &b) {
    return ZVA_ST_Text_CompareNormalized(
        reinterpret_cast<const uint8_t *>(a.data()), static_cast<int32_t>(a.size()),
        reinterpret_cast<const uint8_t *>(b.data()), static_cast<int32_t>(b.size()));
  };
  EXPECT_EQ(cmp("Main Street", "MAINSTREET"), 0);
  EXPECT_EQ(cmp("main  street", "Main Street"), 0);
  // Only the space character is dropped, so a tab still counts as a difference.
  EXPECT_EQ(cmp("Main\tStreet", "Main Street"), -1);
  EXPECT_EQ(cmp("Main Street", "Main Streets"), -1);
  EXPECT_EQ(cmp(std::string("AB\0CD", 5), "ab"), 0);
  EXPECT_EQ(cmp("", ""), 0);
  EXPECT_EQ(cmp("", " "), 0);
  EXPECT_EQ(cmp("A", ""), -1);
  // The length bounds the text: only the first three bytes of each count.
  const uint8_t longer[] = "abcdef";
  const uint8_t other[] = "ABCxyz";
  EXPECT_EQ(ZVA_ST_Text_CompareNormalized(longer, 3, other, 3), 0);
  // A negative length is unequal, although the same two texts match at length 3.
  EXPECT_EQ(ZVA_ST_Text_CompareNormalized(longer, -1, other, -1), -1);
}

TEST_F(TextTest, CopyN) {
  struct Case {
    std::string text;
    int32_t n;
    std::string want;
  };
  const Case cases[] = {
      {"abc", 5, "abc"}, {"abcdef", 3, "abc"}, {std::string("ab\0cd", 5), 5, "ab"}, {"abc", 0, ""}};
  for (const Case &c : cases) {
    char *copy = ZVA_ST_Text_CopyN(c.text.data(), c.n);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy), c.want);
    // The block holds n + 1 bytes even when the text is shorter: for "abc" with n = 5 the text
    // ends at index 3, and index 5 must still be a readable zero.
    EXPECT_EQ(copy[c.n], '\0');
    // The copy belongs to the caller, who releases it with ZVA_free.
    ZVA_free(copy);
  }
  EXPECT_EQ(ZVA_ST_Text_CopyN(nullptr, 3), nullptr);
  ZVA_IO_FailAllocationAfter(0);
  EXPECT_EQ(ZVA_ST_Text_CopyN("abc", 3), nullptr);
  ZVA_IO_FailAllocationAfter(-1);
}

TEST_F(TextTest, RemoveSpacesAndToUpperInPlace) {
  char spaced[] = " a b\t c  ";
  ZVA_ST_Text_RemoveSpaces(spaced);
  EXPECT_STREQ(spaced, "ab\tc");
  // The characters next to the letter ranges, the backtick and brace around a to z and the @
  // before A, must stay as they are, as must the byte 0xe1. The hyphen ends the hex escape, which
  // would otherwise take in the 9.
  char mixed[] = "az{`@AZ\xe1-9";
  ZVA_ST_Text_ToUpper(mixed);
  EXPECT_STREQ(mixed, "AZ{`@AZ\xe1-9");
  // Null is accepted and does nothing; the test passes if neither call crashes.
  ZVA_ST_Text_RemoveSpaces(nullptr);
  ZVA_ST_Text_ToUpper(nullptr);
}

}  // namespace
