// SPDX-License-Identifier: Apache-2.0
// The sign token codec end to end with OpenSSL keys and certificates:
// to-be-signed encoding with the digests, wrapping a signature made by
// OpenSSL, and proving a caller's tokens against the signed list; then every
// failure path with its code and trace records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_support.h"
#include "trace_capture.h"
#include "zva_asn.h"
#include "zva_st.h"

namespace {

using namespace codec_test;

// Function names as they stand in the trace records; Record joins one with a code for comparison
// against a summary.
constexpr char kVerify[] = "ZVA_ST_VerifySignToken_SignValue";
constexpr char kEncodeTbs[] = "ZVA_ST_EncodeSignToken_ToBeSigned";

using zva_test::Record;

// Computes the expected digest directly from the test helper, independently of the encoder under
// test.
Bytes Digest(int32_t hash_id, const std::string &data) {
  return zva_test::DigestOf(hash_id, Bytes(data.begin(), data.end()));
}

// A caller's token; data is held by the test and only viewed.
struct Token {
  // Not owned. Null stands for a missing name, which only hand-built lists can pass on; otherwise
  // the text has to outlive the token.
  const char *name;
  int32_t hash_id;
  // A std::string rather than a C string, since the data may contain zero bytes.
  std::string data;
};

// Each token has another hash_id (3, 1 and 9), so one list mixes digest algorithms. The second
// needs its explicit length of 11, three control bytes and eight characters, because the data
// starts with a zero byte.
const std::vector<Token> kSampleTokens = {
    {"driver.sys", 3, "driver bytes"},
    {"config/profile.xml", 1, std::string("\x00\x01\x02 profile", 11)},
    {"firmware.bin", 9, std::string(4096, '\x5a')},
};

class SignTokenCodecTest : public zva_test::LeakCheckedTest {
 protected:
  void TearDown() override {
    ZVA_ST_SignTokenSet_Free(input_);
    LeakCheckedTest::TearDown();
  }

  // A list of the tokens through the appender; caller frees it.
  static ZVA_ST_SignTokenSet *ListOf(const std::vector<Token> &tokens) {
    ZVA_ST_SignTokenSet *list = nullptr;
    for (const Token &token : tokens) {
      // The view is valid during the call only; the appender copies name and data, so the returned
      // list does not depend on the tokens.
      ZVA_ST_SignToken record{Text(token.name), token.hash_id, zva_test::View(token.data)};
      EXPECT_EQ(ZVA_ST_SignTokenSet_Add(&list, &record), 0);
    }
    return list;
  }

  Bytes EncodeTbs(const std::vector<Token> &tokens) {
    // Frees the list of an earlier call, so a test may encode more than once. The newest list
    // stays in input_, where the null-argument test uses it again.
    ZVA_ST_SignTokenSet_Free(input_);
    input_ = ListOf(tokens);
    OwnedBin tbs;
    EXPECT_EQ(ZVA_ST_EncodeSignToken_ToBeSigned(&tbs.bin, input_), 0);
    return tbs.bytes();
  }

  // Wraps whatever signature it is given, since the encoder does not check it against the
  // certificate. Tests use this to build envelopes that must fail later. If encoding fails, the
  // expectation reports it.
  Bytes WrapSignature(const Bytes &tbs, const Bytes &signature, KeyType key, int32_t hash_id) {
    const ZVA_BIN tbs_view = ViewOf(tbs);
    const ZVA_BIN signature_view = ViewOf(signature);
    const ZVA_BIN cert = ViewOf(Certificate(key));
    OwnedBin envelope;
    EXPECT_EQ(
        ZVA_ST_EncodeSignToken_SignValue(&envelope.bin, hash_id, &cert, &signature_view, &tbs_view),
        0);
    return envelope.bytes();
  }

  Bytes Wrap(const Bytes &tbs, const SignerCase &signer) {
    // The hash used for signing and the hash_id passed to the encoder are separate fields of the
    // case, so the two can be given different values.
    return WrapSignature(tbs, SignWith(signer.key, signer.sign_hash_id, ViewOf(tbs)), signer.key,
                         signer.wrap_hash_id);
  }

  // The sample list signed with RSA and SHA-256.
  Bytes SampleEnvelope() { return Wrap(EncodeTbs(kSampleTokens), SignerCases()[1]); }

  // Builds the caller's list with the appender, which refuses null names; tests that need such a
  // token link their nodes by hand. The list is freed before the code is returned, whatever the
  // result.
  static int32_t Verify(const std::vector<Token> &tokens, const Bytes &envelope,
                        const Bytes &certificate) {
    ZVA_ST_SignTokenSet *list = ListOf(tokens);
    const ZVA_BIN envelope_view = ViewOf(envelope);
    const ZVA_BIN cert = ViewOf(certificate);
    const int32_t code = ZVA_ST_VerifySignToken_SignValue(list, &envelope_view, &cert);
    ZVA_ST_SignTokenSet_Free(list);
    return code;
  }

  ZVA_ST_SignTokenSet *input_ = nullptr;
};

// ---- End to end, each allowed (key, hash_id) pair -------------------------------------

class SignTokenRoundTripTest : public SignTokenCodecTest,
                               public testing::WithParamInterface<SignerCase> {};

TEST_P(SignTokenRoundTripTest, ProvesEveryTokenAndAnySubsetInAnyOrder) {
  const SignerCase &signer = GetParam();
  const Bytes envelope = Wrap(EncodeTbs(kSampleTokens), signer);
  ASSERT_FALSE(envelope.empty());
  const Bytes &cert = Certificate(signer.key);
  const Token &a = kSampleTokens[0], &b = kSampleTokens[1], &c = kSampleTokens[2];
  // The full list, the same in another order, a single token, two in reverse order with one left
  // out, and one token given twice. The proof asks that each caller token is listed, not that each
  // listed token is supplied.
  const std::vector<std::vector<Token>> kSubsets = {{a, b, c}, {c, a, b}, {b}, {c, a}, {a, a}};
  for (const auto &subset : kSubsets) {
    // On failure the message shows the trace records, which name the function that gave up.
    EXPECT_EQ(Verify(subset, envelope, cert), 0) << testing::PrintToString(trace_.Summary());
  }
  EXPECT_TRUE(trace_.records().empty());
}

INSTANTIATE_TEST_SUITE_P(Signers, SignTokenRoundTripTest, testing::ValuesIn(SignerCases()),
                         SignerCaseName);

// ---- To-be-signed encoding ---------------------------------------------------------------

// Each hash_id gives its digest identifier (with the parameters 05 00 for
// SHA-1, SHA-224 and SHA-384) and the digest that OpenSSL computes.
TEST_F(SignTokenCodecTest, ListsNameDigestAlgorithmAndDigestOfEachToken) {
  const struct {
    int32_t hash_id;
    int oid_number;
    bool parameters;
  } kDigests[] = {
      {1, ZVA_OID_SHA1, true},      {2, ZVA_OID_SHA224, true},  {3, ZVA_OID_SHA256, false},
      {5, ZVA_OID_SHA384, true},    {7, ZVA_OID_SHA512, false}, {8, ZVA_OID_SHA512_256, false},
      {9, ZVA_OID_SHA3_256, false},
  };
  std::vector<Token> tokens;
  for (const auto &d : kDigests) {
    // The names are all the same, so entries can only be told apart by position and digest; the
    // data contains the hash_id, as in "data of item 3", which makes each digest input different.
    tokens.push_back({"item", d.hash_id, "data of item " + std::to_string(d.hash_id)});
  }
  const Bytes tbs = EncodeTbs(tokens);
  ZVA_BIN view = ViewOf(tbs);
  void *record = nullptr;
  // Decoded with the ASN component directly, so the fields can be examined without going through
  // the verification code.
  ASSERT_EQ(ZVA_ASN_DecodePDU(&record, &view, PDU_SIGN_TOKEN_TBS), 0);
  const ZVA_ASN_SignToken *node = static_cast<ZVA_ASN_SignTokenList *>(record)->first;
  // Walks tokens and decoded nodes in step, which checks the order; the null test after the loop
  // makes sure that no further entry follows.
  for (size_t i = 0; i < tokens.size(); ++i, node = node->next) {
    SCOPED_TRACE(kDigests[i].hash_id);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->name, "item");
    EXPECT_EQ(ZVA_ASN_CmpOID(&node->digest_alg.algorithm, ZVA_ASN_GetOID(kDigests[i].oid_number)),
              0);
    if (kDigests[i].parameters) {
      // Present parameters are a complete ASN.1 NULL element. In the other branch the flag must be
      // clear, which means absent and not merely empty.
      EXPECT_EQ(zva_test::ToBytes(node->digest_alg.parameters), (Bytes{0x05, 0x00}));
    } else {
      EXPECT_EQ(node->digest_alg.flags & ZVA_ASN_ALGID_PARAMETERS_PRESENT, 0);
    }
    EXPECT_EQ(zva_test::ToBytes(node->digest), Digest(tokens[i].hash_id, tokens[i].data));
  }
  EXPECT_EQ(node, nullptr);
  ZVA_ASN_FreePDU(record, PDU_SIGN_TOKEN_TBS);
}

// Hand-built lists; the faulty token is the second, so the first token's
// node, name, identifier and digest are released too.
TEST_F(SignTokenCodecTest, ToBeSignedFaults) {
  // A refused hash_id leaves two records, the digest algorithm conversion's and the encoder's. A
  // faulty name is found by the encoder itself and leaves one.
  const struct {
    const char *name;
    const char *token_name;
    int32_t hash_id;
    int32_t code;
    Summary records;
  } kCases[] = {
      {"hash_id 4",
       "second",
       4,
       45011,
       {"ZVA_ST_AsnDigestAlgorithm_Encode:45011", Record(kEncodeTbs, 45011)}},
      {"hash_id 6",
       "second",
       6,
       45011,
       {"ZVA_ST_AsnDigestAlgorithm_Encode:45011", Record(kEncodeTbs, 45011)}},
      {"hash_id 0",
       "second",
       0,
       45011,
       {"ZVA_ST_AsnDigestAlgorithm_Encode:45011", Record(kEncodeTbs, 45011)}},
      {"hash_id 10",
       "second",
       10,
       45011,
       {"ZVA_ST_AsnDigestAlgorithm_Encode:45011", Record(kEncodeTbs, 45011)}},
      {"no name", nullptr, 3, 45001, {Record(kEncodeTbs, 45001)}},
      {"name not UTF-8", "\xc3", 3, 45020, {Record(kEncodeTbs, 45020)}},
  };
  const std::string first_data = "first data";
  const std::string second_data = "second data";
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    trace_.Clear();
    // Both nodes live on the stack and view the strings above, so this list must never go to the
    // list release. In the UTF-8 case 0xC3 announces a two-byte character, but the name ends
    // there.
    ZVA_ST_SignTokenSet tokens[2] = {
        {Text("first"), 2, zva_test::View(first_data), &tokens[1]},
        {Text(c.token_name), c.hash_id, zva_test::View(second_data), nullptr}};
    OwnedBin out;
    EXPECT_EQ(ZVA_ST_EncodeSignToken_ToBeSigned(&out.bin, tokens), c.code);
    EXPECT_EQ(trace_.Summary(), c.records);
    // A failing encoder leaves the output empty, so the caller has nothing to release.
    EXPECT_EQ(out.bin.data, nullptr);
  }
  OwnedBin out;
  ZVA_ST_SignTokenSet token{Text("t"), 3, {}, nullptr};
  EXPECT_EQ(ZVA_ST_EncodeSignToken_ToBeSigned(nullptr, &token), 45001);
  // Drops the records of the last table case and of the call with a null output; the check for no
  // record therefore speaks only about the null list.
  trace_.Clear();
  EXPECT_EQ(ZVA_ST_EncodeSignToken_ToBeSigned(&out.bin, nullptr), 45001);
  EXPECT_TRUE(trace_.records().empty());
}

// ---- Wrapping ----------------------------------------------------------------------------

TEST_F(SignTokenCodecTest, A128ByteSignatureTravelsAsAByteCountOf128) {
  const Bytes tbs = EncodeTbs(kSampleTokens);
  Bytes signature(128);
  // Runs from 255 down to 128, so each byte value occurs once and a shifted or shortened copy
  // would be noticed.
  for (size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<uint8_t>(255 - i);
  const Bytes envelope = WrapSignature(tbs, signature, KeyType::kRsa2048, 3);

  const SignatureField field = SignatureOf(envelope, PDU_SIGN_TOKEN_SIGNED);
  EXPECT_EQ(field.count, 128u);
  EXPECT_EQ(field.bytes, signature);
  // The encoder took these bytes without checking them; verification is where they fail. The inner
  // signature check and the outer function each record the code.
  EXPECT_EQ(Verify(kSampleTokens, envelope, Certificate(KeyType::kRsa2048)), 45015);
  EXPECT_EQ(trace_.Summary(), (Summary{"ZVA_ST_VerifySignature:45015", Record(kVerify, 45015)}));
}

TEST_F(SignTokenCodecTest, NullArgumentsGive45001WithoutRecord) {
  const Bytes tbs_bytes = EncodeTbs(kSampleTokens);
  const ZVA_BIN tbs = ViewOf(tbs_bytes);
  const Bytes signature_bytes = SignWith(KeyType::kRsa2048, 3, tbs);
  const ZVA_BIN signature = ViewOf(signature_bytes);
  const ZVA_BIN cert = ViewOf(Certificate(KeyType::kRsa2048));
  // A length without bytes; both functions treat it like a missing certificate.
  const ZVA_BIN no_data{cert.length, nullptr};
  OwnedBin out;
  EXPECT_EQ(ZVA_ST_EncodeSignToken_SignValue(nullptr, 3, &cert, &signature, &tbs), 45001);
  EXPECT_EQ(ZVA_ST_EncodeSignToken_SignValue(&out.bin, 3, nullptr, &signature, &tbs), 45001);
  EXPECT_EQ(ZVA_ST_EncodeSignToken_SignValue(&out.bin, 3, &no_data, &signature, &tbs), 45001);
  EXPECT_EQ(ZVA_ST_EncodeSignToken_SignValue(&out.bin, 3, &cert, nullptr, &tbs), 45001);
  EXPECT_EQ(ZVA_ST_EncodeSignToken_SignValue(&out.bin, 3, &cert, &signature, nullptr), 45001);

  // Produces a real envelope, so that in each call below the one missing argument is the only
  // possible cause. input_ still holds the list from EncodeTbs.
  ASSERT_EQ(ZVA_ST_EncodeSignToken_SignValue(&out.bin, 3, &cert, &signature, &tbs), 0);
  EXPECT_EQ(ZVA_ST_VerifySignToken_SignValue(nullptr, &out.bin, &cert), 45001);
  EXPECT_EQ(ZVA_ST_VerifySignToken_SignValue(input_, nullptr, &cert), 45001);
  EXPECT_EQ(ZVA_ST_VerifySignToken_SignValue(input_, &out.bin, nullptr), 45001);
  EXPECT_EQ(ZVA_ST_VerifySignToken_SignValue(input_, &out.bin, &no_data), 45001);
  EXPECT_TRUE(trace_.records().empty());
}

// ---- Verification ------------------------------------------------------------------------

// The caller's tokens against the signed sample list: the first failing
// token decides, and each failure leaves one record.
TEST_F(SignTokenCodecTest, ProofFailures) {
  const Bytes envelope = SampleEnvelope();
  const Bytes &cert = Certificate(KeyType::kRsa2048);
  const Token &a = kSampleTokens[0], &b = kSampleTokens[1];
  Token one_byte_off = b;
  // Changes the 'r' of "profile" to 'R'; name and length stay the same, so the entry is found and
  // only the digest differs.
  one_byte_off.data[5] ^= 0x20;
  const struct {
    // The fifth case has two bad tokens: the unlisted name gives 45016 before the null name could
    // give 45001. In the last, hash_id 5 and even the unusable 0 do no harm, because the digest
    // algorithm is taken from the signed entry.
    const char *name;
    std::vector<Token> tokens;
    int32_t code;
  } kCases[] = {
      {"data differs in one byte", {a, one_byte_off}, 45017},
      {"name not listed", {{"driver.sy", 3, a.data}}, 45016},
      {"name differs in letter case only", {{"Driver.sys", 3, a.data}}, 45016},
      {"second token without name", {a, {nullptr, 3, b.data}}, 45001},
      {"failing token ends the proof", {{"nope", 3, ""}, {nullptr, 3, ""}}, 45016},
      {"own hash_id differs from the signed one", {{a.name, 5, a.data}, {b.name, 0, b.data}}, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    trace_.Clear();
    // A token without name cannot come from the appender: build by hand.
    std::vector<ZVA_ST_SignTokenSet> nodes(c.tokens.size());
    // The vector has its final size already, so the next pointers into it stay valid.
    for (size_t i = 0; i < nodes.size(); ++i) {
      nodes[i] = {Text(c.tokens[i].name), c.tokens[i].hash_id, zva_test::View(c.tokens[i].data),
                  i + 1 < nodes.size() ? &nodes[i + 1] : nullptr};
    }
    const ZVA_BIN envelope_view = ViewOf(envelope);
    const ZVA_BIN cert_view = ViewOf(cert);
    EXPECT_EQ(ZVA_ST_VerifySignToken_SignValue(nodes.data(), &envelope_view, &cert_view), c.code);
    EXPECT_EQ(trace_.Summary(), c.code == 0 ? Summary{} : Summary{Record(kVerify, c.code)});
  }
}

// A signed list may hold a name twice; every caller token is proven against
// the first entry of its name, whether the caller gives one token (found by
// a scan) or several (found through the index of the list), and in a long
// list as in a short one. The first failing token gives the code.
TEST_F(SignTokenCodecTest, DuplicateNamesProveAgainstTheFirstEntry) {
  std::vector<Token> listed = {{"dup", 3, "first"}, {"other", 1, "o"}, {"dup", 9, "second"}};
  for (int i = 0; i < 300; ++i) {
    // The name is a placeholder and is filled in below, once the strings that hold the names
    // exist.
    listed.push_back({nullptr, 3, "filler " + std::to_string(i)});
  }
  listed.push_back({"item-7", 3, "late"});
  std::vector<std::string> names;  // keeps the fillers' names alive
  for (int i = 0; i < 300; ++i) names.push_back("item-" + std::to_string(i));
  // Runs only after names is complete: growing the vector moves its strings, which can invalidate
  // earlier c_str pointers. Fillers start at index 3, so "item-7" is entry 10, and its late
  // duplicate comes last, at 303.
  for (int i = 0; i < 300; ++i) listed[3 + i].name = names[i].c_str();
  const Bytes envelope = Wrap(EncodeTbs(listed), SignerCases()[1]);
  const Bytes &cert = Certificate(KeyType::kRsa2048);
  // hash_id 0 would be refused by the encoder; on the caller's side it has no influence, since the
  // signed entry names the algorithm.
  const Token dup_first{"dup", 0, "first"}, dup_second{"dup", 0, "second"}, other{"other", 0, "o"};
  const Token early{"item-7", 0, "filler 7"}, late{"item-7", 0, "late"};
  const Token last{"item-299", 0, "filler 299"}, missing{"item-300", 0, ""};
  // Each outcome is tested with one token and with several. In the last case dup_second fails with
  // 45017 before missing could give 45016; otherwise the list order would not decide.
  const struct {
    const char *name;
    std::vector<Token> tokens;
    int32_t code;
  } kCases[] = {
      {"one token, first entry's data", {dup_first}, 0},
      {"one token, second entry's data", {dup_second}, 45017},
      {"one token, long list, early entry", {early}, 0},
      {"one token, long list, late duplicate", {late}, 45017},
      {"several tokens, first entries' data", {other, dup_first, early, last, dup_first}, 0},
      {"several tokens, second entry's data", {other, dup_second}, 45017},
      {"several tokens, late duplicate", {last, late}, 45017},
      {"several tokens, name not listed", {early, missing}, 45016},
      {"first failing token gives the code", {other, dup_second, missing}, 45017},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    trace_.Clear();
    EXPECT_EQ(Verify(c.tokens, envelope, cert), c.code);
    EXPECT_EQ(trace_.Summary(), c.code == 0 ? Summary{} : Summary{Record(kVerify, c.code)});
  }
}

// Signed lists made with the ASN encoder: the empty list, an entry whose
// digest algorithm maps to no hash_id, and an entry without name.
TEST_F(SignTokenCodecTest, CraftedSignedLists) {
  const Token &a = kSampleTokens[0];
  const Bytes digest = Digest(a.hash_id, a.data);
  // The ASN nodes only view the name and the digest and are never freed through the ASN component;
  // digest has to outlive the encoding.
  ZVA_ASN_SignToken listed{};
  listed.name = Text(a.name);
  listed.digest_alg.algorithm = *ZVA_ASN_GetOID(ZVA_OID_SHA256);
  listed.digest = ViewOf(digest);
  ZVA_ASN_SignToken unmapped = listed;
  unmapped.name = Text("unmapped");
  // A signature algorithm's identifier, not a digest's, so no hash_id corresponds to it.
  unmapped.digest_alg.algorithm = *ZVA_ASN_GetOID(ZVA_OID_SHA256_WITH_RSA);
  // The unmapped entry is put before the good one. The third case therefore shows that looking for
  // a later name passes over it without an error.
  unmapped.next = &listed;

  const struct {
    const char *name;
    const ZVA_ASN_SignToken *first;
    std::vector<Token> tokens;
    int32_t code;
  } kCases[] = {
      {"empty list", nullptr, {a}, 45016},
      {"unmapped digest algorithm named", &unmapped, {a, {"unmapped", 3, a.data}}, 45011},
      {"unmapped digest algorithm not named", &unmapped, {a}, 0},
  };
  const SignerCase signer = SignerCases()[9];  // EC P-384 with SHA-256
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    trace_.Clear();
    const ZVA_ASN_SignTokenList list{const_cast<ZVA_ASN_SignToken *>(c.first)};
    OwnedBin tbs;
    // Encoded without the sign token encoder, which refuses a null list and unknown hash_ids and
    // so could not produce these lists.
    ASSERT_EQ(ZVA_ASN_EncodePDU(&tbs.bin, &list, PDU_SIGN_TOKEN_TBS), 0);
    // The signature over the crafted bytes is genuine, so a failure comes from the proof and not
    // from the signature check.
    const Bytes envelope = Wrap(tbs.bytes(), signer);
    EXPECT_EQ(Verify(c.tokens, envelope, Certificate(signer.key)), c.code);
    EXPECT_EQ(trace_.Summary(), c.code == 0 ? Summary{} : Summary{Record(kVerify, c.code)});
  }
}

}  // namespace
