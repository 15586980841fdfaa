// SPDX-License-Identifier: Apache-2.0
#include "key_parts.h"

#include <openssl/x509.h>

namespace zva_csp_test {

// Has OpenSSL allocate the key's DER encoding, copies and frees it, then lets PartsOfSpki split
// the copy.
KeyParts PartsOfKey(EVP_PKEY *key) {
  unsigned char *der = nullptr;
  int length = i2d_PUBKEY(key, &der);
  if (length <= 0) return {};
  Bytes spki(der, der + length);
  OPENSSL_free(der);
  return PartsOfSpki(spki);
}

}  // namespace zva_csp_test
