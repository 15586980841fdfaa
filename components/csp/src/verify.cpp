// SPDX-License-Identifier: Apache-2.0
// ZVA_CSP_VerifySignature: one signature over a digest handed in, under a
// public key built from its parts.
#include <cstring>

#include "algorithms.h"
#include "backend.h"
#include "der_reader.h"
#include "key_der.h"
#include "zva_csp.h"

namespace {

using zva_csp::Bytes;
using zva_csp::KeyType;
using zva_csp::Mechanism;
using zva_csp::PublicKeyParts;
using zva_csp::SignatureParts;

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

int ParseKey(const Mechanism &mechanism, Bytes public_key, const ZVA_CSP_VerifyParams *params,
             PublicKeyParts *parts) {
  switch (mechanism.key_type) {
    case KeyType::kRsa:
      return zva_csp::ParseRsaPublicKey(public_key, &parts->rsa);
    case KeyType::kDsa:
      return zva_csp::ParseDsaPublicKey(public_key, View(params->key_params), &parts->dsa);
    case KeyType::kEc:
      return zva_csp::ParseEcPublicKey(public_key, View(params->key_params), &parts->ec);
  }
  return ZVA_CSP_ERR_UNKNOWN_SIGN;
}

// The signature's form, checked before the crypto library sees it: an RSA
// signature is exactly as long as the modulus and, as a number, below it (a
// library that reduces it first would take s + n for s); Dss-Sig-Value and
// ECDSA-Sig-Value are SEQUENCE { r INTEGER, s INTEGER } with r and s
// positive, in DER, with nothing after.
bool ParseSignature(const Mechanism &mechanism, const PublicKeyParts &key, Bytes signature,
                    SignatureParts *parts) {
  parts->der = signature;
  if (mechanism.key_type == KeyType::kRsa) {
    const Bytes n = key.rsa.n;
    return signature.length == n.length && std::memcmp(signature.data, n.data, n.length) < 0;
  }
  return zva_csp::ParseDerSignature(signature, &parts->r, &parts->s);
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

  PublicKeyParts key_parts;
  if (int code = ParseKey(*mechanism, View(public_key), params, &key_parts); code != 0) {
    return code;
  }
  // The key is built before the signature is looked at, so a key that the
  // crypto library refuses is 6004 whatever the signature.
  zva_csp::VerificationKey key(*mechanism);
  if (int code = key.Build(key_parts); code != 0) return code;
  SignatureParts signature_parts;
  if (!ParseSignature(*mechanism, key_parts, View(signature), &signature_parts)) {
    return ZVA_CSP_ERR_SIGNATURE_INVALID;
  }
  return key.Verify(signature_parts, View(digest));
}

}  // namespace

extern "C" int ZVA_CSP_VerifySignature(const ZVA_BIN *signature, const ZVA_BIN *digest,
                                       const ZVA_BIN *public_key, int sign_id,
                                       const ZVA_CSP_VerifyParams *params) {
  zva_csp::CryptoCallScope scope;
  return Verify(signature, digest, public_key, sign_id, params);
}
