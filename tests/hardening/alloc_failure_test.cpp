// SPDX-License-Identifier: Apache-2.0
// Allocation failure at every site: for each exported function of the library
// and each entry point of the ASN and CSP components that allocates, the
// first, second, ... allocation of a call is made to fail until a call runs
// in which the injected failure never fired. Every call in which it fired
// must return the component's out-of-memory code or the documented code of
// the step that failed (never 0), leave its outputs as they were, leak
// nothing and, for the library's own functions, leave a trace record under
// the function's name with the code it returned.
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

#include "alloc_sweep.h"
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
// result and untouched() a failed run's outputs ("" when right). codes are
// those a failed allocation may give. routine names the library function
// whose trace record a failure must leave; empty for the sibling components.
struct Call {
  std::function<int32_t()> run;
  std::function<void()> release = [] {};
  std::function<std::string()> check = [] { return std::string(); };
  std::function<std::string()> untouched = [] { return std::string(); };
  std::set<int32_t> codes;
  bool keeps_blocks = false;  // an appender keeps its partly filled node
  // A code that only the last step may give (the encoder's 45020), and how
  // many allocations that step makes; the earlier ones must not give it.
  int32_t last_step_code = 0;
  std::function<long()> last_step_allocations = [] { return 0L; };
  std::string routine;
  std::shared_ptr<void> inputs;  // keeps the inputs alive; released last
};

// A failed call leaves its output buffer empty, as it was.
std::string Empty(const ZVA_BIN &out) {
  return out.data == nullptr && out.length == 0 ? "" : "output buffer set";
}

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
  call.codes = {ZVA_ST_ERR_MALLOC};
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
  call.codes = {ZVA_ST_ERR_MALLOC};
  call.keeps_blocks = true;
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
  call.codes = {ZVA_ST_ERR_MALLOC};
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
  call.codes = {ZVA_ST_ERR_MALLOC};
  call.keeps_blocks = true;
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
  call.codes = {ZVA_ST_ERR_MALLOC};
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
  call.codes = {ZVA_ST_ERR_MALLOC, ZVA_IO_ERR_OUT_OF_MEMORY};  // the data by ZVA_BIN_Copy
  call.keeps_blocks = true;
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

// The allocations of ZVA_ASN_EncodePDU for the record that der decodes to.
long EncoderAllocations(int pdu, const Bytes &der) {
  void *record = nullptr;
  const ZVA_BIN in = zva_test::View(der);
  if (ZVA_ASN_DecodePDU(&record, &in, pdu) != 0) return -1;
  Bin out;
  zva_test::FailureSweep sweep;
  sweep.run = [&] { return ZVA_ASN_EncodePDU(&out.bin, record, pdu); };
  sweep.failure_codes = {ZVA_ASN_ERR_OUT_OF_MEMORY};
  sweep.release = [&] { ZVA_BIN_Reset(&out.bin); };
  const long allocations = zva_test::SweepAllocationFailures(sweep).failed_runs;
  ZVA_ASN_FreePDU(record, pdu);
  return allocations;
}

Call EncodeUrlTbs() {
  struct State {
    UrlList list;
    Bin out;
  };
  auto state = std::make_shared<State>();
  EXPECT_EQ(zva_hardening::BuildUrlList(state->list, "alloc"), 0);
  Call call;
  call.routine = "ZVA_ST_EncodeTokenDistURL_ToBeSigned";
  // The records' copies; a driver's byte texts by ZVA_BIN_Set; the encoder.
  call.codes = {ZVA_ST_ERR_MALLOC, ZVA_IO_ERR_OUT_OF_MEMORY, ZVA_ST_ERR_ASN_ENCODING};
  call.untouched = [state] { return Empty(state->out.bin); };
  call.last_step_code = ZVA_ST_ERR_ASN_ENCODING;
  call.last_step_allocations = [] {
    return EncoderAllocations(PDU_TOKEN_DIST_URL_TBS, Inputs().url_tbs);
  };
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
  // The records' copies, the digest algorithms' identifiers (ASN), the
  // digests (CSP) and their copies (IO), the encoder.
  call.codes = {ZVA_ST_ERR_MALLOC, ZVA_ASN_ERR_OUT_OF_MEMORY, ZVA_IO_ERR_OUT_OF_MEMORY,
                ZVA_CSP_ERR_OUT_OF_MEMORY, ZVA_ST_ERR_ASN_ENCODING};
  call.untouched = [state] { return Empty(state->out.bin); };
  call.last_step_code = ZVA_ST_ERR_ASN_ENCODING;
  call.last_step_allocations = [] {
    return EncoderAllocations(PDU_SIGN_TOKEN_TBS, Inputs().token_tbs);
  };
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
// The envelope's codes of a failed allocation: the list's decoding (its own
// code, as for a list that is not one), the certificate's (45030), the
// identifier copy (ASN), the signature copy (IO), the encoder (45020).
std::set<int32_t> WrapCodes(int32_t bad_list) {
  return {bad_list, ZVA_ST_ERR_BAD_CERTIFICATE, ZVA_ASN_ERR_OUT_OF_MEMORY, ZVA_IO_ERR_OUT_OF_MEMORY,
          ZVA_ST_ERR_ASN_ENCODING};
}

Call Wrap(WrapFunction wrap, const char *routine, const Signer &signer, const Bytes &tbs,
          const SignedSample &sample, const std::set<int32_t> &codes) {
  auto out = std::make_shared<Bin>();
  Call call;
  call.routine = routine;
  call.codes = codes;
  call.untouched = [out] { return Empty(out->bin); };
  call.last_step_code = ZVA_ST_ERR_ASN_ENCODING;
  const int pdu =
      wrap == ZVA_ST_EncodeSignToken_SignValue ? PDU_SIGN_TOKEN_SIGNED : PDU_TOKEN_DIST_URL_SIGNED;
  call.last_step_allocations = [pdu, &sample] { return EncoderAllocations(pdu, sample.envelope); };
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

// The codes of a failed allocation in the envelope check, before any
// conversion: the envelope's decoding (45033), the certificate's (45030), the
// list's (its own code), the names' comparison (45035), the list's
// re-encoding (45020), copies by ZVA_BIN and the ASN component, and the
// verification (CSP).
std::set<int32_t> CheckCodes(int32_t bad_list) {
  return {ZVA_ST_ERR_BAD_SIGNATURE_VALUE, ZVA_ST_ERR_BAD_CERTIFICATE, bad_list,
          ZVA_ST_ERR_MISMATCH_ISSUER,     ZVA_ST_ERR_ASN_ENCODING,    ZVA_IO_ERR_OUT_OF_MEMORY,
          ZVA_ASN_ERR_OUT_OF_MEMORY,      ZVA_CSP_ERR_OUT_OF_MEMORY};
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
  call.codes = CheckCodes(ZVA_ST_ERR_BAD_TOKEN_DIST_URL);
  call.codes.insert(ZVA_ST_ERR_MALLOC);  // the conversion into the caller's list
  call.keeps_blocks = true;              // a list converted in part stays the caller's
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
  call.codes = CheckCodes(ZVA_ST_ERR_BAD_SIGN_TOKEN_LIST);
  call.codes.insert(ZVA_ST_ERR_MALLOC);  // the index of the signed names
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
  call.codes = {ZVA_ASN_ERR_OUT_OF_MEMORY};
  call.untouched = [record] { return *record == nullptr ? "" : "record set"; };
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
  call.codes = {ZVA_ASN_ERR_OUT_OF_MEMORY};
  call.untouched = [state] { return Empty(state->out.bin); };
  call.release = [state] { ZVA_BIN_Reset(&state->out.bin); };
  call.check = [state, &der] { return state->out.bytes() == der ? "" : "re-encoding differs"; };
  call.inputs = state;
  return call;
}

Call AsnCopyOid() {
  auto copy = std::make_shared<ZVA_OID>();
  Call call;
  call.run = [copy] { return ZVA_ASN_CopyOID(copy.get(), ZVA_ASN_GetOID(ZVA_OID_SHA256)); };
  call.codes = {ZVA_ASN_ERR_OUT_OF_MEMORY};
  call.untouched = [copy] { return copy->length == 0 && copy->data == nullptr ? "" : "copy set"; };
  call.release = [copy] { ZVA_ASN_ResetOID(copy.get()); };
  call.check = [copy] {
    return ZVA_ASN_CmpOID(copy.get(), ZVA_ASN_GetOID(ZVA_OID_SHA256)) == 0 ? "" : "copy differs";
  };
  call.inputs = copy;
  return call;
}

// ---- The CSP component --------------------------------------------------------------

// The bytes the CSP sweeps digest, and their digest as OpenSSL makes it.
const std::string &DigestedData() {
  static const std::string data = "the bytes to digest";
  return data;
}

Bytes OpenSslDigest(const EVP_MD *md, const void *data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data, size, digest, &length, md, nullptr), 1);
  return Bytes(digest, digest + length);
}

Bytes OpenSslDigestOfData(const EVP_MD *md) {
  return OpenSslDigest(md, DigestedData().data(), DigestedData().size());
}

Call CspHash(int csp_hash_id, const EVP_MD *md) {
  struct State {
    Bin out;
    Bytes expected;
  };
  auto state = std::make_shared<State>();
  state->expected = OpenSslDigestOfData(md);
  Call call;
  call.run = [state, csp_hash_id] {
    ZVA_BIN in = zva_test::View(DigestedData());
    return ZVA_CSP_Hash(&state->out.bin, &in, csp_hash_id);
  };
  call.codes = {ZVA_CSP_ERR_OUT_OF_MEMORY};
  call.untouched = [state] { return Empty(state->out.bin); };
  call.release = [state] { ZVA_BIN_Reset(&state->out.bin); };
  call.check = [state] { return state->out.bytes() == state->expected ? "" : "digest differs"; };
  call.inputs = state;
  return call;
}

// The same digest within a series.
Call CspSeriesHash(int csp_hash_id, const EVP_MD *md) {
  Call call = CspHash(csp_hash_id, md);
  auto series = std::make_shared<ZVA_CSP_HashSeries>();
  const auto one_digest = call.run;
  call.run = [series, one_digest] {
    *series = ZVA_CSP_HashSeries{};
    if (ZVA_CSP_HashSeries_Begin(series.get()) != 0) return -1;
    const int32_t code = one_digest();
    ZVA_CSP_HashSeries_End(series.get());
    return code;
  };
  return call;
}

// The same digest fed in two pieces to a new stream, whose state is the block.
Call CspDigestStream(int csp_hash_id, const EVP_MD *md) {
  struct State {
    ZVA_CSP_DigestStream stream{};
    Bytes digest, expected;
  };
  auto state = std::make_shared<State>();
  state->expected = OpenSslDigestOfData(md);
  Call call;
  call.run = [state, csp_hash_id] {
    const std::string &data = DigestedData();
    int32_t code = ZVA_CSP_DigestStream_Begin(&state->stream, csp_hash_id);
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    if (code == 0) code = ZVA_CSP_DigestStream_Update(&state->stream, bytes, 5);
    if (code == 0) code = ZVA_CSP_DigestStream_Update(&state->stream, bytes + 5, data.size() - 5);
    uint8_t value[ZVA_CSP_MAX_DIGEST_LENGTH];
    uint32_t value_length = 0;
    if (code == 0) code = ZVA_CSP_DigestStream_Final(&state->stream, value, &value_length);
    if (code == 0) state->digest.assign(value, value + value_length);
    return code;
  };
  call.release = [state] {
    ZVA_CSP_DigestStream_Free(&state->stream);
    state->digest.clear();
  };
  call.check = [state] { return state->digest == state->expected ? "" : "digest differs"; };
  call.codes = {ZVA_CSP_ERR_OUT_OF_MEMORY};
  call.untouched = [state] { return state->stream.state == nullptr ? "" : "stream state set"; };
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
  state->digest = OpenSslDigest(EVP_sha256(), data.data(), data.size());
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
  call.codes = {ZVA_CSP_ERR_OUT_OF_MEMORY};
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
                     m.rsa, m.url_tbs, m.rsa_urls, WrapCodes(ZVA_ST_ERR_BAD_TOKEN_DIST_URL));
       }},
      {"ZVA_ST_EncodeTokenDistURL_SignValue_EC",
       [] {
         const Material &m = Inputs();

         return Wrap(ZVA_ST_EncodeTokenDistURL_SignValue, "ZVA_ST_EncodeTokenDistURL_SignValue",
                     m.ec, m.url_tbs, m.ec_urls, WrapCodes(ZVA_ST_ERR_BAD_TOKEN_DIST_URL));
       }},
      {"ZVA_ST_EncodeSignToken_SignValue_RSA",
       [] {
         const Material &m = Inputs();

         return Wrap(ZVA_ST_EncodeSignToken_SignValue, "ZVA_ST_EncodeSignToken_SignValue", m.rsa,
                     m.token_tbs, m.rsa_tokens, WrapCodes(ZVA_ST_ERR_BAD_SIGN_TOKEN_LIST));
       }},
      {"ZVA_ST_EncodeSignToken_SignValue_EC",
       [] {
         const Material &m = Inputs();

         return Wrap(ZVA_ST_EncodeSignToken_SignValue, "ZVA_ST_EncodeSignToken_SignValue", m.ec,
                     m.token_tbs, m.ec_tokens, WrapCodes(ZVA_ST_ERR_BAD_SIGN_TOKEN_LIST));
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
      {"ZVA_CSP_HashSeries_Hash_SHA256",
       [] { return CspSeriesHash(ZVA_CSP_HASH_SHA256, EVP_sha256()); }},
      {"ZVA_CSP_DigestStream_SHA256",
       [] { return CspDigestStream(ZVA_CSP_HASH_SHA256, EVP_sha256()); }},
      {"ZVA_CSP_DigestStream_SHA3_256",
       [] { return CspDigestStream(ZVA_CSP_HASH_SHA3_256, EVP_sha3_256()); }},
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

// The library's own functions leave a record of the code they return.
std::string LastRecordIs(const zva_test::TraceCapture &trace, const std::string &routine,
                         int32_t code) {
  if (routine.empty()) return "";
  if (trace.records().empty()) return "no trace record for code " + std::to_string(code);
  const zva_test::TraceRecord &last = trace.records().back();
  if (last.routine == routine && last.code == code) return "";
  return "last trace record " + zva_test::Record(last.routine, last.code);
}

TEST_P(AllocationFailureTest, EveryAllocationFailsCleanly) {
  const AllocCase &c = GetParam();
  Call call = c.prepare();
  ASSERT_FALSE(HasFailure()) << "inputs could not be prepared";
  ASSERT_FALSE(call.codes.empty()) << "no out-of-memory code named";

  zva_test::FailureSweep sweep;
  sweep.run = [&] {
    trace_.Clear();
    return call.run();
  };
  sweep.failure_codes = call.codes;
  sweep.untouched = call.untouched;
  sweep.failure_keeps_blocks = call.keeps_blocks;
  sweep.failure_check = [&](int32_t code) { return LastRecordIs(trace_, call.routine, code); };
  sweep.clean_check = call.check;
  sweep.release = call.release;
  const zva_test::SweepResult result = zva_test::SweepAllocationFailures(sweep);
  ASSERT_TRUE(result.reached_clean_run);
  if (call.last_step_code != 0) {
    // A code of the last step that comes earlier hides a failure swallowed
    // there (a copy that failed and answered 0 leaves the encoder a record it
    // cannot encode).
    const long last_step = call.last_step_allocations();
    ASSERT_GT(last_step, 0);
    for (long n = 0; n + last_step < result.failed_runs; ++n) {
      EXPECT_NE(result.in_order[n], call.last_step_code)
          << "allocation " << n << " of " << result.failed_runs;
    }
  }
  SitesCovered()[c.name] = result.failed_runs;
  RecordProperty("allocation_sites", static_cast<int>(result.failed_runs));
  std::string codes;
  for (int32_t code : result.codes) codes += " " + std::to_string(code);
  std::cout << "[ sites    ] " << c.name << ": " << result.failed_runs
            << " allocations, each failed in turn; codes" << codes << "\n";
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
