// SPDX-License-Identifier: Apache-2.0
#include "lib/trust/signer_cert.h"

#include <algorithm>
#include <filesystem>

#include "lib/crypto/asn_text.h"
#include "lib/io/input.h"
#include "lib/lists/signed_list.h"
#include "lib/run/errors.h"
#include "lib/text/escape.h"
#include "lib/trust/validation.h"

namespace zvst {

namespace {

// ---- --certs: the certificate the signed list names -----------------------

struct Candidate {
  Certificate certificate;
  std::string source;
};

// A bundle file, or every file of a directory (a hashed one too: the links
// to a file already read add nothing; PEM files holding only CRLs are
// passed over). Names starting with '.' are skipped.
std::vector<Candidate> ReadBundle(const std::string &path) {
  std::vector<std::string> files;
  std::error_code error;
  // A path that does not exist is no directory either, so it goes on as a single file for
  // ReadInputFile to open.
  if (!std::filesystem::is_directory(path, error)) {
    files.push_back(path);
  } else {
    for (const auto &entry : std::filesystem::directory_iterator(path, error)) {
      const std::string name = entry.path().filename().string();
      // is_regular_file follows links, so a hashed directory's links to files are read as well.
      if (name.empty() || name[0] == '.' || !entry.is_regular_file(error)) continue;
      files.push_back(entry.path().string());
    }
    if (error) ThrowInputError(path, error.message());
    // Directory order is unspecified; sorting fixes which file a duplicate is credited to (a.pem
    // before b.pem) and the order of names in messages.
    std::sort(files.begin(), files.end());
  }
  std::vector<Candidate> candidates;
  for (const std::string &file : files) {
    const bool in_directory = file != path;
    for (Certificate &certificate :
         CertificatesOf(ReadInputFile(file, kSmallFileLimit), file, in_directory)) {
      // Compared by full DER, so several matches in PickFromBundle are certificates that really
      // differ, not copies of one.
      const bool seen = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate &c) {
        return c.certificate.der == certificate.der;
      });
      if (!seen) candidates.push_back({std::move(certificate), file});
    }
  }
  if (candidates.empty()) ThrowInputError(path, "no certificate");
  return candidates;
}

// Counted bytes (a ZVA_BIN, a serial number's content octets) equal byte
// for byte.
template <typename Counted>
bool SameBytes(const Counted &a, const Counted &b) {
  // The lengths are compared first, so std::equal does not read past the end of b.
  return a.length == b.length && std::equal(a.data, a.data + a.length, b.data);
}

// The same RDNs with the same attributes, each value byte for byte.
bool SameName(const ZVA_ASN_Name &a, const ZVA_ASN_Name &b) {
  const ZVA_ASN_RDN *ra = a.first_rdn;
  const ZVA_ASN_RDN *rb = b.first_rdn;
  for (; ra != nullptr && rb != nullptr; ra = ra->next, rb = rb->next) {
    const ZVA_ASN_Attribute *aa = ra->first_attribute;
    const ZVA_ASN_Attribute *ab = rb->first_attribute;
    for (; aa != nullptr && ab != nullptr; aa = aa->next, ab = ab->next) {
      // No case folding or other normalising: Example and example are different names here, and
      // the order of RDNs counts as well.
      if (ZVA_ASN_CmpOID(&aa->type, &ab->type) != 0 || !SameBytes(aa->value, ab->value)) {
        return false;
      }
    }
    // One list ended before the other: CN=A against CN=A+O=B agrees on the first attribute, yet is
    // another name.
    if (aa != nullptr || ab != nullptr) return false;
  }
  return ra == nullptr && rb == nullptr;
}

// Whether the certificate is the one an envelope names. A certificate the
// ASN component does not decode cannot be checked by the library, so it
// is no candidate.
bool IsNamedSigner(const Certificate &certificate, const ZVA_ASN_SignedEnvelope &envelope) {
  const ZVA_BIN der = ViewOf(certificate.der);
  void *record = nullptr;
  if (ZVA_ASN_DecodePDU(&record, &der, PDU_CERTIFICATE) != 0) return false;
  const DecodedPdu decoded(record, PDU_CERTIFICATE);
  const auto &cert = decoded.as<ZVA_ASN_Certificate>();
  // A serial number is unique only within its issuer, so both must match.
  return SameName(cert.issuer, envelope.issuer) &&
         SameBytes(cert.serial_number, envelope.serial_number);
}

// Decodes the envelope for the issuer and serial number it names, then tests each certificate of
// the bundle against them. Exactly one match is returned; none or several throw a refusal, because
// picking among several would be a guess.
SignerCert PickFromBundle(const std::string &bundle, const Bytes &envelope, ListKind kind,
                          const std::string &signed_path) {
  int code = 0;
  const std::optional<SignedListEnvelope> decoded =
      SignedListEnvelope::Decode(envelope, kind, &code);
  if (!decoded) {
    throw ToolError(ErrorKind::kRefusal, signed_path + ": does not decode as a signed " +
                                             (kind == ListKind::kUrls ? "URL" : "sign token") +
                                             " list, so it names no signer (" +
                                             ZVA_ASN_GetErrorReason(code, 1) + ")");
  }
  // Refers into decoded, which therefore has to outlive the uses of named below.
  const ZVA_ASN_SignedEnvelope &named = decoded->envelope();

  std::vector<Candidate> candidates = ReadBundle(bundle);
  // Points into candidates, which must not grow or be reordered from here on.
  std::vector<Candidate *> matches;
  for (Candidate &candidate : candidates) {
    if (IsNamedSigner(candidate.certificate, named)) matches.push_back(&candidate);
  }
  const std::string signer = "issuer " + NameText(named.issuer) + ", serial number " +
                             HexColons({named.serial_number.data, named.serial_number.length});
  if (matches.empty()) {
    const std::string which = candidates.size() == 1
                                  ? "the one certificate of " + bundle + " is not"
                                  : "none of the " + std::to_string(candidates.size()) +
                                        " certificates of " + bundle + " is";
    throw ToolError(ErrorKind::kRefusal,
                    signed_path + ": " + which + " the signer the list names (" + signer + ")");
  }
  if (matches.size() > 1) {
    std::string sources;
    for (const Candidate *match : matches) {
      sources += (sources.empty() ? "" : ", ") + match->source + " (" +
                 SubjectText(match->certificate) + ")";
    }
    throw ToolError(ErrorKind::kRefusal, signed_path + ": " + std::to_string(matches.size()) +
                                             " different certificates of " + bundle +
                                             " have the signer's " + signer + ": " + sources +
                                             "; keep the right one only");
  }
  SignerCert out;
  out.file = matches.front()->source;
  // The subject is read before the certificate is moved out below.
  out.source = out.file + " (" + SubjectText(matches.front()->certificate) + ")";
  out.certificate = std::move(matches.front()->certificate);
  return out;
}

}  // namespace

// Tells the outcome in one line. The refusal is tested first, since a refused certificate has
// validated false as well and would be reported as merely not validated.
std::string SignerCert::Summary() const {
  if (!refusal.empty()) return "certificate refused: " + refusal;
  if (!validated) return "certificate not validated";
  // The chain runs from the signer upwards, so its last subject is where validation ended: signer,
  // intermediate and root give the root's name and "(chain of 3)".
  std::string text = "certificate validated up to " +
                     EscapeForDisplay(chain.empty() ? "?" : chain.back()) + " (chain of " +
                     std::to_string(chain.size()) + ")";
  if (!at.empty()) text += " at " + at;
  if (revocation == "chain") return text + ", CRLs checked for the whole chain";
  if (revocation == "signer") return text + ", CRL checked for the signer";
  return text + ", revocation not checked";
}

nlohmann::ordered_json SignerCert::Json() const {
  nlohmann::ordered_json out = {{"file", file},
                                {"subject", SubjectText(certificate)},
                                {"sha256_fingerprint", CertificateFingerprint(certificate)},
                                {"validated", validated},
                                {"summary", Summary()}};
  // Without --ca there is no chain or revocation outcome, so the keys are left out rather than
  // reported empty.
  if (!checked) return out;
  out["chain"] = chain;
  out["revocation"] = revocation.empty() ? "not checked" : revocation;
  if (!at.empty()) out["at"] = at;
  if (!refusal.empty()) {
    out["refusal"] = {{"reason", refusal}, {"depth", refusal_depth}, {"openssl", openssl_error}};
  }
  return out;
}

// Gets the certificate from --cert, which wins when both are given, or else from the bundle, then
// compares the pinned fingerprint and last validates against --ca.
ResolvedSigner ResolveSignerCert(const SignerCertChoice &choice, const TrustOptions &trust,
                                 const Bytes &envelope, ListKind kind,
                                 const std::string &signed_path) {
  ResolvedSigner resolved;
  // A reference into the result, so what Validate fills in reaches the caller along with the
  // refusal.
  SignerCert &signer = resolved.signer;
  if (choice.cert.empty()) {
    signer = PickFromBundle(choice.certs, envelope, kind, signed_path);
  } else {
    signer.certificate = LoadCertificate(choice.cert, "the bundle with --certs");
    signer.file = signer.source = choice.cert;
  }
  CheckCertificateFingerprint(signer.certificate, trust.cert_fingerprint, signer.source);
  // Without --ca the refusal stays empty and both checked and validated stay false, so a
  // certificate returned by Accepted() is not by that alone a validated one.
  if (!trust.ca.empty()) resolved.refusal = Validate(trust, &signer);
  return resolved;
}

}  // namespace zvst
