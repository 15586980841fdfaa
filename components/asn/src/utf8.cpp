// SPDX-License-Identifier: Apache-2.0
// UTF-8 validation by the well-formed byte sequences of RFC 3629, section 4.
#include "utf8.h"

#include <cstring>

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

// Whether the eight bytes of word are all ASCII, and none of them zero
// unless allow_nul.
bool IsPlainAsciiWord(uint64_t word, bool allow_nul) {
  constexpr uint64_t kLowBits = 0x0101010101010101u;
  constexpr uint64_t kHighBits = 0x8080808080808080u;
  if ((word & kHighBits) != 0) return false;
  // A byte below 0x80 is zero exactly when subtracting one sets its top bit.
  return allow_nul || ((word - kLowBits) & kHighBits) == 0;
}

}  // namespace

bool IsValidUtf8(const uint8_t *bytes, size_t length, bool allow_nul) {
  const uint8_t *p = bytes;
  const uint8_t *end = bytes + length;
  // Texts are mostly ASCII: eight bytes at a time while they are.
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (!IsPlainAsciiWord(word, allow_nul)) break;
    p += 8;
  }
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
