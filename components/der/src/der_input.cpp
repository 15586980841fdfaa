// SPDX-License-Identifier: Apache-2.0
#include "der_input.h"

namespace zva_der {

namespace {

constexpr uint8_t kHighTagNumber = 0x1f;
// Long-form lengths: more than four octets exceed every input (at most
// 2^32 - 1 bytes).
constexpr size_t kMaxLengthOctets = 4;

// High tag numbers: base-128 octets after the first identifier octet.
Fault ReadHighTagNumber(Input *in) {
  uint8_t octet = 0;
  if (!in->TakeByte(&octet)) return Fault::kMalformed;
  // X.690 8.1.2.4.2 c: the first subsequent octet is not 0x80.
  if (octet == 0x80) return Fault::kNotDer;
  uint32_t number = 0;
  for (int octets = 1;; ++octets) {
    number = (number << 7) | (octet & 0x7fu);
    if ((octet & 0x80) == 0) break;
    if (octets == 4 || !in->TakeByte(&octet)) return Fault::kMalformed;
  }
  // X.690 8.1.2.2: numbers up to 30 take the low-number form.
  return number < 31 ? Fault::kNotDer : Fault::kNone;
}

}  // namespace

Fault ReadTag(Input *in, uint8_t *tag) {
  Input rest = *in;
  uint8_t first = 0;
  if (!rest.TakeByte(&first)) return Fault::kMalformed;
  // X.690 8.1.5: an all-zero identifier is end-of-contents, BER only.
  if (first == 0x00) return Fault::kMalformed;
  if ((first & kHighTagNumber) == kHighTagNumber) {
    if (Fault fault = ReadHighTagNumber(&rest); fault != Fault::kNone) return fault;
  }
  *tag = first;
  *in = rest;
  return Fault::kNone;
}

Fault ReadLength(Input *in, size_t *length, Lengths rules) {
  const bool der = rules == Lengths::kDer;
  Input rest = *in;
  uint8_t first = 0;
  if (!rest.TakeByte(&first)) return Fault::kMalformed;
  size_t value = first;
  if (first & 0x80) {
    const size_t count = first & 0x7fu;
    // X.690 8.1.3.6: 0x80 is the indefinite form; 10.1: DER uses the definite.
    if (der && count == 0) return Fault::kNotDer;
    // X.690 8.1.3.5 c: 0xff is reserved.
    if (der && first == 0xff) return Fault::kMalformed;
    Input octets;
    if (!rest.Take(count, &octets)) return Fault::kMalformed;
    // X.690 10.1: the fewest octets, so no leading zero.
    if (der && octets.data()[0] == 0x00) return Fault::kNotDer;
    if (der && count > kMaxLengthOctets) return Fault::kMalformed;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
      if (value > (UINT32_MAX >> 8)) return Fault::kMalformed;  // beyond any 32-bit length
      value = (value << 8) | octets.data()[i];
    }
    // X.690 10.1: lengths below 128 take the short form (8.1.3.4).
    if (der && value < 0x80) return Fault::kNotDer;
  }
  *length = value;
  *in = rest;
  return Fault::kNone;
}

Fault ReadElement(Input *in, Element *element) {
  Input rest = *in;
  uint8_t tag = 0;
  size_t length = 0;
  Input contents;
  if (Fault fault = ReadTag(&rest, &tag); fault != Fault::kNone) return fault;
  if (Fault fault = ReadLength(&rest, &length, Lengths::kDer); fault != Fault::kNone) return fault;
  if (!rest.Take(length, &contents)) return Fault::kMalformed;
  element->tag = tag;
  element->der = in->data();
  element->der_length = static_cast<size_t>(rest.data() - in->data());
  element->contents = contents.data();
  element->length = length;
  *in = rest;
  return Fault::kNone;
}

bool IsMinimalInteger(const uint8_t *contents, size_t length) {
  // X.690 8.3.1: at least one octet.
  if (length == 0) return false;
  if (length == 1) return true;
  // X.690 8.3.2: the first nine bits are neither all zero nor all one.
  const bool redundant_zero = contents[0] == 0x00 && (contents[1] & 0x80) == 0;
  const bool redundant_ones = contents[0] == 0xff && (contents[1] & 0x80) != 0;
  return !redundant_zero && !redundant_ones;
}

bool IsWellFormedOid(const uint8_t *contents, size_t length) {
  // X.690 8.19.2: each subidentifier is base-128, the high bit set on every
  // octet but its last, and its first octet is not 0x80.
  if (length == 0 || (contents[length - 1] & 0x80) != 0) return false;
  bool at_start = true;
  for (size_t i = 0; i < length; ++i) {
    if (at_start && contents[i] == 0x80) return false;
    at_start = (contents[i] & 0x80) == 0;
  }
  return true;
}

}  // namespace zva_der
