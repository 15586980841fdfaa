/* SPDX-License-Identifier: Apache-2.0 */
// OpenSSL public keys built from their checked parts with EVP_PKEY_fromdata:
// OpenSSL's own decoder (d2i_PUBKEY, about 150 us for an RSA-2048 key) costs
// several times the verification itself, fromdata about 5 us.
#ifndef ZVA_CSP_OPENSSL_PUBLIC_KEY_H
#define ZVA_CSP_OPENSSL_PUBLIC_KEY_H

#include "key_der.h"
#include "openssl_util.h"

namespace zva_csp {

// Each returns 0 with *key set, or ZVA_CSP_ERR_BAD_KEY for parts that OpenSSL
// refuses, ZVA_CSP_ERR_OUT_OF_MEMORY or ZVA_CSP_ERR_CRYPTO_LIBRARY.
int BuildRsaPublicKey(const RsaKeyParts &parts, PkeyPtr *key);
int BuildDsaPublicKey(const DsaKeyParts &parts, PkeyPtr *key);
int BuildEcPublicKey(const EcKeyParts &parts, PkeyPtr *key);

}  // namespace zva_csp

#endif  // ZVA_CSP_OPENSSL_PUBLIC_KEY_H
