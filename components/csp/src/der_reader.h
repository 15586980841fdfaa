/* SPDX-License-Identifier: Apache-2.0 */
// The three DER forms the CSP component parses in keys, key parameters and
// signatures: SEQUENCE, INTEGER and OBJECT IDENTIFIER, read with the shared
// DER element reader (der_input.h), so DER forms only and no read leaves the
// input.
#ifndef ZVA_CSP_DER_READER_H
#define ZVA_CSP_DER_READER_H

#include <cstddef>
#include <cstdint>

namespace zva_csp {

// A view of bytes owned by someone else.
struct Bytes {
  const uint8_t *data = nullptr;
  size_t length = 0;
};

bool SameBytes(Bytes a, Bytes b);

class DerReader {
 public:
  DerReader() = default;
  explicit DerReader(Bytes input) : rest_(input) {}

  // The contents of the next element, a SEQUENCE, as a reader of their own.
  bool ReadSequence(DerReader *contents);
  // The magnitude of the next element, an INTEGER greater than zero:
  // big-endian, without the leading zero octet that keeps it positive.
  // Negative numbers, zero and non-minimal encodings are refused.
  bool ReadPositiveInteger(Bytes *magnitude);
  // The contents octets of the next element, a well-formed OBJECT IDENTIFIER.
  bool ReadObjectIdentifier(Bytes *contents);

  bool AtEnd() const { return rest_.length == 0; }

 private:
  bool ReadElement(uint8_t tag, Bytes *contents);

  Bytes rest_;
};

}  // namespace zva_csp

#endif  // ZVA_CSP_DER_READER_H
