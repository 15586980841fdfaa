// SPDX-License-Identifier: Apache-2.0
#include "lib/crypto/signer.h"

#include <openssl/core_names.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <vector>

#include "lib/crypto/digests.h"

#include "lib/crypto/key_files.h"
#include "lib/crypto/signature_check.h"
#include "lib/run/errors.h"
#include "zva_st.h"

namespace zvst {

namespace {

// Builds signers from key files, from keys held elsewhere or from keys generated on the spot, and
// signs bytes with them. The three factories end in the one private constructor, which checks the
// key's family, so a Signer cannot exist without a family the tool accepts. Sign maps the
// requested hash_id to a digest, signs, and passes the result through CheckAgainstCertificate
// before returning it. OpenSSL failures while making throwaway keys are internal errors raised
// through Require, while a failure to sign is an input error naming the key.
[[noreturn]] void ThrowOpenSsl(const std::string &what) {
  throw ToolError(ErrorKind::kInternal, what + " failed (" + OpenSslErrorText() + ")");
}

// The message is built from the error queue only on failure, so the condition should hold the
// OpenSSL calls themselves, with nothing in between that clears the queue.
void Require(bool ok, const char *what) {
  if (!ok) ThrowOpenSsl(what);
}

// ---- Throwaway keys and certificates --------------------------------------

// DSA domain parameters: the 2048-bit group with a 256-bit subgroup of
// RFC 5114, which OpenSSL carries as a named group. Generating fresh ones
// would take the demo a second or more.
PkeyPtr DsaDomainParameters() {
  char group_name[] = "dh_2048_256";
  // A size of 0 makes OpenSSL measure the string itself. The array refers to group_name, which
  // must therefore outlive the fromdata call.
  OSSL_PARAM group[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group_name, 0),
                        OSSL_PARAM_construct_end()};
  // Goes through a DH object because the group has a name there: OpenSSL fills in p, q and g,
  // which are then read out and used for DSA.
  PkeyCtxPtr dh_ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
  EVP_PKEY *raw = nullptr;
  Require(dh_ctx && EVP_PKEY_fromdata_init(dh_ctx.get()) == 1 &&
              EVP_PKEY_fromdata(dh_ctx.get(), &raw, EVP_PKEY_KEY_PARAMETERS, group) == 1,
          "DSA domain parameters");
  PkeyPtr dh(raw);
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  Require(builder != nullptr, "DSA domain parameters");
  // The builder keeps pointers to the numbers until it makes the parameters.
  std::vector<BignumPtr> numbers;
  for (const char *name : {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G}) {
    BIGNUM *value = nullptr;
    // With value null, OpenSSL allocates a new BIGNUM that the caller must free.
    Require(EVP_PKEY_get_bn_param(dh.get(), name, &value) == 1, "DSA domain parameters");
    // Ownership is taken before the next check can throw. When the vector grows, only the handles
    // move, not the BIGNUMs, so the pointers the builder holds stay valid.
    numbers.emplace_back(value);
    Require(OSSL_PARAM_BLD_push_BN(builder.get(), name, value) == 1, "DSA domain parameters");
  }
  // Has to happen while numbers is still alive; the resulting array carries its own copy of the
  // values.
  ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyCtxPtr dsa_ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
  // The old pointer belongs to dh by now. Left in place, EVP_PKEY_fromdata would reuse that object
  // instead of making a new one, and two handles would own it.
  raw = nullptr;
  Require(params && dsa_ctx && EVP_PKEY_fromdata_init(dsa_ctx.get()) == 1 &&
              EVP_PKEY_fromdata(dsa_ctx.get(), &raw, EVP_PKEY_KEY_PARAMETERS, params.get()) == 1,
          "DSA domain parameters");
  return PkeyPtr(raw);
}

PkeyPtr NewDsaKey() {
  PkeyPtr domain = DsaDomainParameters();
  // A context made from the parameters generates a key in that same group.
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, domain.get(), nullptr));
  EVP_PKEY *raw = nullptr;
  Require(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &raw) == 1,
          "DSA key generation");
  return PkeyPtr(raw);
}

PkeyPtr NewKey(KeyFamily family) {
  switch (family) {
    case KeyFamily::kRsa: {
      // The size is a variadic argument that OpenSSL reads as size_t, so a plain int would have
      // the wrong type.
      PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
      Require(key != nullptr, "RSA key generation");
      return key;
    }
    case KeyFamily::kEc: {
      PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
      Require(key != nullptr, "EC key generation");
      return key;
    }
    case KeyFamily::kDsa:
      return NewDsaKey();
  }
  // Reached only for a family value outside the cases above.
  ThrowOpenSsl("key generation");
}

// Eight random bytes with the first one adjusted. A first byte of 0x80 becomes 0x00 and then 0x01;
// 0xf2 becomes 0x72 and then 0x73. The result is between 0x01 and 0x7f, so DER needs no padding
// byte and the serial keeps its 8 bytes.
void SetRandomSerial(X509 *certificate) {
  unsigned char bytes[8];
  Require(RAND_bytes(bytes, sizeof bytes) == 1, "serial number");
  bytes[0] &= 0x7f;  // a positive INTEGER
  bytes[0] |= 0x01;  // and minimal: the first byte is never zero
  BignumPtr serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
  // Writes into the certificate's own serial number, so nothing has to be set or freed afterwards.
  Require(serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)),
          "serial number");
}

// A self-signed X.509 v3 certificate for key, valid for one day from now.
Certificate SelfSignedCertificate(EVP_PKEY *key, const std::string &common_name) {
  X509Ptr certificate(X509_new());
  Require(certificate != nullptr, "certificate");
  X509 *x = certificate.get();
  X509_NAME *name = X509_get_subject_name(x);
  const auto *cn = reinterpret_cast<const unsigned char *>(common_name.c_str());
  const auto *org = reinterpret_cast<const unsigned char *>("ZelvanST demo");
  // X.509 counts versions from zero, so 2 means v3. The issuer is set from the subject once both
  // name entries are in, which makes the two equal as a self-signed certificate needs.
  Require(X509_set_version(x, 2) == 1 &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, cn, -1, -1, 0) == 1 &&
              X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, org, -1, -1, 0) == 1 &&
              X509_set_issuer_name(x, name) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(x), 0) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(x), 24L * 3600) != nullptr &&
              X509_set_pubkey(x, key) == 1,
          "certificate");
  SetRandomSerial(x);
  // Signing comes last because the signature covers the fields set above; a change after it would
  // make the certificate invalid. X509_sign returns the signature's size, hence the test for more
  // than 0.
  Require(X509_sign(x, key, EVP_sha256()) > 0, "certificate signature");
  return CertificateFromX509(x, common_name);
}

}  // namespace

Signer::Signer(PkeyPtr key, Certificate certificate, const std::string &name,
               const std::string &certificate_name)
    : key_(std::move(key)),
      certificate_(std::move(certificate)),
      certificate_name_(certificate_name),
      key_name_(name) {
  // Reads key_ rather than the parameter, which was emptied by the move in the initializer list.
  family_ = RequireVerifiableKey(key_.get(), name);
  key_description_ = DescribeKey(key_.get());
}

// Takes the list by value so that the match can be moved out. If several certificates carry the
// same key, the first one wins.
Certificate CertificateOfKey(std::vector<Certificate> candidates, const EVP_PKEY *key,
                             const std::string &key_name, const std::string &cert_name) {
  for (Certificate &candidate : candidates) {
    if (X509_check_private_key(candidate.x509.get(), key) == 1) return std::move(candidate);
    // A mismatch leaves an entry in the error queue that would otherwise show up in a later,
    // unrelated message.
    ERR_clear_error();
  }
  if (candidates.size() == 1) {
    ThrowInputError(key_name, "is not the private key of the certificate " + cert_name);
  }
  ThrowInputError(key_name, "is the private key of none of the " +
                                std::to_string(candidates.size()) + " certificates in " +
                                cert_name);
}

Signer Signer::FromKeyFile(const KeyOptions &options) {
  KeyFile file = LoadKeyFile(options.key, options.passin);
  // The key is judged before the certificate is looked for, so the reason
  // a key cannot sign comes first.
  RequireVerifiableKey(file.key.get(), options.key);
  // Only this factory applies the strength rule; the constructor checks the family alone.
  RequireStrongKey(file.key.get(), options.key, options.allow_weak_key);
  std::vector<Certificate> candidates;
  std::string cert_name = options.cert;
  // A certificate given with --cert replaces those in the key file, which are then not looked at.
  // cert_name follows the choice, so messages name the file the certificate came from.
  if (!options.cert.empty()) {
    candidates = LoadCertificates(options.cert);
  } else {
    candidates = std::move(file.certificates);
    cert_name = options.key;
  }
  if (candidates.empty()) {
    ThrowInputError(options.key, "holds no certificate; give the signer's with --cert");
  }
  Certificate certificate =
      CertificateOfKey(std::move(candidates), file.key.get(), options.key, cert_name);
  // The key is moved only now because CertificateOfKey above still needed to look at it.
  return Signer(std::move(file.key), std::move(certificate), options.key, cert_name);
}

Signer Signer::FromHeldKey(PkeyPtr key, Certificate certificate, const std::string &key_name,
                           const std::string &certificate_name, std::shared_ptr<void> holder,
                           std::function<std::string()> error_text) {
  // The constructor already uses the key. The holder parameter keeps what the key points into
  // alive until it is stored in the signer on the next line.
  Signer signer(std::move(key), std::move(certificate), key_name, certificate_name);
  signer.holder_ = std::move(holder);
  // Replaces the default, OpenSslErrorText, so a refusal to sign is explained by whoever holds the
  // key.
  signer.error_text_ = std::move(error_text);
  return signer;
}

// Messages use common_name for both the key and the certificate, as neither comes from a file.
Signer Signer::Throwaway(KeyFamily family, const std::string &common_name) {
  PkeyPtr key = NewKey(family);
  Certificate certificate = SelfSignedCertificate(key.get(), common_name);
  return Signer(std::move(key), std::move(certificate), common_name, common_name);
}

// Shared by Sign and CheckSignatureFits, so that signing and checking agree on the digest. A DSA
// key asked for any other hash_id gets SHA-256; RSA and EC keys get the number back unchanged.
int32_t SignatureHashId(KeyFamily family, int32_t hash_id) {
  return family == KeyFamily::kDsa ? ZVA_ST_HASH_SHA256 : hash_id;
}

int32_t Signer::SigningHashId(int32_t hash_id) const {
  return SignatureHashId(family_, hash_id);
}

Bytes Signer::Sign(std::span<const uint8_t> data, int32_t hash_id) const {
  const EVP_MD *md = DigestOfHashId(SigningHashId(hash_id));
  if (md == nullptr) {
    throw ToolError(ErrorKind::kUsage, "--hash " + std::to_string(hash_id) +
                                           ": no digest has this hash_id (" + HashIdsText(true) +
                                           ")");
  }
  // error_text_ is called only when a step fails, right after it, while the reason can still be
  // read.
  const auto require = [this](bool ok) {
    if (!ok)
      throw ToolError(ErrorKind::kInput, key_name_ + ": signing failed (" + error_text_() + ")");
  };
  MdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX *pctx = nullptr;  // owned by ctx
  require(ctx && EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key_.get()) == 1);
  if (family_ == KeyFamily::kRsa) {
    require(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1);
  }
  size_t length = 0;
  // The first call gives only an upper bound for the length, and the second one signs. For EC
  // P-256 the bound is 72 bytes.
  require(EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) == 1);
  Bytes signature(length);
  require(EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) == 1);
  // DER drops leading zero bytes of r and s, so a signature may be shorter than the bound, such as
  // 70 of 72 bytes. Without the cut, stray bytes would follow the SEQUENCE.
  signature.resize(length);
  CheckAgainstCertificate(data, md, signature);
  return signature;
}

// A key whose private half stays on a token cannot always be compared with
// the certificate beforehand, and any key may sign wrongly (a faulty token,
// a fault in the arithmetic), so what was signed is checked, not only what
// was loaded.
void Signer::CheckAgainstCertificate(std::span<const uint8_t> data, const EVP_MD *md,
                                     const Bytes &signature) const {
  // Uses the certificate's public key, not key_: a key that signs correctly but belongs to another
  // certificate has to fail here.
  EVP_PKEY *public_key = X509_get0_pubkey(certificate_.x509.get());
  const bool ok = public_key != nullptr && SignatureVerifies(public_key, md, signature, data);
  if (!ok) {
    // A public key that cannot be decoded may have left entries in the queue, and this message
    // does not use them.
    ERR_clear_error();
    ThrowInputError(key_name_, "is not the private key of the certificate " + certificate_name_ +
                                   " (the signature it made does not verify with the "
                                   "certificate's public key)");
  }
}

}  // namespace zvst
