// SPDX-License-Identifier: Apache-2.0
#include "lib/crypto/certificates.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "lib/crypto/asn_text.h"
#include "lib/crypto/der_objects.h"
#include "lib/io/input.h"
#include "lib/io/input_format.h"
#include "lib/run/errors.h"

namespace zvst {

namespace {

// The hex of a "sha256:HEX" pin in lower case without colons; empty when the
// pin is not one.
std::string PinnedSha256(std::string_view pin) {
  constexpr std::string_view kPrefix = "sha256:";
  // substr stops at the end of a shorter pin, which then fails the comparison below instead of
  // throwing.
  std::string prefix(pin.substr(0, kPrefix.size()));
  // tolower is undefined for negative values, hence the lambda's unsigned char parameter.
  std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (prefix != kPrefix) return "";
  std::string hex;
  // The prefix has matched, so the pin has at least its seven characters and this substr cannot
  // throw.
  for (char c : pin.substr(kPrefix.size())) {
    if (c == ':') continue;
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return "";
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // SHA-256 is 32 bytes, two hex digits each; any other count is treated as no pin at all.
  return hex.size() == 64 ? hex : "";
}

}  // namespace

Certificate CertificateFromDer(Bytes der, const std::string &name) {
  const unsigned char *cursor = der.data();
  X509Ptr x509(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // A successful parse leaves cursor just past the certificate, so this also refuses trailing
  // bytes. ThrowNotOfKind puts OpenSSL's error text in its message, so nothing should clear the
  // error queue before it.
  if (!x509 || cursor != der.data() + der.size()) ThrowNotOfKind(der, kCertificateInput, name);
  return Certificate{std::move(der), std::move(x509)};
}

Certificate CertificateFromX509(const X509 *x509, const std::string &name) {
  // A null pointer makes i2d_X509 allocate the buffer, which is copied and then has to be released
  // with OPENSSL_free.
  unsigned char *der = nullptr;
  const int length = i2d_X509(x509, &der);
  if (length <= 0) ThrowInputError(name, "unencodable certificate (" + OpenSslErrorText() + ")");
  Bytes bytes(der, der + length);
  OPENSSL_free(der);
  // Parsing the new bytes gives the result an X509 of its own; the caller keeps ownership of the
  // one passed in.
  return CertificateFromDer(std::move(bytes), name);
}

std::vector<Certificate> CertificatesOf(std::span<const uint8_t> bytes, const std::string &name,
                                        bool pass_over_other_pem) {
  const InputFormat format = DecideInputFormat(bytes, kCertificateInput, name);
  // Must come before the error check, which would otherwise turn PEM text holding only other
  // objects into an exception for callers that want it skipped.
  if (pass_over_other_pem && !format.der && !format.found.empty()) return {};
  if (!format.error.empty()) throw ToolError(ErrorKind::kInput, format.error);
  std::vector<Certificate> certificates;
  if (format.der) {
    certificates.push_back(CertificateFromDer(Bytes(bytes.begin(), bytes.end()), name));
    return certificates;
  }
  // Keeps the order of the file. One block that does not parse throws, so no partial list is
  // returned.
  for (const PemBlock &block : format.blocks) {
    certificates.push_back(CertificateFromDer(BlockDer(block), name));
  }
  return certificates;
}

std::vector<Certificate> LoadCertificates(const std::string &path) {
  return CertificatesOf(ReadInputFile(path, kSmallFileLimit), DisplayInputName(path));
}

Certificate LoadCertificate(const std::string &path, const std::string &instead) {
  std::vector<Certificate> certificates = LoadCertificates(path);
  if (certificates.size() > 1) {
    ThrowInputError(path, "holds " + std::to_string(certificates.size()) +
                              " certificates; give the signer's certificate alone" +
                              (instead.empty() ? "" : ", or " + instead));
  }
  // front() relies on LoadCertificates throwing for a file without a certificate, so the vector
  // holds exactly one here.
  return std::move(certificates.front());
}

std::string X509NameText(const X509_NAME *name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) throw ToolError(ErrorKind::kInternal, "out of memory");
  // Puts the name on one line with short attribute names. Taking out ESC_MSB leaves non-ASCII
  // characters readable instead of escaped byte by byte, while control characters are still
  // escaped.
  const unsigned long flags =
      XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  X509_NAME_print_ex(bio.get(), name, 0, flags);
  char *text = nullptr;
  long length = BIO_get_mem_data(bio.get(), &text);
  // text points into the BIO's memory, so it is copied before bio is released; a negative length
  // counts as empty.
  return std::string(text, static_cast<size_t>(std::max(length, 0L)));
}

std::string SubjectText(const Certificate &certificate) {
  return X509NameText(X509_get_subject_name(certificate.x509.get()));
}

std::string CertificateFingerprint(const Certificate &certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Hashes the stored DER rather than a re-encoding of x509, so the fingerprint belongs to the
  // bytes that were read.
  if (EVP_Digest(certificate.der.data(), certificate.der.size(), digest, &length, EVP_sha256(),
                 nullptr) != 1) {
    throw ToolError(ErrorKind::kInternal, "SHA-256 failed (" + OpenSslErrorText() + ")");
  }
  return "sha256:" + Hex({digest, length});
}

void CheckCertificateFingerprint(const Certificate &certificate, const std::string &pin,
                                 const std::string &name) {
  if (pin.empty()) return;
  const std::string hex = PinnedSha256(pin);
  // A pin that cannot be read is an input error; only a well-formed pin that differs is a refusal.
  if (hex.empty()) {
    ThrowInputError("--cert-fingerprint " + pin, "expected sha256: and 64 hex digits");
  }
  // Both sides are now lower case without colons, so a pin written "SHA256:AB:CD:..." compares
  // equal to the same digest written "sha256:abcd...".
  const std::string wanted = "sha256:" + hex;
  const std::string actual = CertificateFingerprint(certificate);
  if (actual != wanted) {
    throw ToolError(ErrorKind::kRefusal, name + ": the certificate's fingerprint is " + actual +
                                             ", not the pinned " + wanted);
  }
}

}  // namespace zvst
