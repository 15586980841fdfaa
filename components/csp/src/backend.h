/* SPDX-License-Identifier: Apache-2.0 */
// What the CSP component asks of the crypto library beneath it. The front
// (hash.cpp, verify.cpp) checks every argument, looks the numbers up and takes
// keys and signatures apart with its own DER reader (key_der); a backend only
// computes digests and verifies one signature under a key built from parts
// that are already checked. One backend is compiled in, chosen at build time:
// openssl/ (OpenSSL 3's libcrypto) or gcrypt/ (libgcrypt).
#ifndef ZVA_CSP_BACKEND_H
#define ZVA_CSP_BACKEND_H

#include <cstddef>
#include <cstdint>

#include "algorithms.h"
#include "der_reader.h"
#include "key_der.h"

namespace zva_csp {

// Whatever the crypto library wants set up before and put back after a call
// of the component, or a series of digests (OpenSSL: the thread's error queue
// is left as the caller had it). Each begin is matched by one end on the same
// thread; they nest.
void BeginCryptoCall();
void EndCryptoCall();

// Held around every call of the component.
class CryptoCallScope {
 public:
  CryptoCallScope() { BeginCryptoCall(); }
  ~CryptoCallScope() { EndCryptoCall(); }
  CryptoCallScope(const CryptoCallScope &) = delete;
  CryptoCallScope &operator=(const CryptoCallScope &) = delete;
};

// The digest of length bytes into value, which has room for kMaxDigestLength
// octets; bytes may be NULL when length is 0. 0 or ZVA_CSP_ERR_CRYPTO_LIBRARY.
int ComputeDigest(Digest digest, const uint8_t *bytes, size_t length, uint8_t *value,
                  size_t *value_length);

// A digest over pieces, for an item that arrives in parts. The state is the
// backend's, made by the first Begin into *state (NULL before) and kept for
// the next Begin, which starts a new digest in it, until FreeDigestStream.
// Begin: 0, ZVA_CSP_ERR_OUT_OF_MEMORY or ZVA_CSP_ERR_CRYPTO_LIBRARY; Update
// and Finish, after a successful Begin: 0 or ZVA_CSP_ERR_CRYPTO_LIBRARY.
// Finish writes up to kMaxDigestLength octets; bytes may be NULL when length
// is 0.
struct DigestStreamState;
int BeginDigestStream(DigestStreamState **state, Digest digest);
int UpdateDigestStream(DigestStreamState *state, const uint8_t *bytes, size_t length);
int FinishDigestStream(DigestStreamState *state, uint8_t *value, size_t *value_length);
void FreeDigestStream(DigestStreamState *state);  // NULL accepted

// The checked parts of a public key; the member of the mechanism's key type
// is the one set.
struct PublicKeyParts {
  RsaKeyParts rsa;
  DsaKeyParts dsa;
  EcKeyParts ec{};
};

struct SignatureParts {
  Bytes der;   // the signature as handed in
  Bytes r, s;  // DSA and ECDSA: its two integers
};

// The crypto library's key for one verification, released with the object.
class VerificationKey {
 public:
  explicit VerificationKey(const Mechanism &mechanism) : mechanism_(mechanism) {}
  ~VerificationKey();
  VerificationKey(const VerificationKey &) = delete;
  VerificationKey &operator=(const VerificationKey &) = delete;

  // 0; ZVA_CSP_ERR_BAD_KEY when the library refuses the key (an EC point off
  // the curve, for instance); ZVA_CSP_ERR_OUT_OF_MEMORY;
  // ZVA_CSP_ERR_CRYPTO_LIBRARY.
  int Build(const PublicKeyParts &parts);
  // After a successful Build: 0 when the signature is valid for the digest,
  // otherwise ZVA_CSP_ERR_SIGNATURE_INVALID.
  int Verify(const SignatureParts &signature, Bytes digest) const;

 private:
  const Mechanism &mechanism_;
  void *key_ = nullptr;      // the library's key object
  void *context_ = nullptr;  // and its verification context, where it has one
};

}  // namespace zva_csp

#endif  // ZVA_CSP_BACKEND_H
