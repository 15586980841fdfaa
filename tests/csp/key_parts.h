/* SPDX-License-Identifier: Apache-2.0 */
// The CSP component's key inputs of an OpenSSL key.
#ifndef ZVA_TEST_CSP_KEY_PARTS_H
#define ZVA_TEST_CSP_KEY_PARTS_H

#include <openssl/evp.h>

#include "pki.h"
#include "spki_parts.h"

namespace zva_csp_test {

// The parts of the key's SubjectPublicKeyInfo; empty when OpenSSL cannot
// encode it.
KeyParts PartsOfKey(EVP_PKEY *key);

}  // namespace zva_csp_test

#endif  // ZVA_TEST_CSP_KEY_PARTS_H
