/* SPDX-License-Identifier: Apache-2.0 */
// Shared parts of the library-level fuzz targets: the fixed signers and
// envelopes they run against, the fixed sign tokens, the no-leak guard, and the
// signature check done with OpenSSL alone, which every envelope that the
// library accepts must pass.
#ifndef ZVA_FUZZ_ST_FUZZ_H
#define ZVA_FUZZ_ST_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zva_st.h"

namespace zva_fuzz {

using Bytes = std::vector<uint8_t>;

// The fixture signers: self-signed certificates whose keys signed the seed
// envelopes. Their files live in fuzz/corpus/st_fixture/ and are compiled in.
enum class SignerKind { kRsa = 0, kEc = 1, kDsa = 2 };
constexpr int kSignerKinds = 3;
const Bytes &FixtureCertificate(SignerKind kind);
// An RSA-signed envelope of each list kind, for the targets that fuzz the
// certificate instead.
const Bytes &FixtureUrlEnvelope();
const Bytes &FixtureTokenEnvelope();

// The caller's tokens that the token targets prove; the seed envelopes list
// exactly these.
struct FixedToken {
  const char *name;
  int32_t hash_id;
  const char *data;
};
extern const FixedToken kFixedTokens[3];

// kFixedTokens as a library list; released with ZVA_ST_SignTokenSet_Free.
ZVA_ST_SignTokenSet *BuildFixedTokens();

// A buffer over bytes; data NULL for none.
inline ZVA_BIN View(const uint8_t *data, size_t size) {
  return ZVA_BIN{static_cast<uint32_t>(size), size == 0 ? nullptr : const_cast<uint8_t *>(data)};
}
inline ZVA_BIN View(const Bytes &bytes) {
  return View(bytes.data(), bytes.size());
}

// Aborts (a finding) with the message on standard error.
[[noreturn]] void Finding(const std::string &what);

// Every input must give back each heap block it took: the count of live blocks
// at the end of the scope equals the one at its start.
class LeakGuard {
 public:
  LeakGuard();
  ~LeakGuard();
  LeakGuard(const LeakGuard &) = delete;
  LeakGuard &operator=(const LeakGuard &) = delete;

 private:
  size_t blocks_;
};

// The parts of an envelope, read with OpenSSL's DER parser, independent of the
// library's ASN component.
struct EnvelopeParts {
  Bytes tbs;            // the complete DER of the list
  Bytes signature_alg;  // the complete DER of the AlgorithmIdentifier
  Bytes signer;         // the complete DER of the IssuerAndSerialNumber
  Bytes signature;      // the signature bytes the check uses
};
// false when the bytes are not such an envelope; bits: signatureValue is a
// BIT STRING (PDU 250) rather than an OCTET STRING (PDU 248).
bool ReadEnvelope(const Bytes &envelope, bool bits, EnvelopeParts *parts);

// The hash_id of the digest that a signature AlgorithmIdentifier names, by
// OpenSSL's table; -1 when OpenSSL does not know it. *has_null_parameters
// tells whether its parameters are the DER NULL (else they are absent or other).
int32_t HashIdOfSignatureAlgorithm(const Bytes &algorithm, bool *has_null_parameters);

// The IssuerAndSerialNumber DER of a certificate, from OpenSSL's reading of
// its issuer and serial number; empty when OpenSSL cannot read it.
Bytes IssuerAndSerialOf(const Bytes &certificate);

// The envelope was accepted against certificate and the list it yields
// re-encodes to reencoded_tbs. Aborts unless, by OpenSSL alone: the envelope
// reads as an envelope, its list is exactly reencoded_tbs (DER decodes and
// re-encodes to the same bytes), and its signature verifies over those bytes
// with the certificate's public key and the digest of its signature
// algorithm, whose hash_id is reported_hash_id (when not -1).
void CheckAcceptedEnvelope(const Bytes &envelope, bool bits, const Bytes &certificate,
                           const Bytes &reencoded_tbs, int32_t reported_hash_id);

// The list that ZVA_ST_DecodeTokenDistURL_SignValue returned, as to-be-signed
// bytes again. Aborts when it cannot be encoded.
Bytes ReencodeUrls(const ZVA_ST_TokenDistURLSet *list);
// The list inside a token envelope that the library accepted, decoded and
// encoded again with the ASN component.
Bytes ReencodeTokenList(const Bytes &envelope);

}  // namespace zva_fuzz

#endif  // ZVA_FUZZ_ST_FUZZ_H
