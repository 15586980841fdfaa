#include "lib/crypto/certificates.h"

#include <fcntl.h>
#include <openssl/decoder.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include "lib/crypto/secrets.h"
#include "lib/io/input.h"
#include "lib/io/input_format.h"
#include "lib/io/output.h"
#include "lib/text/asn_text.h"
#include "lib/text/escape.h"

namespace zvst {

namespace {

using Pkcs12Ptr = OpenSslPtr<PKCS12, PKCS12_free>;
using DecoderCtxPtr = OpenSslPtr<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free>;

BioPtr MemoryBio(const void *data, size_t size) {
  BioPtr bio(BIO_new_mem_buf(data, static_cast<int>(size)));
  if (!bio) throw ToolError(ErrorKind::kInternal, "out of memory");
  return bio;
}

// The format of an input for kind; an input error when it holds nothing
// that can be read as kind.
InputFormat RequireFormat(std::span<const uint8_t> bytes, const ObjectKind &kind,
                          const std::string &name) {
  InputFormat format = DecideInputFormat(bytes, kind, name);
  if (!format.error.empty()) throw ToolError(ErrorKind::kInput, format.error);
  return format;
}

// ---- Key files ----------------------------------------------------------------

std::span<const uint8_t> BytesOf(const Secret &secret) {
  return {reinterpret_cast<const uint8_t *>(secret.view().data()), secret.size()};
}

// The whole of a key file, "-" being standard input, held as a secret.
Secret ReadSecretFile(const std::string &path) {
  Secret contents;
  ReadWholeInput(path, [&contents](const uint8_t *data, size_t size) {
    contents.Append(reinterpret_cast<const char *>(data), size);
  });
  return contents;
}

// The passphrase of one key file, fetched the first time OpenSSL asks for it
// and kept until the key is read. OpenSSL calls back through C code, so an
// error is kept here and thrown once OpenSSL has returned.
class KeyPassphrase {
 public:
  KeyPassphrase(const std::string &passin, const std::string &key_name)
      : passin_(passin), key_name_(key_name) {}

  const Secret &Get() {
    if (!secret_) {
      secret_ = passin_.empty() ? PromptSecret("Passphrase for " + EscapeForDisplay(key_name_))
                                : ReadPassSource(passin_);
    }
    return *secret_;
  }
  bool asked() const { return secret_.has_value(); }

  // Copies the passphrase to buffer; false when it does not fit or cannot be
  // had, the error kept for Rethrow.
  bool CopyTo(char *buffer, size_t capacity, size_t *length) {
    try {
      const Secret &secret = Get();
      if (secret.size() > capacity) return false;
      std::memcpy(buffer, secret.data(), secret.size());
      *length = secret.size();
      return true;
    } catch (...) {
      error_ = std::current_exception();
      return false;
    }
  }
  void Rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  const std::string &passin_;
  const std::string &key_name_;
  std::optional<Secret> secret_;
  std::exception_ptr error_;
};

int PemPassphraseCallback(char *buffer, int size, int /*rwflag*/, void *context) {
  size_t length = 0;
  if (size <= 0) return -1;
  if (!static_cast<KeyPassphrase *>(context)->CopyTo(buffer, static_cast<size_t>(size), &length)) {
    return -1;
  }
  return static_cast<int>(length);
}

int DecoderPassphraseCallback(char *buffer, size_t size, size_t *length,
                              const OSSL_PARAM * /*params*/, void *context) {
  return static_cast<KeyPassphrase *>(context)->CopyTo(buffer, size, length) ? 1 : 0;
}

[[noreturn]] void ThrowWrongPassphrase(const std::string &path) {
  ERR_clear_error();
  ThrowInputError(path, "wrong passphrase (the key could not be decrypted with it)");
}

// A key that failed to read: the passphrase's error, a wrong passphrase, or
// not a key at all.
[[noreturn]] void ThrowUnreadableKey(const KeyPassphrase &passphrase, const std::string &path,
                                     const char *what) {
  passphrase.Rethrow();
  if (passphrase.asked()) ThrowWrongPassphrase(path);
  ThrowInputError(path,
                  std::string("not a private key in ") + what + " (" + OpenSslErrorText() + ")");
}

// The key of a PEM block (its text, headers included, as OpenSSL reads
// it), viewed in the key file's wiped buffer.
PkeyPtr PemPrivateKey(const PemBlock &block, KeyPassphrase *passphrase, const std::string &path) {
  BioPtr bio = MemoryBio(block.text.data(), block.text.size());
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, PemPassphraseCallback, passphrase));
  if (!key) ThrowUnreadableKey(*passphrase, path, "PEM");
  return key;
}

PkeyPtr DerPrivateKey(const Secret &contents, KeyPassphrase *passphrase, const std::string &path) {
  EVP_PKEY *raw = nullptr;
  DecoderCtxPtr decoder(OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", nullptr, nullptr,
                                                      EVP_PKEY_KEYPAIR, nullptr, nullptr));
  if (!decoder || OSSL_DECODER_CTX_set_passphrase_cb(decoder.get(), DecoderPassphraseCallback,
                                                     passphrase) != 1) {
    throw ToolError(ErrorKind::kInternal,
                    "OpenSSL has no DER key decoder (" + OpenSslErrorText() + ")");
  }
  const auto *data = reinterpret_cast<const unsigned char *>(contents.data());
  size_t length = contents.size();
  const int decoded = OSSL_DECODER_from_data(decoder.get(), &data, &length);
  PkeyPtr key(raw);
  if (decoded != 1 || !key) {
    passphrase->Rethrow();
    if (!passphrase->asked()) ThrowNotOfKind(BytesOf(contents), kPrivateKeyInput, path);
    ThrowUnreadableKey(*passphrase, path, "DER");
  }
  return key;
}

// The PKCS #12 structure of contents; nullptr for anything else.
Pkcs12Ptr Pkcs12Of(const Secret &contents) {
  const auto *cursor = reinterpret_cast<const unsigned char *>(contents.data());
  const auto *end = cursor + contents.size();
  Pkcs12Ptr p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(contents.size())));
  ERR_clear_error();
  if (p12 && cursor != end) p12.reset();
  return p12;
}

// A PKCS #12 file's passphrase: none and the empty one are tried first, as
// files made for transport often have no passphrase. nullptr for none.
const char *Pkcs12Passphrase(PKCS12 *p12, KeyPassphrase *passphrase, const std::string &path) {
  if (PKCS12_mac_present(p12) == 1) {
    if (PKCS12_verify_mac(p12, nullptr, 0) == 1) return nullptr;
    if (PKCS12_verify_mac(p12, "", 0) == 1) return "";
    ERR_clear_error();
    const Secret &secret = passphrase->Get();
    if (PKCS12_verify_mac(p12, secret.data(), static_cast<int>(secret.size())) != 1) {
      ThrowWrongPassphrase(path);
    }
    return secret.data();
  }
  return "";
}

KeyFile Pkcs12KeyFile(PKCS12 *p12, KeyPassphrase *passphrase, const std::string &path) {
  const char *pass = Pkcs12Passphrase(p12, passphrase, path);
  EVP_PKEY *raw_key = nullptr;
  X509 *raw_cert = nullptr;
  STACK_OF(X509) *raw_others = nullptr;
  int parsed = PKCS12_parse(p12, pass, &raw_key, &raw_cert, &raw_others);
  if (parsed != 1 && !passphrase->asked()) {
    // Without a MAC the contents alone tell whether a passphrase opens them.
    ERR_clear_error();
    parsed = PKCS12_parse(p12, passphrase->Get().data(), &raw_key, &raw_cert, &raw_others);
    if (parsed != 1) ThrowWrongPassphrase(path);
  }
  PkeyPtr key(raw_key);
  X509Ptr own(raw_cert);
  X509StackPtr others(raw_others);
  if (parsed != 1)
    ThrowInputError(path, "unreadable PKCS #12 contents (" + OpenSslErrorText() + ")");
  if (!key) ThrowInputError(path, "the PKCS #12 file holds no private key");
  KeyFile file{std::move(key), {}};
  if (own) file.certificates.push_back(CertificateFromX509(own.get(), path));
  for (int i = 0; others && i < sk_X509_num(others.get()); ++i) {
    file.certificates.push_back(CertificateFromX509(sk_X509_value(others.get(), i), path));
  }
  return file;
}

// The hex of a "sha256:HEX" pin in lower case without colons; empty when the
// pin is not one.
std::string PinnedSha256(std::string_view pin) {
  constexpr std::string_view kPrefix = "sha256:";
  std::string prefix(pin.substr(0, kPrefix.size()));
  std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (prefix != kPrefix) return "";
  std::string hex;
  for (char c : pin.substr(kPrefix.size())) {
    if (c == ':') continue;
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return "";
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return hex.size() == 64 ? hex : "";
}

}  // namespace

[[noreturn]] void ThrowNotOfKind(std::span<const uint8_t> der, const ObjectKind &kind,
                                 const std::string &name) {
  const std::string openssl = OpenSslErrorText();
  const std::string_view found = DescribeDer(der);
  if (!found.empty() && found != kind.what)
    throw ToolError(ErrorKind::kInput, WrongKindText(name, found, kind));
  ThrowInputError(name, "not " + std::string(kind.what) + " (" + openssl + ")");
}

Certificate CertificateFromDer(Bytes der, const std::string &name) {
  const unsigned char *cursor = der.data();
  X509Ptr x509(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (!x509 || cursor != der.data() + der.size()) ThrowNotOfKind(der, kCertificateInput, name);
  return Certificate{std::move(der), std::move(x509)};
}

Certificate CertificateFromX509(const X509 *x509, const std::string &name) {
  unsigned char *der = nullptr;
  const int length = i2d_X509(x509, &der);
  if (length <= 0) ThrowInputError(name, "unencodable certificate (" + OpenSslErrorText() + ")");
  Bytes bytes(der, der + length);
  OPENSSL_free(der);
  return CertificateFromDer(std::move(bytes), name);
}

std::vector<Bytes> DerObjectsOf(std::span<const uint8_t> bytes, const ObjectKind &kind,
                                const std::string &name) {
  const InputFormat format = RequireFormat(bytes, kind, name);
  if (format.der) return {Bytes(bytes.begin(), bytes.end())};
  std::vector<Bytes> objects;
  for (const PemBlock &block : format.blocks) objects.push_back(BlockDer(block));
  return objects;
}

std::vector<Certificate> CertificatesOf(std::span<const uint8_t> bytes, const std::string &name,
                                        bool pass_over_other_pem) {
  const InputFormat format = DecideInputFormat(bytes, kCertificateInput, name);
  if (pass_over_other_pem && !format.der && !format.found.empty()) return {};
  if (!format.error.empty()) throw ToolError(ErrorKind::kInput, format.error);
  std::vector<Certificate> certificates;
  if (format.der) {
    certificates.push_back(CertificateFromDer(Bytes(bytes.begin(), bytes.end()), name));
    return certificates;
  }
  for (const PemBlock &block : format.blocks) {
    certificates.push_back(CertificateFromDer(BlockDer(block), name));
  }
  return certificates;
}

std::vector<Certificate> LoadCertificates(const std::string &path) {
  return CertificatesOf(ReadInputFile(path), DisplayInputName(path));
}

Certificate LoadCertificate(const std::string &path, const std::string &instead) {
  std::vector<Certificate> certificates = LoadCertificates(path);
  if (certificates.size() > 1) {
    ThrowInputError(path, "holds " + std::to_string(certificates.size()) +
                              " certificates; give the signer's certificate alone" +
                              (instead.empty() ? "" : ", or " + instead));
  }
  return std::move(certificates.front());
}

KeyFile LoadKeyFile(const std::string &path, const std::string &passin) {
  const Secret contents = ReadSecretFile(path);
  KeyPassphrase passphrase(passin, path);
  const InputFormat format = RequireFormat(BytesOf(contents), kPrivateKeyInput, path);
  if (!format.der) {
    // As for openssl, a PEM file may hold the certificate beside the key.
    return KeyFile{PemPrivateKey(format.blocks.front(), &passphrase, path),
                   CertificatesOf(BytesOf(contents), DisplayInputName(path), true)};
  }
  if (Pkcs12Ptr p12 = Pkcs12Of(contents)) return Pkcs12KeyFile(p12.get(), &passphrase, path);
  return KeyFile{DerPrivateKey(contents, &passphrase, path), {}};
}

std::string X509NameText(const X509_NAME *name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) throw ToolError(ErrorKind::kInternal, "out of memory");
  const unsigned long flags =
      XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  X509_NAME_print_ex(bio.get(), name, 0, flags);
  char *text = nullptr;
  long length = BIO_get_mem_data(bio.get(), &text);
  return std::string(text, static_cast<size_t>(std::max(length, 0L)));
}

std::string SubjectText(const Certificate &certificate) {
  return X509NameText(X509_get_subject_name(certificate.x509.get()));
}

std::string CertificateFingerprint(const Certificate &certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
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
  if (hex.empty()) {
    ThrowInputError("--cert-fingerprint " + pin, "expected sha256: and 64 hex digits");
  }
  const std::string wanted = "sha256:" + hex;
  const std::string actual = CertificateFingerprint(certificate);
  if (actual != wanted) {
    throw ToolError(ErrorKind::kRefusal, name + ": the certificate's fingerprint is " + actual +
                                             ", not the pinned " + wanted);
  }
}

}  // namespace zvst
