/* SPDX-License-Identifier: Apache-2.0 */
// The CSP component's key inputs, taken out of a SubjectPublicKeyInfo by a
// small DER walk of the test's own (no OpenSSL, so that the Windows build has
// it too).
#ifndef ZVA_TEST_CSP_SPKI_PARTS_H
#define ZVA_TEST_CSP_SPKI_PARTS_H

#include <cstdint>
#include <vector>

namespace zva_csp_test {

using Bytes = std::vector<uint8_t>;

// key: the subjectPublicKey bit string's bytes (RSAPublicKey DER, DSA's
// INTEGER y DER, or the EC point); params: the algorithm's parameters DER
// (Dss-Parms, ECParameters), empty for RSA.
struct KeyParts {
  Bytes key;
  Bytes params;
};

// Empty parts when spki does not decode.
KeyParts PartsOfSpki(const Bytes &spki);

}  // namespace zva_csp_test

#endif  // ZVA_TEST_CSP_SPKI_PARTS_H
