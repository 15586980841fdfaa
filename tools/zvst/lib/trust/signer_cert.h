/* SPDX-License-Identifier: Apache-2.0 */
// The signer's certificate for checking a signed list: the one given with
// --cert, or the one of a --certs bundle whose issuer and serial number the
// signed list names; with --ca, validated by OpenSSL's X509_verify_cert
// (chain to a trust anchor, validity period at the time of checking,
// revocation, fitness for signing; lib/trust/validation.h) before the
// library checks the list.
#ifndef ZVST_LIB_TRUST_SIGNER_CERT_H
#define ZVST_LIB_TRUST_SIGNER_CERT_H

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/crypto/certificates.h"
#include "lib/io/bytes.h"
#include "lib/lists/library_calls.h"
#include "lib/run/errors.h"

namespace zvst {

// Which certificate is the signer's: one given, or one of a bundle.
struct SignerCertChoice {
  std::string cert;   // --cert FILE
  std::string certs;  // --certs FILE|DIR
  bool given() const { return !cert.empty() || !certs.empty(); }
};

// What the signer's certificate is checked against: a pinned fingerprint,
// and with --ca the chain, validity, revocation and purpose.
struct TrustOptions {
  std::string cert_fingerprint;   // --cert-fingerprint sha256:HEX
  std::string ca;                 // --ca FILE|DIR
  std::string untrusted;          // --untrusted FILE
  std::vector<std::string> crls;  // --crl FILE, repeatable
  std::string crl_check;          // --crl-check leaf|all; empty when not given
  std::string at;                 // --at TIME
  std::string purpose;            // --purpose codesign
};

// The certificate to give the library, and how far it was checked.
struct SignerCert {
  Certificate certificate;
  std::string file;                // the file it came from
  std::string source;              // file, and from --certs the subject: names it in messages
  bool checked = false;            // --ca given: validation ran
  bool validated = false;          // and accepted the chain
  std::vector<std::string> chain;  // subjects, the signer first (as far as built when refused)
  std::string revocation;          // "", "signer" or "chain": what the CRLs covered
  std::string at;                  // the time of checking as shown, when --at was given
  std::string refusal;             // why validation refused, in words
  int refusal_depth = 0;           // the chain depth the refusal concerns, 0 the signer
  std::string openssl_error;       // OpenSSL's text of the refusal

  // "certificate not validated", or what was validated.
  std::string Summary() const;
  // The outcome for a --json result: file, subject, fingerprint, validated,
  // summary; with --ca the chain, what the CRLs covered, the time, and for a
  // refusal the reason, depth and OpenSSL's error.
  nlohmann::ordered_json Json() const;
};

// The signer's certificate as found, and the refusal of its validation if
// --ca refused it: a --json result records the certificate either way.
struct ResolvedSigner {
  SignerCert signer;
  std::optional<ToolError> refusal;

  // The certificate, or the refusal thrown.
  const SignerCert &Accepted() const {
    if (refusal) throw *refusal;
    return signer;
  }
};

// Finds and, with --ca, validates the signer's certificate for the signed
// list envelope of kind. A --certs bundle without exactly one certificate
// the list names is a refusal (status 1) naming the reason, thrown;
// unreadable files are input errors. A certificate that fails validation is
// a refusal too, returned in the result so the caller can record the
// certificate before ResolvedSigner::Accepted throws it.
ResolvedSigner ResolveSignerCert(const SignerCertChoice &choice, const TrustOptions &trust,
                                 const Bytes &envelope, ListKind kind,
                                 const std::string &signed_path);

}  // namespace zvst

#endif  // ZVST_LIB_TRUST_SIGNER_CERT_H
