// SPDX-License-Identifier: Apache-2.0
#include "algorithms.h"

#include "zva_csp.h"

namespace zva_csp {

namespace {

// Digest lengths in octets, indexed by Digest.
constexpr size_t kDigestLengths[kDigestCount] = {20, 28, 32, 48, 64, 32, 32};

struct HashIdEntry {
  int csp_hash_id;
  Digest digest;
};

// The numbers have a gap (5 is not assigned), so they are searched for and never used as an index:
// 6 finds kSha512, while 5 matches no entry and is refused.
constexpr HashIdEntry kHashIds[] = {
    {ZVA_CSP_HASH_SHA1, Digest::kSha1},         {ZVA_CSP_HASH_SHA224, Digest::kSha224},
    {ZVA_CSP_HASH_SHA256, Digest::kSha256},     {ZVA_CSP_HASH_SHA384, Digest::kSha384},
    {ZVA_CSP_HASH_SHA512, Digest::kSha512},     {ZVA_CSP_HASH_SHA512_256, Digest::kSha512_256},
    {ZVA_CSP_HASH_SHA3_256, Digest::kSha3_256},
};

// The DSA entry names SHA-256, which fixes its digest at 32 octets whatever the size of the key's
// q.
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

}  // namespace

// On false, *digest is left unwritten, so a caller must check the result before using it.
bool DigestOfHashId(int csp_hash_id, Digest *digest) {
  for (const HashIdEntry &e : kHashIds) {
    if (e.csp_hash_id == csp_hash_id) {
      *digest = e.digest;
      return true;
    }
  }
  return false;
}

// The result points into the constant table and stays valid for the whole run, which lets
// VerificationKey keep a reference to it.
const Mechanism *MechanismOfSignId(int sign_id) {
  for (const Mechanism &m : kMechanisms) {
    if (m.sign_id == sign_id) return &m;
  }
  return nullptr;
}

// No range check: the value must be one of the enumerators, and their order must stay that of the
// table. kSha384, at index 3, gives 48.
size_t DigestLength(Digest digest) {
  return kDigestLengths[static_cast<size_t>(digest)];
}

}  // namespace zva_csp
