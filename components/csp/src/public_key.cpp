#include "public_key.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <bit>
#include <cstring>

#include "zva_csp.h"

namespace zva_csp {

namespace {

// OpenSSL's limits: it refuses larger RSA moduli and DSA primes, and RSA
// public exponents above 64 bits once the modulus exceeds 3072 bits.
constexpr size_t kMaxRsaModulusBits = 16384;
constexpr size_t kRsaSmallModulusBits = 3072;
constexpr size_t kMaxRsaLargeModulusExponentBits = 64;
constexpr size_t kMaxDsaPrimeBits = 10000;

size_t BitLength(Bytes magnitude) {
  // A minimal positive magnitude has a non-zero first octet.
  return (magnitude.length - 1) * 8 + static_cast<size_t>(std::bit_width(magnitude.data[0]));
}

bool IsOdd(Bytes magnitude) {
  return (magnitude.data[magnitude.length - 1] & 1) != 0;
}

bool IsOne(Bytes magnitude) {
  return magnitude.length == 1 && magnitude.data[0] == 1;
}

bool IsLess(Bytes a, Bytes b) {
  if (a.length != b.length) return a.length < b.length;
  return std::memcmp(a.data, b.data, a.length) < 0;
}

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

// The checks OpenSSL would only make when verifying, where a refusal could no
// longer be told apart from a bad signature.
bool RsaPartsUsable(Bytes n, Bytes e) {
  size_t n_bits = BitLength(n);
  if (n_bits > kMaxRsaModulusBits || !IsOdd(n)) return false;
  if (!IsOdd(e) || IsOne(e) || !IsLess(e, n)) return false;
  return n_bits <= kRsaSmallModulusBits || BitLength(e) <= kMaxRsaLargeModulusExponentBits;
}

// OpenSSL's DSA verification takes q of 160, 224 or 256 bits only. A
// generator outside 1 < g < p, or a y outside 1 < y < p - 1, makes the key
// worthless. These are the checks of OpenSSL's partial public-key
// validation; its EVP_PKEY_public_check (also the "quick" one, in 3.0) adds
// y^q mod p = 1, a modular exponentiation that costs about as much as the
// verification itself.
bool IsPMinusOne(Bytes y, Bytes p) {
  // p is odd, so p - 1 differs from p in the lowest bit only.
  return y.length == p.length && std::memcmp(y.data, p.data, p.length - 1) == 0 &&
         y.data[y.length - 1] == (p.data[p.length - 1] ^ 1);
}

bool DsaPartsUsable(Bytes p, Bytes q, Bytes g, Bytes y) {
  size_t q_bits = BitLength(q);
  if (BitLength(p) > kMaxDsaPrimeBits || !IsOdd(p) ||
      !(q_bits == 160 || q_bits == 224 || q_bits == 256)) {
    return false;
  }
  return !IsOne(g) && IsLess(g, p) && !IsOne(y) && IsLess(y, p) && !IsPMinusOne(y, p);
}

struct NamedCurve {
  const char *group_name;
  unsigned char oid_length;
  unsigned char oid[8];  // contents octets of the OBJECT IDENTIFIER
};

constexpr NamedCurve kNamedCurves[] = {
    {"prime256v1", 8, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}},  // 1.2.840.10045.3.1.7
    {"secp384r1", 5, {0x2B, 0x81, 0x04, 0x00, 0x22}},                     // 1.3.132.0.34
    {"secp521r1", 5, {0x2B, 0x81, 0x04, 0x00, 0x23}},                     // 1.3.132.0.35
    {"secp224r1", 5, {0x2B, 0x81, 0x04, 0x00, 0x21}},                     // 1.3.132.0.33
    {"secp256k1", 5, {0x2B, 0x81, 0x04, 0x00, 0x0A}},                     // 1.3.132.0.10
};

const char *GroupOfCurve(Bytes oid) {
  for (const NamedCurve &c : kNamedCurves) {
    if (SameBytes(oid, Bytes{c.oid, c.oid_length})) return c.group_name;
  }
  return nullptr;
}

}  // namespace

int BuildRsaPublicKey(Bytes rsa_public_key, PkeyPtr *key, size_t *modulus_length) {
  DerReader der(rsa_public_key), fields;
  Bytes n, e;
  if (!der.ReadSequence(&fields) || !der.AtEnd() || !fields.ReadPositiveInteger(&n) ||
      !fields.ReadPositiveInteger(&e) || !fields.AtEnd() || !RsaPartsUsable(n, e)) {
    return ZVA_CSP_ERR_BAD_KEY;
  }
  NativeIntegers integers;
  if (!integers.Allocate(n.length + e.length)) return ZVA_CSP_ERR_OUT_OF_MEMORY;
  OSSL_PARAM params[] = {integers.Param(OSSL_PKEY_PARAM_RSA_N, n),
                         integers.Param(OSSL_PKEY_PARAM_RSA_E, e), OSSL_PARAM_construct_end()};
  *modulus_length = n.length;
  return FromData("RSA", params, key);
}

int BuildDsaPublicKey(Bytes y_der, Bytes dss_parms, PkeyPtr *key) {
  DerReader der_params(dss_parms), fields, der_key(y_der);
  Bytes p, q, g, y;
  if (!der_params.ReadSequence(&fields) || !der_params.AtEnd() || !fields.ReadPositiveInteger(&p) ||
      !fields.ReadPositiveInteger(&q) || !fields.ReadPositiveInteger(&g) || !fields.AtEnd() ||
      !der_key.ReadPositiveInteger(&y) || !der_key.AtEnd() || !DsaPartsUsable(p, q, g, y)) {
    return ZVA_CSP_ERR_BAD_KEY;
  }
  NativeIntegers integers;
  if (!integers.Allocate(p.length + q.length + g.length + y.length)) {
    return ZVA_CSP_ERR_OUT_OF_MEMORY;
  }
  OSSL_PARAM params[] = {integers.Param(OSSL_PKEY_PARAM_FFC_P, p),
                         integers.Param(OSSL_PKEY_PARAM_FFC_Q, q),
                         integers.Param(OSSL_PKEY_PARAM_FFC_G, g),
                         integers.Param(OSSL_PKEY_PARAM_PUB_KEY, y), OSSL_PARAM_construct_end()};
  return FromData("DSA", params, key);
}

int BuildEcPublicKey(Bytes point, Bytes ec_parameters, PkeyPtr *key) {
  DerReader der(ec_parameters);
  Bytes oid;
  if (!der.ReadObjectIdentifier(&oid) || !der.AtEnd()) return ZVA_CSP_ERR_BAD_KEY;
  const char *group = GroupOfCurve(oid);
  // fromdata decodes the point and refuses one off the curve or with
  // coordinates beyond the field, but takes the single zero octet as the
  // point at infinity, which is no public key.
  if (group == nullptr || point.length == 0 || point.data[0] == 0x00) return ZVA_CSP_ERR_BAD_KEY;
  // OSSL_PARAM takes non-const buffers; fromdata only reads them.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char *>(group), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                        const_cast<unsigned char *>(point.data), point.length),
      OSSL_PARAM_construct_end()};
  return FromData("EC", params, key);
}

}  // namespace zva_csp
