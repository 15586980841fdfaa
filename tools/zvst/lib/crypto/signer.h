/* SPDX-License-Identifier: Apache-2.0 */
// Signing with OpenSSL and the user's private key. The library never signs:
// the tool signs the to-be-signed bytes here and hands the signature to the
// library's wrap function.
#ifndef ZVST_LIB_CRYPTO_SIGNER_H
#define ZVST_LIB_CRYPTO_SIGNER_H

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/crypto/certificates.h"
#include "lib/crypto/key_policy.h"
#include "lib/io/bytes.h"

namespace zvst {

// What the user named to sign with.
struct KeyOptions {
  // A key file: PEM, DER, or PKCS #12 (which may hold the certificate); or a
  // pkcs11: URI of a private key on a security token.
  std::string key;
  // The signer's certificate (optional when the key file holds it): a file,
  // or a pkcs11: URI of a certificate object on a token.
  std::string cert;
  std::string passin;           // where the key's passphrase or the token's PIN comes from
  bool allow_weak_key = false;  // RSA and DSA keys under 2048 bits
  std::string pkcs11_module;    // the PKCS #11 module of pkcs11: URIs (see ChooseModulePath)
};

class Signer {
 public:
  // The key file and certificate file the options name. Refuses, before
  // anything is signed, a key the library cannot verify signatures of, a
  // weak key unless allowed, and a key that is not the certificate's. Of a
  // PEM file of several certificates, the one of the key is taken; a PKCS
  // #12 key file, or a PEM one holding certificates beside the key, gives
  // the key's own when --cert is not given. (A key or certificate on a
  // security token: TokenSigner in lib/pkcs11/token_signer.h.)
  static Signer FromKeyFile(const KeyOptions &options);
  // A signer of a key held elsewhere, such as libp11's handle of a key on
  // a token: holder keeps what the key points into (the loaded module) for
  // as long as the signer lives, and error_text gives the reason of a
  // refusal to sign.
  static Signer FromHeldKey(PkeyPtr key, Certificate certificate, const std::string &key_name,
                            const std::string &certificate_name, std::shared_ptr<void> holder,
                            std::function<std::string()> error_text);
  // A throwaway signer made in memory: RSA 2048, EC P-256 or DSA 2048/256,
  // with a self-signed certificate for common_name.
  static Signer Throwaway(KeyFamily family, const std::string &common_name);

  // SignatureHashId for this signer's key.
  int32_t SigningHashId(int32_t hash_id) const;
  // The signature over data with the digest of SigningHashId(hash_id):
  // RSASSA-PKCS1-v1_5, or a DER Dss-Sig-Value / ECDSA-Sig-Value. Each
  // signature is verified with the certificate's public key before it is
  // returned: one that does not verify is an input error naming the key and
  // the certificate.
  Bytes Sign(std::span<const uint8_t> data, int32_t hash_id) const;

  KeyFamily family() const { return family_; }
  // "RSA 2048", "EC P-256", "DSA 2048/256".
  const std::string &key_description() const { return key_description_; }
  const Certificate &certificate() const { return certificate_; }
  // How messages name the key: its file, or its URI's shown form.
  const std::string &key_name() const { return key_name_; }
  // Where the certificate came from, for messages.
  const std::string &certificate_name() const { return certificate_name_; }

 private:
  Signer(PkeyPtr key, Certificate certificate, const std::string &name,
         const std::string &certificate_name);
  void CheckAgainstCertificate(std::span<const uint8_t> data, const EVP_MD *md,
                               const Bytes &signature) const;

  // What a token key points into (the loaded module); declared before key_
  // so that it outlives it.
  std::shared_ptr<void> holder_;
  PkeyPtr key_;
  Certificate certificate_;
  std::string certificate_name_;
  KeyFamily family_ = KeyFamily::kRsa;
  std::string key_description_;
  std::string key_name_;
  // The reason of a refusal to sign: OpenSSL's, or the token's in words.
  std::function<std::string()> error_text_ = OpenSslErrorText;
};

// The certificate of candidates whose public key is key's; an input error
// naming key_name and cert_name when there is none.
Certificate CertificateOfKey(std::vector<Certificate> candidates, const EVP_PKEY *key,
                             const std::string &key_name, const std::string &cert_name);

// The hash_id a key of family signs with when hash_id is asked for: a DSA
// key has one signature algorithm, DSA with SHA-256, whatever is asked.
int32_t SignatureHashId(KeyFamily family, int32_t hash_id);

}  // namespace zvst

#endif  // ZVST_LIB_CRYPTO_SIGNER_H
