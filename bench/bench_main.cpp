// SPDX-License-Identifier: Apache-2.0
// Our decode-and-verify paths timed beside what a user would otherwise write
// with OpenSSL, in one process, on the same bytes and keys; the table at the
// end gives each ratio against its goal.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "summary.h"
#include "zva_asn.h"
#include "zva_csp.h"
#include "zva_st.h"

namespace zva_bench {
namespace {

constexpr KeyKind kKinds[] = {KeyKind::kRsa2048, KeyKind::kEcP256};
constexpr size_t kListSizes[] = {1000, 10000, 100000};
constexpr size_t kTokenCount = 100;
constexpr size_t kTokenSize = 1u << 20;
// Item proof at scale: lists of small items, as a software tree's manifest.
constexpr size_t kItemCounts[] = {1000, 10000, 100000, 1000000};
constexpr size_t kItemSize = 64;

// ---- Inputs, made once per process on first use ----

const SignedUrlList &UrlCase(KeyKind kind, size_t count) {
  static std::map<std::pair<KeyKind, size_t>, SignedUrlList> cases;
  auto key = std::make_pair(kind, count);
  auto found = cases.find(key);
  if (found == cases.end()) found = cases.emplace(key, MakeSignedUrlList(kind, count)).first;
  return found->second;
}

const ZVA_ST_TokenDistURLSet *UrlList(size_t count) {
  static std::map<size_t, ZVA_ST_TokenDistURLSet *> lists;  // kept until exit
  ZVA_ST_TokenDistURLSet *&list = lists[count];
  if (list == nullptr) list = BuildUrlList(count);
  return list;
}

// The signer's public key as OpenSSL parses it from the certificate, once.
EVP_PKEY *ParsedKey(KeyKind kind) {
  static std::map<KeyKind, EVP_PKEY *> keys;
  EVP_PKEY *&key = keys[kind];
  if (key == nullptr) {
    const Bytes &der = SignerOf(kind).certificate;
    const unsigned char *p = der.data();
    X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert == nullptr) Fail("d2i_X509 of the signer certificate");
    key = X509_get0_pubkey(cert);
    if (key == nullptr || EVP_PKEY_up_ref(key) != 1) Fail("X509_get0_pubkey");
    X509_free(cert);
  }
  return key;
}

const Bytes &CmsOfOneUrl(KeyKind kind) {
  static std::map<KeyKind, Bytes> cms;
  auto found = cms.find(kind);
  if (found == cms.end()) {
    found = cms.emplace(kind, DetachedCms(SignerOf(kind), UrlCase(kind, 1).tbs)).first;
  }
  return found->second;
}

const SignedTokenList &TokenCase() {
  static const SignedTokenList tokens = MakeSignedTokenList(kTokenCount, kTokenSize);
  return tokens;
}

// count items of kItemSize bytes, signed; the lists of each size are made on
// first use and kept until exit.
const SignedTokenList &ItemCase(size_t count) {
  static std::map<size_t, SignedTokenList> cases;
  auto found = cases.find(count);
  if (found == cases.end())
    found = cases.emplace(count, MakeSignedTokenList(count, kItemSize)).first;
  return found->second;
}

// ---- OpenSSL anchors ----

bool DigestVerify(EVP_PKEY *key, const Bytes &signature, const Bytes &data) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  bool ok =
      ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, Sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

bool VerifyWithCertificate(const Bytes &certificate, const Bytes &signature, const Bytes &data) {
  const unsigned char *p = certificate.data();
  X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
  bool ok = cert != nullptr && DigestVerify(X509_get0_pubkey(cert), signature, data);
  X509_free(cert);
  return ok;
}

// What a CMS user runs per message: parse the SignedData and the pinned
// certificate, then CMS_verify over the detached content.
bool CmsVerify(const Bytes &cms_der, const Bytes &certificate, const Bytes &content) {
  BIO *data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  const unsigned char *p = cms_der.data();
  CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cms_der.size()));
  const unsigned char *q = certificate.data();
  X509 *cert = d2i_X509(nullptr, &q, static_cast<long>(certificate.size()));
  STACK_OF(X509) *certs = sk_X509_new_null();
  bool ok = data != nullptr && cms != nullptr && cert != nullptr && certs != nullptr &&
            sk_X509_push(certs, cert) == 1;
  if (ok) {
    cert = nullptr;  // the stack owns it now
    ok =
        CMS_verify(cms, certs, nullptr, data, nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
  }
  sk_X509_pop_free(certs, X509_free);
  X509_free(cert);
  CMS_ContentInfo_free(cms);
  BIO_free(data);
  return ok;
}

// ---- Benchmarks ----

void DecodeVerifyUrls(benchmark::State &state, KeyKind kind, size_t count) {
  const SignedUrlList &input = UrlCase(kind, count);
  const ZVA_BIN envelope = View(input.envelope), cert = View(SignerOf(kind).certificate);
  for (auto _ : state) {
    ZVA_ST_TokenDistURLSet *list = nullptr;
    int32_t hash_id = 0;
    int32_t code = ZVA_ST_DecodeTokenDistURL_SignValue(&list, &hash_id, &envelope, &cert);
    ZVA_ST_TokenDistURLSet_Free(list);
    if (code != 0) {
      state.SkipWithError("ZVA_ST_DecodeTokenDistURL_SignValue failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

void EncodeUrlTbsBench(benchmark::State &state, size_t count) {
  const ZVA_ST_TokenDistURLSet *list = UrlList(count);
  for (auto _ : state) {
    ZVA_BIN out{0, nullptr};
    int32_t code = ZVA_ST_EncodeTokenDistURL_ToBeSigned(&out, list);
    ZVA_BIN_Reset(&out);
    if (code != 0) {
      state.SkipWithError("ZVA_ST_EncodeTokenDistURL_ToBeSigned failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

void VerifyParsedKeyBench(benchmark::State &state, KeyKind kind) {
  const SignedUrlList &input = UrlCase(kind, 1);
  EVP_PKEY *key = ParsedKey(kind);
  for (auto _ : state) {
    if (!DigestVerify(key, input.signature, input.tbs)) {
      state.SkipWithError("EVP_DigestVerify failed");
      break;
    }
  }
}

void VerifyFromCertificateBench(benchmark::State &state, KeyKind kind) {
  const SignedUrlList &input = UrlCase(kind, 1);
  const Bytes &certificate = SignerOf(kind).certificate;
  for (auto _ : state) {
    if (!VerifyWithCertificate(certificate, input.signature, input.tbs)) {
      state.SkipWithError("d2i_X509 + EVP_DigestVerify failed");
      break;
    }
  }
}

void CmsVerifyBench(benchmark::State &state, KeyKind kind) {
  const SignedUrlList &input = UrlCase(kind, 1);
  const Bytes &cms = CmsOfOneUrl(kind);
  const Bytes &certificate = SignerOf(kind).certificate;
  for (auto _ : state) {
    if (!CmsVerify(cms, certificate, input.tbs)) {
      state.SkipWithError("CMS_verify failed");
      break;
    }
  }
}

void DecodeCertificateBench(benchmark::State &state, KeyKind kind) {
  const ZVA_BIN cert = View(SignerOf(kind).certificate);
  for (auto _ : state) {
    void *record = nullptr;
    int code = ZVA_ASN_DecodePDU(&record, &cert, PDU_CERTIFICATE);
    ZVA_ASN_FreePDU(record, PDU_CERTIFICATE);
    if (code != 0) {
      state.SkipWithError("ZVA_ASN_DecodePDU(136) failed");
      break;
    }
  }
}

void D2iX509Bench(benchmark::State &state, KeyKind kind) {
  const Bytes &der = SignerOf(kind).certificate;
  for (auto _ : state) {
    const unsigned char *p = der.data();
    X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert == nullptr) {
      state.SkipWithError("d2i_X509 failed");
      break;
    }
    X509_free(cert);
  }
}

// One ZVA_ST_VerifySignToken_SignValue call per iteration, proving tokens
// against the list's envelope with the RSA signer's certificate.
void ProveTokensEachIteration(benchmark::State &state, const ZVA_ST_SignTokenSet *tokens,
                              const SignedTokenList &input) {
  const ZVA_BIN envelope = View(input.envelope),
                cert = View(SignerOf(KeyKind::kRsa2048).certificate);
  for (auto _ : state) {
    if (ZVA_ST_VerifySignToken_SignValue(tokens, &envelope, &cert) != 0) {
      state.SkipWithError("ZVA_ST_VerifySignToken_SignValue failed");
      break;
    }
  }
}

void VerifySignTokensBench(benchmark::State &state) {
  const SignedTokenList &input = TokenCase();
  ProveTokensEachIteration(state, input.tokens, input);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTokenCount * kTokenSize));
}

// SHA-256 of each token's data on its own, all tokens per iteration: the
// anchor that the proof's cost per item is measured against.
void DigestTokensEachIteration(benchmark::State &state, const ZVA_ST_SignTokenSet *tokens) {
  for (auto _ : state) {
    for (const ZVA_ST_SignTokenSet *t = tokens; t != nullptr; t = t->next) {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      if (EVP_Digest(t->data.data, t->data.length, digest, &length, Sha256(), nullptr) != 1) {
        state.SkipWithError("EVP_Digest failed");
        return;
      }
      benchmark::DoNotOptimize(digest);
    }
  }
}

void Sha256ItemsBench(benchmark::State &state) {
  DigestTokensEachIteration(state, TokenCase().tokens);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTokenCount * kTokenSize));
}

// Item proof at scale: one call proving every item of a list of count items
// against its envelope, beside SHA-256 of the same items alone.
void ItemProofBench(benchmark::State &state, size_t count) {
  const SignedTokenList &input = ItemCase(count);
  ProveTokensEachIteration(state, input.tokens, input);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

// The same call proving only the first item: what the envelope check costs
// (decode, the list encoded again and hashed, the signature), without the
// proof of the items. Not a row of the table.
void ItemEnvelopeCheckBench(benchmark::State &state, size_t count) {
  const SignedTokenList &input = ItemCase(count);
  ZVA_ST_SignTokenSet first = *input.tokens;
  first.next = nullptr;
  ProveTokensEachIteration(state, &first, input);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

void ItemSha256Bench(benchmark::State &state, size_t count) {
  DigestTokensEachIteration(state, ItemCase(count).tokens);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

// Our CSP step alone: the digest is given, the key comes as the
// certificate's bytes, as the envelope check hands them over. Not a row of
// the table; it shows how much of a decode is the verification itself.
void CspVerifyBench(benchmark::State &state, KeyKind kind) {
  const SignedUrlList &input = UrlCase(kind, 1);
  const ZVA_BIN cert_bin = View(SignerOf(kind).certificate);
  void *record = nullptr;
  if (ZVA_ASN_DecodePDU(&record, &cert_bin, PDU_CERTIFICATE) != 0) Fail("certificate decode");
  const auto *cert = static_cast<const ZVA_ASN_Certificate *>(record);
  const ZVA_BIN key{cert->public_key.count / 8, cert->public_key.data};
  const ZVA_BIN key_params = cert->key_alg.parameters;
  const ZVA_CSP_VerifyParams params{&key_params, &key, nullptr};
  const int sign_id =
      kind == KeyKind::kRsa2048 ? ZVA_CSP_SIGN_RSA_SHA256 : ZVA_CSP_SIGN_ECDSA_SHA256;
  const ZVA_BIN tbs = View(input.tbs), signature = View(input.signature);
  ZVA_BIN digest{0, nullptr};
  if (ZVA_CSP_Hash(&digest, &tbs, ZVA_CSP_HASH_SHA256) != 0) Fail("ZVA_CSP_Hash");
  for (auto _ : state) {
    if (ZVA_CSP_VerifySignature(&signature, &digest, &key, sign_id, &params) != 0) {
      state.SkipWithError("ZVA_CSP_VerifySignature failed");
      break;
    }
  }
  ZVA_BIN_Reset(&digest);
  ZVA_ASN_FreePDU(record, PDU_CERTIFICATE);
}

// The ASN component's share of a long decode: the envelope decoded and
// released, and its list encoded again as the check does. Not rows of the
// table; they show where the time of a decode goes as lists grow.
void AsnDecodeEnvelopeBench(benchmark::State &state, size_t count) {
  const ZVA_BIN envelope = View(UrlCase(KeyKind::kRsa2048, count).envelope);
  for (auto _ : state) {
    void *record = nullptr;
    int code = ZVA_ASN_DecodePDU(&record, &envelope, PDU_TOKEN_DIST_URL_SIGNED);
    ZVA_ASN_FreePDU(record, PDU_TOKEN_DIST_URL_SIGNED);
    if (code != 0) {
      state.SkipWithError("ZVA_ASN_DecodePDU(250) failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

void AsnEncodeDecodedListBench(benchmark::State &state, size_t count) {
  const ZVA_BIN envelope = View(UrlCase(KeyKind::kRsa2048, count).envelope);
  void *record = nullptr;
  if (ZVA_ASN_DecodePDU(&record, &envelope, PDU_TOKEN_DIST_URL_SIGNED) != 0) Fail("decode 250");
  const auto *decoded = static_cast<const ZVA_ASN_SignedEnvelope *>(record);
  for (auto _ : state) {
    ZVA_BIN out{0, nullptr};
    int code = ZVA_ASN_EncodePDU(&out, &decoded->to_be_signed.url_list, PDU_TOKEN_DIST_URL_TBS);
    ZVA_BIN_Reset(&out);
    if (code != 0) {
      state.SkipWithError("ZVA_ASN_EncodePDU(249) failed");
      break;
    }
  }
  ZVA_ASN_FreePDU(record, PDU_TOKEN_DIST_URL_SIGNED);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

// The re-encoding of an item list's to-be-signed list (PDU 247) from its
// decoded envelope, as the envelope check makes it for the signature. Not a
// row of the table.
void AsnEncodeDecodedTokenListBench(benchmark::State &state, size_t count) {
  const ZVA_BIN envelope = View(ItemCase(count).envelope);
  void *record = nullptr;
  if (ZVA_ASN_DecodePDU(&record, &envelope, PDU_SIGN_TOKEN_SIGNED) != 0) Fail("decode 248");
  const auto *decoded = static_cast<const ZVA_ASN_SignedEnvelope *>(record);
  for (auto _ : state) {
    ZVA_BIN out{0, nullptr};
    int code = ZVA_ASN_EncodePDU(&out, &decoded->to_be_signed.token_list, PDU_SIGN_TOKEN_TBS);
    ZVA_BIN_Reset(&out);
    if (code != 0) {
      state.SkipWithError("ZVA_ASN_EncodePDU(247) failed");
      break;
    }
  }
  ZVA_ASN_FreePDU(record, PDU_SIGN_TOKEN_SIGNED);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

// ---- Names, registration and the table ----

std::string Label(KeyKind kind) {
  return kind == KeyKind::kRsa2048 ? "RSA-2048" : "P-256";
}

std::string DecodeName(KeyKind kind, size_t count) {
  return "decode_verify/" + Label(kind) + "/urls:" + std::to_string(count);
}
std::string EncodeName(size_t count) {
  return "encode_tbs/urls:" + std::to_string(count);
}

std::string ItemProofName(size_t count) {
  return "item_proof/items:" + std::to_string(count);
}
std::string ItemSha256Name(size_t count) {
  return "openssl_sha256_items/items:" + std::to_string(count);
}

void RegisterAll() {
  for (KeyKind kind : kKinds) {
    const std::string k = Label(kind);
    benchmark::RegisterBenchmark(DecodeName(kind, 1).c_str(), DecodeVerifyUrls, kind, size_t{1})
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("openssl_verify_parsed_key/" + k).c_str(), VerifyParsedKeyBench,
                                 kind)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("openssl_d2i_x509_verify/" + k).c_str(),
                                 VerifyFromCertificateBench, kind)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("openssl_cms_verify/" + k).c_str(), CmsVerifyBench, kind)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("part_csp_verify/" + k).c_str(), CspVerifyBench, kind)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("decode_certificate/" + k).c_str(), DecodeCertificateBench, kind)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("openssl_d2i_x509/" + k).c_str(), D2iX509Bench, kind)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("verify_sign_tokens/100x1MiB", VerifySignTokensBench)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("openssl_sha256/100x1MiB", Sha256ItemsBench)
      ->Unit(benchmark::kMillisecond);
  for (size_t count : kListSizes) {
    benchmark::RegisterBenchmark(DecodeName(KeyKind::kRsa2048, count).c_str(), DecodeVerifyUrls,
                                 KeyKind::kRsa2048, count)
        ->Unit(benchmark::kMillisecond);
  }
  for (size_t count : kListSizes) {
    benchmark::RegisterBenchmark(EncodeName(count).c_str(), EncodeUrlTbsBench, count)
        ->Unit(benchmark::kMillisecond);
  }
  for (size_t count : kItemCounts) {
    benchmark::RegisterBenchmark(ItemProofName(count).c_str(), ItemProofBench, count)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(ItemSha256Name(count).c_str(), ItemSha256Bench, count)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("part_item_envelope_check/items:" + std::to_string(count)).c_str(), ItemEnvelopeCheckBench,
        count)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("part_asn_encode_247/items:" + std::to_string(count)).c_str(),
                                 AsnEncodeDecodedTokenListBench, count)
        ->Unit(benchmark::kMicrosecond);
  }
  for (size_t count : {size_t{1}, kListSizes[0], kListSizes[1], kListSizes[2]}) {
    const std::string n = "/urls:" + std::to_string(count);
    const benchmark::TimeUnit unit = count == 1 ? benchmark::kMicrosecond : benchmark::kMillisecond;
    benchmark::RegisterBenchmark(("part_asn_decode_250" + n).c_str(), AsnDecodeEnvelopeBench, count)
        ->Unit(unit);
    benchmark::RegisterBenchmark(("part_asn_encode_249" + n).c_str(), AsnEncodeDecodedListBench,
                                 count)
        ->Unit(unit);
  }
}

std::vector<Comparison> Rows() {
  std::vector<Comparison> rows;
  for (KeyKind kind : kKinds) {
    const std::string k = Label(kind);
    const std::string path = "decode+free, 1 URL/2 drivers, " + k;
    // RSA-2048, where the verification is cheap, shows our own overhead most.
    rows.push_back({path, DecodeName(kind, 1), 1, "EVP_DigestVerify, parsed key",
                    "openssl_verify_parsed_key/" + k, 1, kind == KeyKind::kRsa2048 ? 1.15 : 1.25});
    // The anchor's key is parsed once; every check decodes its certificate
    // afresh (about 1.2 us), since the library keeps no state between calls.
    if (kind == KeyKind::kRsa2048) {
      rows.back().held_back = "the certificate is decoded on every call (no state kept)";
    }
    rows.push_back({path, DecodeName(kind, 1), 1, "d2i_X509+get0_pubkey+EVP_DigestVerify",
                    "openssl_d2i_x509_verify/" + k, 1, 0.35});
    rows.push_back({path, DecodeName(kind, 1), 1, "CMS_verify, detached, no attributes",
                    "openssl_cms_verify/" + k, 1, 0.25});
  }
  for (KeyKind kind : kKinds) {
    const std::string k = Label(kind);
    rows.push_back({"certificate decode+free (PDU 136), " + k, "decode_certificate/" + k, 1,
                    "d2i_X509+X509_free", "openssl_d2i_x509/" + k, 1, 0.05});
  }
  rows.push_back({"VerifySignToken, 100 items of 1 MiB", "verify_sign_tokens/100x1MiB", 1,
                  "EVP_Digest SHA-256 of the items", "openssl_sha256/100x1MiB", 1, 1.05});
  const double first = static_cast<double>(kListSizes[0]);
  for (size_t i = 1; i < std::size(kListSizes); ++i) {
    const size_t n = kListSizes[i];
    rows.push_back({"decode+verify, per URL, " + std::to_string(n) + " URLs",
                    DecodeName(KeyKind::kRsa2048, n), static_cast<double>(n), "per URL, 1000 URLs",
                    DecodeName(KeyKind::kRsa2048, kListSizes[0]), first, 1.5});
  }
  for (size_t i = 1; i < std::size(kListSizes); ++i) {
    const size_t n = kListSizes[i];
    rows.push_back({"to-be-signed encoding, per URL, " + std::to_string(n) + " URLs", EncodeName(n),
                    static_cast<double>(n), "per URL, 1000 URLs", EncodeName(kListSizes[0]), first,
                    1.5});
  }
  // Item proof at scale: the cost per item stays flat as the list grows, and
  // stays close to the digest itself.
  const size_t items = kItemCounts[0];
  const std::string per = "per item, " + std::to_string(items) + " items";
  rows.push_back({"item proof at scale: " + per, ItemProofName(items), static_cast<double>(items),
                  "EVP_Digest SHA-256, " + per, ItemSha256Name(items), static_cast<double>(items),
                  1.5,
                  "the envelope check per entry: the list's decode, its re-encoding (one "
                  "pass, 17 ns an entry) and its SHA-256"});
  for (size_t i = 1; i < std::size(kItemCounts); ++i) {
    const size_t n = kItemCounts[i];
    const bool largest = i + 1 == std::size(kItemCounts);
    rows.push_back({"item proof at scale: per item, " + std::to_string(n) + " items",
                    ItemProofName(n), static_cast<double>(n), "item proof, " + per,
                    ItemProofName(items), static_cast<double>(items), largest ? 1.1 : 1.2,
                    largest ? "the index built by random access (32 MiB of slots); the kept "
                              "blocks' pages given back on every call and faulted in again "
                              "(2 MiB pages where the kernel gives them)"
                            : ""});
  }
  return rows;
}

}  // namespace
}  // namespace zva_bench

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zva_bench::RegisterAll();
  zva_bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable(zva_bench::Rows());
  benchmark::Shutdown();
  return 0;
}
