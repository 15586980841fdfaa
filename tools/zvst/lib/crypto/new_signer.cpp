// SPDX-License-Identifier: Apache-2.0
#include "lib/crypto/new_signer.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cctype>

#include "lib/crypto/key_policy.h"
#include "lib/run/errors.h"

namespace zvst {

namespace {

// Larger curves are signed with a digest of their strength; RSA with
// SHA-256, which every verifier has.
constexpr NewKeyType kNewKeyTypes[] = {
    {"p256", "EC", "P-256", 0, EVP_sha256},
    {"p384", "EC", "P-384", 0, EVP_sha384},
    {"p521", "EC", "P-521", 0, EVP_sha512},
    {"rsa3072", "RSA", nullptr, 3072, EVP_sha256},
    {"rsa4096", "RSA", nullptr, 4096, EVP_sha256},
    {"brainpoolP256r1", "EC", "brainpoolP256r1", 0, EVP_sha256},
    {"brainpoolP384r1", "EC", "brainpoolP384r1", 0, EVP_sha384},
    {"brainpoolP512r1", "EC", "brainpoolP512r1", 0, EVP_sha512},
};

[[noreturn]] void ThrowOpenSsl(const std::string &what) {
  throw ToolError(ErrorKind::kInternal, what + " failed (" + OpenSslErrorText() + ")");
}

// Callers join several OpenSSL calls with &&, so the first failure skips the rest and the group
// shares one message. The throw unwinds through the owning pointers, which free what was built so
// far.
void Require(bool ok, const char *what) {
  if (!ok) ThrowOpenSsl(what);
}

// Only '-' is dropped: "P-256" and "p256" both fold to "p256", while "p_256" keeps its underscore
// and finds no row.
std::string Folded(const std::string &text) {
  std::string out;
  for (const char c : text) {
    if (c != '-') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The curve alone decides: a row with one gives an EC key, nullptr gives an RSA key of rsa_bits.
// EVP_PKEY_Q_keygen is variadic and reads the RSA length as a size_t, so rsa_bits has to keep that
// type.
PkeyPtr GenerateKey(const NewKeyType &type) {
  PkeyPtr key(type.curve != nullptr ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", type.curve)
                                    : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", type.rsa_bits));
  Require(key != nullptr, "key generation");
  return key;
}

// A random positive serial number of 127 bits, the top one set, so its
// DER is 16 bytes: unique without a register of the numbers issued.
void SetRandomSerial(X509 *certificate) {
  // With bit 126 set, the first byte lies between 0x40 and 0x7f, so DER needs no leading zero byte
  // to keep the number positive. The result is written straight into the certificate's own serial
  // field.
  BignumPtr serial(BN_new());
  Require(serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr,
          "serial number");
}

// The extensions of a code-signing certificate, as `openssl x509 -extfile`
// would write them from this text.
struct ExtensionText {
  int nid;
  const char *value;
};
constexpr ExtensionText kSignerExtensions[] = {
    {NID_basic_constraints, "CA:FALSE"},
    {NID_key_usage, "critical,digitalSignature"},
    {NID_ext_key_usage, "codeSigning"},
};

// There is no configuration database behind the context, so value has to be complete in itself and
// cannot refer to a section. The caller owns the result.
X509ExtensionPtr Extension(X509V3_CTX *context, int nid, const char *value) {
  X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, context, nid, value));
  Require(extension != nullptr, "certificate extension");
  return extension;
}

// Signing comes last because the signature covers the names, dates, key, serial and extensions; a
// field changed after it would leave a certificate that does not verify.
X509Ptr SelfSignedCertificate(EVP_PKEY *key, const X509_NAME *subject, int days, const EVP_MD *md) {
  X509Ptr certificate(X509_new());
  Require(certificate != nullptr, "certificate");
  X509 *x = certificate.get();
  // Subject and issuer are the same name, as self-signing requires. Both dates count from the
  // current time: offset 0 for the start, and days for the end, where nullptr stands for now.
  Require(X509_set_version(x, X509_VERSION_3) == 1 && X509_set_subject_name(x, subject) == 1 &&
              X509_set_issuer_name(x, subject) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(x), 0) != nullptr &&
              X509_time_adj_ex(X509_getm_notAfter(x), days, 0, nullptr) != nullptr &&
              X509_set_pubkey(x, key) == 1,
          "certificate");
  SetRandomSerial(x);
  X509V3_CTX context;
  // The certificate is passed as both issuer and subject, so the key identifiers below are worked
  // out from its own public key, which must be set by now.
  X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
  for (const ExtensionText &text : kSignerExtensions) {
    // X509_add_ext stores a copy, so the temporary may be freed at the end of the statement; -1
    // appends.
    Require(X509_add_ext(x, Extension(&context, text.nid, text.value).get(), -1) == 1,
            "certificate extension");
  }
  // The key identifier first: the authority key identifier of a
  // self-signed certificate is taken from it.
  Require(X509_add_ext(x, Extension(&context, NID_subject_key_identifier, "hash").get(), -1) == 1,
          "certificate extension");
  Require(X509_add_ext(x, Extension(&context, NID_authority_key_identifier, "keyid:always").get(),
                       -1) == 1,
          "certificate extension");
  // X509_sign returns the signature's size, not 1, hence the comparison with 0.
  Require(X509_sign(x, key, md) > 0, "certificate signature");
  return certificate;
}

// OpenSslPtr takes a function of one argument, while pop_free also needs the one that frees each
// element.
void FreeExtensions(STACK_OF(X509_EXTENSION) * stack) {
  sk_X509_EXTENSION_pop_free(stack, X509_EXTENSION_free);
}

// A request for a code-signing certificate: the same extensions, asked
// for in its extensionRequest attribute (a CA copies them or sets its own).
X509ReqPtr CertificateRequest(EVP_PKEY *key, const X509_NAME *subject, const EVP_MD *md) {
  X509ReqPtr request(X509_REQ_new());
  Require(request != nullptr, "certificate request");
  X509_REQ *r = request.get();
  Require(X509_REQ_set_version(r, X509_REQ_VERSION_1) == 1 &&
              X509_REQ_set_subject_name(r, subject) == 1 && X509_REQ_set_pubkey(r, key) == 1,
          "certificate request");
  X509V3_CTX context;
  X509V3_set_ctx(&context, nullptr, nullptr, r, nullptr, 0);
  OpenSslPtr<STACK_OF(X509_EXTENSION), FreeExtensions> extensions(sk_X509_EXTENSION_new_null());
  Require(extensions != nullptr, "certificate request");
  for (const ExtensionText &text : kSignerExtensions) {
    X509ExtensionPtr extension = Extension(&context, text.nid, text.value);
    // The push returns the new element count, 0 on failure. Ownership is given up only after it
    // succeeds, so a failed push still frees the extension.
    Require(sk_X509_EXTENSION_push(extensions.get(), extension.get()) > 0, "certificate request");
    extension.release();  // the stack owns it now
  }
  // The extensions must be in the request before it is signed, and && keeps that order. They are
  // encoded into the attribute, so the stack is still freed here.
  Require(X509_REQ_add_extensions(r, extensions.get()) == 1 && X509_REQ_sign(r, key, md) > 0,
          "certificate request signature");
  return request;
}

// The PEM text a BIO was written with.
std::string BioText(BIO *bio) {
  // The pointer refers to the BIO's own buffer, which has no terminating zero: the length bounds
  // the copy, and the string outlives the BIO.
  char *data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

// PKCS #8 PEM, encrypted when there is a passphrase. Written into secure
// memory, which OpenSSL wipes when it is freed, and copied into a Secret.
Secret PrivateKeyPem(EVP_PKEY *key, const Secret &passphrase) {
  BioPtr bio(BIO_new(BIO_s_secmem()));
  Require(bio != nullptr, "key encoding");
  // A null cipher makes OpenSSL write the key as unencrypted PKCS #8. Otherwise the passphrase is
  // passed directly, so no callback is needed.
  const EVP_CIPHER *cipher = passphrase.empty() ? nullptr : EVP_aes_256_cbc();
  Require(PEM_write_bio_PKCS8PrivateKey(bio.get(), key, cipher, passphrase.data(),
                                        static_cast<int>(passphrase.size()), nullptr, nullptr) == 1,
          "key encoding");
  char *data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return Secret(data, static_cast<size_t>(length));
}

}  // namespace

std::span<const NewKeyType> NewKeyTypes() {
  return kNewKeyTypes;
}

std::string NewKeyTypeNames() {
  std::string names;
  for (const NewKeyType &type : kNewKeyTypes) {
    names += (names.empty() ? "" : ", ") + std::string(type.name);
  }
  return names;
}

const NewKeyType &FindNewKeyType(const std::string &name) {
  for (const NewKeyType &type : kNewKeyTypes) {
    if (Folded(type.name) == Folded(name)) return type;
  }
  throw ToolError(ErrorKind::kUsage,
                  "--type " + name + ": not a key type zvst makes (" + NewKeyTypeNames() + ")");
}

std::string DefaultSubject(const std::string &key_path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  std::string name = key_path.substr(key_path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  // Only the last extension goes: "fw.tar.key" becomes "fw.tar". A dot in front is kept, so ".key"
  // stays whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  if (name.empty() || name == "." || name == "..") name = "zvst signer";
  std::string escaped;
  // A backslash escapes in a -subj name: doubled, it stands for itself.
  for (const char c : name) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return "/CN=" + escaped;
}

X509NamePtr ParseSubject(const std::string &text) {
  // Every call throws, and the code after a call relies on that: an equals of npos, for instance,
  // never reaches substr.
  const auto refuse = [&text](const std::string &why) {
    throw ToolError(ErrorKind::kUsage, "--subject " + text + ": " + why +
                                           " (write it as /CN=NAME/O=ORGANIZATION, as openssl "
                                           "req -subj takes it)");
  };
  if (text.size() < 2 || text.front() != '/') refuse("a name starts with /");
  X509NamePtr name(X509_NAME_new());
  Require(name != nullptr, "name");
  size_t at = 1;
  // "/CN=fw/O=Example" has 16 characters: the first part stops at 6 and the next starts at 7,
  // stops at 16, and the step to 17 ends the loop.
  while (at <= text.size()) {
    // One TYPE=VALUE up to the next unescaped slash.
    std::string part;
    for (; at < text.size() && text[at] != '/'; ++at) {
      // The backslash is dropped and the next character taken literally, so an escaped slash does
      // not end the part. A lone backslash at the very end is kept.
      if (text[at] == '\\' && at + 1 < text.size()) ++at;
      part += text[at];
    }
    ++at;
    // In "/CN=fw/" the second part is empty and at is 8, past the size of 7. An empty part in the
    // middle, as in "/CN=a//O=b", does not pass this test and is refused below.
    if (part.empty() && at > text.size()) break;  // a trailing slash
    // The first '=' splits, so "CN=a=b" has the value "a=b".
    const size_t equals = part.find('=');
    if (equals == std::string::npos || equals == 0) refuse("\"" + part + "\" is not TYPE=VALUE");
    const std::string type = part.substr(0, equals);
    const std::string value = part.substr(equals + 1);
    if (value.empty()) refuse(type + " has no value");
    if (OBJ_txt2nid(type.c_str()) == NID_undef) refuse("unknown attribute " + type);
    // The -1 and 0 append each attribute as a new component of its own, which keeps the order as
    // written.
    if (X509_NAME_add_entry_by_txt(name.get(), type.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(value.c_str()),
                                   static_cast<int>(value.size()), -1, 0) != 1) {
      refuse(type + "=" + value + ": " + OpenSslErrorText());
    }
  }
  if (X509_NAME_entry_count(name.get()) == 0) refuse("no attribute given");
  return name;
}

// Type, days and subject are checked before the key is generated, so a usage error costs no key
// generation. The days are checked for a request too, though only a certificate uses them.
NewSigner MakeNewSigner(const NewSignerOptions &options, const Secret &passphrase) {
  const NewKeyType &type = FindNewKeyType(options.type);
  if (options.days < 1 || options.days > 36500) {
    throw ToolError(ErrorKind::kUsage, "--days " + std::to_string(options.days) +
                                           ": give a number of days from 1 to 36500");
  }
  const X509NamePtr subject =
      ParseSubject(options.subject.empty() ? DefaultSubject(options.key) : options.subject);
  PkeyPtr key = GenerateKey(type);
  NewSigner made;
  made.key_description = DescribeKey(key.get());
  made.subject = X509NameText(subject.get());
  BioPtr bio(BIO_new(BIO_s_mem()));
  Require(bio != nullptr, "PEM encoding");
  // A non-empty csr selects the request, and made.certificate then keeps its default value. Both
  // branches write to the same BIO, so pem holds whichever was made.
  if (!options.csr.empty()) {
    const X509ReqPtr request = CertificateRequest(key.get(), subject.get(), type.md());
    Require(PEM_write_bio_X509_REQ(bio.get(), request.get()) == 1, "PEM encoding");
  } else {
    const X509Ptr certificate =
        SelfSignedCertificate(key.get(), subject.get(), options.days, type.md());
    Require(PEM_write_bio_X509(bio.get(), certificate.get()) == 1, "PEM encoding");
    made.certificate = CertificateFromX509(certificate.get(), options.cert);
  }
  made.pem = BioText(bio.get());
  made.key_pem = PrivateKeyPem(key.get(), passphrase);
  return made;
}

}  // namespace zvst
