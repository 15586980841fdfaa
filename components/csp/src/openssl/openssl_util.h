/* SPDX-License-Identifier: Apache-2.0 */
// Small owners for the OpenSSL objects and heap blocks of one call, so that
// every path releases them.
#ifndef ZVA_CSP_OPENSSL_UTIL_H
#define ZVA_CSP_OPENSSL_UTIL_H

#include <openssl/evp.h>

#include <cstddef>
#include <memory>

#include "algorithms.h"
#include "zva_io.h"

namespace zva_csp {

// The digest's EVP_MD, fetched once per process and never freed; nullptr
// when no provider offers it.
const EVP_MD *FetchedDigest(Digest digest);

struct PkeyFree {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// One zeroed block from ZVA_calloc, released when the owner goes.
class ScratchBlock {
 public:
  ScratchBlock() = default;
  ~ScratchBlock() { ZVA_free(block_); }
  ScratchBlock(const ScratchBlock &) = delete;
  ScratchBlock &operator=(const ScratchBlock &) = delete;

  // false when the allocation fails.
  bool Allocate(size_t size) {
    block_ = static_cast<unsigned char *>(ZVA_calloc(size, 1));
    return block_ != nullptr;
  }
  unsigned char *data() const { return block_; }

 private:
  unsigned char *block_ = nullptr;
};

}  // namespace zva_csp

#endif  // ZVA_CSP_OPENSSL_UTIL_H
