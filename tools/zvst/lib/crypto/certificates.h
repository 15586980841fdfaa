/* SPDX-License-Identifier: Apache-2.0 */
// Certificates read from files, PEM or DER, their names and fingerprints.
// Private keys are read by lib/crypto/key_files.h.
#ifndef ZVST_LIB_CRYPTO_CERTIFICATES_H
#define ZVST_LIB_CRYPTO_CERTIFICATES_H

#include <span>
#include <string>
#include <vector>

#include "lib/crypto/openssl_util.h"
#include "lib/io/bytes.h"

namespace zvst {

// A certificate: the DER bytes exactly as read (what the library is given)
// and OpenSSL's parsed form of the same bytes.
struct Certificate {
  Bytes der;
  X509Ptr x509;
};

// Reads the one certificate of a file in PEM or DER (see input_format.h). A
// PEM file of several certificates is refused: which of them signed a list
// is for the user to say; instead, when given, names what the command takes
// for such a file ("the bundle with --certs").
Certificate LoadCertificate(const std::string &path, const std::string &instead = "");
// Every certificate of a PEM file in order, or the one of a DER file. A
// file without a certificate is an input error.
std::vector<Certificate> LoadCertificates(const std::string &path);
// The same of bytes already read. With pass_over_other_pem, PEM text that
// holds only other things (the CRLs of a hashed directory) gives none.
std::vector<Certificate> CertificatesOf(std::span<const uint8_t> bytes, const std::string &name,
                                        bool pass_over_other_pem = false);
// The certificate of DER bytes already in memory.
Certificate CertificateFromDer(Bytes der, const std::string &name);
// The certificate of an X509 OpenSSL has parsed already (from a PKCS #12
// file, a token), its DER encoded again.
Certificate CertificateFromX509(const X509 *x509, const std::string &name);

// A name as one line ("CN=..., O=..."), control characters escaped.
std::string X509NameText(const X509_NAME *name);
// The subject name of a certificate as one line ("CN=..., O=...").
std::string SubjectText(const Certificate &certificate);

// "sha256:" and the lower-case hex SHA-256 of the certificate's DER.
std::string CertificateFingerprint(const Certificate &certificate);
// Refuses (exit 1) a certificate whose fingerprint is not pin; pin is
// "sha256:HEX", the hex in either case, with or without colons. An empty pin
// asks nothing.
void CheckCertificateFingerprint(const Certificate &certificate, const std::string &pin,
                                 const std::string &name);

}  // namespace zvst

#endif  // ZVST_LIB_CRYPTO_CERTIFICATES_H
