/* SPDX-License-Identifier: Apache-2.0 */
// What both list codec tests share: the signers (key, certificate, the
// digest each hash_id is signed with), owned buffers, and a list-kind neutral
// way to sign to-be-signed bytes.
#ifndef ZVA_TEST_CODEC_SUPPORT_H
#define ZVA_TEST_CODEC_SUPPORT_H

#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "owned_bin.h"
#include "pki.h"
#include "zva_asn.h"
#include "zva_io.h"
#include "zva_st.h"

namespace codec_test {

using zva_test::Bytes;
using zva_test::KeyType;
using Summary = std::vector<std::string>;

inline char *Text(const char *s) {
  return const_cast<char *>(s);
}

using OwnedBin = zva_test::OwnedBin;

// Which certificate of a key: the signer's own, one of another issuer, and
// one of the same issuer whose serial number differs in its last byte only.
// kIssuerA and kIssuerB: issuers that differ in one one-letter attribute.
enum class CertVariant { kSigner, kOtherIssuer, kOtherSerial, kIssuerA, kIssuerB };

inline const Bytes &Certificate(KeyType key, CertVariant variant = CertVariant::kSigner) {
  static std::map<std::tuple<KeyType, CertVariant>, Bytes> cache;
  Bytes &der = cache[{key, variant}];
  if (der.empty()) {
    zva_test::CertSpec spec;
    spec.key = key;
    spec.signer_key = key;
    if (variant == CertVariant::kOtherIssuer) spec.issuer = {{"CN", "Another Signer"}};
    if (variant == CertVariant::kOtherSerial) spec.serial = {0x01, 0x23, 0x46};
    if (variant == CertVariant::kIssuerA) spec.issuer = {{"CN", "A"}, {"O", "ZelvanST"}};
    if (variant == CertVariant::kIssuerB) spec.issuer = {{"CN", "B"}, {"O", "ZelvanST"}};
    der = zva_test::MakeCertificate(spec);
  }
  return der;
}

// One allowed (key, hash_id) pair: the hash_id given when wrapping, the one
// whose digest OpenSSL signs with, and the one the decoder reports. A DSA key
// has one signature algorithm, with SHA-256, whatever hash_id is given.
struct SignerCase {
  const char *label;
  KeyType key;
  int32_t wrap_hash_id;
  int32_t sign_hash_id;
  int32_t decoded_hash_id;
};

// Its name in test output (the bytes of the struct would hold pointers, and
// so change from run to run).
inline void PrintTo(const SignerCase &c, std::ostream *os) {
  *os << c.label;
}

inline const std::vector<SignerCase> &SignerCases() {
  static const std::vector<SignerCase> cases = {
      {"Rsa_Sha224", KeyType::kRsa2048, 2, 2, 2},
      {"Rsa_Sha256", KeyType::kRsa2048, 3, 3, 3},
      {"Rsa_Sha512", KeyType::kRsa2048, 7, 7, 7},
      {"Rsa_Sha512_256", KeyType::kRsa2048, 8, 8, 8},
      {"Rsa_Sha3_256", KeyType::kRsa2048, 9, 9, 9},
      {"Dsa_Sha256", KeyType::kDsa2048, 3, 3, 3},
      {"Dsa_GivenSha512", KeyType::kDsa2048, 7, 3, 3},
      {"EcP256_Sha256", KeyType::kEcP256, 3, 3, 3},
      {"EcP384_Sha384", KeyType::kEcP384, 5, 5, 5},
      {"EcP384_Sha256", KeyType::kEcP384, 3, 3, 3},
      {"BrainpoolP256r1_Sha256", KeyType::kEcBrainpoolP256r1, 3, 3, 3},
      {"BrainpoolP384r1_Sha384", KeyType::kEcBrainpoolP384r1, 5, 5, 5},
      {"BrainpoolP512r1_Sha256", KeyType::kEcBrainpoolP512r1, 3, 3, 3},
      {"BrainpoolP512r1_Sha384", KeyType::kEcBrainpoolP512r1, 5, 5, 5},
  };
  return cases;
}

inline std::string SignerCaseName(const testing::TestParamInfo<SignerCase> &info) {
  return info.param.label;
}

// OpenSSL's signature over the to-be-signed bytes.
inline Bytes SignWith(KeyType key, int32_t hash_id, const ZVA_BIN &tbs) {
  return zva_test::Sign(zva_test::TestKey(key), zva_test::DigestForHashId(hash_id), tbs);
}

inline ZVA_BIN ViewOf(const Bytes &bytes) {
  return zva_test::View(bytes);
}

// A decoded envelope with its signature algorithm replaced by another
// identifier, encoded again: an envelope whose algorithm the signer never
// used. The number is one of the ASN component's identifiers.
inline Bytes WithSignatureAlgorithm(const Bytes &envelope, int pdu, int oid_number) {
  ZVA_BIN in = ViewOf(envelope);
  void *record = nullptr;
  if (ZVA_ASN_DecodePDU(&record, &in, pdu) != 0) return {};
  ZVA_ASN_SignedEnvelope changed = *static_cast<ZVA_ASN_SignedEnvelope *>(record);
  changed.signature_alg.algorithm = *ZVA_ASN_GetOID(oid_number);
  changed.signature_alg.flags = 0;
  changed.signature_alg.parameters = ZVA_BIN{};
  OwnedBin out;
  const int rc = ZVA_ASN_EncodePDU(&out.bin, &changed, pdu);
  ZVA_ASN_FreePDU(record, pdu);
  return rc == 0 ? out.bytes() : Bytes{};
}

// The signature value's count and bytes as an envelope carries them.
struct SignatureField {
  uint32_t count = 0;
  Bytes bytes;
};

// PDU 250 counts the signature in bits, 248 in bytes.
inline SignatureField SignatureOf(const Bytes &envelope, int pdu) {
  SignatureField field;
  ZVA_BIN in = ViewOf(envelope);
  void *record = nullptr;
  if (ZVA_ASN_DecodePDU(&record, &in, pdu) != 0) return field;
  const auto *decoded = static_cast<const ZVA_ASN_SignedEnvelope *>(record);
  field.count = decoded->signature_value.count;
  const uint32_t byte_count = pdu == PDU_TOKEN_DIST_URL_SIGNED ? field.count / 8 : field.count;
  field.bytes.assign(decoded->signature_value.data, decoded->signature_value.data + byte_count);
  ZVA_ASN_FreePDU(record, pdu);
  return field;
}

}  // namespace codec_test

#endif  // ZVA_TEST_CODEC_SUPPORT_H
