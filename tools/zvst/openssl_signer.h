// Signing with OpenSSL and the user's private key. The library never signs:
// the tool signs the to-be-signed bytes here and hands the signature to the
// library's wrap function.
#ifndef ZVST_OPENSSL_SIGNER_H
#define ZVST_OPENSSL_SIGNER_H

#include <span>
#include <string>

#include "crypto_files.h"
#include "key_options.h"
#include "key_policy.h"

namespace zvst {

class Signer {
 public:
  // The key and certificate the options name. Refuses, before anything is
  // signed, a key the library cannot verify signatures of, a weak key unless
  // allowed, and a key that is not the certificate's. Of a PEM file of
  // several certificates, the one of the key is taken; a PKCS #12 key file
  // gives its own certificate when --cert is not given.
  static Signer FromOptions(const KeyOptions &options);
  // A throwaway signer made in memory: RSA 2048, EC P-256 or DSA 2048/256,
  // with a self-signed certificate for common_name.
  static Signer Throwaway(KeyFamily family, const std::string &common_name);

  // SignatureHashId for this signer's key.
  int32_t SigningHashId(int32_t hash_id) const;
  // The signature over data with the digest of SigningHashId(hash_id):
  // RSASSA-PKCS1-v1_5, or a DER Dss-Sig-Value / ECDSA-Sig-Value.
  Bytes Sign(std::span<const uint8_t> data, int32_t hash_id) const;

  KeyFamily family() const { return family_; }
  // "RSA 2048", "EC P-256", "DSA 2048/256".
  const std::string &key_description() const { return key_description_; }
  const Certificate &certificate() const { return certificate_; }
  // Where the certificate came from, for messages.
  const std::string &certificate_name() const { return certificate_name_; }

 private:
  Signer(PkeyPtr key, Certificate certificate, const std::string &name,
         const std::string &certificate_name);

  PkeyPtr key_;
  Certificate certificate_;
  std::string certificate_name_;
  KeyFamily family_ = KeyFamily::kRsa;
  std::string key_description_;
};

// The OpenSSL digest of a hash_id; nullptr for a number without one.
const EVP_MD *DigestOfHashId(int32_t hash_id);

// The hash_id a key of family signs with when hash_id is asked for: a DSA
// key has one signature algorithm, DSA with SHA-256, whatever is asked.
int32_t SignatureHashId(KeyFamily family, int32_t hash_id);

}  // namespace zvst

#endif  // ZVST_OPENSSL_SIGNER_H
