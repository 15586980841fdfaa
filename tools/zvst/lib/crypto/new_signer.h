/* SPDX-License-Identifier: Apache-2.0 */
// A new signer made in one step, as `signify -G` makes a key pair: a fresh
// private key and either a self-signed code-signing certificate for it or a
// certificate request (PKCS #10) for a CA to issue one from.
#ifndef ZVST_LIB_CRYPTO_NEW_SIGNER_H
#define ZVST_LIB_CRYPTO_NEW_SIGNER_H

#include <span>
#include <string>

#include "lib/crypto/certificates.h"
#include "lib/crypto/openssl_util.h"
#include "lib/crypto/secrets.h"

namespace zvst {

// What `signer new` is asked to make; the one default of each.
struct NewSignerOptions {
  std::string key;   // the private key file to write (PEM, PKCS #8)
  std::string cert;  // the self-signed certificate to write (PEM)
  std::string csr;   // or the certificate request to write (PEM)
  std::string type = "p256";
  std::string subject;  // "/CN=fw/O=Example"; empty: DefaultSubject(key)
  int days = 365;       // the self-signed certificate's validity
  std::string passout;  // a --passin-style source: encrypt the key under it
  bool force = false;   // replace files that exist
};

// One row of the key types a new signer may have; each is one the library
// verifies signatures of.
struct NewKeyType {
  const char *name;       // as --type takes it: "p256"
  const char *algorithm;  // OpenSSL's: "EC" or "RSA"
  const char *curve;      // the EC group, or nullptr for RSA
  size_t rsa_bits;        // RSA only
  const EVP_MD *(*md)();  // what the certificate (or request) is signed with
};

std::span<const NewKeyType> NewKeyTypes();
// "p256, p384, ..., brainpoolP512r1".
std::string NewKeyTypeNames();
// The row of name (case and '-' do not matter: "P-384" is p384); a usage
// error naming --type and the types otherwise.
const NewKeyType &FindNewKeyType(const std::string &name);

// "/CN=NAME": the key file's name without its folder and extension
// ("keys/fw.key" gives "/CN=fw"); "/CN=zvst signer" when nothing is left.
std::string DefaultSubject(const std::string &key_path);
// A name written as `openssl req -subj` takes it: "/CN=fw/O=Example", each
// value UTF-8, "\/" for a slash within a value. A usage error naming
// --subject for any other form or an attribute OpenSSL does not know.
X509NamePtr ParseSubject(const std::string &text);

// What MakeNewSigner made: the key as PEM (encrypted PKCS #8 under the
// passphrase when one was given), and the certificate or request as PEM.
struct NewSigner {
  Secret key_pem;
  std::string pem;              // the certificate, or the request with a CSR
  Certificate certificate;      // the self-signed certificate (empty for a CSR)
  std::string key_description;  // "EC P-256"
  std::string subject;          // "CN=fw, O=Example"
};

// Makes the key of options.type and a self-signed X.509 v3 certificate for
// it (or, with options.csr, a request), both for code signing: keyUsage
// digitalSignature (critical), extendedKeyUsage codeSigning, basicConstraints
// CA:FALSE, a subject key identifier (the certificate also an authority key
// identifier), a random positive 127-bit serial number, valid from now for
// options.days. The passphrase, when not empty, encrypts the key with
// AES-256-CBC (PBES2). Writes nothing.
NewSigner MakeNewSigner(const NewSignerOptions &options, const Secret &passphrase);

}  // namespace zvst

#endif  // ZVST_LIB_CRYPTO_NEW_SIGNER_H
