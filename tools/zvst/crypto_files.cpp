/*
 * Turns files holding a certificate or a private key, as PEM text or raw DER, into OpenSSL
 * objects. LoadCertificate reads the file, unwraps it to DER when it finds a PEM marker, and
 * passes the DER to CertificateFromDer, which keeps those bytes beside the parsed form.
 * LoadPrivateKey takes another path: it lets OpenSSL read the file, first as PEM and then as DER.
 * Input that fits neither is reported under the path or name given.
 */
#include "crypto_files.h"

#include <openssl/pem.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zvst {

namespace {

constexpr std::string_view kPemBegin = "-----BEGIN ";

// The marker counts anywhere in the bytes, not just at the start, because PEM files may carry
// explanatory text before the first block.
bool LooksLikePem(const Bytes &bytes) {
  std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  return text.find(kPemBegin) != std::string_view::npos;
}

// The BIO reads bytes in place without copying them, so bytes must outlive it.
BioPtr MemoryBio(const Bytes &bytes) {
  BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (!bio) throw ToolError(kExitUsage, "out of memory");
  return bio;
}

// One PEM block: its label and its DER contents.
struct PemBlock {
  std::string label;
  Bytes der;
};

// The next PEM block of bio; false at the end of the text.
bool ReadPemBlock(BIO *bio, PemBlock *block) {
  char *name = nullptr;
  char *header = nullptr;
  unsigned char *data = nullptr;
  long length = 0;
  if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) {
    ERR_clear_error();  // the end of the text is reported as an error
    return false;
  }
  block->label = name;
  block->der.assign(data, data + length);
  // PEM_read_bio allocates all three buffers for the caller, so they are freed here once their
  // contents are copied into block.
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return true;
}

// Blocks with other labels are passed over, so a key placed before the certificate does no harm.
Bytes CertificateDerOfPem(const Bytes &bytes, const std::string &path) {
  BioPtr bio = MemoryBio(bytes);
  PemBlock block;
  while (ReadPemBlock(bio.get(), &block)) {
    if (block.label == "CERTIFICATE" || block.label == "X509 CERTIFICATE") return block.der;
  }
  ThrowInputError(path, "no CERTIFICATE block in the PEM text");
}

}  // namespace

Certificate CertificateFromDer(Bytes der, const std::string &name) {
  const unsigned char *cursor = der.data();
  X509Ptr x509(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // d2i_X509 moves cursor past what it parsed. A 900-byte certificate followed by one stray byte
  // leaves cursor at 900 of 901 and is refused.
  if (!x509 || cursor != der.data() + der.size()) {
    ThrowInputError(name, "not a certificate (" + OpenSslErrorText() + ")");
  }
  return Certificate{std::move(der), std::move(x509)};
}

Certificate LoadCertificate(const std::string &path) {
  Bytes bytes = ReadInputFile(path);
  if (LooksLikePem(bytes)) bytes = CertificateDerOfPem(bytes, path);
  return CertificateFromDer(std::move(bytes), path);
}

PkeyPtr LoadPrivateKey(const std::string &path) {
  // The key's bytes go from the file straight into OpenSSL, so the tool
  // never holds a copy of the secret of its own.
  BioPtr bio(BIO_new_file(path.c_str(), "rb"));
  if (!bio) ThrowInputError(path, std::strerror(errno));
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    ERR_clear_error();
    // The PEM attempt has consumed the file, so it is rewound before the DER attempt. With the
    // queue cleared above, a final message tells of the DER attempt only.
    BIO_reset(bio.get());
    key.reset(d2i_PrivateKey_bio(bio.get(), nullptr));
  }
  if (!key) ThrowInputError(path, "not a private key in PEM or DER (" + OpenSslErrorText() + ")");
  return key;
}

Bytes DerOfPemOrDer(const Bytes &bytes, const std::string &name) {
  if (!LooksLikePem(bytes)) return bytes;
  BioPtr bio = MemoryBio(bytes);
  PemBlock block;
  if (!ReadPemBlock(bio.get(), &block)) ThrowInputError(name, "unreadable PEM text");
  return block.der;
}

std::string SubjectText(const Certificate &certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) throw ToolError(kExitUsage, "out of memory");
  // Without ASN1_STRFLGS_ESC_MSB a letter such as ü stays UTF-8 instead of becoming \C3\BC.
  const unsigned long flags =
      XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate.x509.get()), 0, flags);
  char *text = nullptr;
  long length = BIO_get_mem_data(bio.get(), &text);
  // The text belongs to the BIO, so it is copied out before the BIO is freed.
  return std::string(text, static_cast<size_t>(std::max(length, 0L)));
}

}  // namespace zvst
