// SPDX-License-Identifier: Apache-2.0
#include "lib/crypto/signature_check.h"

#include <openssl/ecdsa.h>
#include <openssl/rsa.h>

#include "lib/crypto/digests.h"

#include "lib/crypto/signer.h"
#include "lib/run/errors.h"

namespace zvst {

namespace {

// Decides whether a signature made elsewhere belongs to a certificate and the bytes it should
// cover, and explains a mismatch. CheckSignatureFits takes the key from the certificate, settles
// the digest and calls SignatureVerifies; when that fails, WhyItDoesNotVerify tries narrower and
// narrower explanations. The helpers report failure by their return value and clear OpenSSL's
// error queue, so a failed trial leaves nothing for a later message to pick up. Refusals are
// thrown as ToolError with the name of the input at fault.
[[noreturn]] void Refuse(const std::string &name, const std::string &message) {
  throw ToolError(ErrorKind::kRefusal, name + ": " + message);
}

// What is wrong with the signature's form, or "" when its form fits the key.
std::string FormMismatch(EVP_PKEY *key, const Bytes &signature) {
  // An RSA signature is as long as the modulus: 256 bytes for a 2048-bit key, so 255 bytes is a
  // mismatch whatever the contents.
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    const auto expected = static_cast<size_t>(EVP_PKEY_get_size(key));
    if (signature.size() == expected) return "";
    return "the signature is " + std::to_string(signature.size()) + " bytes, but an " +
           DescribeKey(key) + " signature is " + std::to_string(expected) +
           " (truncated, or not made with the certificate's key)";
  }
  // DSA and ECDSA signatures are both a DER SEQUENCE of the INTEGERs r and s.
  const unsigned char *cursor = signature.data();
  // d2i_ECDSA_SIG moves cursor past what it parsed. Comparing it with the end of the buffer
  // catches extra bytes after a valid SEQUENCE, which parsing alone would accept.
  ECDSA_SIG *parsed = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(signature.size()));
  const bool whole = parsed != nullptr && cursor == signature.data() + signature.size();
  ECDSA_SIG_free(parsed);
  ERR_clear_error();
  if (whole) return "";
  return "the signature is not a DER SEQUENCE of r and s (truncated, or a raw r||s signature: "
         "convert it to DER)";
}

// The hash_id other than asked with which signature verifies; 0 for none.
int32_t DigestThatVerifies(EVP_PKEY *key, int32_t asked, const Bytes &signature,
                           const Bytes &data) {
  // Tries the other known digests one by one, each with a full verification over data. The asked
  // one is skipped because the caller has already seen it fail.
  for (const Digest &digest : Digests()) {
    if (digest.hash_id != asked && SignatureVerifies(key, digest.md(), signature, data)) {
      return digest.hash_id;
    }
  }
  return 0;
}

// True when the RSA key opens the signature to a PKCS #1 v1.5 block: the
// certificate is the signer's and the bytes or digest differ.
bool RsaKeyOpens(EVP_PKEY *key, const Bytes &signature) {
  // Recovery is set up without a digest, so only the padding has to be right. That lets it succeed
  // for a signature over other data or with an unknown digest.
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  size_t length = 0;
  // The call with a null output only asks for the buffer size. If a step fails before it, length
  // stays 0, recovered is empty and the second call is skipped.
  bool ok =
      ctx && EVP_PKEY_verify_recover_init(ctx.get()) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_verify_recover(ctx.get(), nullptr, &length, signature.data(), signature.size()) == 1;
  Bytes recovered(length);
  ok = ok && EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &length, signature.data(),
                                     signature.size()) == 1;
  ERR_clear_error();
  return ok;
}

// The order of the tests matters: a signature of the wrong form cannot verify with any digest, and
// a match with another digest is a more exact answer than the general ones after it.
std::string WhyItDoesNotVerify(EVP_PKEY *key, int32_t hash_id, const Bytes &signature,
                               const Bytes &tbs, const WrapInputs &names) {
  const std::string digest = HashName(hash_id);
  std::string why = FormMismatch(key, signature);
  if (!why.empty()) return why;
  // Relies on 0 meaning that no other digest verified.
  if (const int32_t other = DigestThatVerifies(key, hash_id, signature, tbs)) {
    // Advice to give another --hash would not help here, since SignatureHashId turns any request
    // for a DSA key into SHA-256.
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_DSA) {
      return "the signature was made with " + HashName(other) +
             ", but a DSA key's signature "
             "algorithm is DSA with sha256: sign with sha256";
    }
    return "the signature was made with " + HashName(other) + ", not " + digest + " (give --hash " +
           HashName(other) + ")";
  }
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    // Only RSA lets the public key open a signature on its own. DSA and ECDSA offer no such step,
    // so the last message has to name both possible causes.
    if (RsaKeyOpens(key, signature)) {
      return "the signature is by the certificate's key but over other bytes than " + names.tbs +
             " (or with a digest zvst does not know)";
    }
    return "the signature was not made with the key of the certificate " + names.certificate;
  }
  return "the signature does not verify with the key of the certificate " + names.certificate +
         " and " + digest +
         ": another signer's certificate, or a signature over other bytes than " + names.tbs;
}

}  // namespace

bool SignatureVerifies(EVP_PKEY *key, const EVP_MD *md, std::span<const uint8_t> signature,
                       std::span<const uint8_t> data) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX *pctx = nullptr;  // owned by ctx
  bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key) == 1;
  if (ok && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    // Has to match the padding set in Signer::Sign, which checks its own signatures through this
    // function.
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1;
  }
  // Compared with 1 because a mismatch gives 0 and other errors may give a negative value, which
  // would count as true.
  ok = ok && EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(),
                              data.size()) == 1;
  ERR_clear_error();
  return ok;
}

// A separate step that CheckSignatureFits does not repeat; there an empty RSA signature would be
// described as one of 0 bytes.
void RequireSignature(const Bytes &signature, const WrapInputs &names) {
  if (signature.empty()) Refuse(names.signature, "the signature file is empty");
}

void CheckSignatureFits(const Certificate &certificate, int32_t hash_id, const Bytes &signature,
                        const Bytes &tbs, const WrapInputs &names) {
  // The pointer is borrowed from the certificate and must not be freed here.
  EVP_PKEY *key = X509_get0_pubkey(certificate.x509.get());
  if (key == nullptr)
    Refuse(names.certificate, "unreadable public key (" + OpenSslErrorText() + ")");
  const KeyFamily family = RequireVerifiableKey(key, names.certificate);
  // Verification and the explanation both use the mapped number, so a DSA signature is tested with
  // SHA-256 even if another digest was asked for.
  const int32_t signing_hash = SignatureHashId(family, hash_id);
  const EVP_MD *md = DigestOfHashId(signing_hash);
  if (md == nullptr) return;  // no digest to check with: the library has refused the number
  if (SignatureVerifies(key, md, signature, tbs)) return;
  // The explanation may verify once per known digest, so it is worked out only after the plain
  // check has failed.
  Refuse(names.signature, WhyItDoesNotVerify(key, signing_hash, signature, tbs, names));
}

}  // namespace zvst
