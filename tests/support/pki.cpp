// SPDX-License-Identifier: Apache-2.0
#include "pki.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "pki_records.h"

namespace zva_test {
namespace {

// Makes keys, certificates, signatures and digests with OpenSSL, and turns results into PEM text
// or files. TestKey creates a key at the first request and keeps it in a process-wide table, where
// MakeCertificate finds its subject and signer keys. If ZVA_PKI_RECORD names a file, certificates
// and digests are also written there as text lines, as are signatures whose key and hash can be
// named. Check turns a failed OpenSSL step into a std::runtime_error.
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

void Check(bool ok, const char *what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

// Makes a new random key at each call, so only TestKey's table gives tests a stable one.
EVP_PKEY *Generate(KeyType type) {
  EVP_PKEY *key = nullptr;
  switch (type) {
    case KeyType::kRsa2048:
      key = EVP_RSA_gen(2048);
      break;
    case KeyType::kEcP256:
      key = EVP_EC_gen("P-256");
      break;
    case KeyType::kEcP384:
      key = EVP_EC_gen("P-384");
      break;
    case KeyType::kEcBrainpoolP256r1:
      key = EVP_EC_gen("brainpoolP256r1");
      break;
    case KeyType::kEcBrainpoolP384r1:
      key = EVP_EC_gen("brainpoolP384r1");
      break;
    case KeyType::kEcBrainpoolP512r1:
      key = EVP_EC_gen("brainpoolP512r1");
      break;
    // DSA needs domain parameters first: a 2048-bit p and a 256-bit q are generated, and the key
    // is then made from them.
    case KeyType::kDsa2048: {
      PkeyCtx pctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
      Check(pctx && EVP_PKEY_paramgen_init(pctx.get()) == 1, "DSA paramgen init");
      Check(EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), 2048) == 1, "DSA bits");
      Check(EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx.get(), 256) == 1, "DSA q bits");
      EVP_PKEY *params = nullptr;
      Check(EVP_PKEY_paramgen(pctx.get(), &params) == 1, "DSA paramgen");
      PkeyCtx kctx(EVP_PKEY_CTX_new(params, nullptr));
      // kctx holds its own reference to the parameters, so this one can go before the key is
      // generated.
      EVP_PKEY_free(params);
      Check(kctx && EVP_PKEY_keygen_init(kctx.get()) == 1, "DSA keygen init");
      Check(EVP_PKEY_keygen(kctx.get(), &key) == 1, "DSA keygen");
      break;
    }
  }
  // Catches a null from the one-line generators as well as a type that no case handles.
  Check(key != nullptr, "key generation");
  return key;
}

// The caller frees the result.
X509_NAME *BuildName(const std::vector<NameEntry> &entries) {
  X509_NAME *name = X509_NAME_new();
  Check(name != nullptr, "X509_NAME_new");
  // The first entry has no RDN to join, so it starts one whatever its new_rdn says. Entries with
  // false, false, true give two RDNs, the first holding two entries.
  bool first = true;
  for (const NameEntry &e : entries) {
    ASN1_OBJECT *obj = OBJ_txt2obj(e.field.c_str(), 0);
    Check(obj != nullptr, "name field");
    X509_NAME_ENTRY *entry = X509_NAME_ENTRY_create_by_OBJ(
        nullptr, obj, e.string_type, reinterpret_cast<const unsigned char *>(e.value.data()),
        static_cast<int>(e.value.size()));
    ASN1_OBJECT_free(obj);
    Check(entry != nullptr, "name entry");
    // set 0 starts a new RDN; -1 joins the previous one.
    int set = e.new_rdn || first ? 0 : -1;
    Check(X509_NAME_add_entry(name, entry, -1, set) == 1, "add name entry");
    // X509_NAME_add_entry stores a copy, so the entry is still ours to free.
    X509_NAME_ENTRY_free(entry);
    first = false;
  }
  return name;
}

// The mutex guards the map, not the keys. Entries are never removed, so a key pointer stays valid
// for the rest of the process.
struct KeyTable {
  std::mutex mutex;
  std::map<std::pair<int, int>, EVP_PKEY *> keys;  // by (KeyType, index)
};

// Never destroyed, so the keys stay reachable at exit (LeakSanitizer).
KeyTable &Keys() {
  static auto &table = *new KeyTable;
  return table;
}

// The record file named by ZVA_PKI_RECORD (see pki_records.h); NULL when
// nothing is recorded.
FILE *RecordFile() {
  // Opened once, at the first call; later changes to the variable have no effect. Append mode
  // keeps what earlier runs wrote.
  static FILE *file = [] {
    const char *path = std::getenv("ZVA_PKI_RECORD");
    return path != nullptr && path[0] != '\0' ? std::fopen(path, "a") : nullptr;
  }();
  return file;
}

// Call it only after RecordFile() has returned non-null, as the callers do. The lock keeps lines
// from different threads whole, and the flush saves each line even if the process dies later.
void RecordLine(const std::string &line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::fprintf(RecordFile(), "%s\n", line.c_str());
  std::fflush(RecordFile());
}

// "<type> <index>" of a key that TestKey made; empty for any other key.
std::string KeyLabel(EVP_PKEY *key) {
  // Compares pointers, not key contents. It takes the table's mutex, which isn't recursive, so it
  // must not be called with that lock held.
  KeyTable &table = Keys();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (const auto &[id, k] : table.keys) {
    if (k == key) return std::to_string(id.first) + " " + std::to_string(id.second);
  }
  return "";
}

// The library's hash_id of an OpenSSL digest; 0 when it has none.
int HashIdOf(const EVP_MD *md) {
  // Must list the ids that DigestForHashId knows. With an id left out here, Sign would still work
  // but would record nothing for that hash.
  for (int hash_id : {1, 2, 3, 5, 7, 8, 9}) {
    if (EVP_MD_get_type(DigestForHashId(hash_id)) == EVP_MD_get_type(md)) return hash_id;
  }
  return 0;
}

std::string Hex(const Bytes &bytes) {
  return RecordHex(bytes.data(), bytes.size());
}

}  // namespace

// The table owns the key, so callers must not free it. The lock is held during generation, so two
// threads asking for the same pair get the same key. If Generate throws, the slot stays null and
// the next call tries again.
EVP_PKEY *TestKey(KeyType type, int index) {
  KeyTable &table = Keys();
  std::lock_guard<std::mutex> lock(table.mutex);
  EVP_PKEY *&slot = table.keys[{static_cast<int>(type), index}];
  if (slot == nullptr) slot = Generate(type);
  return slot;
}

Bytes MakeCertificate(const CertSpec &spec) {
  EVP_PKEY *subject_key = TestKey(spec.key, spec.key_index);
  // A negative signer_index makes the certificate signed by its own subject key.
  EVP_PKEY *signer =
      spec.signer_index < 0 ? subject_key : TestKey(spec.signer_key, spec.signer_index);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  Check(cert != nullptr, "X509_new");
  // The version field counts from 0, so 2 means version 3. Left unset, the certificate is version
  // 1.
  if (spec.version == 3) Check(X509_set_version(cert.get(), 2) == 1, "version");

  // The bytes are read as a big-endian unsigned number: {0x01, 0x00} becomes 256, and leading
  // zeros are dropped.
  BIGNUM *bn = BN_bin2bn(spec.serial.data(), static_cast<int>(spec.serial.size()), nullptr);
  ASN1_INTEGER *serial = BN_to_ASN1_INTEGER(bn, nullptr);
  BN_free(bn);
  Check(serial != nullptr && X509_set_serialNumber(cert.get(), serial) == 1, "serial");
  ASN1_INTEGER_free(serial);

  X509_NAME *issuer = BuildName(spec.issuer);
  X509_NAME *subject = BuildName(spec.subject.empty() ? spec.issuer : spec.subject);
  Check(X509_set_issuer_name(cert.get(), issuer) == 1, "issuer");
  Check(X509_set_subject_name(cert.get(), subject) == 1, "subject");
  X509_NAME_free(issuer);
  X509_NAME_free(subject);

  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr, "notBefore");
  // Valid for 365 days from now, 86400 * 365 = 31536000 seconds.
  Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 365) != nullptr, "notAfter");
  Check(X509_set_pubkey(cert.get(), subject_key) == 1, "pubkey");
  // X.509 allows extensions only in version 3.
  if (spec.version == 3) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION *ext =
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:FALSE");
    Check(ext != nullptr && X509_add_ext(cert.get(), ext, -1) == 1, "extension");
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers the fields set above. X509_sign returns the
  // signature's size, hence > 0 and not == 1.
  Check(X509_sign(cert.get(), signer, EVP_sha256()) > 0, "X509_sign");

  // A null pointer makes i2d_X509 allocate the buffer, which is why it is freed with OPENSSL_free
  // after the copy.
  unsigned char *der = nullptr;
  int length = i2d_X509(cert.get(), &der);
  Check(length > 0, "i2d_X509");
  Bytes out(der, der + length);
  OPENSSL_free(der);
  if (RecordFile() != nullptr) RecordLine("cert " + RecordHex(CertSpecKey(spec)) + " " + Hex(out));
  return out;
}

// Ids without a digest, such as 4 and 6, give null. The digests are OpenSSL's own static objects
// and need no freeing.
const EVP_MD *DigestForHashId(int hash_id) {
  switch (hash_id) {
    case 1:
      return EVP_sha1();
    case 2:
      return EVP_sha224();
    case 3:
      return EVP_sha256();
    case 5:
      return EVP_sha384();
    case 7:
      return EVP_sha512();
    case 8:
      return EVP_sha512_256();
    case 9:
      return EVP_sha3_256();
    default:
      return nullptr;
  }
}

Bytes Sign(EVP_PKEY *key, const EVP_MD *md, const Bytes &data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Check(ctx && EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) == 1, "sign init");
  size_t length = 0;
  // With no buffer, this returns the largest size a signature can have.
  Check(EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) == 1, "sign size");
  Bytes signature(length);
  Check(EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) == 1,
        "sign");
  // EC and DSA signatures are DER and vary in length: P-256 allows for 72 bytes but often yields
  // 70 or 71, so the unused tail is cut off.
  signature.resize(length);
  if (RecordFile() != nullptr) {
    const std::string key_label = KeyLabel(key);
    const int hash_id = HashIdOf(md);
    // A key from elsewhere or a hash without an id has no label to be looked up by, so such a
    // signature is returned but not recorded.
    if (!key_label.empty() && hash_id != 0) {
      RecordLine("sign " + key_label + " " + std::to_string(hash_id) + " " + Hex(data) + " " +
                 Hex(signature));
    }
  }
  return signature;
}

Bytes DigestOf(int hash_id, const Bytes &data) {
  const EVP_MD *md = DigestForHashId(hash_id);
  Check(md != nullptr, "hash_id without a digest");
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  Check(EVP_Digest(data.data(), data.size(), value, &length, md, nullptr) == 1, "EVP_Digest");
  Bytes digest(value, value + length);
  if (RecordFile() != nullptr) {
    RecordLine("digest " + std::to_string(hash_id) + " " + Hex(data) + " " + Hex(digest));
  }
  return digest;
}

Bytes Sign(EVP_PKEY *key, const EVP_MD *md, const ZVA_BIN &data) {
  return Sign(key, md, ToBytes(data));
}

// False means either that the setup failed or that the signature didn't match. EVP_DigestVerify
// can also return negative values, so only 1 counts as success.
bool OpenSslVerify(EVP_PKEY *key, const EVP_MD *md, const Bytes &data, const Bytes &signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(),
                          data.size()) == 1;
}

std::string DerToPem(const Bytes &der) {
  // d2i_X509 moves the pointer it is given, so it gets a copy.
  const unsigned char *p = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  Check(cert != nullptr, "d2i_X509");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  Check(PEM_write_bio_X509(bio.get(), cert.get()) == 1, "PEM_write_bio_X509");
  char *text = nullptr;
  long length = BIO_get_mem_data(bio.get(), &text);
  // The text belongs to the BIO, so it is copied before the BIO is freed.
  return std::string(text, static_cast<size_t>(length));
}

std::string PrivateKeyPem(EVP_PKEY *key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  // No cipher is passed, so the key is written unencrypted.
  Check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM_write_bio_PrivateKey");
  char *text = nullptr;
  long length = BIO_get_mem_data(bio.get(), &text);
  return std::string(text, static_cast<size_t>(length));
}

void WriteFile(const std::string &path, const Bytes &bytes) {
  // Binary mode keeps newline bytes from being translated on Windows.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void WriteFile(const std::string &path, const std::string &text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

// A file that can't be opened gives an empty result, the same as an empty file.
Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zva_test
