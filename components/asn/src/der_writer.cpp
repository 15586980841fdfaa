// SPDX-License-Identifier: Apache-2.0
// Primitive elements of the DER writer.
#include "der_writer.h"

#include "der_reader.h"
#include "utf8.h"

namespace zva_asn {

// Lengths below 128 fit in the second octet; from there on, one octet is added for each byte of
// the length. 300 is 0x012c, two bytes, so its header takes 4.
size_t HeaderLength(size_t length) {
  if (length < 0x80) return 2;
  size_t octets = 0;
  for (size_t rest = length; rest != 0; rest >>= 8) ++octets;
  return 2 + octets;  // identifier, 0x80 | octets, the length's octets
}

void ConstructedLengths::Record(size_t slot, size_t length) {
  if (slot >= capacity) {
    if (out_of_memory) return;
    // An element is recorded after the ones nested in it, so the first slot to arrive can lie far
    // past the end, where doubling does not reach: with capacity 4, slot 9 needs 10, not 8.
    const size_t grown = slot + 1 > 2 * capacity ? slot + 1 : 2 * capacity;
    auto *larger = static_cast<size_t *>(ZVA_calloc(grown, sizeof(size_t)));
    if (larger == nullptr) {
      out_of_memory = true;
      return;
    }
    // The copy comes before the release because slots may point into block. Only block is freed,
    // since slots may still be the caller's storage.
    std::memcpy(larger, slots, capacity * sizeof(size_t));
    ZVA_free(block);
    block = slots = larger;
    capacity = grown;
  }
  slots[slot] = length;
}

size_t WriteHeader(uint8_t *out, uint8_t tag, size_t length) {
  size_t n = 0;
  out[n++] = tag;
  if (length < 0x80) {
    out[n++] = static_cast<uint8_t>(length);
    return n;
  }
  const size_t octets = HeaderLength(length) - 2;
  out[n++] = static_cast<uint8_t>(0x80 | octets);
  // Most significant octet first: length 300 under tag 30 comes out as 30 82 01 2c.
  for (size_t i = octets; i-- > 0;) out[n++] = static_cast<uint8_t>(length >> (8 * i));
  return n;
}

void Sink::LongHeader(uint8_t tag, size_t length) {
  uint8_t header[2 + sizeof(size_t)];
  Bytes(header, WriteHeader(header, tag, length));
}

// Nothing is returned: a size or capacity overrun only sets the sink's failed flag, which the
// caller has to ask for.
void PutPrimitive(Sink &sink, uint8_t tag, const uint8_t *contents, size_t length) {
  if (!sink.writing()) {
    sink.Skip(HeaderLength(length));
    sink.Skip(length);
    return;
  }
  sink.Header(tag, length);
  sink.Bytes(contents, length);
}

int PutUtf8Text(Sink &sink, const char *text) {
  if (text == nullptr) return ZVA_ASN_ERR_CANNOT_ENCODE;
  const auto *bytes = reinterpret_cast<const uint8_t *>(text);
  const size_t length = std::strlen(text);
  if (sink.validating() && !IsValidUtf8(bytes, length, false)) return ZVA_ASN_ERR_CANNOT_ENCODE;
  PutPrimitive(sink, kTagUtf8String, bytes, length);
  return 0;
}

int PutOctetString(Sink &sink, const ZVA_BIN &bytes) {
  if (bytes.length != 0 && bytes.data == nullptr) return ZVA_ASN_ERR_CANNOT_ENCODE;
  PutPrimitive(sink, kTagOctetString, bytes.data, bytes.length);
  return 0;
}

int PutOid(Sink &sink, const ZVA_OID &oid) {
  if (oid.length == 0 || oid.data == nullptr) return ZVA_ASN_ERR_CANNOT_ENCODE;
  if (sink.validating() && CheckOidContents(oid.data, oid.length) != 0) {
    return ZVA_ASN_ERR_CANNOT_ENCODE;
  }
  PutPrimitive(sink, kTagOid, oid.data, oid.length);
  return 0;
}

int PutIntegerContents(Sink &sink, const uint8_t *contents, size_t length) {
  if (length == 0 || contents == nullptr) return ZVA_ASN_ERR_CANNOT_ENCODE;
  if (CheckMinimalInteger(contents, length) != 0) return ZVA_ASN_ERR_CANNOT_ENCODE;
  PutPrimitive(sink, kTagInteger, contents, length);
  return 0;
}

void PutEnumerated(Sink &sink, int32_t value) {
  uint8_t octets[4];
  const auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) octets[i] = static_cast<uint8_t>(bits >> (24 - 8 * i));
  // Drop leading octets that only repeat the sign of the next one.
  size_t start = 0;
  // Stopping at 3 keeps one octet, so 0 is still 00. 128 is 00 00 00 80 and loses two octets; the
  // third stays because 80 alone would read as negative. -1 shrinks to ff.
  while (start < 3) {
    const bool redundant = (octets[start] == 0x00 && (octets[start + 1] & 0x80) == 0) ||
                           (octets[start] == 0xff && (octets[start + 1] & 0x80) != 0);
    if (!redundant) break;
    ++start;
  }
  PutPrimitive(sink, kTagEnumerated, octets + start, 4 - start);
}

int PutBitString(Sink &sink, const ZVA_ASN_BitString &bits) {
  // Rounded up without adding 7 to count, which could wrap near the top of its range. A count of
  // 12 gives 2 bytes and 4 unused bits, so the last byte is masked with f0.
  const size_t bytes = bits.count / 8u + (bits.count % 8u != 0 ? 1u : 0u);
  if (bytes != 0 && bits.data == nullptr) return ZVA_ASN_ERR_CANNOT_ENCODE;
  const auto unused = static_cast<uint8_t>((8u - bits.count % 8u) % 8u);
  if (!sink.writing()) {
    sink.Skip(HeaderLength(bytes + 1));
    sink.Skip(bytes + 1);
    return 0;
  }
  sink.Header(kTagBitString, bytes + 1);
  sink.Byte(unused);
  // Without this return, bytes - 1 would wrap. An empty string is complete here as 03 01 00.
  if (bytes == 0) return 0;
  sink.Bytes(bits.data, bytes - 1);
  sink.Byte(static_cast<uint8_t>(bits.data[bytes - 1] & (0xffu << unused)));
  return 0;
}

int PutRawElement(Sink &sink, const ZVA_BIN &der) {
  if (der.length == 0 || der.data == nullptr) return ZVA_ASN_ERR_CANNOT_ENCODE;
  // The sink's depth is passed because DER that is acceptable by itself can exceed the nesting
  // bound once placed deeper. The writing pass relies on the record not having changed since this
  // check.
  if (sink.validating() && CheckSingleElement(der.data, der.length, sink.depth()) != 0) {
    return ZVA_ASN_ERR_CANNOT_ENCODE;
  }
  sink.Bytes(der.data, der.length);
  return 0;
}

}  // namespace zva_asn
