/* SPDX-License-Identifier: Apache-2.0 */
// Reading DER one element at a time from a byte view, in the manner of
// BoringSSL's CBS: every read goes through Input::Take, the one bounds check,
// and a failed read leaves the input where it was. Tag and length octets are
// parsed by separate functions; each DER rule enforced names its X.690
// clause. Not exported: linked into each component that reads DER.
#ifndef ZVA_DER_INPUT_H
#define ZVA_DER_INPUT_H

#include <cstddef>
#include <cstdint>

namespace zva_der {

// Why an element could not be read. kMalformed: cut short, or a form no
// encoding rules allow; kNotDer: a valid BER form that DER forbids.
enum class Fault : uint8_t { kNone, kMalformed, kNotDer };

// Bytes someone else owns, consumed from the front.
class Input {
 public:
  Input() = default;
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  const uint8_t *data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The next n bytes as *out, and this input moves past them; false, and
  // nothing moves, when fewer than n remain.
  bool Take(size_t n, Input *out) {
    if (n > size_) return false;
    *out = Input(data_, n);
    data_ += n;
    size_ -= n;
    return true;
  }
  bool TakeByte(uint8_t *out) {
    Input byte;
    if (!Take(1, &byte)) return false;
    *out = *byte.data();
    return true;
  }

 private:
  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

constexpr uint8_t kConstructedBit = 0x20;

// One element: its first identifier octet, its whole encoding and its
// contents. A high-number tag keeps its first octet (low bits 11111).
struct Element {
  uint8_t tag = 0;
  const uint8_t *der = nullptr;  // identifier octets onwards
  size_t der_length = 0;
  const uint8_t *contents = nullptr;
  size_t length = 0;

  bool constructed() const { return (tag & kConstructedBit) != 0; }
};

// Which length forms ReadLength takes.
enum class Lengths : uint8_t {
  kDer,      // definite and minimal, at most four octets
  kLenient,  // any definite form that fits 32 bits; 0x80 reads as zero
};

// The identifier octets; *tag receives the first.
Fault ReadTag(Input *in, uint8_t *tag);
// The length octets.
Fault ReadLength(Input *in, size_t *length, Lengths rules);
// A whole DER element: tag, length, then the contents it declares.
Fault ReadElement(Input *in, Element *element);

// INTEGER contents of at least one octet that are minimal.
bool IsMinimalInteger(const uint8_t *contents, size_t length);
// OBJECT IDENTIFIER contents: non-empty, each subidentifier minimal and
// complete.
bool IsWellFormedOid(const uint8_t *contents, size_t length);

}  // namespace zva_der

#endif  // ZVA_DER_INPUT_H
