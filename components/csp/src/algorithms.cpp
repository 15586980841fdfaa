#include "algorithms.h"

#include "zva_csp.h"

namespace zva_csp {

namespace {

struct DigestEntry {
  const char *openssl_name;
  size_t length;
};

// Indexed by Digest.
constexpr DigestEntry kDigests[] = {
    {"SHA1", 20},     {"SHA2-224", 28},     {"SHA2-256", 32}, {"SHA2-384", 48},
    {"SHA2-512", 64}, {"SHA2-512/256", 32}, {"SHA3-256", 32},
};
constexpr size_t kDigestCount = sizeof(kDigests) / sizeof(kDigests[0]);

struct HashIdEntry {
  int csp_hash_id;
  Digest digest;
};

constexpr HashIdEntry kHashIds[] = {
    {ZVA_CSP_HASH_SHA1, Digest::kSha1},         {ZVA_CSP_HASH_SHA224, Digest::kSha224},
    {ZVA_CSP_HASH_SHA256, Digest::kSha256},     {ZVA_CSP_HASH_SHA384, Digest::kSha384},
    {ZVA_CSP_HASH_SHA512, Digest::kSha512},     {ZVA_CSP_HASH_SHA512_256, Digest::kSha512_256},
    {ZVA_CSP_HASH_SHA3_256, Digest::kSha3_256},
};

constexpr Mechanism kMechanisms[] = {
    {ZVA_CSP_SIGN_RSA_SHA1, KeyType::kRsa, Digest::kSha1},
    {ZVA_CSP_SIGN_RSA_SHA224, KeyType::kRsa, Digest::kSha224},
    {ZVA_CSP_SIGN_RSA_SHA256, KeyType::kRsa, Digest::kSha256},
    {ZVA_CSP_SIGN_RSA_SHA512, KeyType::kRsa, Digest::kSha512},
    {ZVA_CSP_SIGN_RSA_SHA512_256, KeyType::kRsa, Digest::kSha512_256},
    {ZVA_CSP_SIGN_RSA_SHA3_256, KeyType::kRsa, Digest::kSha3_256},
    {ZVA_CSP_SIGN_DSA, KeyType::kDsa, Digest::kSha256},
    {ZVA_CSP_SIGN_ECDSA_SHA256, KeyType::kEc, Digest::kSha256},
    {ZVA_CSP_SIGN_ECDSA_SHA384, KeyType::kEc, Digest::kSha384},
};

// Fetching a digest looks it up in the provider's method store; doing it once
// per process instead of per call saves that lookup on every hash and
// verification. C++ guarantees the one-time, thread-safe construction of the
// function-local static. The objects are never freed on purpose: they live as
// long as the process, and releasing them at exit could pull them away from a
// thread that is still hashing.
struct FetchedDigests {
  EVP_MD *md[kDigestCount];
  FetchedDigests() {
    for (size_t i = 0; i < kDigestCount; ++i) {
      md[i] = EVP_MD_fetch(nullptr, kDigests[i].openssl_name, nullptr);
    }
  }
};

}  // namespace

bool DigestOfHashId(int csp_hash_id, Digest *digest) {
  for (const HashIdEntry &e : kHashIds) {
    if (e.csp_hash_id == csp_hash_id) {
      *digest = e.digest;
      return true;
    }
  }
  return false;
}

const Mechanism *MechanismOfSignId(int sign_id) {
  for (const Mechanism &m : kMechanisms) {
    if (m.sign_id == sign_id) return &m;
  }
  return nullptr;
}

size_t DigestLength(Digest digest) {
  return kDigests[static_cast<size_t>(digest)].length;
}

const EVP_MD *FetchedDigest(Digest digest) {
  static const FetchedDigests fetched;
  return fetched.md[static_cast<size_t>(digest)];
}

}  // namespace zva_csp
