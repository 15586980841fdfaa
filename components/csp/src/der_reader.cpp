#include "der_reader.h"

#include <cstring>

namespace zva_csp {

namespace {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagObjectIdentifier = 0x06;
constexpr uint8_t kTagSequence = 0x30;

// Long-form lengths of more than four octets describe more than any key or
// signature we take (and more than a 32-bit size_t holds).
constexpr size_t kMaxLengthOctets = 4;

}  // namespace

bool SameBytes(Bytes a, Bytes b) {
  if (a.length != b.length) return false;
  return a.length == 0 || a.data == b.data || std::memcmp(a.data, b.data, a.length) == 0;
}

bool DerReader::ReadElement(uint8_t tag, Bytes *contents) {
  const uint8_t *p = rest_.data;
  size_t left = rest_.length;
  if (left < 2 || p[0] != tag) return false;
  size_t length = p[1];
  p += 2;
  left -= 2;
  if (length >= 0x80) {
    size_t octets = length & 0x7f;
    // 0x80 is the indefinite form; a leading zero octet is not minimal.
    if (octets == 0 || octets > kMaxLengthOctets || octets > left || p[0] == 0) return false;
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | p[i];
    if (length < 0x80) return false;  // the short form was required
    p += octets;
    left -= octets;
  }
  if (length > left) return false;
  contents->data = p;
  contents->length = length;
  rest_.data = p + length;
  rest_.length = left - length;
  return true;
}

bool DerReader::ReadSequence(DerReader *contents) {
  Bytes inner;
  if (!ReadElement(kTagSequence, &inner)) return false;
  *contents = DerReader(inner);
  return true;
}

bool DerReader::ReadPositiveInteger(Bytes *magnitude) {
  Bytes c;
  if (!ReadElement(kTagInteger, &c) || c.length == 0) return false;
  if (c.data[0] & 0x80) return false;  // negative
  if (c.data[0] == 0) {
    if (c.length == 1) return false;        // zero
    if (!(c.data[1] & 0x80)) return false;  // a zero octet that was not needed
    ++c.data;
    --c.length;
  }
  *magnitude = c;
  return true;
}

bool DerReader::ReadObjectIdentifier(Bytes *contents) {
  Bytes c;
  if (!ReadElement(kTagObjectIdentifier, &c) || c.length == 0) return false;
  // Each subidentifier is base-128 with its high bit set on all octets but
  // the last, and without a leading 0x80 octet.
  bool starts_subidentifier = true;
  for (size_t i = 0; i < c.length; ++i) {
    if (starts_subidentifier && c.data[i] == 0x80) return false;
    starts_subidentifier = (c.data[i] & 0x80) == 0;
  }
  if (!starts_subidentifier) return false;  // the last subidentifier is cut off
  *contents = c;
  return true;
}

}  // namespace zva_csp
