/* SPDX-License-Identifier: Apache-2.0 */
// Test helpers: real keys, certificates and signatures made with OpenSSL.
// With ZVA_PKI_RECORD set, what they make is also recorded for programs
// without OpenSSL (pki_records.h).
#ifndef ZVA_TEST_PKI_H
#define ZVA_TEST_PKI_H

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bin_view.h"
#include "pki_key_type.h"
#include "zva_io.h"

namespace zva_test {

using Bytes = std::vector<uint8_t>;

// A key pair of the type, generated once per process for each (type, index)
// and kept for the process's lifetime; distinct indexes give distinct keys.
EVP_PKEY *TestKey(KeyType type, int index = 0);

// One attribute of a name; `new_rdn` false joins the previous RDN (a
// multi-valued RDN). string_type is an OpenSSL V_ASN1_* string type.
struct NameEntry {
  std::string field;  // "CN", "O", "C", ... or a dotted OID
  std::string value;
  int string_type = V_ASN1_UTF8STRING;
  bool new_rdn = true;
};

struct CertSpec {
  std::vector<NameEntry> issuer = {{"CN", "ZelvanST Test Signer"}, {"O", "ZelvanST"}};
  // Subject defaults to the issuer (self-signed).
  std::vector<NameEntry> subject;
  Bytes serial = {0x01, 0x23, 0x45};  // INTEGER content octets, big-endian
  int version = 3;                    // 1 or 3
  KeyType key = KeyType::kRsa2048;    // subject key
  int key_index = 0;
  // Key that signs the certificate; defaults to the subject key.
  KeyType signer_key = KeyType::kRsa2048;
  int signer_index = -1;  // -1: the subject key
};

// A DER certificate built as the CertSpec describes, signed with SHA-256.
Bytes MakeCertificate(const CertSpec &spec);

// The OpenSSL digest of a hash_id of the library (1, 2, 3, 5, 7, 8, 9); NULL
// for any other number.
const EVP_MD *DigestForHashId(int hash_id);

// A signature over data with key and the digest: PKCS #1 v1.5 for RSA, DER
// Dss-Sig-Value / ECDSA-Sig-Value for DSA and EC.
Bytes Sign(EVP_PKEY *key, const EVP_MD *md, const Bytes &data);
// The same over bytes held in a ZVA_BIN.
Bytes Sign(EVP_PKEY *key, const EVP_MD *md, const ZVA_BIN &data);
// OpenSSL's digest of data for a hash_id of the library (1, 2, 3, 5, 7, 8, 9).
Bytes DigestOf(int hash_id, const Bytes &data);
// OpenSSL's own verification, for checking what the library returns.
bool OpenSslVerify(EVP_PKEY *key, const EVP_MD *md, const Bytes &data, const Bytes &signature);

// View and ToBytes: bin_view.h.

// Certificate DER -> PEM text, and back, for tools that read either.
std::string DerToPem(const Bytes &der);
// PKCS #8 PEM of a private key, for tools that sign.
std::string PrivateKeyPem(EVP_PKEY *key);

// Writes bytes to a file; fails the current test on error.
void WriteFile(const std::string &path, const Bytes &bytes);
void WriteFile(const std::string &path, const std::string &text);
Bytes ReadFile(const std::string &path);

}  // namespace zva_test

#endif  // ZVA_TEST_PKI_H
