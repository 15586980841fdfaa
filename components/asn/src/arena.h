/* SPDX-License-Identifier: Apache-2.0 */
// The block a decoded record lives in. Decoding runs twice over the input
// with the same code: first with a counting arena, which adds up the exact
// size of the record and everything it points to, then with a filling arena
// over one ZVA_calloc block of that size. So a decoded record is a single
// block, released with one ZVA_free, and nothing in it points into the input.
// Where the DER itself bounds the record's size (the sign token lists), one
// filling pass into a block of that bound does both jobs.
#ifndef ZVA_ASN_ARENA_H
#define ZVA_ASN_ARENA_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "zva_asn.h"

namespace zva_asn {

class Arena {
 public:
  // A counting arena.
  Arena() = default;
  // A filling arena over a zeroed block of capacity bytes; judged: the
  // input has been judged by a counting pass over it already.
  Arena(uint8_t *block, size_t capacity, bool judged = true)
      : block_(block), capacity_(capacity), judged_(judged) {}
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;

  bool counting() const { return block_ == nullptr; }
  // Whether checks that only read the input (UTF-8 texts) are to be made:
  // in the one pass that judges the input, not again while filling after it.
  bool judging() const { return counting() || !judged_; }
  size_t used() const { return used_; }
  // Whether the count overflowed or the block ran short.
  bool failed() const { return failed_; }

  // A zeroed record of type T. While counting, the record handed back is a
  // stand-in kept by the arena: the decoders only write to the records they
  // fill, so what they write into a stand-in is simply dropped.
  template <class T>
  T *New() {
    static_assert(std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>);
    uint8_t *place = Reserve(sizeof(T), alignof(T));
    if (place == nullptr) return &StandIn<T>();
    return new (place) T{};
  }

  // A copy of count bytes; null when count is 0 (and while counting).
  uint8_t *Copy(const uint8_t *bytes, size_t count) {
    if (count == 0) return nullptr;
    uint8_t *place = Reserve(count, 1);
    if (place != nullptr) std::memcpy(place, bytes, count);
    return place;
  }

  // A NUL-terminated copy of count bytes (null while counting).
  char *Text(const uint8_t *bytes, size_t count) {
    if (count == SIZE_MAX) {
      failed_ = true;
      return nullptr;
    }
    uint8_t *place = Reserve(count + 1, 1);
    if (place == nullptr) return nullptr;
    if (count != 0) std::memcpy(place, bytes, count);
    place[count] = 0;
    return reinterpret_cast<char *>(place);
  }

 private:
  // Moves past size bytes aligned to align; the place in the block when
  // filling, null when counting or when the block is too small.
  uint8_t *Reserve(size_t size, size_t align) {
    const size_t start = (used_ + align - 1) & ~(align - 1);
    if (start < used_ || size > SIZE_MAX - start) {
      failed_ = true;
      return nullptr;
    }
    if (!counting() && start + size > capacity_) {
      failed_ = true;
      return nullptr;
    }
    used_ = start + size;
    return counting() ? nullptr : block_ + start;
  }

  // One stand-in of each record type, for the counting pass.
  struct StandIns {
    ZVA_ASN_Certificate certificate;
    ZVA_ASN_SignedEnvelope envelope;
    ZVA_ASN_TokenDistURLList url_list;
    ZVA_ASN_TokenDistURL url;
    ZVA_ASN_DriverInfo driver;
    ZVA_ASN_SignTokenList token_list;
    ZVA_ASN_SignToken token;
    ZVA_ASN_RDN rdn;
    ZVA_ASN_Attribute attribute;
  };

  template <class T>
  T &StandIn() {
    if constexpr (std::is_same_v<T, ZVA_ASN_Certificate>) return stand_ins_.certificate;
    if constexpr (std::is_same_v<T, ZVA_ASN_SignedEnvelope>) return stand_ins_.envelope;
    if constexpr (std::is_same_v<T, ZVA_ASN_TokenDistURLList>) return stand_ins_.url_list;
    if constexpr (std::is_same_v<T, ZVA_ASN_TokenDistURL>) return stand_ins_.url;
    if constexpr (std::is_same_v<T, ZVA_ASN_DriverInfo>) return stand_ins_.driver;
    if constexpr (std::is_same_v<T, ZVA_ASN_SignTokenList>) return stand_ins_.token_list;
    if constexpr (std::is_same_v<T, ZVA_ASN_SignToken>) return stand_ins_.token;
    if constexpr (std::is_same_v<T, ZVA_ASN_RDN>) return stand_ins_.rdn;
    if constexpr (std::is_same_v<T, ZVA_ASN_Attribute>) return stand_ins_.attribute;
  }

  uint8_t *block_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
  bool judged_ = false;
  bool failed_ = false;
  StandIns stand_ins_;
};

// Decodes input with decode into a block of bound bytes, filled in one pass,
// when bound (from the DER: at least what the record can need) is not 0;
// the block may be larger than the record. A bound that proves too small, or
// none, falls back to DecodeIntoBlock. Codes are those of decode, the same
// on either path.
template <class Record, class Decode>
int DecodeIntoBoundedBlock(const ZVA_BIN &input, size_t bound, void **record, Decode &&decode);

// Decodes input with decode(Reader-free form: int decode(const ZVA_BIN &,
// Arena &, Record &)) into a new single-block record. On failure *record
// stays null and nothing is left allocated.
template <class Record, class Decode>
int DecodeIntoBlock(const ZVA_BIN &input, void **record, Decode &&decode) {
  size_t size = 0;
  {
    Arena counting;
    Record *stand_in = counting.New<Record>();
    if (int rc = decode(input, counting, *stand_in)) return rc;
    if (counting.failed()) return ZVA_ASN_ERR_OUT_OF_MEMORY;
    size = counting.used();
  }
  auto *block = static_cast<uint8_t *>(ZVA_calloc(1, size));
  if (block == nullptr) return ZVA_ASN_ERR_OUT_OF_MEMORY;
  Arena filling(block, size);
  Record *result = filling.New<Record>();  // first, at the start of the block
  const int rc = decode(input, filling, *result);
  if (rc != 0 || filling.failed() || filling.used() != size) {
    ZVA_free(block);
    return rc != 0 ? rc : ZVA_ASN_ERR_OUT_OF_MEMORY;
  }
  *record = result;
  return 0;
}

template <class Record, class Decode>
int DecodeIntoBoundedBlock(const ZVA_BIN &input, size_t bound, void **record, Decode &&decode) {
  if (bound == 0) return DecodeIntoBlock<Record>(input, record, decode);
  auto *block = static_cast<uint8_t *>(ZVA_calloc(1, bound));
  if (block == nullptr) return ZVA_ASN_ERR_OUT_OF_MEMORY;
  Arena filling(block, bound, /*judged=*/false);
  Record *result = filling.New<Record>();
  const int rc = decode(input, filling, *result);
  if (rc == 0 && !filling.failed()) {
    *record = result;
    return 0;
  }
  ZVA_free(block);
  // A record that did not fit the bound is decoded again, counted first.
  if (rc == 0) return DecodeIntoBlock<Record>(input, record, decode);
  return rc;
}

}  // namespace zva_asn

#endif  // ZVA_ASN_ARENA_H
