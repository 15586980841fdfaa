#include "public_key.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <bit>
#include <cstring>

#include "zva_csp.h"

namespace zva_csp {

namespace {

// OSSL_PARAM carries big numbers as unsigned integers in the host's byte
// order, DER big-endian: each is copied, reversed on little-endian hosts,
// into one scratch block that lives as long as the parameters.
class NativeIntegers {
 public:
  bool Allocate(size_t total) { return scratch_.Allocate(total); }

  OSSL_PARAM Param(const char *name, Bytes big_endian) {
    unsigned char *native = scratch_.data() + used_;
    used_ += big_endian.length;
    if constexpr (std::endian::native == std::endian::little) {
      for (size_t i = 0; i < big_endian.length; ++i) {
        native[i] = big_endian.data[big_endian.length - 1 - i];
      }
    } else {
      std::memcpy(native, big_endian.data, big_endian.length);
    }
    return OSSL_PARAM_construct_BN(name, native, big_endian.length);
  }

 private:
  ScratchBlock scratch_;
  size_t used_ = 0;
};

int FromData(const char *key_type, OSSL_PARAM *params, PkeyPtr *key) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, key_type, nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return ZVA_CSP_ERR_CRYPTO_LIBRARY;
  EVP_PKEY *built = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &built, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return ZVA_CSP_ERR_BAD_KEY;
  }
  key->reset(built);
  return 0;
}

// OpenSSL's group names, indexed by Curve.
constexpr const char *kGroupNames[] = {"prime256v1", "secp384r1", "secp521r1", "secp224r1",
                                       "secp256k1"};

}  // namespace

int BuildRsaPublicKey(const RsaKeyParts &parts, PkeyPtr *key) {
  NativeIntegers integers;
  if (!integers.Allocate(parts.n.length + parts.e.length)) return ZVA_CSP_ERR_OUT_OF_MEMORY;
  OSSL_PARAM params[] = {integers.Param(OSSL_PKEY_PARAM_RSA_N, parts.n),
                         integers.Param(OSSL_PKEY_PARAM_RSA_E, parts.e),
                         OSSL_PARAM_construct_end()};
  return FromData("RSA", params, key);
}

int BuildDsaPublicKey(const DsaKeyParts &parts, PkeyPtr *key) {
  NativeIntegers integers;
  if (!integers.Allocate(parts.p.length + parts.q.length + parts.g.length + parts.y.length)) {
    return ZVA_CSP_ERR_OUT_OF_MEMORY;
  }
  OSSL_PARAM params[] = {integers.Param(OSSL_PKEY_PARAM_FFC_P, parts.p),
                         integers.Param(OSSL_PKEY_PARAM_FFC_Q, parts.q),
                         integers.Param(OSSL_PKEY_PARAM_FFC_G, parts.g),
                         integers.Param(OSSL_PKEY_PARAM_PUB_KEY, parts.y),
                         OSSL_PARAM_construct_end()};
  return FromData("DSA", params, key);
}

int BuildEcPublicKey(const EcKeyParts &parts, PkeyPtr *key) {
  // fromdata decodes the point and refuses one off the curve or with
  // coordinates beyond the field. OSSL_PARAM takes non-const buffers; fromdata
  // only reads them.
  const char *group = kGroupNames[static_cast<size_t>(parts.curve)];
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char *>(group), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                        const_cast<unsigned char *>(parts.point.data),
                                        parts.point.length),
      OSSL_PARAM_construct_end()};
  return FromData("EC", params, key);
}

}  // namespace zva_csp
