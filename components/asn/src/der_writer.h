/* SPDX-License-Identifier: Apache-2.0 */
// The DER writer. Every encoder runs twice over the same record: a measuring
// pass that checks the record and adds up the exact size, then a writing pass
// into one block of that size. A constructed element's header needs the
// length of its contents: the measuring pass records the lengths of all
// constructed elements, and the writing pass reads them back, so each
// element is measured once and written once.
#ifndef ZVA_ASN_DER_WRITER_H
#define ZVA_ASN_DER_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zva_asn.h"

namespace zva_asn {

// The content lengths of an encoding's constructed elements, in the order in
// which the elements begin, which is the order in which every pass meets
// them. The measuring pass records them, so that the writing pass reads each
// length back instead of measuring the element's contents again, once for
// every level above it. The table starts in the caller's storage and moves
// to a ZVA_calloc block, doubled as needed, when that runs short.
struct ConstructedLengths {
  ConstructedLengths(size_t *initial, size_t initial_capacity)
      : slots(initial), capacity(initial_capacity) {}
  ~ConstructedLengths() { ZVA_free(block); }
  ConstructedLengths(const ConstructedLengths &) = delete;
  ConstructedLengths &operator=(const ConstructedLengths &) = delete;

  // The length of the element that began as number slot; out_of_memory when
  // the table cannot grow.
  void Record(size_t slot, size_t length);

  size_t *slots;
  size_t capacity;
  size_t count = 0;  // measuring: elements met; writing: lengths read
  size_t *block = nullptr;
  bool out_of_memory = false;
};

class Sink {
 public:
  // A sink that only counts. validate: the record's contents (texts, raw
  // DER, OIDs) are checked in this pass; the checks run once, in the
  // outermost measuring pass. lengths records the lengths of the
  // constructed elements.
  static Sink Measuring(bool validate, int depth, ConstructedLengths *lengths) {
    return Sink(nullptr, 0, validate, depth, lengths);
  }
  // A sink writing into [out, out + capacity); lengths holds those a
  // measuring pass recorded for every constructed element.
  static Sink Writing(uint8_t *out, size_t capacity, ConstructedLengths *lengths) {
    return Sink(out, capacity, false, 0, lengths);
  }

  bool writing() const { return out_ != nullptr; }
  bool validating() const { return validate_; }
  // Nesting level of the element whose contents go into this sink; 0 for
  // the PDU itself.
  int depth() const { return depth_; }
  ConstructedLengths *lengths() const { return lengths_; }
  size_t size() const { return pos_; }
  // Whether the counted size overflowed or a write went past the capacity.
  bool failed() const { return failed_; }

  void Byte(uint8_t b) { Bytes(&b, 1); }
  void Bytes(const uint8_t *bytes, size_t count) {
    if (count > kLimit - pos_ || (writing() && count > capacity_ - pos_)) {
      failed_ = true;
      return;
    }
    if (writing() && count != 0) std::memcpy(out_ + pos_, bytes, count);
    pos_ += count;
  }
  // An element's identifier and length octets. The short form of a writing
  // pass, nearly every header of a list, goes in place; the rest through
  // Bytes, with its checks.
  void Header(uint8_t tag, size_t length) {
    if (length < 0x80 && writing() && capacity_ - pos_ >= 2) {
      out_[pos_] = tag;
      out_[pos_ + 1] = static_cast<uint8_t>(length);
      pos_ += 2;
      return;
    }
    LongHeader(tag, length);
  }

  // Runs body with this sink one level deeper.
  template <class Body>
  int Deeper(Body &&body) {
    ++depth_;
    const int rc = body(*this);
    --depth_;
    return rc;
  }
  void Skip(size_t count) {
    if (count > kLimit - pos_) {
      failed_ = true;
      return;
    }
    pos_ += count;
  }

 private:
  // Encodings go into a ZVA_BIN, so no size past 32 bits.
  static constexpr size_t kLimit = SIZE_MAX < UINT32_MAX ? SIZE_MAX : UINT32_MAX;

  void LongHeader(uint8_t tag, size_t length);

  Sink(uint8_t *out, size_t capacity, bool validate, int depth, ConstructedLengths *lengths)
      : out_(out), capacity_(capacity), validate_(validate), depth_(depth), lengths_(lengths) {}

  uint8_t *out_;
  size_t capacity_;
  size_t pos_ = 0;
  bool validate_;
  bool failed_ = false;
  int depth_;
  ConstructedLengths *lengths_;
};

// Octets of the identifier and length of an element with length contents.
size_t HeaderLength(size_t length);
// Writes those octets, tag first, into out (room for HeaderLength(length));
// returns their count.
size_t WriteHeader(uint8_t *out, uint8_t tag, size_t length);

// A constructed element with identifier octet tag whose contents body writes
// into the sink it is given (int body(Sink &)). Measuring, the contents go
// into a counting sink of their own and their length is recorded; writing,
// the recorded length heads the contents.
template <class Body>
int PutConstructed(Sink &sink, uint8_t tag, Body &&body) {
  ConstructedLengths &lengths = *sink.lengths();
  if (sink.writing()) {
    if (lengths.count >= lengths.capacity) return ZVA_ASN_ERR_CANNOT_ENCODE;
    sink.Header(tag, lengths.slots[lengths.count++]);
    return sink.Deeper(body);
  }
  const size_t slot = lengths.count++;
  Sink inner = Sink::Measuring(sink.validating(), sink.depth() + 1, &lengths);
  if (int rc = body(inner)) return rc;
  if (inner.failed()) return ZVA_ASN_ERR_CANNOT_ENCODE;
  lengths.Record(slot, inner.size());
  sink.Skip(HeaderLength(inner.size()));
  sink.Skip(inner.size());
  return sink.failed() ? ZVA_ASN_ERR_CANNOT_ENCODE : 0;
}

// A primitive element.
void PutPrimitive(Sink &sink, uint8_t tag, const uint8_t *contents, size_t length);
// A UTF8String from a NUL-terminated text; 1020 for a missing text or one
// that is not UTF-8.
int PutUtf8Text(Sink &sink, const char *text);
// An OCTET STRING from a buffer; 1020 when bytes are announced but missing.
int PutOctetString(Sink &sink, const ZVA_BIN &bytes);
// An OBJECT IDENTIFIER from its content octets; 1020 for an empty or broken one.
int PutOid(Sink &sink, const ZVA_OID &oid);
// An INTEGER from its content octets; 1020 unless they are present and minimal.
int PutIntegerContents(Sink &sink, const uint8_t *contents, size_t length);
// An ENUMERATED of a signed 32-bit value, in the fewest octets.
void PutEnumerated(Sink &sink, int32_t value);
// A BIT STRING of count bits from bytes: ceil(count / 8) octets, the unused
// low bits of the last one written as zero, as DER requires.
int PutBitString(Sink &sink, const ZVA_ASN_BitString &bits);
// Stored DER copied as it is; 1020 unless it is exactly one well-formed
// element that fits the nesting bound where it goes.
int PutRawElement(Sink &sink, const ZVA_BIN &der);

}  // namespace zva_asn

#endif  // ZVA_ASN_DER_WRITER_H
