/* SPDX-License-Identifier: Apache-2.0 */
// The digests and signature mechanisms behind the CSP component's numbers.
// The same for every crypto library beneath the component.
#ifndef ZVA_CSP_ALGORITHMS_H
#define ZVA_CSP_ALGORITHMS_H

#include <cstddef>

namespace zva_csp {

enum class Digest { kSha1, kSha224, kSha256, kSha384, kSha512, kSha512_256, kSha3_256 };
constexpr size_t kDigestCount = 7;
constexpr size_t kMaxDigestLength = 64;

enum class KeyType { kRsa, kDsa, kEc };

struct Mechanism {
  int sign_id;
  KeyType key_type;
  // RSA: the digest named in the DigestInfo. DSA, ECDSA: the digest whose
  // length the handed-in digest must have.
  Digest digest;
};

// The digest behind a csp_hash_id; false when the number is not one of ours.
bool DigestOfHashId(int csp_hash_id, Digest *digest);
// The mechanism behind a sign_id; nullptr when the number is not one of ours.
const Mechanism *MechanismOfSignId(int sign_id);

size_t DigestLength(Digest digest);

}  // namespace zva_csp

#endif  // ZVA_CSP_ALGORITHMS_H
