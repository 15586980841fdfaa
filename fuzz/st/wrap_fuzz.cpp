// SPDX-License-Identifier: Apache-2.0
#include "wrap_fuzz.h"

namespace zva_fuzz {
namespace {

// Whether the library has a signature algorithm for the pair: RSA with
// SHA-224, SHA-256, SHA-512, SHA-512/256 and SHA3-256, EC with SHA-256 and
// SHA-384, DSA with any hash_id (always DSA with SHA-256).
bool HasSignatureAlgorithm(SignerKind signer, int32_t hash_id) {
  // The numbers are hash_id values as WrapOneInput takes them from the input: RSA with 5 is
  // refused, while EC with 5 is accepted.
  switch (signer) {
    case SignerKind::kRsa:
      return hash_id == 2 || hash_id == 3 || hash_id == 7 || hash_id == 8 || hash_id == 9;
    case SignerKind::kEc:
      return hash_id == 3 || hash_id == 5;
    case SignerKind::kDsa:
      return true;
  }
  return false;
}

}  // namespace

// The first byte picks both signer and hash_id, and the rest is the tbs. For 0x0d, 13 % 3 gives EC
// and 13 >> 2 gives hash_id 3, a pair that has an algorithm.
int WrapOneInput(WrapFunction wrap, bool bits, const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  LeakGuard guard;
  auto signer = static_cast<SignerKind>(data[0] % 3);
  // The range 0 to 15 includes values without an algorithm, so refusals are exercised too.
  int32_t hash_id = (data[0] >> 2) & 0x0f;
  const Bytes &certificate = FixtureCertificate(signer);
  static const Bytes kSignature(256, 0xa5);
  Bytes tbs(data + 1, data + size);
  ZVA_BIN out{};
  ZVA_BIN certificate_bin = View(certificate), signature_bin = View(kSignature);
  ZVA_BIN tbs_bin = View(tbs);
  int32_t rc = wrap(&out, hash_id, &certificate_bin, &signature_bin, &tbs_bin);
  // Copied and reset before rc is looked at, so the refused and the accepted path both release the
  // output.
  Bytes envelope(out.data, out.data + out.length);
  ZVA_BIN_Reset(&out);
  if (rc != 0) {
    if (!envelope.empty()) Finding("a refused wrap left an encoding");
    return 0;
  }
  if (!HasSignatureAlgorithm(signer, hash_id)) {
    Finding("wrapped with hash_id " + std::to_string(hash_id) + " that has no algorithm");
  }
  EnvelopeParts parts;
  if (!ReadEnvelope(envelope, bits, &parts)) Finding("the envelope is not DER to OpenSSL");
  if (parts.tbs != tbs) Finding("the envelope does not hold the tbs bytes as given");
  if (parts.signature != kSignature) Finding("the envelope does not hold the signature");
  if (parts.signer != IssuerAndSerialOf(certificate)) {
    Finding("the envelope does not name the certificate's issuer and serial number");
  }
  bool null_parameters = false;
  // DSA ignores the requested hash_id, so a request for 9 must still name SHA-256.
  int32_t expected_hash_id = signer == SignerKind::kDsa ? ZVA_ST_HASH_SHA256 : hash_id;
  // An algorithm unknown to OpenSSL gives -1, which never equals the expected value. This call
  // also fills null_parameters for the next check.
  if (HashIdOfSignatureAlgorithm(parts.signature_alg, &null_parameters) != expected_hash_id) {
    Finding("the signature algorithm does not name hash_id " + std::to_string(expected_hash_id));
  }
  // RSA must carry the DER NULL, and EC and DSA must not.
  if (null_parameters != (signer == SignerKind::kRsa)) {
    Finding("the signature algorithm's parameters are wrong for the key");
  }
  return 0;
}

}  // namespace zva_fuzz
