// SPDX-License-Identifier: Apache-2.0
// The CSP component on OpenSSL 3's libcrypto, through its EVP interfaces.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "backend.h"
#include "openssl_util.h"
#include "public_key.h"
#include "zva_csp.h"

namespace zva_csp {

namespace {

// OpenSSL's names, indexed by Digest.
constexpr const char *kDigestNames[kDigestCount] = {
    "SHA1", "SHA2-224", "SHA2-256", "SHA2-384", "SHA2-512", "SHA2-512/256", "SHA3-256",
};

// Fetching a digest looks it up in the provider's method store; doing it once
// per process instead of per call saves that lookup on every hash and
// verification. C++ guarantees the one-time, thread-safe construction of the
// function-local static. The objects are never freed on purpose: they live as
// long as the process, and releasing them at exit could pull them away from a
// thread that is still hashing.
struct FetchedDigests {
  EVP_MD *md[kDigestCount];
  FetchedDigests() {
    for (size_t i = 0; i < kDigestCount; ++i) {
      md[i] = EVP_MD_fetch(nullptr, kDigestNames[i], nullptr);
    }
  }
};

}  // namespace

const EVP_MD *FetchedDigest(Digest digest) {
  static const FetchedDigests fetched;
  return fetched.md[static_cast<size_t>(digest)];
}

namespace {

EVP_PKEY *KeyOf(void *key) {
  return static_cast<EVP_PKEY *>(key);
}
EVP_PKEY_CTX *ContextOf(void *context) {
  return static_cast<EVP_PKEY_CTX *>(context);
}

int BuildKey(const Mechanism &mechanism, const PublicKeyParts &parts, PkeyPtr *key) {
  switch (mechanism.key_type) {
    case KeyType::kRsa:
      return BuildRsaPublicKey(parts.rsa, key);
    case KeyType::kDsa:
      return BuildDsaPublicKey(parts.dsa, key);
    case KeyType::kEc:
      return BuildEcPublicKey(parts.ec, key);
  }
  return ZVA_CSP_ERR_UNKNOWN_SIGN;
}

// A verification context for the key, with the padding and digest for RSA.
int PrepareVerification(EVP_PKEY *key, const Mechanism &mechanism, PkeyCtxPtr *ctx) {
  ctx->reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!*ctx) return ZVA_CSP_ERR_CRYPTO_LIBRARY;
  if (EVP_PKEY_verify_init(ctx->get()) != 1) return ZVA_CSP_ERR_CRYPTO_LIBRARY;
  if (mechanism.key_type == KeyType::kRsa) {
    // PKCS #1 v1.5 with the signature digest set: OpenSSL rebuilds the whole
    // DigestInfo encoding and compares it with the recovered block.
    const EVP_MD *md = FetchedDigest(mechanism.digest);
    if (md == nullptr || EVP_PKEY_CTX_set_rsa_padding(ctx->get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx->get(), md) != 1) {
      return ZVA_CSP_ERR_CRYPTO_LIBRARY;
    }
  }
  return 0;
}

}  // namespace

// OpenSSL reports why a key or a signature failed on the thread's error
// queue. Those reasons become our return code; the scope drops them again so
// that they do not surface in a caller's own OpenSSL error handling, and
// leaves any error the caller had queued before untouched.
void BeginCryptoCall() {
  ERR_set_mark();
}
void EndCryptoCall() {
  ERR_pop_to_mark();
}

VerificationKey::~VerificationKey() {
  EVP_PKEY_CTX_free(ContextOf(context_));
  EVP_PKEY_free(KeyOf(key_));
}

int VerificationKey::Build(const PublicKeyParts &parts) {
  PkeyPtr key;
  if (int code = BuildKey(mechanism_, parts, &key); code != 0) return code;
  PkeyCtxPtr ctx;
  int code = PrepareVerification(key.get(), mechanism_, &ctx);
  key_ = key.release();
  context_ = ctx.release();
  return code;
}

int VerificationKey::Verify(const SignatureParts &signature, Bytes digest) const {
  // 1: valid. 0, and the negative answers a signature that OpenSSL cannot
  // use draws (values out of range, for instance), all mean it does not
  // verify.
  int verdict = EVP_PKEY_verify(ContextOf(context_), signature.der.data, signature.der.length,
                                digest.data, digest.length);
  return verdict == 1 ? 0 : ZVA_CSP_ERR_SIGNATURE_INVALID;
}

}  // namespace zva_csp
