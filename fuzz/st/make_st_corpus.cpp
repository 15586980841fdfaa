// SPDX-License-Identifier: Apache-2.0
// Writes the fixture and the seed corpora of the library-level fuzz targets:
//
//   make_st_corpus CORPUS_DIR
//
// CORPUS_DIR/st_fixture/ holds three signers (RSA 2048, EC P-256, DSA 2048)
// as a private key (PEM) and a self-signed certificate (DER). They are test
// data made for the fuzz targets only, not anybody's keys: the key files are
// kept so that the seeds can be made again with the same certificates. A
// missing key or certificate is made anew; existing ones are reused. The three
// certificates share issuer and serial number, so an envelope of one signer
// checked against another's certificate reaches the key itself.
//
// Then every seed is written again: valid envelopes of both list kinds,
// signed with OpenSSL over the library's to-be-signed bytes and wrapped by the
// library, the certificates, and the tbs inputs of the wrap targets.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "st_fuzz.h"

namespace {

namespace fs = std::filesystem;
using zva_fuzz::Bytes;
using zva_fuzz::SignerKind;

// Ends the process with exit code 1 without unwinding, so local objects are not destroyed and
// files written earlier stay on disk. Digest relies on the noreturn mark: its default case calls
// this instead of returning a value.
[[noreturn]] void Fail(const std::string &what) {
  std::fprintf(stderr, "make_st_corpus: %s\n", what.c_str());
  std::exit(1);
}

// The condition is an ordinary argument, not an assert, so it is evaluated in every build. Callers
// therefore put the OpenSSL calls themselves inside it, side effects included.
void Check(bool ok, const char *what) {
  if (!ok) Fail(std::string("OpenSSL failed: ") + what);
}

// A file that cannot be opened reads as an empty vector; no error is raised here.
Bytes ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // One test after the write covers a failed open too, because the stream keeps its failed state
  // and the write then does nothing.
  if (!out) Fail("cannot write " + path.string());
}

// The key is a plain owning pointer: copying a Signer shares it, and main frees it once at the
// end. The name is used for the fixture files and also starts the seed names.
struct Signer {
  const char *name;  // file stem
  EVP_PKEY *key;
  Bytes certificate;
};

// The caller owns the returned key. A null result is not reported here but by the Check in
// LoadOrMakeKey, while the DSA steps check themselves.
EVP_PKEY *GenerateKey(SignerKind kind) {
  switch (kind) {
    case SignerKind::kRsa:
      return EVP_RSA_gen(2048);
    case SignerKind::kEc:
      return EVP_EC_gen("P-256");
    case SignerKind::kDsa: {
      EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
      EVP_PKEY *params = nullptr, *key = nullptr;
      // DSA needs domain parameters before a key can exist: here a 2048-bit p and a 256-bit q. The
      // && chain stops at the first failing call, so no step runs on a context that was not set
      // up.
      Check(pctx != nullptr && EVP_PKEY_paramgen_init(pctx) == 1 &&
                EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx, 2048) == 1 &&
                EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx, 256) == 1 &&
                EVP_PKEY_paramgen(pctx, &params) == 1,
            "DSA parameters");
      // This second context is made from the parameters, not from the algorithm name, which is how
      // the key comes to use them.
      EVP_PKEY_CTX *kctx = EVP_PKEY_CTX_new(params, nullptr);
      Check(kctx != nullptr && EVP_PKEY_keygen_init(kctx) == 1 && EVP_PKEY_keygen(kctx, &key) == 1,
            "DSA key");
      EVP_PKEY_CTX_free(kctx);
      EVP_PKEY_free(params);
      EVP_PKEY_CTX_free(pctx);
      return key;
    }
  }
  // Reached only for a value outside the three enumerators.
  return nullptr;
}

// An existing file wins, and kind matters only when the key has to be generated. Either way the
// caller gets a key it must free, since every failure ends the process.
EVP_PKEY *LoadOrMakeKey(const fs::path &path, SignerKind kind) {
  if (!fs::exists(path)) {
    EVP_PKEY *key = GenerateKey(kind);
    Check(key != nullptr, "key generation");
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) Fail("cannot write " + path.string());
    // Without a cipher or passphrase the PEM is written unencrypted, so the read below needs no
    // password callback and never prompts in an unattended run.
    Check(PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_PrivateKey");
    std::fclose(file);
    return key;
  }
  FILE *file = std::fopen(path.c_str(), "r");
  if (file == nullptr) Fail("cannot read " + path.string());
  EVP_PKEY *key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  Check(key != nullptr, "PEM_read_PrivateKey");
  return key;
}

// A v3 certificate valid for 30 years; the same issuer and serial for all.
Bytes MakeCertificate(EVP_PKEY *key) {
  X509 *cert = X509_new();
  // X.509 versions count from zero, so 2 stands for v3.
  Check(cert != nullptr && X509_set_version(cert, 2) == 1, "version");
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), 0x2f7a01);
  X509_NAME *name = X509_NAME_new();
  const unsigned char cn[] = "ZelvanST fuzz fixture signer";
  const unsigned char org[] = "ZelvanST test data";
  // Length -1 takes the text up to its terminating zero, location -1 appends, and set 0 starts a
  // new RDN, so the name holds CN first and O second.
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, cn, -1, -1, 0) == 1 &&
            X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, org, -1, -1, 0) == 1,
        "name");
  // Both setters copy the name, so it can be freed right after. Issuer and subject are equal
  // because the certificate is signed with its own key.
  Check(X509_set_issuer_name(cert, name) == 1 && X509_set_subject_name(cert, name) == 1, "names");
  X509_NAME_free(name);
  // The offsets count seconds from now: 86400 * 365 * 30 = 946080000, which still fits a 32-bit
  // long. Leap days are not counted, so the end falls about a week short of 30 calendar years.
  Check(X509_gmtime_adj(X509_getm_notBefore(cert), 0) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365 * 30) != nullptr,
        "validity");
  Check(X509_set_pubkey(cert, key) == 1, "pubkey");
  // Signing comes last because the signature covers the fields set above; a later change would
  // invalidate it. X509_sign returns the signature's size, hence the test for more than zero.
  Check(X509_sign(cert, key, EVP_sha256()) > 0, "X509_sign");
  unsigned char *der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself. The bytes are copied into out before
  // OPENSSL_free gives it back.
  int length = i2d_X509(cert, &der);
  Check(length > 0, "i2d_X509");
  Bytes out(der, der + length);
  OPENSSL_free(der);
  X509_free(cert);
  return out;
}

// Every hash_id that HashIds lists needs a case here, or the run stops at the default.
const EVP_MD *Digest(int32_t hash_id) {
  switch (hash_id) {
    case ZVA_ST_HASH_SHA224:
      return EVP_sha224();
    case ZVA_ST_HASH_SHA256:
      return EVP_sha256();
    case ZVA_ST_HASH_SHA384:
      return EVP_sha384();
    case ZVA_ST_HASH_SHA512:
      return EVP_sha512();
    case ZVA_ST_HASH_SHA512_256:
      return EVP_sha512_256();
    case ZVA_ST_HASH_SHA3_256:
      return EVP_sha3_256();
    default:
      Fail("no digest for hash_id " + std::to_string(hash_id));
  }
}

// Signs in one shot with the key type's default settings. ECDSA and DSA signatures use a fresh
// random value, so those seeds differ from run to run even with the same keys.
Bytes Sign(EVP_PKEY *key, int32_t hash_id, const Bytes &data) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  size_t length = 0;
  // With a null output the second call only asks for the largest possible signature size and signs
  // nothing yet.
  Check(ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, Digest(hash_id), nullptr, key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &length, data.data(), data.size()) == 1,
        "sign init");
  Bytes signature(length);
  Check(EVP_DigestSign(ctx, signature.data(), &length, data.data(), data.size()) == 1, "sign");
  // The size asked for is an upper bound. A DER signature for P-256 takes up to 72 bytes but is
  // often a byte or two shorter, and the unused tail must not end up in the envelope.
  signature.resize(length);
  EVP_MD_CTX_free(ctx);
  return signature;
}

// Moves a library result into a vector. The copy has to be made before the reset, as it reads
// through the buffer's own pointer.
Bytes Take(ZVA_BIN *bin) {
  Bytes out(bin->data, bin->data + bin->length);
  ZVA_BIN_Reset(bin);
  return out;
}

// ---- Sample lists -------------------------------------------------------------

struct SampleDriver {
  // UrlLists fills these fields by position and BuildUrlList hands them on in the same order, so
  // they cannot be reordered alone. The pointers refer to string literals, which live as long as
  // the program.
  const char *a, *b, *c;
  int32_t c_form, token_id;
  const char *d;
  int32_t d_form;
  const char *e;
};

struct SampleUrl {
  const char *url;
  std::vector<SampleDriver> drivers;
};

// The name becomes part of the seed file names, so it must be unique among the lists and fit in a
// file name.
struct SampleUrlList {
  const char *name;
  std::vector<SampleUrl> urls;
};

// The order counts: main takes the last list for the fixed URL envelope of the certificate target,
// so a list appended here would change that fixture.
const std::vector<SampleUrlList> &UrlLists() {
  static const std::vector<SampleUrlList> lists = {
      {"empty", {}},
      {"one-url",
       {{"https://tokens.example/dist", {{"Vendor", "Model 1", "c", 2, 1, "d", 2, nullptr}}}}},
      {"two-urls",
       {{"https://tokens.example/a",
         {{"Vendor A", "Reader", "lib\\token.dll", 1, 1, "3.2.1", 2, "extra"},
          {"Vendor B", "Card", "pkcs11.so", 2, 2, "bytes", 1, nullptr}}},
        {"https://tokens.example/b/\xc3\xa9", {{"", "", "", 1, 2, "", 1, ""}}}}},
  };
  return lists;
}

// Returns the first nonzero library code. Entries added before a failure stay in *list, so the
// caller frees it on success and failure alike.
int32_t BuildUrlList(const SampleUrlList &sample, ZVA_ST_TokenDistURLSet **list) {
  for (const SampleUrl &url : sample.urls) {
    ZVA_ST_DriverInfoSet *drivers = nullptr;
    for (const SampleDriver &d : url.drivers) {
      ZVA_ST_DriverInfo info{const_cast<char *>(d.a),
                             const_cast<char *>(d.b),
                             const_cast<char *>(d.c),
                             d.c_form,
                             d.token_id,
                             const_cast<char *>(d.d),
                             d.d_form,
                             const_cast<char *>(d.e)};
      if (int32_t rc = ZVA_ST_DriverInfoSet_Add(&drivers, &info)) return rc;
    }
    ZVA_ST_TokenDistURL entry{const_cast<char *>(url.url), drivers};
    int32_t rc = ZVA_ST_TokenDistURLSet_Add(list, &entry);
    // Released whether or not the add succeeded; the next URL starts again with an empty driver
    // list.
    ZVA_ST_DriverInfoSet_Free(drivers);
    if (rc != 0) return rc;
  }
  return 0;
}

Bytes UrlTbs(const SampleUrlList &sample) {
  ZVA_ST_TokenDistURLSet *list = nullptr;
  ZVA_BIN tbs{};
  // For a sample without URLs BuildUrlList would leave list null, so the encoding is given
  // directly as tag 0x30 with length 0 and the encoder is not called.
  if (sample.urls.empty()) return Bytes{0x30, 0x00};  // the empty SEQUENCE OF
  int32_t rc = BuildUrlList(sample, &list);
  if (rc == 0) rc = ZVA_ST_EncodeTokenDistURL_ToBeSigned(&tbs, list);
  // The list is freed before rc is looked at, so this one call serves both outcomes.
  ZVA_ST_TokenDistURLSet_Free(list);
  if (rc != 0) Fail("URL list " + std::string(sample.name) + ": " + std::to_string(rc));
  return Take(&tbs);
}

// The fixed tokens, then the same with one more entry in front, which the
// proof passes over.
Bytes TokenTbs(bool with_extra) {
  ZVA_ST_SignTokenSet *list = nullptr;
  if (with_extra) {
    static const char kData[] = "an entry no caller names";
    // sizeof counts the terminating zero, so this entry covers 25 bytes for 24 characters. The
    // fixed tokens are sized by std::string and leave that zero out.
    ZVA_ST_SignToken extra{const_cast<char *>("unlisted"), ZVA_ST_HASH_SHA512,
                           zva_fuzz::View(reinterpret_cast<const uint8_t *>(kData), sizeof kData)};
    if (ZVA_ST_SignTokenSet_Add(&list, &extra) != 0) Fail("extra token");
  }
  ZVA_ST_SignTokenSet *fixed = zva_fuzz::BuildFixedTokens();
  for (ZVA_ST_SignTokenSet *t = fixed; t != nullptr; t = t->next) {
    ZVA_ST_SignToken token{t->name, t->hash_id, t->data};
    if (ZVA_ST_SignTokenSet_Add(&list, &token) != 0) Fail("token");
  }
  // The loop passes on the name and data pointers of these nodes, so the fixed list has to live
  // until the last add is done.
  ZVA_ST_SignTokenSet_Free(fixed);
  ZVA_BIN tbs{};
  int32_t rc = ZVA_ST_EncodeSignToken_ToBeSigned(&tbs, list);
  ZVA_ST_SignTokenSet_Free(list);
  if (rc != 0) Fail("token list: " + std::to_string(rc));
  return Take(&tbs);
}

using WrapFunction = int32_t (*)(ZVA_BIN *, int32_t, const ZVA_BIN *, const ZVA_BIN *,
                                 const ZVA_BIN *);

// Signs and wraps the very same tbs bytes, which is what makes the result a valid envelope. The
// wrap argument decides which of the two list kinds comes out.
Bytes Envelope(WrapFunction wrap, const Signer &signer, int32_t hash_id, const Bytes &tbs) {
  Bytes signature = Sign(signer.key, hash_id, tbs);
  ZVA_BIN out{};
  // The views borrow the vectors' memory without copying, so signature is kept in a named local
  // that outlives the wrap call.
  ZVA_BIN certificate = zva_fuzz::View(signer.certificate), sig = zva_fuzz::View(signature);
  ZVA_BIN tbs_bin = zva_fuzz::View(tbs);
  int32_t rc = wrap(&out, hash_id, &certificate, &sig, &tbs_bin);
  if (rc != 0) Fail(std::string("wrap for ") + signer.name + ": " + std::to_string(rc));
  return Take(&out);
}

Bytes Prefixed(uint8_t selector, const Bytes &bytes) {
  Bytes out{selector};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// The hash_ids each signer's seeds are signed with.
std::vector<int32_t> HashIds(SignerKind kind) {
  // RSA gives three hash_ids, EC two and DSA one, so main writes seeds for six combinations of
  // signer and digest.
  switch (kind) {
    case SignerKind::kRsa:
      return {ZVA_ST_HASH_SHA256, ZVA_ST_HASH_SHA3_256, ZVA_ST_HASH_SHA512_256};
    case SignerKind::kEc:
      return {ZVA_ST_HASH_SHA256, ZVA_ST_HASH_SHA384};
    case SignerKind::kDsa:
      return {ZVA_ST_HASH_SHA256};
  }
  return {};
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) Fail("usage: make_st_corpus CORPUS_DIR");
  fs::path corpus = argv[1];
  fs::path fixture = corpus / "st_fixture";
  // Must come before the keys are handled, because fopen does not create missing folders.
  fs::create_directories(fixture);

  // The positions must match the SignerKind values: the loops cast the index to SignerKind, and
  // the selector bytes of the signature bypass seeds carry it too.
  std::vector<Signer> signers = {{"rsa", nullptr, {}}, {"ec", nullptr, {}}, {"dsa", nullptr, {}}};
  for (int i = 0; i < zva_fuzz::kSignerKinds; ++i) {
    Signer &s = signers[i];
    s.key = LoadOrMakeKey(fixture / (std::string(s.name) + ".key.pem"), static_cast<SignerKind>(i));
    fs::path cert_path = fixture / (std::string(s.name) + ".cert.der");
    if (!fs::exists(cert_path)) WriteFile(cert_path, MakeCertificate(s.key));
    // Read back from disk even when just written, so new and reused certificates take the same
    // path.
    s.certificate = ReadFile(cert_path);
  }

  // Each target name passed to seed must be listed here; otherwise its folder is not created and
  // WriteFile fails.
  const char *targets[] = {"fuzz_st_decode_urls",      "fuzz_st_verify_tokens",
                           "fuzz_st_decode_urls_cert", "fuzz_st_verify_tokens_cert",
                           "fuzz_st_wrap_urls",        "fuzz_st_wrap_tokens",
                           "fuzz_st_signature_bypass", "fuzz_st_token_proof"};
  for (const char *target : targets) {
    // Emptying the folder removes seeds of earlier runs, along with anything else stored there.
    // st_fixture is not in the list, so the keys and certificates survive.
    fs::remove_all(corpus / target);
    fs::create_directories(corpus / target);
  }
  auto seed = [&](const char *target, const std::string &name, const Bytes &bytes) {
    WriteFile(corpus / target / name, bytes);
  };

  // Index 0 holds the fixed tokens alone and index 1 the list with the extra entry; the loop over
  // extra below depends on this order.
  const Bytes token_tbs[] = {TokenTbs(false), TokenTbs(true)};
  for (int i = 0; i < zva_fuzz::kSignerKinds; ++i) {
    const Signer &s = signers[i];
    std::string stem = s.name;
    seed("fuzz_st_decode_urls_cert", stem + ".der", s.certificate);
    seed("fuzz_st_verify_tokens_cert", stem + ".der", s.certificate);
    for (int32_t hash_id : HashIds(static_cast<SignerKind>(i))) {
      std::string tag = stem + "-h" + std::to_string(hash_id);
      auto wrap_selector = static_cast<uint8_t>(i | hash_id << 2);
      for (const SampleUrlList &list : UrlLists()) {
        Bytes tbs = UrlTbs(list);
        Bytes envelope = Envelope(ZVA_ST_EncodeTokenDistURL_SignValue, s, hash_id, tbs);
        std::string name = tag + "-" + list.name + ".der";
        // The URL decoding target checks against the RSA certificate alone, so only the RSA
        // envelopes, index 0, are valid seeds for it.
        if (i == 0) seed("fuzz_st_decode_urls", name, envelope);
        // The shift leaves bit 0 clear, which selects the URL list. For DSA, i = 2 gives 4, and
        // the target gets the signer back as (4 >> 1) % 3 = 2.
        seed("fuzz_st_signature_bypass", "urls-" + name,
             Prefixed(static_cast<uint8_t>(i << 1), envelope));
        seed("fuzz_st_wrap_urls", name, Prefixed(wrap_selector, tbs));
      }
      for (int extra = 0; extra < 2; ++extra) {
        Bytes envelope = Envelope(ZVA_ST_EncodeSignToken_SignValue, s, hash_id, token_tbs[extra]);
        std::string name = tag + (extra ? "-tokens-extra.der" : "-tokens.der");
        if (i == 0) seed("fuzz_st_verify_tokens", name, envelope);
        // By PlanItems, 0x87 and 0x07 take all three tokens, with and without the index. 0x2e
        // takes the last two reversed, so "config/token.conf" comes last and gets the changed
        // data. 0xd5 takes the first and third, repeats the first at the end and clears the name
        // of the middle one, index 3 / 2 = 1.
        if (i == 0) {
          // Every fixed token, then two in reverse order with one changed,
          // each streamed in pieces of 1 and 7 bytes, with and without index.
          for (const uint8_t plan : {0x87, 0x07, 0x2e, 0xd5}) {
            for (const uint8_t piece : {0, 6}) {
              Bytes prefixed = Prefixed(piece, envelope);
              // The plan goes in front of the piece byte already there, giving the order the
              // target reads: plan, piece, envelope.
              prefixed.insert(prefixed.begin(), plan);
              seed(
                  "fuzz_st_token_proof",
                  "plan" + std::to_string(plan) + "-piece" + std::to_string(piece + 1) + "-" + name,
                  prefixed);
            }
          }
        }
        // The set low bit selects the sign token list; for DSA the byte is 2 << 1 | 1 = 5.
        seed("fuzz_st_signature_bypass", name,
             Prefixed(static_cast<uint8_t>(i << 1 | 1), envelope));
        // The seed carries the to-be-signed bytes rather than an envelope, because the wrap target
        // builds the envelope itself.
        seed("fuzz_st_wrap_tokens", name, Prefixed(wrap_selector, token_tbs[extra]));
      }
    }
  }
  // The fixed envelopes of the certificate targets: RSA, SHA-256.
  WriteFile(fixture / "rsa_urls.envelope.der",
            Envelope(ZVA_ST_EncodeTokenDistURL_SignValue, signers[0], ZVA_ST_HASH_SHA256,
                     UrlTbs(UrlLists().back())));
  // Uses the list without the extra entry. It goes to the fixture folder because the certificate
  // targets keep the envelope fixed and take only the certificate from the fuzzer.
  WriteFile(
      fixture / "rsa_tokens.envelope.der",
      Envelope(ZVA_ST_EncodeSignToken_SignValue, signers[0], ZVA_ST_HASH_SHA256, token_tbs[0]));
  for (Signer &s : signers) EVP_PKEY_free(s.key);
  std::printf("make_st_corpus: seeds written under %s\n", corpus.c_str());
  return 0;
}
