// SPDX-License-Identifier: Apache-2.0
#include "fixture.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace zva_bench {

namespace {

// The release function is a template argument, so the deleter holds no state. unique_ptr skips it
// for a null pointer, so a failed allocation can be stored first and checked afterwards.
template <typename T, void (*Release)(T *)>
struct Releaser {
  void operator()(T *p) const { Release(p); }
};
using X509Ptr = std::unique_ptr<X509, Releaser<X509, X509_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, Releaser<X509_NAME, X509_NAME_free>>;
using BioPtr = std::unique_ptr<BIO, Releaser<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Releaser<CMS_ContentInfo, CMS_ContentInfo_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Releaser<EVP_MD_CTX, EVP_MD_CTX_free>>;

// Code after a Check may rely on the condition, because Fail does not return. OpenSSL's error
// queue is printed first, as it holds the cause and is lost once the process ends.
void Check(bool ok, const char *what) {
  if (!ok) {
    ERR_print_errors_fp(stderr);
    Fail(std::string("OpenSSL: ") + what);
  }
}

// The counterpart of Check for the library's own calls, where zero means success; the reason text
// is looked up only on failure.
void CheckCode(int32_t code, const char *what) {
  if (code != 0) {
    Fail(std::string(what) + " returned " + std::to_string(code) + " (" +
         ZVA_ST_GetErrorReason(code) + ")");
  }
}

// The copy must come before the reset, which gives up the library's buffer. Afterwards the caller
// owns a plain vector, and the same ZVA_BIN can serve as the output of another call.
Bytes TakeBin(ZVA_BIN *bin) {
  Bytes bytes(bin->data, bin->data + bin->length);
  ZVA_BIN_Reset(bin);
  return bytes;
}

X509NamePtr SignerName(const char *common_name) {
  X509NamePtr name(X509_NAME_new());
  Check(name != nullptr, "X509_NAME_new");
  const struct {
    const char *field;
    const char *value;
  } entries[] = {{"C", "DE"}, {"O", "Zelvan Benchmark"}, {"CN", common_name}};
  for (const auto &e : entries) {
    // Length -1 makes OpenSSL measure the string, and location -1 with set 0 appends each entry as
    // its own component, so the name keeps the order C, O, CN.
    Check(X509_NAME_add_entry_by_txt(name.get(), e.field, MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char *>(e.value), -1, -1,
                                     0) == 1,
          "name entry");
  }
  return name;
}

void AddExtension(X509 *cert, int nid, const char *value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject here, as it signs itself. The "hash" form of the
  // subject key identifier is computed from the subject's public key, so the key must be set
  // before that extension is added.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A self-signed v3 certificate with the extensions a list signer carries.
Bytes SelfSignedCertificate(EVP_PKEY *key, const char *common_name) {
  X509Ptr cert(X509_new());
  // X.509 versions are encoded from zero: the value 2 means v3, which extensions require.
  Check(cert != nullptr && X509_set_version(cert.get(), 2) == 1, "X509 version");
  // Both signers get the same serial number; their differing common names keep the issuer and
  // serial pairs distinct.
  Check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0x5A17C0DE) == 1, "serial");
  X509NamePtr name = SignerName(common_name);
  Check(X509_set_issuer_name(cert.get(), name.get()) == 1 &&
            X509_set_subject_name(cert.get(), name.get()) == 1,
        "names");
  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 365) != nullptr,
        "validity");
  Check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(cert.get(), NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers every field set above. X509_sign returns the
  // signature's length, hence the test for a positive value instead of 1.
  Check(X509_sign(cert.get(), key, EVP_sha256()) > 0, "X509_sign");
  // A null pointer tells i2d_X509 to allocate the buffer itself, which then has to go back through
  // OPENSSL_free.
  unsigned char *der = nullptr;
  int length = i2d_X509(cert.get(), &der);
  Check(length > 0, "i2d_X509");
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

// The key is not freed here: it passes to the returned Signer as a raw pointer.
Signer MakeSigner(KeyKind kind) {
  if (kind == KeyKind::kRsa2048) {
    EVP_PKEY *key = EVP_RSA_gen(2048);
    Check(key != nullptr, "RSA key generation");
    return Signer{"RSA-2048", key, SelfSignedCertificate(key, "URL list signer (RSA)")};
  }
  EVP_PKEY *key = EVP_EC_gen("P-256");
  Check(key != nullptr, "EC key generation");
  return Signer{"P-256", key, SelfSignedCertificate(key, "URL list signer (EC)")};
}

// The fields of one driver; the index keeps the texts of entries apart.
struct DriverTexts {
  std::string a, b, c, d, e;
};

// The first two texts vary with the driver and the next two with the URL index. For index 7, both
// drivers get a third text ending in "/7/pkcs11.pkg", and only driver 1 has a non-empty last text.
DriverTexts TextsFor(size_t url_index, int driver) {
  const std::string n = std::to_string(url_index);
  return DriverTexts{"Zelvan SmartCard Driver " + std::to_string(driver),
                     "zelvan-pkcs11-" + std::to_string(driver) + ".so",
                     "https://drivers.example.net/zelvan/" + n + "/pkcs11.pkg",
                     "sha256:3f5a1b7c9d0e2f4a6b8c" + n, driver == 1 ? "x86_64 linux" : ""};
}

// Adds one URL with two drivers. Both pointers start out null; after each call *tail is the last
// node, which the next call needs in order to append without walking the list.
void AppendUrl(ZVA_ST_TokenDistURLSet **list, ZVA_ST_TokenDistURLSet **tail, size_t index) {
  DriverTexts first = TextsFor(index, 1), second = TextsFor(index, 2);
  ZVA_ST_DriverInfoSet *drivers = nullptr;
  // The records only point into first and second, which must outlive them. Between them they cover
  // both text forms in both places, and a last text that is present or null.
  const ZVA_ST_DriverInfo records[2] = {
      {first.a.data(), first.b.data(), first.c.data(), ZVA_ST_TEXT_FORM_BYTES, 1, first.d.data(),
       ZVA_ST_TEXT_FORM_TEXT, first.e.data()},
      {second.a.data(), second.b.data(), second.c.data(), ZVA_ST_TEXT_FORM_TEXT, 2, second.d.data(),
       ZVA_ST_TEXT_FORM_BYTES, nullptr},
  };
  for (const ZVA_ST_DriverInfo &record : records) {
    CheckCode(ZVA_ST_DriverInfoSet_Add(&drivers, &record), "ZVA_ST_DriverInfoSet_Add");
  }
  std::string url = "https://tokens.example.net/dist/" + std::to_string(index);
  const ZVA_ST_TokenDistURL entry{url.data(), drivers};
  // The public appender walks from the head it is given; starting it at the
  // last node keeps building a long list linear.
  ZVA_ST_TokenDistURLSet **head = *tail != nullptr ? tail : list;
  // For index 0 the tail is null, so the node becomes *list; for index 1 the walk starts at node 0
  // and the new node is its next.
  CheckCode(ZVA_ST_TokenDistURLSet_Add(head, &entry), "ZVA_ST_TokenDistURLSet_Add");
  *tail = *tail != nullptr ? (*tail)->next : *list;
  // The entry's url and drivers end with this call while the list lives on, so the code relies on
  // the appender having taken its own copies.
  ZVA_ST_DriverInfoSet_Free(drivers);
}

}  // namespace

// Exit status 2 differs from the 1 that main returns for unrecognized arguments. std::exit does
// not unwind the stack, so destructors of the callers' locals do not run.
void Fail(const std::string &what) {
  std::fprintf(stderr, "benchmark setup failed: %s\n", what.c_str());
  std::exit(2);
}

// The view is valid only while the vector lives and keeps its storage, and it must not be passed
// to ZVA_BIN_Reset. The const_cast is there because the field is not const. The length has 32
// bits, so bytes must stay below 4 GiB.
ZVA_BIN View(const Bytes &bytes) {
  return ZVA_BIN{static_cast<uint32_t>(bytes.size()),
                 bytes.empty() ? nullptr : const_cast<uint8_t *>(bytes.data())};
}

const Signer &SignerOf(KeyKind kind) {
  // Never destroyed: the keys stay valid until the process ends.
  static const Signer *rsa = new Signer(MakeSigner(KeyKind::kRsa2048));
  // Both statics are initialized by the first call, whichever kind it asks for, so one call pays
  // for both key generations.
  static const Signer *ec = new Signer(MakeSigner(KeyKind::kEcP256));
  return kind == KeyKind::kRsa2048 ? *rsa : *ec;
}

const EVP_MD *Sha256() {
  // An explicit fetch kept in a static spares each later use the algorithm lookup.
  static EVP_MD *md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  Check(md != nullptr, "EVP_MD_fetch SHA2-256");
  return md;
}

Bytes DigestSign(EVP_PKEY *key, const Bytes &data) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  Check(ctx != nullptr && EVP_DigestSignInit(ctx.get(), nullptr, Sha256(), nullptr, key) == 1,
        "EVP_DigestSignInit");
  size_t length = 0;
  // With a null buffer this call only reports the largest possible size and leaves the context
  // usable for the real signing below.
  Check(EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) == 1,
        "EVP_DigestSign size");
  Bytes signature(length);
  Check(EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) == 1,
        "EVP_DigestSign");
  // An ECDSA signature in DER varies in length: for P-256 the size call gives 72, and the
  // signature is often a byte or two shorter. Without the trim, stray zero bytes would follow it.
  // RSA-2048 always fills its 256 bytes.
  signature.resize(length);
  return signature;
}

Bytes DetachedCms(const Signer &signer, const Bytes &content) {
  const unsigned char *p = signer.certificate.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(signer.certificate.size())));
  Check(cert != nullptr, "d2i_X509");
  // CMS_PARTIAL leaves the structure open, so that the signer can be added with its own digest and
  // flags before CMS_final completes it. CMS_BINARY prevents line-ending translation of the
  // content.
  const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOCERTS;
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  Check(cms != nullptr, "CMS_sign");
  // With CMS_NOATTR the signature is made directly over the content's digest, as in DigestSign,
  // which keeps the two comparable.
  Check(CMS_add1_signer(cms.get(), cert.get(), signer.key, Sha256(),
                        CMS_NOATTR | CMS_NOCERTS | CMS_BINARY) != nullptr,
        "CMS_add1_signer");
  BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  Check(data != nullptr && CMS_final(cms.get(), data.get(), nullptr, flags) == 1, "CMS_final");
  unsigned char *der = nullptr;
  int length = i2d_CMS_ContentInfo(cms.get(), &der);
  Check(length > 0, "i2d_CMS_ContentInfo");
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

// A count of zero gives a null list. The caller owns the result and releases it with
// ZVA_ST_TokenDistURLSet_Free.
ZVA_ST_TokenDistURLSet *BuildUrlList(size_t count) {
  ZVA_ST_TokenDistURLSet *list = nullptr, *tail = nullptr;
  for (size_t i = 0; i < count; ++i) AppendUrl(&list, &tail, i);
  return list;
}

size_t CountUrls(const ZVA_ST_TokenDistURLSet *list) {
  size_t count = 0;
  for (; list != nullptr; list = list->next) ++count;
  return count;
}

Bytes EncodeUrlTbs(const ZVA_ST_TokenDistURLSet *list) {
  ZVA_BIN out{0, nullptr};
  CheckCode(ZVA_ST_EncodeTokenDistURL_ToBeSigned(&out, list),
            "ZVA_ST_EncodeTokenDistURL_ToBeSigned");
  return TakeBin(&out);
}

// Encodes the list, signs those bytes and wraps both with the certificate, in that order, since
// each step takes the output of the one before.
SignedUrlList MakeSignedUrlList(KeyKind kind, size_t count) {
  const Signer &signer = SignerOf(kind);
  SignedUrlList result{kind, count, {}, {}, {}};
  ZVA_ST_TokenDistURLSet *list = BuildUrlList(count);
  result.tbs = EncodeUrlTbs(list);
  ZVA_ST_TokenDistURLSet_Free(list);
  result.signature = DigestSign(signer.key, result.tbs);

  ZVA_BIN out{0, nullptr};
  const ZVA_BIN cert = View(signer.certificate), sig = View(result.signature),
                tbs = View(result.tbs);
  CheckCode(ZVA_ST_EncodeTokenDistURL_SignValue(&out, ZVA_ST_HASH_SHA256, &cert, &sig, &tbs),
            "ZVA_ST_EncodeTokenDistURL_SignValue");
  result.envelope = TakeBin(&out);

  ZVA_ST_TokenDistURLSet *decoded = nullptr;
  int32_t hash_id = 0;
  const ZVA_BIN envelope = View(result.envelope);
  CheckCode(ZVA_ST_DecodeTokenDistURL_SignValue(&decoded, &hash_id, &envelope, &cert),
            "ZVA_ST_DecodeTokenDistURL_SignValue");
  // Only the number of URLs and the hash identifier are compared, not the texts. A null list
  // counts as zero.
  if (CountUrls(decoded) != count || hash_id != ZVA_ST_HASH_SHA256) {
    Fail("the envelope decodes into a different list");
  }
  ZVA_ST_TokenDistURLSet_Free(decoded);
  return result;
}

SignedTokenList MakeSignedTokenList(size_t count, size_t item_size) {
  const Signer &signer = SignerOf(KeyKind::kRsa2048);
  SignedTokenList result{nullptr, {}};
  Bytes data(item_size);
  // The fixed start gives the same bytes on every run, while the state carries over from item to
  // item so that their contents differ.
  uint32_t state = 0x9E3779B9u;
  // slot addresses the null link at the end of the list, so each append starts there and building
  // a million items stays linear.
  ZVA_ST_SignTokenSet **slot = &result.tokens;
  for (size_t i = 0; i < count; ++i) {
    for (uint8_t &byte : data) {
      state = state * 1664525u + 1013904223u;  // any fixed bytes will do
      // The top byte is taken because the low bits of such a generator repeat quickly; the lowest
      // merely alternates.
      byte = static_cast<uint8_t>(state >> 24);
    }
    std::string name = "firmware/module-" + std::to_string(i) + ".bin";
    // name and data are reused or gone by the next pass, so the list must hold its own copies.
    const ZVA_ST_SignToken token{name.data(), ZVA_ST_HASH_SHA256, View(data)};
    CheckCode(ZVA_ST_SignTokenSet_Add(slot, &token), "ZVA_ST_SignTokenSet_Add");
    slot = &(*slot)->next;
  }
  ZVA_BIN out{0, nullptr};
  CheckCode(ZVA_ST_EncodeSignToken_ToBeSigned(&out, result.tokens),
            "ZVA_ST_EncodeSignToken_ToBeSigned");
  Bytes tbs = TakeBin(&out);
  Bytes signature = DigestSign(signer.key, tbs);
  const ZVA_BIN cert = View(signer.certificate), sig = View(signature), tbs_bin = View(tbs);
  CheckCode(ZVA_ST_EncodeSignToken_SignValue(&out, ZVA_ST_HASH_SHA256, &cert, &sig, &tbs_bin),
            "ZVA_ST_EncodeSignToken_SignValue");
  result.envelope = TakeBin(&out);
  const ZVA_BIN envelope = View(result.envelope);
  // The items are proved against the finished envelope once here, so a mismatch stops the setup
  // before anything is timed.
  CheckCode(ZVA_ST_VerifySignToken_SignValue(result.tokens, &envelope, &cert),
            "ZVA_ST_VerifySignToken_SignValue");
  return result;
}

}  // namespace zva_bench
