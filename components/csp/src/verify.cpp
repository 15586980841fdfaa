// ZVA_CSP_VerifySignature: one signature over a digest handed in, under a
// public key built from its parts.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "algorithms.h"
#include "der_reader.h"
#include "openssl_util.h"
#include "public_key.h"
#include "zva_csp.h"

namespace {

using zva_csp::Bytes;
using zva_csp::KeyType;
using zva_csp::Mechanism;
using zva_csp::PkeyCtxPtr;
using zva_csp::PkeyPtr;

Bytes View(const ZVA_BIN *bin) {
  return Bytes{bin->data, bin->length};
}

// A buffer we may read: present, and with bytes whenever it has a length.
bool Readable(const ZVA_BIN *bin) {
  return bin != nullptr && (bin->length == 0 || bin->data != nullptr);
}

// DSA and ECDSA take their key parameters from params; ECDSA also the public
// key a second time, which must be the key handed in. The reserved field is
// not read.
int CheckParams(const Mechanism &mechanism, const ZVA_BIN *public_key,
                const ZVA_CSP_VerifyParams *params) {
  if (mechanism.key_type == KeyType::kRsa) return 0;
  if (params == nullptr || !Readable(params->key_params)) return ZVA_CSP_ERR_INVALID_ARGUMENT;
  if (mechanism.key_type == KeyType::kEc &&
      (!Readable(params->key) || !zva_csp::SameBytes(View(params->key), View(public_key)))) {
    return ZVA_CSP_ERR_INVALID_ARGUMENT;
  }
  return 0;
}

int BuildKey(const Mechanism &mechanism, Bytes public_key, const ZVA_CSP_VerifyParams *params,
             PkeyPtr *key, size_t *rsa_modulus_length) {
  switch (mechanism.key_type) {
    case KeyType::kRsa:
      return zva_csp::BuildRsaPublicKey(public_key, key, rsa_modulus_length);
    case KeyType::kDsa:
      return zva_csp::BuildDsaPublicKey(public_key, View(params->key_params), key);
    case KeyType::kEc:
      return zva_csp::BuildEcPublicKey(public_key, View(params->key_params), key);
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
    const EVP_MD *md = zva_csp::FetchedDigest(mechanism.digest);
    if (md == nullptr || EVP_PKEY_CTX_set_rsa_padding(ctx->get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx->get(), md) != 1) {
      return ZVA_CSP_ERR_CRYPTO_LIBRARY;
    }
  }
  return 0;
}

// The signature's form, checked before OpenSSL sees it: an RSA signature is
// exactly as long as the modulus; Dss-Sig-Value and ECDSA-Sig-Value are
// SEQUENCE { r INTEGER, s INTEGER } with r and s positive, in DER, with
// nothing after.
bool SignatureWellFormed(const Mechanism &mechanism, Bytes signature, size_t rsa_modulus_length) {
  if (mechanism.key_type == KeyType::kRsa) return signature.length == rsa_modulus_length;
  zva_csp::DerReader der(signature), fields;
  Bytes r, s;
  return der.ReadSequence(&fields) && der.AtEnd() && fields.ReadPositiveInteger(&r) &&
         fields.ReadPositiveInteger(&s) && fields.AtEnd();
}

int Verify(const ZVA_BIN *signature, const ZVA_BIN *digest, const ZVA_BIN *public_key, int sign_id,
           const ZVA_CSP_VerifyParams *params) {
  if (!Readable(signature) || !Readable(digest) || !Readable(public_key)) {
    return ZVA_CSP_ERR_INVALID_ARGUMENT;
  }
  const Mechanism *mechanism = zva_csp::MechanismOfSignId(sign_id);
  if (mechanism == nullptr) return ZVA_CSP_ERR_UNKNOWN_SIGN;
  if (int code = CheckParams(*mechanism, public_key, params); code != 0) return code;
  if (digest->length != zva_csp::DigestLength(mechanism->digest)) {
    return ZVA_CSP_ERR_DIGEST_LENGTH;
  }

  PkeyPtr key;
  size_t rsa_modulus_length = 0;
  if (int code = BuildKey(*mechanism, View(public_key), params, &key, &rsa_modulus_length);
      code != 0) {
    return code;
  }
  PkeyCtxPtr ctx;
  if (int code = PrepareVerification(key.get(), *mechanism, &ctx); code != 0) return code;
  if (!SignatureWellFormed(*mechanism, View(signature), rsa_modulus_length)) {
    return ZVA_CSP_ERR_SIGNATURE_INVALID;
  }
  // 1: valid. 0, and the negative answers a signature that OpenSSL cannot
  // use draws (values out of range, for instance), all mean it does not
  // verify.
  int verdict =
      EVP_PKEY_verify(ctx.get(), signature->data, signature->length, digest->data, digest->length);
  return verdict == 1 ? 0 : ZVA_CSP_ERR_SIGNATURE_INVALID;
}

}  // namespace

extern "C" int ZVA_CSP_VerifySignature(const ZVA_BIN *signature, const ZVA_BIN *digest,
                                       const ZVA_BIN *public_key, int sign_id,
                                       const ZVA_CSP_VerifyParams *params) {
  zva_csp::OpenSslErrorScope errors;
  return Verify(signature, digest, public_key, sign_id, params);
}
