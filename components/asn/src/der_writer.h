// The DER writer. Every encoder runs twice over the same record: a measuring
// pass that checks the record and adds up the exact size, then a writing pass
// into one block of that size. A constructed element measures its contents
// before it writes its header, so an element at nesting level k is measured k
// times; the PDUs' fixed nesting keeps that linear in the record's size.
#ifndef ZVA_ASN_DER_WRITER_H
#define ZVA_ASN_DER_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zva_asn.h"

namespace zva_asn {

class Sink {
 public:
  // A sink that only counts. validate: the record's contents (texts, raw
  // DER, OIDs) are checked in this pass; the checks run once, in the
  // outermost measuring pass.
  static Sink Measuring(bool validate, int depth) { return Sink(nullptr, 0, validate, depth); }
  // A sink writing into [out, out + capacity).
  static Sink Writing(uint8_t *out, size_t capacity) { return Sink(out, capacity, false, 0); }

  bool writing() const { return out_ != nullptr; }
  bool validating() const { return validate_; }
  // Nesting level of the element whose contents go into this sink; 0 for
  // the PDU itself.
  int depth() const { return depth_; }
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
  void Header(uint8_t tag, size_t length);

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

  Sink(uint8_t *out, size_t capacity, bool validate, int depth)
      : out_(out), capacity_(capacity), validate_(validate), depth_(depth) {}

  uint8_t *out_;
  size_t capacity_;
  size_t pos_ = 0;
  bool validate_;
  bool failed_ = false;
  int depth_;
};

// Octets of the identifier and length of an element with length contents.
size_t HeaderLength(size_t length);

// A constructed element with identifier octet tag whose contents body writes
// into the sink it is given (int body(Sink &)).
template <class Body>
int PutConstructed(Sink &sink, uint8_t tag, Body &&body) {
  Sink inner = Sink::Measuring(sink.validating(), sink.depth() + 1);
  if (int rc = body(inner)) return rc;
  if (inner.failed()) return ZVA_ASN_ERR_CANNOT_ENCODE;
  if (!sink.writing()) {
    sink.Skip(HeaderLength(inner.size()));
    sink.Skip(inner.size());
    return sink.failed() ? ZVA_ASN_ERR_CANNOT_ENCODE : 0;
  }
  sink.Header(tag, inner.size());
  return sink.Deeper(body);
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
