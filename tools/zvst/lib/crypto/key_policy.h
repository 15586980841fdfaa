/* SPDX-License-Identifier: Apache-2.0 */
// Which keys the library can verify, and which are too weak to sign with:
// checked before anything is signed, so the tool never makes a signed list
// that no one can check.
#ifndef ZVST_LIB_CRYPTO_KEY_POLICY_H
#define ZVST_LIB_CRYPTO_KEY_POLICY_H

#include <openssl/types.h>

#include <string>

namespace zvst {

// Key families the lists can be signed with.
enum class KeyFamily { kRsa, kDsa, kEc };

// The family of a key the library verifies; an input error naming `name`,
// the key's type or curve and the supported ones otherwise.
KeyFamily RequireVerifiableKey(const EVP_PKEY *key, const std::string &name);

// "RSA 2048", "EC P-256", "EC brainpoolP256r1", "DSA 2048/256", "ED25519".
std::string DescribeKey(const EVP_PKEY *key);

// RSA and DSA keys under this many bits are weak.
constexpr int kMinimumKeyBits = 2048;
// True for an RSA or DSA key under kMinimumKeyBits.
bool IsWeakKey(const EVP_PKEY *key);
// An input error for a weak key unless allowed.
void RequireStrongKey(const EVP_PKEY *key, const std::string &name, bool allow_weak);
// A warning on standard error when the signer's certificate holds a weak key.
void WarnIfWeakSigner(const EVP_PKEY *key, const std::string &name);

}  // namespace zvst

#endif  // ZVST_LIB_CRYPTO_KEY_POLICY_H
