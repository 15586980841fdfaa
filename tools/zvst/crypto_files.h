// Certificates and private keys read from files, PEM or DER.
#ifndef ZVST_CRYPTO_FILES_H
#define ZVST_CRYPTO_FILES_H

#include <string>

#include "cli_common.h"
#include "openssl_util.h"

namespace zvst {

// A certificate: the DER bytes exactly as read (what the library is given)
// and OpenSSL's parsed form of the same bytes.
struct Certificate {
  Bytes der;
  X509Ptr x509;
};

// Reads a certificate in PEM (the first CERTIFICATE block) or DER; which one
// is decided by the file's contents.
Certificate LoadCertificate(const std::string &path);
// The certificate of DER bytes already in memory.
Certificate CertificateFromDer(Bytes der, const std::string &name);

// Reads a private key in PEM (PKCS #8, traditional or encrypted: OpenSSL
// asks for the pass phrase on the terminal) or DER.
PkeyPtr LoadPrivateKey(const std::string &path);

// The DER of the first PEM block when bytes are PEM text; the bytes
// unchanged otherwise. For inputs that may be either (dump).
Bytes DerOfPemOrDer(const Bytes &bytes, const std::string &name);

// The subject name of a certificate as one line ("CN=..., O=...").
std::string SubjectText(const Certificate &certificate);

}  // namespace zvst

#endif  // ZVST_CRYPTO_FILES_H
