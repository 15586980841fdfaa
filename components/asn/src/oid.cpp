// SPDX-License-Identifier: Apache-2.0
// Object identifiers: the fixed table behind ZVA_ASN_GetOID and the small
// helpers that compare, copy and release ZVA_OID values.
#include <cstring>

#include "zva_asn.h"

namespace {

// One table row: the number callers use and the content octets of the DER
// OBJECT IDENTIFIER (no tag, no length).
struct OidRow {
  int number;
  uint8_t length;
  uint8_t bytes[12];
};

constexpr OidRow kOidRows[] = {
    {ZVA_OID_SHA1, 5, {0x2b, 0x0e, 0x03, 0x02, 0x1a}},  // 1.3.14.3.2.26
    {ZVA_OID_SHA224, 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}},
    {ZVA_OID_SHA256, 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}},
    {ZVA_OID_SHA384, 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}},
    {ZVA_OID_SHA512, 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}},
    {ZVA_OID_SHA512_256, 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x06}},
    {ZVA_OID_SHA3_256, 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x08}},
    {ZVA_OID_SHA224_WITH_RSA, 9, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0e}},
    {ZVA_OID_SHA256_WITH_RSA, 9, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b}},
    {ZVA_OID_SHA512_WITH_RSA, 9, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0d}},
    {ZVA_OID_SHA512_256_WITH_RSA, 9, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x10}},
    {ZVA_OID_SHA3_256_WITH_RSA, 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x0e}},
    {ZVA_OID_DSA_WITH_SHA256, 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x02}},
    {ZVA_OID_ECDSA_WITH_SHA256, 8, {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02}},
    {ZVA_OID_ECDSA_WITH_SHA384, 8, {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x03}},
    {ZVA_OID_RSA_ENCRYPTION, 9, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01}},
    {ZVA_OID_DSA, 7, {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01}},
    {ZVA_OID_EC_PUBLIC_KEY, 7, {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01}},
};

constexpr size_t kOidCount = sizeof(kOidRows) / sizeof(kOidRows[0]);

// The ZVA_OID views handed out. Their data points at the constant rows; the
// pointer is non-const only because ZVA_OID is shared with owned identifiers.
struct OidViews {
  ZVA_OID oids[kOidCount];
  constexpr OidViews() : oids{} {
    for (size_t i = 0; i < kOidCount; ++i) {
      oids[i].length = kOidRows[i].length;
      oids[i].data = const_cast<uint8_t *>(kOidRows[i].bytes);
    }
  }
};

constinit const OidViews kOidViews;

}  // namespace

extern "C" const ZVA_OID *ZVA_ASN_GetOID(int number) {
  for (size_t i = 0; i < kOidCount; ++i) {
    if (kOidRows[i].number == number) return &kOidViews.oids[i];
  }
  return nullptr;
}

// A null pointer compares like the empty identifier.
extern "C" int ZVA_ASN_CmpOID(const ZVA_OID *a, const ZVA_OID *b) {
  const uint32_t length_a = a ? a->length : 0;
  const uint32_t length_b = b ? b->length : 0;
  if (length_a != length_b) return 1;
  if (length_a == 0) return 0;
  if (a->data == nullptr || b->data == nullptr) return a->data == b->data ? 0 : 1;
  return std::memcmp(a->data, b->data, length_a) == 0 ? 0 : 1;
}

extern "C" int ZVA_ASN_CopyOID(ZVA_OID *dst, const ZVA_OID *src) {
  if (dst == nullptr || src == nullptr) return ZVA_ASN_ERR_INVALID_ARGUMENT;
  if (src->length > 0 && src->data == nullptr) return ZVA_ASN_ERR_INVALID_ARGUMENT;
  if (dst == src) return 0;
  ZVA_ASN_ResetOID(dst);
  if (src->length == 0) return 0;
  auto *copy = static_cast<uint8_t *>(ZVA_calloc(src->length, 1));
  if (copy == nullptr) return ZVA_ASN_ERR_OUT_OF_MEMORY;
  std::memcpy(copy, src->data, src->length);
  dst->data = copy;
  dst->length = src->length;
  return 0;
}

extern "C" void ZVA_ASN_ResetOID(ZVA_OID *oid) {
  if (oid == nullptr) return;
  ZVA_free(oid->data);
  oid->data = nullptr;
  oid->length = 0;
}
