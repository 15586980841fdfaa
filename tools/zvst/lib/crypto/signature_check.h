/* SPDX-License-Identifier: Apache-2.0 */
// The checks `wrap` makes before it writes a signed list: a signature made
// elsewhere must verify over the to-be-signed bytes with the certificate's
// key and the digest asked for, or the list could never verify.
#ifndef ZVST_LIB_CRYPTO_SIGNATURE_CHECK_H
#define ZVST_LIB_CRYPTO_SIGNATURE_CHECK_H

#include <span>
#include <string>

#include "lib/crypto/certificates.h"
#include "lib/io/bytes.h"

namespace zvst {

// The names of a wrap's inputs, for messages.
struct WrapInputs {
  const std::string &tbs;
  const std::string &signature;
  const std::string &certificate;
};

// The bytes a signed list is wrapped from: the to-be-signed DER, the
// signature over it, the signer's certificate (DER).
struct WrapParts {
  const Bytes &tbs;
  const Bytes &signature;
  const Bytes &certificate;
};

// True when signature verifies over data with key and md, as the library
// checks it: PKCS #1 v1.5 for RSA.
bool SignatureVerifies(EVP_PKEY *key, const EVP_MD *md, std::span<const uint8_t> signature,
                       std::span<const uint8_t> data);

// Refuses (exit 1) an empty signature, before anything else is looked at.
void RequireSignature(const Bytes &signature, const WrapInputs &names);

// Checks with OpenSSL that signature verifies over tbs with the
// certificate's key and the digest of hash_id (SHA-256 for a DSA key, the
// one digest of its signature algorithm). A refusal (exit 1) says what does
// not fit: the signature's length or form, the digest it was made with, or
// the certificate or bytes it does not belong to.
void CheckSignatureFits(const Certificate &certificate, int32_t hash_id, const Bytes &signature,
                        const Bytes &tbs, const WrapInputs &names);

}  // namespace zvst

#endif  // ZVST_LIB_CRYPTO_SIGNATURE_CHECK_H
