/* SPDX-License-Identifier: Apache-2.0 */
// The ASN component's reader: the shared DER element reader (der_input.h)
// with the component's error codes, its tag names and a nesting bound.
#ifndef ZVA_ASN_DER_READER_H
#define ZVA_ASN_DER_READER_H

#include <cstddef>
#include <cstdint>

#include "der_input.h"
#include "zva_asn.h"

namespace zva_asn {

// Identifier octets of the tags the PDUs use (all in the low-number form).
enum Tag : uint8_t {
  kTagBoolean = 0x01,
  kTagInteger = 0x02,
  kTagBitString = 0x03,
  kTagOctetString = 0x04,
  kTagNull = 0x05,
  kTagOid = 0x06,
  kTagEnumerated = 0x0a,
  kTagUtf8String = 0x0c,
  kTagUtcTime = 0x17,
  kTagGeneralizedTime = 0x18,
  kTagSequence = 0x30,
  kTagSet = 0x31,
  kTagContext0Constructed = 0xa0,
  kTagContext1Primitive = 0x81,
  kTagContext2Primitive = 0x82,
  kTagContext3Constructed = 0xa3,
};

using zva_der::kConstructedBit;

// Deepest nesting accepted, counting the outermost element as level 1. The
// PDUs themselves need at most 7 levels; the rest is room for the contents
// of parameters, attribute values and extensions.
constexpr int kMaxDepth = 32;

// One element as read. A high-number tag keeps its first octet (low bits
// 11111), so it never equals one of the Tag constants.
using Element = zva_der::Element;

class Reader {
 public:
  Reader() = default;
  // A reader over [data, data + size) whose elements sit at nesting level
  // depth + 1.
  Reader(const uint8_t *data, size_t size, int depth) : input_(data, size), depth_(depth) {}

  bool AtEnd() const { return input_.empty(); }
  int depth() const { return depth_; }

  // Reads the next element's identifier and length and moves past the whole
  // element. 1010 when the header or the contents run past the end; 1011 for
  // an indefinite or non-minimal length or a non-minimal tag.
  int Next(Element &element);
  // Next, requiring the identifier octet tag: 1012 when the element is
  // missing or carries another tag; 1011 when it is the constructed (BER)
  // form of an expected primitive tag.
  int Expect(uint8_t tag, Element &element);
  // Whether the next element starts with the identifier octet tag.
  bool NextIs(uint8_t tag) const { return !input_.empty() && *input_.data() == tag; }
  // A reader over the contents of a constructed element read by this reader;
  // 1016 past the nesting bound.
  int Enter(const Element &element, Reader &inner) const;
  // Expect and Enter in one step.
  int ExpectConstructed(uint8_t tag, Reader &inner);
  // 1012 unless every element has been read.
  int Finish() const { return AtEnd() ? 0 : ZVA_ASN_ERR_STRUCTURE; }
  // Checks that an element read by this reader is well-formed DER all the way
  // down: constructed contents are a run of well-formed elements, universal
  // types carry the form (primitive or constructed) DER gives them. Primitive
  // contents are not judged.
  int CheckWellFormed(const Element &element) const;

 private:
  zva_der::Input input_;
  int depth_ = 0;
};

// Opens the single outer element of a PDU: it must carry tag and fill the
// input exactly (1013 for bytes after it). inner reads its contents.
int OpenOuter(const ZVA_BIN &input, uint8_t tag, Reader &inner);

// Checks of primitive contents.
// INTEGER or ENUMERATED contents: at least one octet (1010), minimal (1011).
int CheckMinimalInteger(const uint8_t *contents, size_t length);
// OBJECT IDENTIFIER contents: non-empty, each subidentifier minimal and
// complete (1010).
int CheckOidContents(const uint8_t *contents, size_t length);
// BIT STRING contents: the unused-bits octet 0..7 (0 when no bits follow)
// (1010) and zero padding (1011). bits receives the bit count (1015 when it
// does not fit 32 bits).
int CheckBitString(const uint8_t *contents, size_t length, uint32_t &bits);
// Whether bytes are exactly one well-formed DER element when it sits inside
// an element of nesting level parent_depth (so the bound holds for the whole
// encoding it goes into).
int CheckSingleElement(const uint8_t *bytes, size_t length, int parent_depth);

}  // namespace zva_asn

#endif  // ZVA_ASN_DER_READER_H
