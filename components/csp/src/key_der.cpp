// SPDX-License-Identifier: Apache-2.0
#include "key_der.h"

#include <bit>
#include <cstring>

#include "zva_csp.h"

namespace zva_csp {

namespace {

// The limits of the crypto libraries beneath us, kept for all of them: OpenSSL
// refuses larger RSA moduli and DSA primes, and RSA public exponents above 64
// bits once the modulus exceeds 3072 bits.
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

// The checks a crypto library would only make when verifying, where a
// refusal could no longer be told apart from a bad signature.
bool RsaPartsUsable(Bytes n, Bytes e) {
  size_t n_bits = BitLength(n);
  if (n_bits > kMaxRsaModulusBits || !IsOdd(n)) return false;
  if (!IsOdd(e) || IsOne(e) || !IsLess(e, n)) return false;
  return n_bits <= kRsaSmallModulusBits || BitLength(e) <= kMaxRsaLargeModulusExponentBits;
}

// DSA verification takes q of 160, 224 or 256 bits only. A generator outside
// 1 < g < p, or a y outside 1 < y < p - 1, makes the key worthless. These are
// the checks of OpenSSL's partial public-key validation; its
// EVP_PKEY_public_check (also the "quick" one, in 3.0) adds y^q mod p = 1, a
// modular exponentiation that costs about as much as the verification itself.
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
  Curve curve;
  unsigned char oid_length;
  unsigned char oid[9];  // contents octets of the OBJECT IDENTIFIER
};

constexpr NamedCurve kNamedCurves[] = {
    {Curve::kP256, 8, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}},  // 1.2.840.10045.3.1.7
    {Curve::kP384, 5, {0x2B, 0x81, 0x04, 0x00, 0x22}},                    // 1.3.132.0.34
    {Curve::kP521, 5, {0x2B, 0x81, 0x04, 0x00, 0x23}},                    // 1.3.132.0.35
    {Curve::kP224, 5, {0x2B, 0x81, 0x04, 0x00, 0x21}},                    // 1.3.132.0.33
    {Curve::kSecp256k1, 5, {0x2B, 0x81, 0x04, 0x00, 0x0A}},               // 1.3.132.0.10
    // RFC 5639: 1.3.36.3.3.2.8.1.1.7, .11 and .13.
    {Curve::kBrainpoolP256r1, 9, {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07}},
    {Curve::kBrainpoolP384r1, 9, {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0B}},
    {Curve::kBrainpoolP512r1, 9, {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0D}},
};
static_assert(sizeof kNamedCurves / sizeof kNamedCurves[0] == kCurveCount);

const NamedCurve *CurveOfOid(Bytes oid) {
  for (const NamedCurve &c : kNamedCurves) {
    if (SameBytes(oid, Bytes{c.oid, c.oid_length})) return &c;
  }
  return nullptr;
}

}  // namespace

int ParseRsaPublicKey(Bytes rsa_public_key, RsaKeyParts *parts) {
  DerReader der(rsa_public_key), fields;
  Bytes n, e;
  if (!der.ReadSequence(&fields) || !der.AtEnd() || !fields.ReadPositiveInteger(&n) ||
      !fields.ReadPositiveInteger(&e) || !fields.AtEnd() || !RsaPartsUsable(n, e)) {
    return ZVA_CSP_ERR_BAD_KEY;
  }
  *parts = RsaKeyParts{n, e};
  return 0;
}

int ParseDsaPublicKey(Bytes y_der, Bytes dss_parms, DsaKeyParts *parts) {
  DerReader der_params(dss_parms), fields, der_key(y_der);
  Bytes p, q, g, y;
  if (!der_params.ReadSequence(&fields) || !der_params.AtEnd() || !fields.ReadPositiveInteger(&p) ||
      !fields.ReadPositiveInteger(&q) || !fields.ReadPositiveInteger(&g) || !fields.AtEnd() ||
      !der_key.ReadPositiveInteger(&y) || !der_key.AtEnd() || !DsaPartsUsable(p, q, g, y)) {
    return ZVA_CSP_ERR_BAD_KEY;
  }
  *parts = DsaKeyParts{p, q, g, y};
  return 0;
}

int ParseEcPublicKey(Bytes point, Bytes ec_parameters, EcKeyParts *parts) {
  DerReader der(ec_parameters);
  Bytes oid;
  if (!der.ReadObjectIdentifier(&oid) || !der.AtEnd()) return ZVA_CSP_ERR_BAD_KEY;
  const NamedCurve *curve = CurveOfOid(oid);
  // The crypto library decodes the point and refuses one off the curve or
  // with coordinates beyond the field; the single zero octet, which some take
  // as the point at infinity, is no public key.
  if (curve == nullptr || point.length == 0 || point.data[0] == 0x00) return ZVA_CSP_ERR_BAD_KEY;
  *parts = EcKeyParts{curve->curve, point};
  return 0;
}

bool ParseDerSignature(Bytes signature, Bytes *r, Bytes *s) {
  DerReader der(signature), fields;
  return der.ReadSequence(&fields) && der.AtEnd() && fields.ReadPositiveInteger(r) &&
         fields.ReadPositiveInteger(s) && fields.AtEnd();
}

}  // namespace zva_csp
