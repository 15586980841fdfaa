// SPDX-License-Identifier: Apache-2.0
// Digests on OpenSSL 3: through the digest functions of the provider that
// offers the fetched EVP_MD, called directly, and through EVP where the
// provider does not give all of them.
//
// OpenSSL 3.0's EVP_DigestInit_ex2 frees the provider's digest state and
// makes a new one on every init, even with the same digest on a reused
// context: one malloc and free per digest, a quarter of what a 64-byte item
// costs. The provider's own functions (OSSL_FUNC_digest_newctx, init,
// update, final), queried with OSSL_PROVIDER_query_operation, let a state
// made once be initialised again for every digest without allocating.
#include <openssl/core_dispatch.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <new>
#include <string_view>

#include "backend.h"
#include "openssl_util.h"
#include "zva_csp.h"

namespace zva_csp {

namespace {

// The digest functions of one provider implementation.
struct ProviderDigest {
  void *provider_context = nullptr;
  OSSL_FUNC_digest_newctx_fn *newctx = nullptr;
  OSSL_FUNC_digest_freectx_fn *freectx = nullptr;
  OSSL_FUNC_digest_init_fn *init = nullptr;
  OSSL_FUNC_digest_update_fn *update = nullptr;
  OSSL_FUNC_digest_final_fn *final = nullptr;

  bool usable() const {
    return newctx != nullptr && freectx != nullptr && init != nullptr && update != nullptr &&
           final != nullptr;
  }
};

// Whether one of the ':'-separated names of an implementation names md.
bool NamesDigest(const char *names, const EVP_MD *md) {
  std::string_view rest(names);
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string name(rest.substr(0, colon));
    if (EVP_MD_is_a(md, name.c_str()) == 1) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

void TakeFunction(ProviderDigest *digest, const OSSL_DISPATCH &function) {
  switch (function.function_id) {
    case OSSL_FUNC_DIGEST_NEWCTX:
      digest->newctx = OSSL_FUNC_digest_newctx(&function);
      break;
    case OSSL_FUNC_DIGEST_FREECTX:
      digest->freectx = OSSL_FUNC_digest_freectx(&function);
      break;
    case OSSL_FUNC_DIGEST_INIT:
      digest->init = OSSL_FUNC_digest_init(&function);
      break;
    case OSSL_FUNC_DIGEST_UPDATE:
      digest->update = OSSL_FUNC_digest_update(&function);
      break;
    case OSSL_FUNC_DIGEST_FINAL:
      digest->final = OSSL_FUNC_digest_final(&function);
      break;
    default:
      break;
  }
}

// The functions of the implementation behind md, from the provider that md
// was fetched from; none usable when it cannot be found. The provider stays
// loaded as long as md, which is never freed.
ProviderDigest QueryProviderDigest(const EVP_MD *md) {
  ProviderDigest digest;
  const OSSL_PROVIDER *provider = md != nullptr ? EVP_MD_get0_provider(md) : nullptr;
  if (provider == nullptr) return digest;
  int no_store = 0;
  const OSSL_ALGORITHM *algorithms =
      OSSL_PROVIDER_query_operation(provider, OSSL_OP_DIGEST, &no_store);
  if (algorithms == nullptr) return digest;
  for (const OSSL_ALGORITHM *algorithm = algorithms; algorithm->algorithm_names != nullptr;
       ++algorithm) {
    if (!NamesDigest(algorithm->algorithm_names, md)) continue;
    for (const OSSL_DISPATCH *f = algorithm->implementation; f->function_id != 0; ++f) {
      TakeFunction(&digest, *f);
    }
    break;
  }
  OSSL_PROVIDER_unquery_operation(provider, OSSL_OP_DIGEST, algorithms);
  digest.provider_context = OSSL_PROVIDER_get0_provider_ctx(provider);
  return digest;
}

// Queried once per process (thread-safe construction of the local static).
const ProviderDigest &ProviderDigestOf(Digest digest) {
  struct Table {
    ProviderDigest digest[kDigestCount];
    Table() {
      for (size_t i = 0; i < kDigestCount; ++i) {
        digest[i] = QueryProviderDigest(FetchedDigest(static_cast<Digest>(i)));
      }
    }
  };
  static const Table table;
  return table.digest[static_cast<size_t>(digest)];
}

}  // namespace

// One digest in progress: the provider's state when the provider gives its
// functions, an EVP context otherwise. Both are made on the first digest of
// their kind and initialised again, in place, for every later one.
struct DigestStreamState {
  Digest digest = Digest::kSha256;
  const ProviderDigest *provider = nullptr;  // set while a provider digest runs
  void *provider_state[kDigestCount] = {};
  EVP_MD_CTX *evp = nullptr;

  DigestStreamState() = default;
  DigestStreamState(const DigestStreamState &) = delete;
  DigestStreamState &operator=(const DigestStreamState &) = delete;
  ~DigestStreamState() {
    for (size_t i = 0; i < kDigestCount; ++i) {
      if (provider_state[i] != nullptr)
        ProviderDigestOf(static_cast<Digest>(i)).freectx(provider_state[i]);
    }
    EVP_MD_CTX_free(evp);
  }

  int Begin(Digest next) {
    digest = next;
    const ProviderDigest &functions = ProviderDigestOf(next);
    if (functions.usable()) {
      void *&state = provider_state[static_cast<size_t>(next)];
      if (state == nullptr) state = functions.newctx(functions.provider_context);
      if (state == nullptr) return ZVA_CSP_ERR_CRYPTO_LIBRARY;
      if (functions.init(state, nullptr) != 1) return ZVA_CSP_ERR_CRYPTO_LIBRARY;
      provider = &functions;
      return 0;
    }
    provider = nullptr;
    const EVP_MD *md = FetchedDigest(next);
    if (md == nullptr) return ZVA_CSP_ERR_CRYPTO_LIBRARY;
    if (evp == nullptr && (evp = EVP_MD_CTX_new()) == nullptr) return ZVA_CSP_ERR_CRYPTO_LIBRARY;
    return EVP_DigestInit_ex2(evp, md, nullptr) == 1 ? 0 : ZVA_CSP_ERR_CRYPTO_LIBRARY;
  }

  // An empty piece is no update at all, so it needs no data pointer.
  int Update(const uint8_t *bytes, size_t length) {
    if (length == 0) return 0;
    const int done =
        provider != nullptr
            ? provider->update(provider_state[static_cast<size_t>(digest)], bytes, length)
            : EVP_DigestUpdate(evp, bytes, length);
    return done == 1 ? 0 : ZVA_CSP_ERR_CRYPTO_LIBRARY;
  }

  int Finish(uint8_t *value, size_t *value_length) {
    if (provider != nullptr) {
      size_t written = 0;
      if (provider->final(provider_state[static_cast<size_t>(digest)], value, &written,
                          kMaxDigestLength) != 1) {
        return ZVA_CSP_ERR_CRYPTO_LIBRARY;
      }
      *value_length = written;
      return 0;
    }
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(evp, value, &written) != 1) return ZVA_CSP_ERR_CRYPTO_LIBRARY;
    *value_length = written;
    return 0;
  }
};

// A stream's state lives in a ZVA_calloc block, so that the allocation
// failure of a caller's sweep reaches it.
int BeginDigestStream(DigestStreamState **state, Digest digest) {
  if (*state == nullptr) {
    void *block = ZVA_calloc(1, sizeof(DigestStreamState));
    if (block == nullptr) return ZVA_CSP_ERR_OUT_OF_MEMORY;
    *state = new (block) DigestStreamState();
  }
  return (*state)->Begin(digest);
}

int UpdateDigestStream(DigestStreamState *state, const uint8_t *bytes, size_t length) {
  return state->Update(bytes, length);
}

int FinishDigestStream(DigestStreamState *state, uint8_t *value, size_t *value_length) {
  return state->Finish(value, value_length);
}

void FreeDigestStream(DigestStreamState *state) {
  if (state == nullptr) return;
  state->~DigestStreamState();
  ZVA_free(state);
}

// The one-shot digests of a thread share one state of the thread's own,
// made on its first digest and freed when the thread ends; nothing is
// shared between threads, and no heap block of the IO component stays live.
int ComputeDigest(Digest digest, const uint8_t *bytes, size_t length, uint8_t *value,
                  size_t *value_length) {
  thread_local DigestStreamState state;
  int code = state.Begin(digest);
  if (code == 0) code = state.Update(bytes, length);
  if (code == 0) code = state.Finish(value, value_length);
  return code;
}

}  // namespace zva_csp
