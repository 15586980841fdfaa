// SPDX-License-Identifier: Apache-2.0
#include "lib/crypto/key_files.h"

#include <openssl/decoder.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cstring>
#include <exception>
#include <optional>

#include "lib/crypto/der_objects.h"
#include "lib/crypto/secrets.h"
#include "lib/io/input.h"
#include "lib/io/input_format.h"
#include "lib/run/errors.h"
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

std::span<const uint8_t> BytesOf(const Secret &secret) {
  return {reinterpret_cast<const uint8_t *>(secret.view().data()), secret.size()};
}

// The whole of a key file, "-" being standard input, held as a secret.
Secret ReadSecretFile(const std::string &path) {
  Secret contents;
  ReadWholeInput(path, kSmallFileLimit, [&contents](const uint8_t *data, size_t size) {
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

}  // namespace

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

}  // namespace zvst
