// SPDX-License-Identifier: Apache-2.0
// libFuzzer target for one PDU (ZVA_FUZZ_PDU): decode the input; when it
// decodes, walk the record and, for the encodable PDUs, encode it again and
// require the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zva_asn.h"

#ifndef ZVA_FUZZ_PDU
#error "ZVA_FUZZ_PDU names the PDU number of the target"
#endif

namespace {

// Reads every byte a buffer claims, so the sanitizer sees bad pointers.
unsigned Touch(const uint8_t *data, size_t length) {
  unsigned sum = 0;
  for (size_t i = 0; i < length; ++i) sum += data[i];
  return sum;
}

unsigned TouchText(const char *text) {
  return text == nullptr ? 0 : Touch(reinterpret_cast<const uint8_t *>(text), std::strlen(text));
}

unsigned TouchName(const ZVA_ASN_Name &name) {
  unsigned sum = 0;
  uint32_t rdns = 0;
  for (const ZVA_ASN_RDN *rdn = name.first_rdn; rdn != nullptr; rdn = rdn->next, ++rdns) {
    for (const ZVA_ASN_Attribute *a = rdn->first_attribute; a != nullptr; a = a->next) {
      sum += Touch(a->type.data, a->type.length) + Touch(a->value.data, a->value.length);
    }
  }
  if (rdns != name.reserved) std::abort();
  return sum;
}

unsigned TouchAlg(const ZVA_ASN_AlgId &alg) {
  return Touch(alg.algorithm.data, alg.algorithm.length) +
         Touch(alg.parameters.data, alg.parameters.length);
}

unsigned TouchBits(const ZVA_ASN_BitString &bits) {
  return Touch(bits.data, (bits.count + 7) / 8);
}

unsigned TouchCertificate(const ZVA_ASN_Certificate &c) {
  return Touch(c.serial_number.data, c.serial_number.length) + TouchAlg(c.signature) +
         TouchName(c.issuer) + TouchText(c.not_before.text) + TouchText(c.not_after.text) +
         TouchName(c.subject) + TouchAlg(c.key_alg) + TouchBits(c.public_key) +
         Touch(c.extensions.data, c.extensions.length) + TouchAlg(c.signature_alg) +
         TouchBits(c.signature_value);
}

volatile unsigned g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > UINT32_MAX) return 0;
  const ZVA_BIN in{static_cast<uint32_t>(size), const_cast<uint8_t *>(data)};
  void *record = nullptr;
  const int rc = ZVA_ASN_DecodePDU(&record, &in, ZVA_FUZZ_PDU);
  if (rc != 0) {
    if (record != nullptr || ZVA_ASN_GetErrorReason(rc, 1) == nullptr) std::abort();
    return 0;
  }
  if (ZVA_FUZZ_PDU == PDU_CERTIFICATE) {
    g_sink = TouchCertificate(*static_cast<const ZVA_ASN_Certificate *>(record));
  } else {
    // Decode then encode must give the input back, byte for byte.
    ZVA_BIN out{};
    if (ZVA_ASN_EncodePDU(&out, record, ZVA_FUZZ_PDU) != 0) std::abort();
    if (out.length != size || std::memcmp(out.data, data, size) != 0) std::abort();
    ZVA_BIN_Reset(&out);
  }
  ZVA_ASN_FreePDU(record, ZVA_FUZZ_PDU);
  return 0;
}
