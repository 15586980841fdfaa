// SPDX-License-Identifier: Apache-2.0
// Allocation failure at every site: for each exported function of the library
// and each entry point of the ASN and CSP components, one successful call is
// measured (how many heap blocks it takes), then each of those allocations is
// made to fail in turn. Every such call must return a non-zero code, leak
// nothing, leave its outputs releasable and, for the library's own functions,
// leave a trace record under the function's name with the code it returned.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "pki.h"
#include "signed_lists.h"
#include "trace_capture.h"
#include "zva_asn.h"
#include "zva_csp.h"
#include "zva_io_testing.h"
#include "zva_st.h"

namespace {

using zva_hardening::Bin;
using zva_hardening::Signer;
using zva_hardening::TokenList;
using zva_hardening::UrlList;
using zva_test::Bytes;
using zva_test::KeyType;

// One prepared call. run() is the call under test (its inputs are ready),
// release() frees what one run produced, check() judges a successful run's
// result ("" when right). routine names the library function whose trace
// record a failure must leave; empty for the sibling components.
struct Call {
  std::function<int32_t()> run;
  std::function<void()> release = [] {};
  std::function<std::string()> check = [] { return std::string(); };
  std::string routine;
  std::shared_ptr<void> inputs;  // keeps the inputs alive; released last
};

struct AllocCase {
  std::string name;
  std::function<Call()> prepare;
};

// gtest prints a case by its name (the default would dump its bytes).
void PrintTo(const AllocCase &c, std::ostream *os) {
  *os << c.name;
}

// ---- Inputs shared by the cases: plain bytes, no heap block of the library ----

// Wraps a signature over tbs; one of the two SignValue encoders.
using WrapFunction = int32_t (*)(ZVA_BIN *, int32_t, const ZVA_BIN *, const ZVA_BIN *,
                                 const ZVA_BIN *);

// A signature over a list's tbs bytes and the envelope that wraps it.
struct SignedSample {
  Bytes signature;
  Bytes envelope;
};

SignedSample MakeSample(WrapFunction wrap, const Signer &signer, const Bytes &tbs) {
  SignedSample sample;
  sample.signature = zva_test::Sign(signer.key, zva_test::DigestForHashId(signer.hash_id), tbs);
  ZVA_BIN certificate = zva_test::View(signer.certificate);
  ZVA_BIN signature = zva_test::View(sample.signature);
  ZVA_BIN tbs_bin = zva_test::View(tbs);
  Bin out;
  EXPECT_EQ(wrap(&out.bin, signer.hash_id, &certificate, &signature, &tbs_bin), 0);
  sample.envelope = out.bytes();
  return sample;
}

struct Material {
  Signer rsa = zva_hardening::MakeSigner(KeyType::kRsa2048, 0);
  Signer ec = zva_hardening::MakeSigner(KeyType::kEcP256, 0);
  Bytes url_tbs, token_tbs;
  SignedSample rsa_urls, ec_urls, rsa_tokens, ec_tokens;

  Material() {
    UrlList urls;
    TokenList tokens;
    EXPECT_EQ(zva_hardening::BuildUrlList(urls, "alloc"), 0);
    EXPECT_EQ(zva_hardening::BuildTokenList(tokens, "alloc"), 0);
    Bin tbs;
    EXPECT_EQ(ZVA_ST_EncodeTokenDistURL_ToBeSigned(&tbs.bin, urls.head), 0);
    url_tbs = tbs.bytes();
    EXPECT_EQ(ZVA_ST_EncodeSignToken_ToBeSigned(&tbs.bin, tokens.head), 0);
    token_tbs = tbs.bytes();
    rsa_urls = MakeSample(ZVA_ST_EncodeTokenDistURL_SignValue, rsa, url_tbs);
    ec_urls = MakeSample(ZVA_ST_EncodeTokenDistURL_SignValue, ec, url_tbs);
    rsa_tokens = MakeSample(ZVA_ST_EncodeSignToken_SignValue, rsa, token_tbs);
    ec_tokens = MakeSample(ZVA_ST_EncodeSignToken_SignValue, ec, token_tbs);
  }
};

// Built on first use and kept for the process: bytes only, so the live-block
// count of each test is not disturbed.
const Material &Inputs() {
  static const Material *material = new Material();
  return *material;
}

char *Text(const char *text) {
  return const_cast<char *>(text);
}

// ---- The library's record sets ------------------------------------------------

Call DriverSetNew() {
  auto node = std::make_shared<ZVA_ST_DriverInfoSet *>(nullptr);
  Call call;
  call.run = [node] {
    *node = ZVA_ST_DriverInfoSet_New();
    return *node != nullptr ? 0 : ZVA_ST_ERR_MALLOC;
  };
  call.release = [node] {
    ZVA_ST_DriverInfoSet_Free(*node);
    *node = nullptr;
  };
  return call;
}

Call DriverSetAdd() {
  struct State {
    zva_hardening::DriverList list;
  };
  auto state = std::make_shared<State>();
  Call call;
  call.routine = "ZVA_ST_DriverInfoSet_Add";
  call.run = [state] {
    ZVA_ST_DriverInfo info{Text("a"), Text("b"), Text("c"), 1, 2, Text("d"), 2, Text("e")};
    return ZVA_ST_DriverInfoSet_Add(&state->list.head, &info);
  };
  call.release = [state] {
    ZVA_ST_DriverInfoSet_Free(state->list.head);
    state->list.head = nullptr;
  };
  call.inputs = state;
  return call;
}

Call UrlSetNew() {
  auto node = std::make_shared<ZVA_ST_TokenDistURLSet *>(nullptr);
  Call call;
  call.run = [node] {
    *node = ZVA_ST_TokenDistURLSet_New();
    return *node != nullptr ? 0 : ZVA_ST_ERR_MALLOC;
  };
  call.release = [node] {
    ZVA_ST_TokenDistURLSet_Free(*node);
    *node = nullptr;
  };
  return call;
}

Call UrlSetAdd() {
  // The entry to copy: the first URL of a sample list, with its two drivers.
  struct State {
    UrlList source;
    UrlList list;
  };
  auto state = std::make_shared<State>();
  EXPECT_EQ(zva_hardening::BuildUrlList(state->source, "add"), 0);
  Call call;
  call.routine = "ZVA_ST_TokenDistURLSet_Add";
  call.run = [state] {
    const ZVA_ST_TokenDistURL entry{state->source.head->url, state->source.head->drivers};
    return ZVA_ST_TokenDistURLSet_Add(&state->list.head, &entry);
  };
  call.release = [state] { state->list.Clear(); };
  call.inputs = state;
  return call;
}

Call TokenSetNew() {
  auto node = std::make_shared<ZVA_ST_SignTokenSet *>(nullptr);
  Call call;
  call.run = [node] {
    *node = ZVA_ST_SignTokenSet_New();
    return *node != nullptr ? 0 : ZVA_ST_ERR_MALLOC;
  };
  call.release = [node] {
    ZVA_ST_SignTokenSet_Free(*node);
    *node = nullptr;
  };
  return call;
}

Call TokenSetAdd() {
  auto list = std::make_shared<TokenList>();
  Call call;
  call.routine = "ZVA_ST_SignTokenSet_Add";
  call.run = [list] {
    static const std::string data = "token bytes";
    ZVA_ST_SignToken token{Text("name"), ZVA_ST_HASH_SHA256, zva_test::View(data)};
    return ZVA_ST_SignTokenSet_Add(&list->head, &token);
  };
  call.release = [list] {
    ZVA_ST_SignTokenSet_Free(list->head);
    list->head = nullptr;
  };
  call.inputs = list;
  return call;
}

// ---- The library's codecs -------------------------------------------------------

Call EncodeUrlTbs() {
  struct State {
    UrlList list;
    Bin out;
  };
  auto state = std::make_shared<State>();
  EXPECT_EQ(zva_hardening::BuildUrlList(state->list, "alloc"), 0);
  Call call;
  call.routine = "ZVA_ST_EncodeTokenDistURL_ToBeSigned";
  call.run = [state] {
    return ZVA_ST_EncodeTokenDistURL_ToBeSigned(&state->out.bin, state->list.head);
  };
  call.release = [state] { ZVA_BIN_Reset(&state->out.bin); };
  call.check = [state] { return state->out.bytes() == Inputs().url_tbs ? "" : "tbs bytes differ"; };
  call.inputs = state;
  return call;
}

Call EncodeTokenTbs() {
  struct State {
    TokenList list;
    Bin out;
  };
  auto state = std::make_shared<State>();
  EXPECT_EQ(zva_hardening::BuildTokenList(state->list, "alloc"), 0);
  Call call;
  call.routine = "ZVA_ST_EncodeSignToken_ToBeSigned";
  call.run = [state] {
    return ZVA_ST_EncodeSignToken_ToBeSigned(&state->out.bin, state->list.head);
  };
  call.release = [state] { ZVA_BIN_Reset(&state->out.bin); };
  call.check = [state] {
    return state->out.bytes() == Inputs().token_tbs ? "" : "tbs bytes differ";
  };
  call.inputs = state;
  return call;
}

// The encoder wraps the sample's signature; the envelope must be the sample's.
Call Wrap(WrapFunction wrap, const char *routine, const Signer &signer, const Bytes &tbs,
          const SignedSample &sample) {
  auto out = std::make_shared<Bin>();
  Call call;
  call.routine = routine;
  call.run = [out, wrap, &signer, &tbs, &sample] {
    ZVA_BIN certificate = zva_test::View(signer.certificate);
    ZVA_BIN signature = zva_test::View(sample.signature);
    ZVA_BIN tbs_bin = zva_test::View(tbs);
    return wrap(&out->bin, signer.hash_id, &certificate, &signature, &tbs_bin);
  };
  call.release = [out] { ZVA_BIN_Reset(&out->bin); };
  call.check = [out, &sample] { return out->bytes() == sample.envelope ? "" : "envelope differs"; };
  call.inputs = out;
  return call;
}

Call DecodeUrls(const Signer &signer, const Bytes &envelope) {
  struct State {
    UrlList original;
    UrlList decoded;
    int32_t hash_id = 0;
  };
  auto state = std::make_shared<State>();
  EXPECT_EQ(zva_hardening::BuildUrlList(state->original, "alloc"), 0);
  Call call;
  call.routine = "ZVA_ST_DecodeTokenDistURL_SignValue";
  call.run = [state, &signer, &envelope] {
    ZVA_BIN signed_envelope = zva_test::View(envelope);
    ZVA_BIN certificate = zva_test::View(signer.certificate);
    return ZVA_ST_DecodeTokenDistURL_SignValue(&state->decoded.head, &state->hash_id,
                                               &signed_envelope, &certificate);
  };
  call.release = [state] { state->decoded.Clear(); };
  call.check = [state, &signer] {
    std::string why;
    if (!zva_hardening::SameUrlLists(state->original.head, state->decoded.head, &why)) return why;
    return state->hash_id == signer.hash_id ? std::string() : std::string("hash_id differs");
  };
  call.inputs = state;
  return call;
}

Call VerifyTokens(const Signer &signer, const Bytes &envelope) {
  auto tokens = std::make_shared<TokenList>();
  EXPECT_EQ(zva_hardening::BuildTokenList(*tokens, "alloc"), 0);
  Call call;
  call.routine = "ZVA_ST_VerifySignToken_SignValue";
  call.run = [tokens, &signer, &envelope] {
    ZVA_BIN signed_envelope = zva_test::View(envelope);
    ZVA_BIN certificate = zva_test::View(signer.certificate);
    return ZVA_ST_VerifySignToken_SignValue(tokens->head, &signed_envelope, &certificate);
  };
  call.inputs = tokens;
  return call;
}

// ---- The ASN component ------------------------------------------------------------

Call AsnDecode(int pdu, const Bytes &der) {
  auto record = std::make_shared<void *>(nullptr);
  Call call;
  call.run = [record, pdu, &der] {
    ZVA_BIN in = zva_test::View(der);
    return ZVA_ASN_DecodePDU(record.get(), &in, pdu);
  };
  call.release = [record, pdu] {
    ZVA_ASN_FreePDU(*record, pdu);
    *record = nullptr;
  };
  call.check = [record] { return *record != nullptr ? "" : "no record"; };
  return call;
}

// Encodes the record that decoding der gives; the result must be der again.
Call AsnEncode(int pdu, const Bytes &der) {
  struct State {
    void *record = nullptr;
    Bin out;
    int pdu = 0;
    ~State() { ZVA_ASN_FreePDU(record, pdu); }
  };
  auto state = std::make_shared<State>();
  state->pdu = pdu;
  ZVA_BIN in = zva_test::View(der);
  EXPECT_EQ(ZVA_ASN_DecodePDU(&state->record, &in, pdu), 0);
  Call call;
  call.run = [state] { return ZVA_ASN_EncodePDU(&state->out.bin, state->record, state->pdu); };
  call.release = [state] { ZVA_BIN_Reset(&state->out.bin); };
  call.check = [state, &der] { return state->out.bytes() == der ? "" : "re-encoding differs"; };
  call.inputs = state;
  return call;
}

Call AsnCopyOid() {
  auto copy = std::make_shared<ZVA_OID>();
  Call call;
  call.run = [copy] { return ZVA_ASN_CopyOID(copy.get(), ZVA_ASN_GetOID(ZVA_OID_SHA256)); };
  call.release = [copy] { ZVA_ASN_ResetOID(copy.get()); };
  call.check = [copy] {
    return ZVA_ASN_CmpOID(copy.get(), ZVA_ASN_GetOID(ZVA_OID_SHA256)) == 0 ? "" : "copy differs";
  };
  call.inputs = copy;
  return call;
}

// ---- The CSP component --------------------------------------------------------------

Call CspHash(int csp_hash_id, const EVP_MD *md) {
  struct State {
    Bin out;
    Bytes expected;
  };
  auto state = std::make_shared<State>();
  static const std::string data = "the bytes to digest";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr), 1);
  state->expected.assign(digest, digest + length);
  Call call;
  call.run = [state, csp_hash_id] {
    ZVA_BIN in = zva_test::View(data);
    return ZVA_CSP_Hash(&state->out.bin, &in, csp_hash_id);
  };
  call.release = [state] { ZVA_BIN_Reset(&state->out.bin); };
  call.check = [state] { return state->out.bytes() == state->expected ? "" : "digest differs"; };
  call.inputs = state;
  return call;
}

// A SHA-256 signature checked with the key and parameters that the signer's
// certificate carries, as the library hands them over.
Call CspVerify(const Signer &signer, int sign_id) {
  struct State {
    Bytes signature, digest, key, params;
  };
  auto state = std::make_shared<State>();
  static const Bytes data = {'s', 'i', 'g', 'n', 'e', 'd'};
  state->signature = zva_test::Sign(signer.key, EVP_sha256(), data);
  unsigned char digest_bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest_bytes, &length, EVP_sha256(), nullptr), 1);
  state->digest.assign(digest_bytes, digest_bytes + length);
  void *record = nullptr;
  ZVA_BIN in = zva_test::View(signer.certificate);
  EXPECT_EQ(ZVA_ASN_DecodePDU(&record, &in, PDU_CERTIFICATE), 0);
  if (record != nullptr) {
    const auto *certificate = static_cast<const ZVA_ASN_Certificate *>(record);
    state->key.assign(certificate->public_key.data,
                      certificate->public_key.data + certificate->public_key.count / 8);
    state->params = zva_test::ToBytes(certificate->key_alg.parameters);
    ZVA_ASN_FreePDU(record, PDU_CERTIFICATE);
  }
  Call call;
  call.run = [state, sign_id] {
    ZVA_BIN signature = zva_test::View(state->signature), digest = zva_test::View(state->digest);
    ZVA_BIN key = zva_test::View(state->key), params = zva_test::View(state->params);
    ZVA_CSP_VerifyParams extra{&params, &key, nullptr};
    bool rsa = sign_id <= ZVA_CSP_SIGN_RSA_SHA3_256;
    return ZVA_CSP_VerifySignature(&signature, &digest, &key, sign_id, rsa ? nullptr : &extra);
  };
  call.inputs = state;
  return call;
}

// ---- The table ----------------------------------------------------------------------

std::vector<AllocCase> Cases() {
  // Inputs() is reached only when a case runs, never while tests are listed.
  return {
      {"ZVA_ST_DriverInfoSet_New", DriverSetNew},
      {"ZVA_ST_DriverInfoSet_Add", DriverSetAdd},
      {"ZVA_ST_TokenDistURLSet_New", UrlSetNew},
      {"ZVA_ST_TokenDistURLSet_Add", UrlSetAdd},
      {"ZVA_ST_SignTokenSet_New", TokenSetNew},
      {"ZVA_ST_SignTokenSet_Add", TokenSetAdd},
      {"ZVA_ST_EncodeTokenDistURL_ToBeSigned", EncodeUrlTbs},
      {"ZVA_ST_EncodeSignToken_ToBeSigned", EncodeTokenTbs},
      {"ZVA_ST_EncodeTokenDistURL_SignValue_RSA",
       [] {
         const Material &m = Inputs();

         return Wrap(ZVA_ST_EncodeTokenDistURL_SignValue, "ZVA_ST_EncodeTokenDistURL_SignValue",
                     m.rsa, m.url_tbs, m.rsa_urls);
       }},
      {"ZVA_ST_EncodeTokenDistURL_SignValue_EC",
       [] {
         const Material &m = Inputs();

         return Wrap(ZVA_ST_EncodeTokenDistURL_SignValue, "ZVA_ST_EncodeTokenDistURL_SignValue",
                     m.ec, m.url_tbs, m.ec_urls);
       }},
      {"ZVA_ST_EncodeSignToken_SignValue_RSA",
       [] {
         const Material &m = Inputs();

         return Wrap(ZVA_ST_EncodeSignToken_SignValue, "ZVA_ST_EncodeSignToken_SignValue", m.rsa,
                     m.token_tbs, m.rsa_tokens);
       }},
      {"ZVA_ST_EncodeSignToken_SignValue_EC",
       [] {
         const Material &m = Inputs();

         return Wrap(ZVA_ST_EncodeSignToken_SignValue, "ZVA_ST_EncodeSignToken_SignValue", m.ec,
                     m.token_tbs, m.ec_tokens);
       }},
      {"ZVA_ST_DecodeTokenDistURL_SignValue_RSA",
       [] {
         const Material &m = Inputs();
         return DecodeUrls(m.rsa, m.rsa_urls.envelope);
       }},
      {"ZVA_ST_DecodeTokenDistURL_SignValue_EC",
       [] {
         const Material &m = Inputs();
         return DecodeUrls(m.ec, m.ec_urls.envelope);
       }},
      {"ZVA_ST_VerifySignToken_SignValue_RSA",
       [] {
         const Material &m = Inputs();
         return VerifyTokens(m.rsa, m.rsa_tokens.envelope);
       }},
      {"ZVA_ST_VerifySignToken_SignValue_EC",
       [] {
         const Material &m = Inputs();
         return VerifyTokens(m.ec, m.ec_tokens.envelope);
       }},
      {"ZVA_ASN_DecodePDU_136_RSA",
       [] {
         const Material &m = Inputs();
         return AsnDecode(PDU_CERTIFICATE, m.rsa.certificate);
       }},
      {"ZVA_ASN_DecodePDU_136_EC",
       [] {
         const Material &m = Inputs();
         return AsnDecode(PDU_CERTIFICATE, m.ec.certificate);
       }},
      {"ZVA_ASN_DecodePDU_247",
       [] {
         const Material &m = Inputs();
         return AsnDecode(PDU_SIGN_TOKEN_TBS, m.token_tbs);
       }},
      {"ZVA_ASN_DecodePDU_248",
       [] {
         const Material &m = Inputs();
         return AsnDecode(PDU_SIGN_TOKEN_SIGNED, m.rsa_tokens.envelope);
       }},
      {"ZVA_ASN_DecodePDU_249",
       [] {
         const Material &m = Inputs();
         return AsnDecode(PDU_TOKEN_DIST_URL_TBS, m.url_tbs);
       }},
      {"ZVA_ASN_DecodePDU_250",
       [] {
         const Material &m = Inputs();
         return AsnDecode(PDU_TOKEN_DIST_URL_SIGNED, m.rsa_urls.envelope);
       }},
      {"ZVA_ASN_EncodePDU_247",
       [] {
         const Material &m = Inputs();
         return AsnEncode(PDU_SIGN_TOKEN_TBS, m.token_tbs);
       }},
      {"ZVA_ASN_EncodePDU_248",
       [] {
         const Material &m = Inputs();
         return AsnEncode(PDU_SIGN_TOKEN_SIGNED, m.rsa_tokens.envelope);
       }},
      {"ZVA_ASN_EncodePDU_249",
       [] {
         const Material &m = Inputs();
         return AsnEncode(PDU_TOKEN_DIST_URL_TBS, m.url_tbs);
       }},
      {"ZVA_ASN_EncodePDU_250",
       [] {
         const Material &m = Inputs();
         return AsnEncode(PDU_TOKEN_DIST_URL_SIGNED, m.rsa_urls.envelope);
       }},
      {"ZVA_ASN_CopyOID", AsnCopyOid},
      {"ZVA_CSP_Hash_SHA1", [] { return CspHash(ZVA_CSP_HASH_SHA1, EVP_sha1()); }},
      {"ZVA_CSP_Hash_SHA224", [] { return CspHash(ZVA_CSP_HASH_SHA224, EVP_sha224()); }},
      {"ZVA_CSP_Hash_SHA256", [] { return CspHash(ZVA_CSP_HASH_SHA256, EVP_sha256()); }},
      {"ZVA_CSP_Hash_SHA384", [] { return CspHash(ZVA_CSP_HASH_SHA384, EVP_sha384()); }},
      {"ZVA_CSP_Hash_SHA512", [] { return CspHash(ZVA_CSP_HASH_SHA512, EVP_sha512()); }},
      {"ZVA_CSP_Hash_SHA512_256",
       [] { return CspHash(ZVA_CSP_HASH_SHA512_256, EVP_sha512_256()); }},
      {"ZVA_CSP_Hash_SHA3_256", [] { return CspHash(ZVA_CSP_HASH_SHA3_256, EVP_sha3_256()); }},
      {"ZVA_CSP_VerifySignature_RSA",
       [] {
         const Material &m = Inputs();
         return CspVerify(m.rsa, ZVA_CSP_SIGN_RSA_SHA256);
       }},
      {"ZVA_CSP_VerifySignature_EC",
       [] {
         const Material &m = Inputs();
         return CspVerify(m.ec, ZVA_CSP_SIGN_ECDSA_SHA256);
       }},
  };
}

}  // namespace

namespace {

// True when the next allocation of this thread fails, i.e. an injected failure
// is still due. Clears the injection either way.
bool InjectedFailureStillDue() {
  void *probe = ZVA_calloc(1, 1);
  ZVA_IO_FailAllocationAfter(-1);
  ZVA_free(probe);
  return probe == nullptr;
}

// Allocation sites found per case, printed at the end.
std::map<std::string, long> &SitesCovered() {
  static std::map<std::string, long> sites;
  return sites;
}

class AllocationFailureTest : public zva_test::LeakCheckedTest,
                              public ::testing::WithParamInterface<AllocCase> {};

// The n-th allocation (from 0) of the call fails; the call must fail cleanly.
void ExpectCleanFailure(const Call &call, long n, const zva_test::TraceCapture &trace, int32_t rc,
                        size_t blocks_before) {
  SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
  EXPECT_EQ(ZVA_IO_LiveBlocks(), blocks_before) << "blocks leaked";
  if (call.routine.empty()) return;
  ASSERT_FALSE(trace.records().empty()) << "no trace record for code " << rc;
  EXPECT_EQ(trace.records().back().routine, call.routine);
  EXPECT_EQ(trace.records().back().code, rc);
}

TEST_P(AllocationFailureTest, EveryAllocationFailsCleanly) {
  const AllocCase &c = GetParam();
  Call call = c.prepare();
  ASSERT_FALSE(HasFailure()) << "inputs could not be prepared";

  // n allocations succeed, then one fails; the smallest n for which the call
  // succeeds is the number of allocations it makes.
  constexpr long kLimit = 100000;
  long n = 0;
  for (; n < kLimit; ++n) {
    trace_.Clear();
    size_t blocks_before = ZVA_IO_LiveBlocks();
    ZVA_IO_FailAllocationAfter(n);
    int32_t rc = call.run();
    bool still_due = InjectedFailureStillDue();
    if (rc == 0) {
      ASSERT_TRUE(still_due) << "allocation " << n << " was refused but the call succeeded anyway";
      std::string wrong = call.check();
      call.release();
      EXPECT_EQ(wrong, "") << "result after " << n << " allocations";
      EXPECT_EQ(ZVA_IO_LiveBlocks(), blocks_before) << "blocks leaked by the successful call";
      break;
    }
    call.release();
    ExpectCleanFailure(call, n, trace_, rc, blocks_before);
    if (HasFailure()) break;
  }
  ASSERT_LT(n, kLimit) << "the call never succeeded";
  SitesCovered()[c.name] = n;
  RecordProperty("allocation_sites", static_cast<int>(n));
  std::cout << "[ sites    ] " << c.name << ": " << n << " allocations, each failed in turn\n";
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, AllocationFailureTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<AllocCase> &param_info) {
                           return param_info.param.name;
                         });

// The functions that only release or read must not allocate at all: an
// injected failure that is due before them is still due after them.
class NoAllocationTest : public zva_test::LeakCheckedTest {};

TEST_F(NoAllocationTest, ResetsFreesAndLookupsAllocateNothing) {
  UrlList urls;
  TokenList tokens;
  zva_hardening::DriverList drivers;
  ASSERT_EQ(zva_hardening::BuildUrlList(urls, "none"), 0);
  ASSERT_EQ(zva_hardening::BuildTokenList(tokens, "none"), 0);
  ZVA_ST_DriverInfo info{Text("a"), Text("b"), Text("c"), 1, 1, Text("d"), 1, nullptr};
  ASSERT_EQ(ZVA_ST_DriverInfoSet_Add(&drivers.head, &info), 0);
  ASSERT_EQ(ZVA_ST_DriverInfoSet_Add(&drivers.head, &info), 0);

  const std::vector<std::pair<const char *, std::function<void()>>> calls = {
      {"ZVA_ST_GetErrorReason", [] { (void)ZVA_ST_GetErrorReason(6012); }},
      {"ZVA_ST_GetVersion", [] { (void)ZVA_ST_GetVersion(); }},
      {"ZVA_ST_DriverInfo_Reset",
       [&] { ZVA_ST_DriverInfo_Reset(reinterpret_cast<ZVA_ST_DriverInfo *>(drivers.head)); }},
      {"ZVA_ST_DriverInfoSet_Reset", [&] { ZVA_ST_DriverInfoSet_Reset(drivers.head); }},
      {"ZVA_ST_DriverInfoSet_Free",
       [&] {
         ZVA_ST_DriverInfoSet_Free(drivers.head);
         drivers.head = nullptr;
       }},
      {"ZVA_ST_TokenDistURL_Reset",
       [&] { ZVA_ST_TokenDistURL_Reset(reinterpret_cast<ZVA_ST_TokenDistURL *>(urls.head)); }},
      {"ZVA_ST_TokenDistURLSet_Reset", [&] { ZVA_ST_TokenDistURLSet_Reset(urls.head); }},
      {"ZVA_ST_TokenDistURLSet_Free", [&] { urls.Clear(); }},
      {"ZVA_ST_SignToken_Reset",
       [&] { ZVA_ST_SignToken_Reset(reinterpret_cast<ZVA_ST_SignToken *>(tokens.head)); }},
      {"ZVA_ST_SignTokenSet_Reset", [&] { ZVA_ST_SignTokenSet_Reset(tokens.head); }},
      {"ZVA_ST_SignTokenSet_Free",
       [&] {
         ZVA_ST_SignTokenSet_Free(tokens.head);
         tokens.head = nullptr;
       }},
  };
  for (const auto &[name, run] : calls) {
    ZVA_IO_FailAllocationAfter(0);
    run();
    EXPECT_TRUE(InjectedFailureStillDue()) << name << " allocated";
  }
}

// Prints the sites per case and their sum once all cases ran.
class SitesReport : public ::testing::Environment {
 public:
  void TearDown() override {
    long total = 0;
    for (const auto &[name, sites] : SitesCovered()) total += sites;
    std::cout << "[ sites    ] " << SitesCovered().size() << " entry points, " << total
              << " allocation sites failed in turn\n";
  }
};

const auto *const kSitesReport = ::testing::AddGlobalTestEnvironment(new SitesReport);

}  // namespace

// ---- Decoding: outcomes under allocation failure -----------------------------------
// The decoder converts decoded records into the caller's list with fewer
// copies than the plain order of copies (each URL's texts into a working
// entry, each driver record's texts into a working driver that the driver
// appender copies again, then the URL appender copies the working entry).
// Whatever allocation fails, the code, the trace records and the caller's list
// afterwards must be an outcome that plain order can give.

namespace {

constexpr char kDecodeRoutine[] = "ZVA_ST_DecodeTokenDistURL_SignValue";
constexpr char kToPublicRoutine[] = "ZVA_ST_AsnDriverInfoToDriverInfoSet";

struct Outcome {
  int32_t code;
  std::vector<std::string> records;
  std::string list;
  bool operator<(const Outcome &o) const {
    return std::tie(code, records, list) < std::tie(o.code, o.records, o.list);
  }
};

std::string TextOrDash(const char *text) {
  return text != nullptr ? "'" + std::string(text) + "'" : "-";
}

// Every field of every node, so a partly filled node shows as such.
std::string ListState(const ZVA_ST_TokenDistURLSet *list) {
  std::string out;
  for (const ZVA_ST_TokenDistURLSet *url = list; url != nullptr; url = url->next) {
    out += "[" + TextOrDash(url->url);
    for (const ZVA_ST_DriverInfoSet *d = url->drivers; d != nullptr; d = d->next) {
      out += " (" + TextOrDash(d->text_a) + " " + TextOrDash(d->text_b) + " " +
             TextOrDash(d->text_c) + "/" + std::to_string(d->text_c_form) + " " +
             std::to_string(d->token_id) + " " + TextOrDash(d->text_d) + "/" +
             std::to_string(d->text_d_form) + " " + TextOrDash(d->text_e) + ")";
    }
    out += "]";
  }
  return out;
}

// A working copy of a text, in a heap block as the library's copies are.
int32_t CopyText(char **out, const char *text, size_t length) {
  *out = static_cast<char *>(ZVA_calloc(length + 1, 1));
  if (*out == nullptr) return ZVA_ST_ERR_MALLOC;
  std::memcpy(*out, text, length);
  return 0;
}

int32_t CopyText(char **out, const char *text) {
  return CopyText(out, text, std::strlen(text));
}

int32_t CopyChoice(char **out, int32_t *form, const ZVA_ASN_TextChoice &choice, int32_t text_form) {
  if (choice.selector == ZVA_ASN_TEXT_CHOICE_TEXT) {
    *form = text_form;
    return CopyText(out, choice.value.text);
  }
  const ZVA_BIN &bytes = choice.value.bytes;
  const void *zero = bytes.length > 0 ? std::memchr(bytes.data, 0, bytes.length) : nullptr;
  *form = ZVA_ST_TEXT_FORM_BYTES;
  return CopyText(out, reinterpret_cast<const char *>(bytes.data),
                  zero != nullptr ? static_cast<const uint8_t *>(zero) - bytes.data : bytes.length);
}

// One decoded record into a working driver, then onto drivers.
int32_t PlainDriver(ZVA_ST_DriverInfoSet **drivers, const ZVA_ASN_DriverInfo &record) {
  ZVA_ST_DriverInfo work{};
  int32_t code = CopyText(&work.text_a, record.text_a);
  if (code == 0) code = CopyText(&work.text_b, record.text_b);
  if (code == 0) code = CopyChoice(&work.text_c, &work.text_c_form, record.text_c, 2);
  work.token_id = record.asn_token_id + 1;
  if (code == 0) code = CopyChoice(&work.text_d, &work.text_d_form, record.text_d, 3);
  if (code == 0 && record.text_e != nullptr) code = CopyText(&work.text_e, record.text_e);
  if (code == 0) code = ZVA_ST_DriverInfoSet_Add(drivers, &work);
  ZVA_ST_DriverInfo_Reset(&work);
  return code;
}

// The plain order over a decoded list; the records the library's routines
// would add around the appenders' own are added here.
int32_t PlainDecode(ZVA_ST_TokenDistURLSet **list, const ZVA_ASN_TokenDistURL *first,
                    std::vector<std::string> *extra) {
  for (const ZVA_ASN_TokenDistURL *node = first; node != nullptr; node = node->next) {
    ZVA_ST_TokenDistURL work{};
    int32_t code = CopyText(&work.url, node->url);
    for (const ZVA_ASN_DriverInfo *d = node->drivers; code == 0 && d != nullptr; d = d->next) {
      code = PlainDriver(&work.drivers, *d);
      if (code != 0) extra->push_back(zva_test::Record(kToPublicRoutine, code));
    }
    if (code == 0) code = ZVA_ST_TokenDistURLSet_Add(list, &work);
    ZVA_ST_TokenDistURL_Reset(&work);
    if (code != 0) return code;
  }
  return 0;
}

class DecodeOutcomeTest : public zva_test::LeakCheckedTest {};

TEST_F(DecodeOutcomeTest, EveryFailureGivesAnOutcomeOfThePlainOrder) {
  const Material &m = Inputs();
  // The plain order's outcomes, failing each of its allocations in turn.
  void *decoded = nullptr;
  const ZVA_BIN tbs = zva_test::View(m.url_tbs);
  ASSERT_EQ(ZVA_ASN_DecodePDU(&decoded, &tbs, PDU_TOKEN_DIST_URL_TBS), 0);
  const ZVA_ASN_TokenDistURL *first = static_cast<ZVA_ASN_TokenDistURLList *>(decoded)->first;
  std::set<Outcome> plain;
  long plain_allocations = 0;
  for (long n = 0;; ++n) {
    trace_.Clear();
    ZVA_ST_TokenDistURLSet *list = nullptr;
    std::vector<std::string> extra;
    ZVA_IO_FailAllocationAfter(n);
    const int32_t code = PlainDecode(&list, first, &extra);
    ZVA_IO_FailAllocationAfter(-1);
    if (code == 0) {
      ZVA_ST_TokenDistURLSet_Free(list);
      plain_allocations = n;
      break;
    }
    std::vector<std::string> records = trace_.Summary();
    // The conversion's record follows the appender's that caused it.
    records.insert(records.end(), extra.begin(), extra.end());
    records.push_back(zva_test::Record(kDecodeRoutine, code));
    plain.insert({code, records, ListState(list)});
    ZVA_ST_TokenDistURLSet_Free(list);
  }
  ZVA_ASN_FreePDU(decoded, PDU_TOKEN_DIST_URL_TBS);

  // The decoder, failing each of its allocations in turn. Those before its
  // conversion (the envelope check) are shared with any order of copies; the
  // conversion's are the last ones, and every one of them stays on the list
  // when the call succeeds (the sample's byte strings end in a zero byte).
  const ZVA_BIN envelope = zva_test::View(m.rsa_urls.envelope);
  const ZVA_BIN certificate = zva_test::View(m.rsa.certificate);
  std::vector<Outcome> outcomes;
  size_t list_blocks = 0;
  for (;;) {
    trace_.Clear();
    ZVA_ST_TokenDistURLSet *list = nullptr;
    int32_t hash_id = 0;
    const size_t blocks_before = ZVA_IO_LiveBlocks();
    ZVA_IO_FailAllocationAfter(static_cast<long>(outcomes.size()));
    const int32_t code =
        ZVA_ST_DecodeTokenDistURL_SignValue(&list, &hash_id, &envelope, &certificate);
    ZVA_IO_FailAllocationAfter(-1);
    list_blocks = ZVA_IO_LiveBlocks() - blocks_before;
    const std::string state = ListState(list);
    ZVA_ST_TokenDistURLSet_Free(list);
    if (code == 0) break;
    outcomes.push_back({code, trace_.Summary(), state});
    ASSERT_LT(outcomes.size(), 100000u);
  }
  ASSERT_GT(list_blocks, 0u);
  ASSERT_LE(list_blocks, outcomes.size());
  for (size_t n = outcomes.size() - list_blocks; n < outcomes.size(); ++n) {
    const Outcome &o = outcomes[n];
    EXPECT_TRUE(plain.count(o) == 1) << "allocation " << n << ": code " << o.code << ", records "
                                     << testing::PrintToString(o.records) << ", list " << o.list
                                     << " is not an outcome of the plain order";
  }
  // Only the number of allocations is smaller.
  EXPECT_LT(static_cast<long>(list_blocks), plain_allocations);
}

}  // namespace
