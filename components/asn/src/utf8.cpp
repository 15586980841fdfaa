// UTF-8 validation by the well-formed byte sequences of RFC 3629, section 4.
#include "utf8.h"

namespace zva_asn {

namespace {

bool InRange(uint8_t b, uint8_t low, uint8_t high) {
  return b >= low && b <= high;
}

// Length of the well-formed sequence at p (at most end - p bytes), 0 when
// the bytes there are not one.
size_t SequenceLength(const uint8_t *p, const uint8_t *end) {
  const uint8_t lead = p[0];
  const size_t available = static_cast<size_t>(end - p);
  if (lead < 0x80) return 1;
  if (InRange(lead, 0xc2, 0xdf)) {
    return available >= 2 && InRange(p[1], 0x80, 0xbf) ? 2 : 0;
  }
  if (InRange(lead, 0xe0, 0xef)) {
    if (available < 3) return 0;
    const uint8_t low = lead == 0xe0 ? 0xa0 : 0x80;   // no overlong forms
    const uint8_t high = lead == 0xed ? 0x9f : 0xbf;  // no surrogates
    return InRange(p[1], low, high) && InRange(p[2], 0x80, 0xbf) ? 3 : 0;
  }
  if (InRange(lead, 0xf0, 0xf4)) {
    if (available < 4) return 0;
    const uint8_t low = lead == 0xf0 ? 0x90 : 0x80;   // no overlong forms
    const uint8_t high = lead == 0xf4 ? 0x8f : 0xbf;  // nothing past U+10FFFF
    return InRange(p[1], low, high) && InRange(p[2], 0x80, 0xbf) && InRange(p[3], 0x80, 0xbf) ? 4
                                                                                              : 0;
  }
  return 0;
}

}  // namespace

bool IsValidUtf8(const uint8_t *bytes, size_t length, bool allow_nul) {
  const uint8_t *p = bytes;
  const uint8_t *end = bytes + length;
  while (p != end) {
    if (*p < 0x80) {
      if (*p == 0 && !allow_nul) return false;
      ++p;
      continue;
    }
    const size_t n = SequenceLength(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

}  // namespace zva_asn
