/* SPDX-License-Identifier: Apache-2.0 */
// Public keys and signatures taken apart with our own DER reader, and judged
// before any crypto library sees them, so that every library beneath the
// component refuses the same keys with the same code.
#ifndef ZVA_CSP_KEY_DER_H
#define ZVA_CSP_KEY_DER_H

#include <cstddef>

#include "der_reader.h"

namespace zva_csp {

// Integers are big-endian magnitudes without a leading zero octet; every view
// points into the caller's buffers.
struct RsaKeyParts {
  Bytes n, e;
};

struct DsaKeyParts {
  Bytes p, q, g, y;
};

enum class Curve {
  kP256,
  kP384,
  kP521,
  kP224,
  kSecp256k1,
  kBrainpoolP256r1,
  kBrainpoolP384r1,
  kBrainpoolP512r1,
};
constexpr size_t kCurveCount = 8;

struct EcKeyParts {
  Curve curve;
  Bytes point;  // the EC point octets as they stand (compressed or not)
};

// Each returns 0 with *parts set, or ZVA_CSP_ERR_BAD_KEY for a key or
// parameters that do not parse or that no crypto library would take.

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }.
int ParseRsaPublicKey(Bytes rsa_public_key, RsaKeyParts *parts);
// y: DSAPublicKey ::= INTEGER; Dss-Parms ::= SEQUENCE { p, q, g INTEGER }.
int ParseDsaPublicKey(Bytes y, Bytes dss_parms, DsaKeyParts *parts);
// ECParameters: the namedCurve OBJECT IDENTIFIER of one of our curves.
int ParseEcPublicKey(Bytes point, Bytes ec_parameters, EcKeyParts *parts);

// Dss-Sig-Value and ECDSA-Sig-Value: SEQUENCE { r INTEGER, s INTEGER } with r
// and s positive, in DER, with nothing after. false for anything else.
bool ParseDerSignature(Bytes signature, Bytes *r, Bytes *s);

}  // namespace zva_csp

#endif  // ZVA_CSP_KEY_DER_H
