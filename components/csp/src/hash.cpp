// ZVA_CSP_Hash: one digest of a whole buffer, through EVP_Digest.
#include <openssl/err.h>
#include <openssl/evp.h>

#include "algorithms.h"
#include "openssl_util.h"
#include "zva_csp.h"

namespace {

int HashInto(ZVA_BIN *out, const ZVA_BIN *in, int csp_hash_id) {
  if (in == nullptr || (in->length > 0 && in->data == nullptr)) {
    return ZVA_CSP_ERR_INVALID_ARGUMENT;
  }
  zva_csp::Digest digest;
  if (!zva_csp::DigestOfHashId(csp_hash_id, &digest)) return ZVA_CSP_ERR_UNKNOWN_HASH;
  const EVP_MD *md = zva_csp::FetchedDigest(digest);
  if (md == nullptr) return ZVA_CSP_ERR_CRYPTO_LIBRARY;

  // An empty input may come without data; EVP_Digest still wants a pointer.
  static const unsigned char kNoBytes[1] = {0};
  const void *bytes = in->length > 0 ? static_cast<const void *>(in->data) : kNoBytes;
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int value_length = 0;
  if (EVP_Digest(bytes, in->length, value, &value_length, md, nullptr) != 1) {
    return ZVA_CSP_ERR_CRYPTO_LIBRARY;
  }
  // The digest is taken before out is touched, so out may even be in.
  if (ZVA_BIN_Set(out, value, value_length) != 0) return ZVA_CSP_ERR_OUT_OF_MEMORY;
  return 0;
}

}  // namespace

extern "C" int ZVA_CSP_Hash(ZVA_BIN *out, const ZVA_BIN *in, int csp_hash_id) {
  if (out == nullptr) return ZVA_CSP_ERR_INVALID_ARGUMENT;
  zva_csp::OpenSslErrorScope errors;
  int code = HashInto(out, in, csp_hash_id);
  if (code != 0) ZVA_BIN_Reset(out);
  return code;
}
