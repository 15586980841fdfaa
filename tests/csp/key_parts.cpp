#include "key_parts.h"

#include <openssl/x509.h>

#include <memory>

namespace zva_csp_test {

KeyParts PartsOfSpki(const Bytes &spki) {
  const unsigned char *p = spki.data();
  std::unique_ptr<X509_PUBKEY, decltype(&X509_PUBKEY_free)> pub(
      d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(spki.size())), X509_PUBKEY_free);
  if (!pub) return {};
  const unsigned char *key_bytes = nullptr;
  int key_length = 0;
  X509_ALGOR *algorithm = nullptr;
  if (X509_PUBKEY_get0_param(nullptr, &key_bytes, &key_length, &algorithm, pub.get()) != 1) {
    return {};
  }
  KeyParts parts;
  parts.key.assign(key_bytes, key_bytes + key_length);
  const ASN1_TYPE *parameter = algorithm->parameter;
  // RSA keys carry NULL parameters; DSA and EC keys their DER parameters.
  if (parameter != nullptr && parameter->type != V_ASN1_NULL) {
    unsigned char *der = nullptr;
    int der_length = i2d_ASN1_TYPE(const_cast<ASN1_TYPE *>(parameter), &der);
    if (der_length <= 0) return {};
    parts.params.assign(der, der + der_length);
    OPENSSL_free(der);
  }
  return parts;
}

KeyParts PartsOfKey(EVP_PKEY *key) {
  unsigned char *der = nullptr;
  int length = i2d_PUBKEY(key, &der);
  if (length <= 0) return {};
  Bytes spki(der, der + length);
  OPENSSL_free(der);
  return PartsOfSpki(spki);
}

}  // namespace zva_csp_test
