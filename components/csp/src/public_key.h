// Public keys built from their parts. Our DER reader takes the key and its
// parameters apart and EVP_PKEY_fromdata puts the parts together: OpenSSL's
// own decoder (d2i_PUBKEY, about 150 us for an RSA-2048 key) costs several
// times the verification itself, fromdata about 5 us.
#ifndef ZVA_CSP_PUBLIC_KEY_H
#define ZVA_CSP_PUBLIC_KEY_H

#include <cstddef>

#include "der_reader.h"
#include "openssl_util.h"

namespace zva_csp {

// Each returns 0 with *key set, or ZVA_CSP_ERR_BAD_KEY for a key or
// parameters that do not parse or that OpenSSL refuses,
// ZVA_CSP_ERR_OUT_OF_MEMORY or ZVA_CSP_ERR_CRYPTO_LIBRARY.

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }.
// *modulus_length: the modulus in octets, the length of every signature.
int BuildRsaPublicKey(Bytes rsa_public_key, PkeyPtr *key, size_t *modulus_length);
// y: DSAPublicKey ::= INTEGER; Dss-Parms ::= SEQUENCE { p, q, g INTEGER }.
int BuildDsaPublicKey(Bytes y, Bytes dss_parms, PkeyPtr *key);
// point: the EC point octets as they stand (compressed or not);
// ECParameters: the namedCurve OBJECT IDENTIFIER.
int BuildEcPublicKey(Bytes point, Bytes ec_parameters, PkeyPtr *key);

}  // namespace zva_csp

#endif  // ZVA_CSP_PUBLIC_KEY_H
