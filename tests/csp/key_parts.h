// The CSP component's key inputs, taken out of a SubjectPublicKeyInfo.
#ifndef ZVA_TEST_CSP_KEY_PARTS_H
#define ZVA_TEST_CSP_KEY_PARTS_H

#include <openssl/evp.h>

#include "pki.h"

namespace zva_csp_test {

using zva_test::Bytes;

// key: the subjectPublicKey bit string's bytes (RSAPublicKey DER, DSA's
// INTEGER y DER, or the EC point); params: the algorithm's parameters DER
// (Dss-Parms, ECParameters), empty for RSA.
struct KeyParts {
  Bytes key;
  Bytes params;
};

// Empty parts when spki does not decode.
KeyParts PartsOfSpki(const Bytes &spki);
KeyParts PartsOfKey(EVP_PKEY *key);

}  // namespace zva_csp_test

#endif  // ZVA_TEST_CSP_KEY_PARTS_H
