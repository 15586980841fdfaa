// SPDX-License-Identifier: Apache-2.0
#include "der_reader.h"

#include <cstring>

#include "der_input.h"

namespace zva_csp {

namespace {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagObjectIdentifier = 0x06;
constexpr uint8_t kTagSequence = 0x30;

}  // namespace

bool SameBytes(Bytes a, Bytes b) {
  if (a.length != b.length) return false;
  // The test for length 0 comes first so that memcmp never gets the null data of an empty view.
  return a.length == 0 || a.data == b.data || std::memcmp(a.data, b.data, a.length) == 0;
}

// Parses on a copy of rest_ and stores the new position only once the tag matches, so a refused
// element leaves both the reader and *contents as they were.
bool DerReader::ReadElement(uint8_t tag, Bytes *contents) {
  zva_der::Input rest(rest_.data, rest_.length);
  zva_der::Element element;
  if (zva_der::ReadElement(&rest, &element) != zva_der::Fault::kNone) return false;
  if (element.tag != tag) return false;
  *contents = Bytes{element.contents, element.length};
  rest_ = Bytes{rest.data(), rest.size()};
  return true;
}

// This reader moves past the whole SEQUENCE while the other reads its inside, so a caller ruling
// out trailing bytes has to ask AtEnd of both.
bool DerReader::ReadSequence(DerReader *contents) {
  Bytes inner;
  if (!ReadElement(kTagSequence, &inner)) return false;
  *contents = DerReader(inner);
  return true;
}

// A refusal after ReadElement has succeeded leaves the reader already past the element, so a
// caller cannot retry it as another type.
bool DerReader::ReadPositiveInteger(Bytes *magnitude) {
  Bytes c;
  if (!ReadElement(kTagInteger, &c)) return false;
  if (!zva_der::IsMinimalInteger(c.data, c.length)) return false;
  if (c.data[0] & 0x80) return false;  // negative
  // Contents 00 80 become the one-octet magnitude 80 (128); a lone 00 is refused.
  if (c.data[0] == 0) {
    if (c.length == 1) return false;  // zero
    ++c.data;                         // the octet that keeps it positive
    --c.length;
  }
  *magnitude = c;
  return true;
}

bool DerReader::ReadObjectIdentifier(Bytes *contents) {
  Bytes c;
  if (!ReadElement(kTagObjectIdentifier, &c)) return false;
  if (!zva_der::IsWellFormedOid(c.data, c.length)) return false;
  *contents = c;
  return true;
}

}  // namespace zva_csp
