// SPDX-License-Identifier: Apache-2.0
// The DER reader and the checks of primitive contents.
#include "der_reader.h"

namespace zva_asn {

namespace {

// Universal tag numbers whose DER form is primitive: BOOLEAN, INTEGER, BIT
// STRING, OCTET STRING, NULL, OBJECT IDENTIFIER, REAL, ENUMERATED,
// UTF8String, RELATIVE-OID, TIME and the character and time string types.
constexpr uint32_t kPrimitiveUniversal =
    (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 9) | (1u << 10) |
    (1u << 12) | (1u << 13) | (1u << 14) | (1u << 18) | (1u << 19) | (1u << 20) | (1u << 21) |
    (1u << 22) | (1u << 23) | (1u << 24) | (1u << 25) | (1u << 26) | (1u << 27) | (1u << 28) |
    (1u << 30);

// The form DER requires of a universal tag: SEQUENCE and SET constructed,
// the types above primitive.
int CheckUniversalForm(uint8_t tag) {
  // Tags outside the universal class and high-number tags pass in either form, since the tag alone
  // does not tell their type: 0xa0 & 0xc0 is 0x80, so [0] passes.
  if ((tag & 0xc0) != 0 || (tag & 0x1f) == 0x1f) return 0;
  const unsigned number = tag & 0x1f;
  const bool constructed = (tag & kConstructedBit) != 0;
  if (number == 16 || number == 17) return constructed ? 0 : ZVA_ASN_ERR_MALFORMED;
  // A constructed OCTET STRING, 0x24, has number 4, which is in the mask, so it is refused.
  if (constructed && ((kPrimitiveUniversal >> number) & 1u)) return ZVA_ASN_ERR_NOT_DER;
  return 0;
}

}  // namespace

int Reader::Next(Element &element) {
  switch (zva_der::ReadElement(&input_, &element)) {
    case zva_der::Fault::kNone:
      return 0;
    case zva_der::Fault::kNotDer:
      return ZVA_ASN_ERR_NOT_DER;
    case zva_der::Fault::kMalformed:
      break;
  }
  return ZVA_ASN_ERR_MALFORMED;
}

int Reader::Expect(uint8_t tag, Element &element) {
  if (AtEnd()) return ZVA_ASN_ERR_STRUCTURE;
  if (int rc = Next(element)) return rc;
  // Next has already moved past the element, so after a mismatch the reader can't try another tag;
  // optional fields have to be tested with NextIs first.
  if (element.tag == tag) return 0;
  if ((tag & kConstructedBit) == 0 && element.tag == (tag | kConstructedBit)) {
    return ZVA_ASN_ERR_NOT_DER;  // a constructed string, BER only
  }
  return ZVA_ASN_ERR_STRUCTURE;
}

int Reader::Enter(const Element &element, Reader &inner) const {
  if (!element.constructed()) return ZVA_ASN_ERR_STRUCTURE;
  // OpenOuter starts at depth 0, so the outermost contents have depth 1. At depth 31 a constructed
  // element can still be entered; at depth 32 it is refused, even when empty, while primitive
  // elements there can still be read.
  if (depth_ + 1 > kMaxDepth) return ZVA_ASN_ERR_TOO_DEEP;
  inner = Reader(element.contents, element.length, depth_ + 1);
  return 0;
}

int Reader::ExpectConstructed(uint8_t tag, Reader &inner) {
  Element element;
  if (int rc = Expect(tag, element)) return rc;
  return Enter(element, inner);
}

int Reader::CheckWellFormed(const Element &element) const {
  if (int rc = CheckUniversalForm(element.tag)) return rc;
  if (!element.constructed()) return 0;
  Reader inner;
  if (int rc = Enter(element, inner)) return rc;
  // inner ends where the parent's contents end, so a child claiming more fails in Next. Enter's
  // depth limit also bounds this recursion.
  while (!inner.AtEnd()) {
    Element child;
    if (int rc = inner.Next(child)) return rc;
    if (int rc = inner.CheckWellFormed(child)) return rc;
  }
  return 0;
}

int OpenOuter(const ZVA_BIN &input, uint8_t tag, Reader &inner) {
  Reader top(input.data, input.length, 0);
  Element outer;
  if (int rc = top.Next(outer)) return rc;
  // The tag is judged before trailing bytes, so input with both faults reports the structure
  // error.
  if (outer.tag != tag) return ZVA_ASN_ERR_STRUCTURE;
  if (!top.AtEnd()) return ZVA_ASN_ERR_TRAILING_DATA;
  return top.Enter(outer, inner);
}

int CheckMinimalInteger(const uint8_t *contents, size_t length) {
  if (length == 0) return ZVA_ASN_ERR_MALFORMED;
  return zva_der::IsMinimalInteger(contents, length) ? 0 : ZVA_ASN_ERR_NOT_DER;
}

int CheckOidContents(const uint8_t *contents, size_t length) {
  return zva_der::IsWellFormedOid(contents, length) ? 0 : ZVA_ASN_ERR_MALFORMED;
}

int CheckBitString(const uint8_t *contents, size_t length, uint32_t &bits) {
  if (length == 0) return ZVA_ASN_ERR_MALFORMED;
  const unsigned unused = contents[0];
  if (unused > 7 || (length == 1 && unused != 0)) return ZVA_ASN_ERR_MALFORMED;
  // A nonzero unused count means at least two octets here, so the last one holds bits, not the
  // count. With 3 unused the mask is 7: a8 passes, a9 is refused.
  if (unused != 0 && (contents[length - 1] & ((1u << unused) - 1u)) != 0) {
    return ZVA_ASN_ERR_NOT_DER;
  }
  // Three octets with 3 unused bits give 2 * 8 - 3 = 13. The 64-bit product keeps long contents
  // from wrapping before the range test.
  const uint64_t count = static_cast<uint64_t>(length - 1) * 8u - unused;
  if (count > UINT32_MAX) return ZVA_ASN_ERR_OUT_OF_RANGE;
  bits = static_cast<uint32_t>(count);
  return 0;
}

int CheckSingleElement(const uint8_t *bytes, size_t length, int parent_depth) {
  // The element sits at level parent_depth + 1: with parent_depth 32 a primitive element can pass,
  // but a constructed one is too deep.
  Reader reader(bytes, length, parent_depth);
  Element element;
  if (int rc = reader.Next(element)) return rc;
  if (!reader.AtEnd()) return ZVA_ASN_ERR_TRAILING_DATA;
  return reader.CheckWellFormed(element);
}

}  // namespace zva_asn
