// SPDX-License-Identifier: Apache-2.0
// The token distribution URL codec end to end with OpenSSL keys and
// certificates: to-be-signed encoding, wrapping a signature made by OpenSSL,
// checking and decoding; then every failure path with its code, its trace
// records and what it leaves on the caller's list.
#include <gtest/gtest.h>
#include <ostream>

#include <cstring>
#include <string>
#include <vector>

#include "codec_support.h"
#include "trace_capture.h"
#include "zva_asn.h"
#include "zva_st.h"

namespace {

using namespace codec_test;

// Builds lists of URLs and drivers, encodes them to the to-be-signed bytes, signs those with
// OpenSSL, wraps the signature and decodes the envelope again, comparing the outcome with what
// went in. The fixture holds the input list, the decoded list and the hash_id slot, and its
// helpers build on one another in the order AddSample, EncodeInput, Wrap, Decode. Parameterized
// suites run the round trip for the signer cases and feed spoiled or hand-made lists to the
// encoder and the decoder. The failure cases compare the return code, the trace summary and what
// stayed in the outputs.
constexpr char kDecode[] = "ZVA_ST_DecodeTokenDistURL_SignValue";
constexpr char kEncodeTbs[] = "ZVA_ST_EncodeTokenDistURL_ToBeSigned";
constexpr char kToAsn[] = "ZVA_ST_DriverInfoSetToAsnDriverInfo";
constexpr char kToPublic[] = "ZVA_ST_AsnDriverInfoToDriverInfoSet";

using zva_test::Record;

// Put into the hash_id slot before a decode, so that a test can tell a slot the decoder left alone
// from one it filled.
constexpr int32_t kUnwritten = -77;

// Two URLs with two and three drivers, covering both forms of text_c, the
// forms of text_d that travel as text (2, 0) and as bytes, both token ids and
// a missing text_e.
const std::vector<std::vector<ZVA_ST_DriverInfo>> kSampleDrivers = {
    {
        {Text("vendor-a"), Text("model-1"), Text("c-bytes"), 1, 1, Text("d-bytes"), 1, Text("e")},
        {Text("vendor-b"), Text("model-2"), Text("c-text"), 2, 2, Text("d-text"), 2, nullptr},
    },
    {
        {Text("vendor-c"), Text("model-3"), Text(""), 2, 1, Text("d0"), 0, Text("e3")},
        {Text("vendor-d"), Text("model-4"), Text("c4"), 1, 2, Text(""), 1, nullptr},
        {Text("vendor-e"), Text("\xc3\xa9t\xc3\xa9"), Text("c5"), 2, 2, Text("d5"), 3, Text("")},
    },
};
// Entry u belongs to kSampleDrivers[u]. The loops over both tables count to a literal 2, so a
// third URL needs those loops changed as well.
const char *const kSampleUrls[] = {"https://tokens.example/a", "https://tokens.example/b"};

// text_d in the text alternative always comes back as form 3.
int32_t DecodedTextDForm(int32_t form) {
  // Forms 0, 2 and 3 share one alternative on the wire, so the number that went in is lost: the 2
  // of vendor-b comes back as 3.
  return form == 1 ? 1 : 3;
}

// Works for any node type linked through next. A null list has length 0, which lets tests measure
// a list that a failed decode never started.
template <typename Node>
size_t Length(const Node *node) {
  size_t n = 0;
  for (; node != nullptr; node = node->next) ++n;
  return n;
}

// An ASSERT that fails in here leaves only this helper; the calling test carries on after it.
void ExpectSampleList(const ZVA_ST_TokenDistURLSet *url) {
  ASSERT_EQ(Length(url), 2u);
  for (size_t u = 0; u < 2; ++u, url = url->next) {
    EXPECT_STREQ(url->url, kSampleUrls[u]);
    // Has to come before the inner loop, which follows got once per expected driver without
    // testing it for null.
    ASSERT_EQ(Length(url->drivers), kSampleDrivers[u].size());
    const ZVA_ST_DriverInfoSet *got = url->drivers;
    for (const ZVA_ST_DriverInfo &want : kSampleDrivers[u]) {
      EXPECT_STREQ(got->text_a, want.text_a);
      EXPECT_STREQ(got->text_b, want.text_b);
      EXPECT_STREQ(got->text_c, want.text_c);
      EXPECT_EQ(got->text_c_form, want.text_c_form);
      EXPECT_EQ(got->token_id, want.token_id);
      EXPECT_STREQ(got->text_d, want.text_d);
      EXPECT_EQ(got->text_d_form, DecodedTextDForm(want.text_d_form));
      // A missing text_e and an empty one must stay distinct: vendor-d has none and must give
      // null, while vendor-e has "" and must give an empty string.
      if (want.text_e == nullptr) {
        EXPECT_EQ(got->text_e, nullptr);
      } else {
        EXPECT_STREQ(got->text_e, want.text_e);
      }
      got = got->next;
    }
  }
}

class UrlCodecTest : public zva_test::LeakCheckedTest {
 protected:
  // Both lists are freed before the base class's TearDown runs, so their nodes are gone by then.
  // Either may still be null, as decoded_ is after a refused decode.
  void TearDown() override {
    ZVA_ST_TokenDistURLSet_Free(input_);
    ZVA_ST_TokenDistURLSet_Free(decoded_);
    LeakCheckedTest::TearDown();
  }

  // Goes through the public Add functions, so it can only build entries they accept; faulty lists
  // are made by hand in the tests that need them.
  void AddURL(const char *url, const std::vector<ZVA_ST_DriverInfo> &drivers) {
    ZVA_ST_DriverInfoSet *list = nullptr;
    for (const ZVA_ST_DriverInfo &driver : drivers) {
      ASSERT_EQ(ZVA_ST_DriverInfoSet_Add(&list, &driver), 0);
    }
    ZVA_ST_TokenDistURL entry{Text(url), list};
    ASSERT_EQ(ZVA_ST_TokenDistURLSet_Add(&input_, &entry), 0);
    // input_ is encoded and freed later on, so this is correct only because the set holds its own
    // copy of the drivers and not the nodes of list.
    ZVA_ST_DriverInfoSet_Free(list);
  }

  void AddSample() {
    for (size_t u = 0; u < 2; ++u) AddURL(kSampleUrls[u], kSampleDrivers[u]);
  }

  Bytes EncodeInput() {
    // The library's buffer is released when this goes out of scope, so the caller gets a copy of
    // the bytes.
    OwnedBin tbs;
    EXPECT_EQ(ZVA_ST_EncodeTokenDistURL_ToBeSigned(&tbs.bin, input_), 0);
    return tbs.bytes();
  }

  // The envelope over tbs, signed by OpenSSL with the key of the case.
  Bytes Wrap(const Bytes &tbs, const SignerCase &signer) {
    const ZVA_BIN tbs_view = ViewOf(tbs);
    const Bytes signature = SignWith(signer.key, signer.sign_hash_id, tbs_view);
    // The hash OpenSSL signs with and the hash_id handed to the encoder are separate fields of the
    // case, as is the hash_id that the decoder should report.
    return WrapSignature(tbs, signature, signer.key, signer.wrap_hash_id);
  }

  // Takes the signature as given, so a test can also wrap bytes that no key produced. The
  // certificate is the one belonging to key.
  Bytes WrapSignature(const Bytes &tbs, const Bytes &signature, KeyType key, int32_t hash_id) {
    const ZVA_BIN tbs_view = ViewOf(tbs);
    const ZVA_BIN signature_view = ViewOf(signature);
    const ZVA_BIN cert = ViewOf(Certificate(key));
    OwnedBin envelope;
    EXPECT_EQ(ZVA_ST_EncodeTokenDistURL_SignValue(&envelope.bin, hash_id, &cert, &signature_view,
                                                  &tbs_view),
              0);
    return envelope.bytes();
  }

  // Passes set through unchanged, so a test may hand in null. hash_id_ isn't reset here: only the
  // first decode of a test starts from kUnwritten.
  int32_t Decode(const Bytes &envelope, const Bytes &certificate, ZVA_ST_TokenDistURLSet **set) {
    const ZVA_BIN envelope_view = ViewOf(envelope);
    const ZVA_BIN cert = ViewOf(certificate);
    return ZVA_ST_DecodeTokenDistURL_SignValue(set, &hash_id_, &envelope_view, &cert);
  }

  // Both start null because the Add function and the decoder take the address of the head and
  // create the first node themselves.
  ZVA_ST_TokenDistURLSet *input_ = nullptr;
  ZVA_ST_TokenDistURLSet *decoded_ = nullptr;
  int32_t hash_id_ = kUnwritten;
};

// ---- End to end, each allowed (key, hash_id) pair -------------------------------------

class UrlRoundTripTest : public UrlCodecTest, public testing::WithParamInterface<SignerCase> {};

TEST_P(UrlRoundTripTest, DecodesWhatWasSigned) {
  const SignerCase &signer = GetParam();
  AddSample();
  const Bytes envelope = Wrap(EncodeInput(), signer);
  // Stops here if wrapping failed, so that the fault isn't reported as one of decoding.
  ASSERT_FALSE(envelope.empty());

  ASSERT_EQ(Decode(envelope, Certificate(signer.key), &decoded_), 0)
      << testing::PrintToString(trace_.Summary());
  EXPECT_EQ(hash_id_, signer.decoded_hash_id);
  ExpectSampleList(decoded_);
  EXPECT_TRUE(trace_.records().empty());
}

INSTANTIATE_TEST_SUITE_P(Signers, UrlRoundTripTest, testing::ValuesIn(SignerCases()),
                         SignerCaseName);

// ---- To-be-signed encoding ---------------------------------------------------------------

TEST_F(UrlCodecTest, ToBeSignedDecodesToTheRecordsInPublicOrder) {
  AddSample();
  const Bytes tbs = EncodeInput();
  ZVA_BIN view = ViewOf(tbs);
  void *record = nullptr;
  // Reads the bytes with the ASN decoder and not with the token URL decoder, so an encoding
  // mistake that the latter would undo still shows up.
  ASSERT_EQ(ZVA_ASN_DecodePDU(&record, &view, PDU_TOKEN_DIST_URL_TBS), 0);
  const ZVA_ASN_TokenDistURL *url = static_cast<ZVA_ASN_TokenDistURLList *>(record)->first;
  for (size_t u = 0; u < 2; ++u, url = url->next) {
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url->url, kSampleUrls[u]);
    const ZVA_ASN_DriverInfo *got = url->drivers;
    for (const ZVA_ST_DriverInfo &want : kSampleDrivers[u]) {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got->text_a, want.text_a);
      // The wire counts token ids from 0 and the public struct from 1: vendor-a's 1 travels as 0
      // and vendor-b's 2 as 1.
      EXPECT_EQ(got->asn_token_id, want.token_id - 1);
      // Form 1 travels as the text's bytes with their terminating zero.
      const ZVA_ASN_TextChoice &c = got->text_c;
      if (want.text_c_form == 1) {
        ASSERT_EQ(c.selector, ZVA_ASN_TEXT_CHOICE_BYTES);
        // "c-bytes" has 7 characters and so must travel as 8 bytes.
        ASSERT_EQ(c.value.bytes.length, std::strlen(want.text_c) + 1);
        EXPECT_EQ(std::memcmp(c.value.bytes.data, want.text_c, c.value.bytes.length), 0);
      } else {
        ASSERT_EQ(c.selector, ZVA_ASN_TEXT_CHOICE_TEXT);
        EXPECT_STREQ(c.value.text, want.text_c);
      }
      // Only form 1 selects bytes; the other forms in the sample select text, which is why
      // DecodedTextDForm can't give them back.
      EXPECT_EQ(got->text_d.selector,
                want.text_d_form == 1 ? ZVA_ASN_TEXT_CHOICE_BYTES : ZVA_ASN_TEXT_CHOICE_TEXT);
      EXPECT_EQ(got->text_e == nullptr, want.text_e == nullptr);
      got = got->next;
    }
    EXPECT_EQ(got, nullptr);
  }
  // The loop has stepped past both entries, so anything but null here would be a third URL that
  // nobody put in.
  EXPECT_EQ(url, nullptr);
  // The ASN decoder allocated this tree and no fixture member holds it, so the test frees it,
  // naming the same PDU it was decoded as.
  ZVA_ASN_FreePDU(record, PDU_TOKEN_DIST_URL_TBS);
}

// Hand-built lists, as the record sets would refuse some of them; the faulty
// entry is the second one, so the nodes built for the first are released too.
struct TbsFaultCase {
  const char *name;
  // Gets the second URL and that URL's second driver and breaks one or both. The lambdas capture
  // nothing, which is what lets them convert to a plain function pointer.
  void (*spoil)(ZVA_ST_TokenDistURLSet &url, ZVA_ST_DriverInfoSet &driver);
  int32_t code;
  // In the order written: the record of the driver conversion comes before that of the encoder
  // which called it.
  Summary records;
};

// Its name in test output (the bytes of the struct would hold pointers, and
// so change from run to run).
void PrintTo(const TbsFaultCase &c, std::ostream *os) {
  *os << c.name;
}

// A missing part gives 45001, a token_id other than 1 or 2 gives 45010, a text_c_form other than 1
// or 2 gives 45014, and a URL that isn't UTF-8 gives 45020; the byte 0xff occurs in no UTF-8 text.
// The values 0 and 3 are tried because they lie just outside the range on either side.
const TbsFaultCase kTbsFaults[] = {
    {"NoDrivers",
     [](ZVA_ST_TokenDistURLSet &url, ZVA_ST_DriverInfoSet &) { url.drivers = nullptr; },
     45001,
     {Record(kEncodeTbs, 45001)}},
    {"NoUrl",
     [](ZVA_ST_TokenDistURLSet &url, ZVA_ST_DriverInfoSet &) { url.url = nullptr; },
     45001,
     {Record(kEncodeTbs, 45001)}},
    {"DriverWithoutTextB",
     [](ZVA_ST_TokenDistURLSet &, ZVA_ST_DriverInfoSet &d) { d.text_b = nullptr; },
     45001,
     {Record(kEncodeTbs, 45001)}},  // the conversion writes no record for 45001
    {"TokenId3",
     [](ZVA_ST_TokenDistURLSet &, ZVA_ST_DriverInfoSet &d) { d.token_id = 3; },
     45010,
     {Record(kToAsn, 45010), Record(kEncodeTbs, 45010)}},
    {"TokenId0",
     [](ZVA_ST_TokenDistURLSet &, ZVA_ST_DriverInfoSet &d) { d.token_id = 0; },
     45010,
     {Record(kToAsn, 45010), Record(kEncodeTbs, 45010)}},
    {"TextCForm0",
     [](ZVA_ST_TokenDistURLSet &, ZVA_ST_DriverInfoSet &d) { d.text_c_form = 0; },
     45014,
     {Record(kToAsn, 45014), Record(kEncodeTbs, 45014)}},
    {"TextCForm3",
     [](ZVA_ST_TokenDistURLSet &, ZVA_ST_DriverInfoSet &d) { d.text_c_form = 3; },
     45014,
     {Record(kToAsn, 45014), Record(kEncodeTbs, 45014)}},
    {"TokenIdBeforeForm",
     [](ZVA_ST_TokenDistURLSet &, ZVA_ST_DriverInfoSet &d) {
       // Both fields are wrong here. The expected 45010 pins the order of the checks: testing the
       // form first would give 45014.
       d.token_id = 5;
       d.text_c_form = 9;
     },
     45010,
     {Record(kToAsn, 45010), Record(kEncodeTbs, 45010)}},
    {"UrlNotUtf8",
     [](ZVA_ST_TokenDistURLSet &url, ZVA_ST_DriverInfoSet &) { url.url = Text("\xff"); },
     45020,
     {Record(kEncodeTbs, 45020)}},
};

// Doesn't build on UrlCodecTest, as its lists are arrays on the stack that must never reach
// ZVA_ST_TokenDistURLSet_Free.
class TbsFaultTest : public zva_test::LeakCheckedTest,
                     public testing::WithParamInterface<TbsFaultCase> {};

TEST_P(TbsFaultTest, FailsWithItsRecordsAndReleasesTheWorkingList) {
  // Each array is linked through the addresses of its own elements, which are already valid inside
  // the initializer.
  ZVA_ST_DriverInfoSet first_drivers[2] = {
      {Text("a"), Text("b"), Text("c"), 1, 1, Text("d"), 1, Text("e"), &first_drivers[1]},
      {Text("a2"), Text("b2"), Text("c2"), 2, 2, Text("d2"), 2, nullptr, nullptr},
  };
  ZVA_ST_DriverInfoSet second_drivers[2] = {
      {Text("a3"), Text("b3"), Text("c3"), 2, 1, Text("d3"), 1, nullptr, &second_drivers[1]},
      {Text("a4"), Text("b4"), Text("c4"), 2, 1, Text("d4"), 1, Text("e4"), nullptr},
  };
  ZVA_ST_TokenDistURLSet urls[2] = {{Text("first"), first_drivers, &urls[1]},
                                    {Text("second"), second_drivers, nullptr}};
  // The array is fresh for each case, so spoiling it can't affect the next one. The driver handed
  // over is the last node of the last URL.
  GetParam().spoil(urls[1], second_drivers[1]);

  OwnedBin out;
  EXPECT_EQ(ZVA_ST_EncodeTokenDistURL_ToBeSigned(&out.bin, urls), GetParam().code);
  EXPECT_EQ(trace_.Summary(), GetParam().records);
  // OwnedBin starts out zeroed, so these two checks show that a failed call left nothing in the
  // output.
  EXPECT_EQ(out.bin.length, 0u);
  EXPECT_EQ(out.bin.data, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Faults, TbsFaultTest, testing::ValuesIn(kTbsFaults),
                         [](const testing::TestParamInfo<TbsFaultCase> &param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(UrlCodecTest, ToBeSignedRefusesMissingArgumentsWithoutRecord) {
  // The list is good, so the first 45001 below can come only from the missing output pointer.
  AddSample();
  OwnedBin out;
  EXPECT_EQ(ZVA_ST_EncodeTokenDistURL_ToBeSigned(nullptr, input_), 45001);
  EXPECT_EQ(ZVA_ST_EncodeTokenDistURL_ToBeSigned(&out.bin, nullptr), 45001);
  // A missing argument is refused silently, unlike a missing part inside the list, where the NoUrl
  // case expects a record with the same 45001.
  EXPECT_TRUE(trace_.records().empty());
}

// ---- Wrapping ----------------------------------------------------------------------------

TEST_F(UrlCodecTest, A128ByteSignatureTravelsAsABitCountOf1024) {
  AddSample();
  const Bytes tbs = EncodeInput();
  // An RSA-2048 signature is 256 bytes long, so 128 bytes can't be one. The encoder still wraps
  // them, as it doesn't verify what it is given.
  Bytes signature(128);
  // Since 7 is odd, the 128 values all differ modulo 256, so a lost or swapped byte is noticed.
  // For example, i = 37 gives 260, stored as 4.
  for (size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<uint8_t>(i * 7 + 1);
  const Bytes envelope = WrapSignature(tbs, signature, KeyType::kRsa2048, 3);

  const SignatureField field = SignatureOf(envelope, PDU_TOKEN_DIST_URL_SIGNED);
  // The field counts bits: 128 * 8 = 1024.
  EXPECT_EQ(field.count, 1024u);
  EXPECT_EQ(field.bytes, signature);
  // Those 128 bytes reach the verification, which refuses them for this key.
  EXPECT_EQ(Decode(envelope, Certificate(KeyType::kRsa2048), &decoded_), 45015);
  // The verification writes its record first, then the decoder adds its own with the same code.
  EXPECT_EQ(trace_.Summary(), (Summary{"ZVA_ST_VerifySignature:45015", Record(kDecode, 45015)}));
  EXPECT_EQ(decoded_, nullptr);
  EXPECT_EQ(hash_id_, kUnwritten);
}

TEST_F(UrlCodecTest, NullArgumentsGive45001WithoutRecord) {
  AddSample();
  const Bytes tbs_bytes = EncodeInput();
  const ZVA_BIN tbs = ViewOf(tbs_bytes);
  const Bytes signature_bytes = SignWith(KeyType::kRsa2048, 3, tbs);
  const ZVA_BIN signature = ViewOf(signature_bytes);
  const ZVA_BIN cert = ViewOf(Certificate(KeyType::kRsa2048));
  // A buffer that claims a length but has no data. It must be refused just like a null pointer to
  // the buffer.
  const ZVA_BIN no_data{cert.length, nullptr};
  OwnedBin out;
  EXPECT_EQ(ZVA_ST_EncodeTokenDistURL_SignValue(nullptr, 3, &cert, &signature, &tbs), 45001);
  EXPECT_EQ(ZVA_ST_EncodeTokenDistURL_SignValue(&out.bin, 3, nullptr, &signature, &tbs), 45001);
  EXPECT_EQ(ZVA_ST_EncodeTokenDistURL_SignValue(&out.bin, 3, &no_data, &signature, &tbs), 45001);
  EXPECT_EQ(ZVA_ST_EncodeTokenDistURL_SignValue(&out.bin, 3, &cert, nullptr, &tbs), 45001);
  EXPECT_EQ(ZVA_ST_EncodeTokenDistURL_SignValue(&out.bin, 3, &cert, &signature, nullptr), 45001);

  // Makes a good envelope, so that each decode below lacks exactly one thing. It also shows that
  // the refused calls left out fit for use.
  ASSERT_EQ(ZVA_ST_EncodeTokenDistURL_SignValue(&out.bin, 3, &cert, &signature, &tbs), 0);
  int32_t hash_id = kUnwritten;
  EXPECT_EQ(ZVA_ST_DecodeTokenDistURL_SignValue(&decoded_, &hash_id, nullptr, &cert), 45001);
  EXPECT_EQ(ZVA_ST_DecodeTokenDistURL_SignValue(&decoded_, &hash_id, &out.bin, nullptr), 45001);
  EXPECT_EQ(ZVA_ST_DecodeTokenDistURL_SignValue(&decoded_, &hash_id, &out.bin, &no_data), 45001);
  // A valid envelope with nowhere to put its hash_id is decoded not at all.
  EXPECT_EQ(ZVA_ST_DecodeTokenDistURL_SignValue(&decoded_, nullptr, &out.bin, &cert), 45001);
  EXPECT_EQ(decoded_, nullptr);
  EXPECT_EQ(hash_id, kUnwritten);
  EXPECT_TRUE(trace_.records().empty());
}

// ---- Decoding --------------------------------------------------------------------------

TEST_F(UrlCodecTest, DecodingAppendsAfterTheEntriesTheListHolds) {
  AddSample();
  const SignerCase signer = SignerCases()[1];
  const Bytes envelope = Wrap(EncodeInput(), signer);
  // Borrows the drivers of input_. TearDown frees both lists, so this too relies on the set
  // copying what it is given.
  ZVA_ST_TokenDistURL existing{Text("kept"), input_->drivers};
  ASSERT_EQ(ZVA_ST_TokenDistURLSet_Add(&decoded_, &existing), 0);

  ASSERT_EQ(Decode(envelope, Certificate(signer.key), &decoded_), 0);
  // The head must still be the old entry: the decoder has to extend the list and not replace it.
  EXPECT_STREQ(decoded_->url, "kept");
  ExpectSampleList(decoded_->next);
}

// ---- Signed lists made with the ASN encoder --------------------------------------------------

ZVA_ASN_DriverInfo AsnDriver(int32_t asn_token_id) {
  // Zeroed, so text_e is absent and next is null. Each driver is therefore a list of one, as the
  // length check in CraftedListTest expects.
  ZVA_ASN_DriverInfo driver{};
  driver.text_a = Text("a");
  driver.text_b = Text("b");
  driver.text_c.selector = ZVA_ASN_TEXT_CHOICE_TEXT;
  driver.text_c.value.text = Text("c");
  // Stored unchecked, so a case can sign numbers such as 2 or -1 that the public encoder would
  // never produce.
  driver.asn_token_id = asn_token_id;
  driver.text_d.selector = ZVA_ASN_TEXT_CHOICE_BYTES;
  // Length 2 covers the "d" and its terminating zero, the way form 1 travels.
  driver.text_d.value.bytes = ZVA_BIN{2, reinterpret_cast<uint8_t *>(Text("d"))};
  return driver;
}

// Each case names only what differs from two good URLs that decode whole.
struct CraftedCase {
  const char *name;
  int urls = 2;                         // 0 gives the empty list
  int32_t second_token_id = 0;          // the ASN token number of the second URL's driver
  bool second_without_drivers = false;  // the second URL's driver SEQUENCE is empty
  // Hands the decoder a null list pointer in place of &decoded_.
  bool null_set = false;
  int32_t code = 0;
  Summary records = {};
  // The length of decoded_ after the call. Entries decoded before the fault stay on the list, so a
  // fault in the second URL leaves 1.
  size_t entries_left = 2;
};

// Its name in test output (the bytes of the struct would hold pointers, and
// so change from run to run).
void PrintTo(const CraftedCase &c, std::ostream *os) {
  *os << c.name;
}

// Token numbers 2 and -1 lie just outside the valid 0 and 1. A null set is accepted while the
// signed list is empty and gives 45001 once there is an entry to store.
const CraftedCase kCrafted[] = {
    {.name = "TwoGoodUrls", .second_token_id = 1},
    {.name = "SecondTokenNumber2",
     .second_token_id = 2,
     .code = 45010,
     .records = {Record(kToPublic, 45010), Record(kDecode, 45010)},
     .entries_left = 1},
    {.name = "SecondTokenNumberMinus1",
     .second_token_id = -1,
     .code = 45010,
     .records = {Record(kToPublic, 45010), Record(kDecode, 45010)},
     .entries_left = 1},
    {.name = "SecondWithoutDrivers",
     .second_without_drivers = true,
     .code = 45001,
     .records = {Record(kDecode, 45001)},
     .entries_left = 1},
    {.name = "EmptyList", .urls = 0, .entries_left = 0},
    {.name = "EmptyListNullSet", .urls = 0, .null_set = true, .entries_left = 0},
    {.name = "NullSetWithEntries",
     .null_set = true,
     .code = 45001,
     .records = {Record(kDecode, 45001)},
     .entries_left = 0},
};

class CraftedListTest : public UrlCodecTest, public testing::WithParamInterface<CraftedCase> {};

TEST_P(CraftedListTest, DecodesUpToTheFirstFault) {
  const CraftedCase &c = GetParam();
  ZVA_ASN_DriverInfo drivers[2] = {AsnDriver(0), AsnDriver(c.second_token_id)};
  ZVA_ASN_TokenDistURL urls[2] = {
      {&urls[1], Text("first"), &drivers[0]},
      {nullptr, Text("second"), c.second_without_drivers ? nullptr : &drivers[1]}};
  const ZVA_ASN_TokenDistURLList list{c.urls == 0 ? nullptr : urls};
  OwnedBin tbs;
  // Uses the ASN encoder directly, since ZVA_ST_EncodeTokenDistURL_ToBeSigned refuses bad token
  // ids and URLs without drivers before anything could be signed.
  ASSERT_EQ(ZVA_ASN_EncodePDU(&tbs.bin, &list, PDU_TOKEN_DIST_URL_TBS), 0);

  const SignerCase signer = SignerCases()[8];  // EC P-384 with SHA-384
  const Bytes envelope = Wrap(tbs.bytes(), signer);
  ASSERT_FALSE(envelope.empty());
  // The signature is genuine in each case, so the expected code comes from the signed content and
  // not from the verification.
  EXPECT_EQ(Decode(envelope, Certificate(signer.key), c.null_set ? nullptr : &decoded_), c.code);
  EXPECT_EQ(trace_.Summary(), c.records);
  // hash_id is written only when the whole list decodes, even though a failed decode may already
  // have added entries.
  EXPECT_EQ(hash_id_, c.code == 0 ? signer.decoded_hash_id : kUnwritten);
  ASSERT_EQ(Length(decoded_), c.entries_left);
  if (c.entries_left > 0) {
    EXPECT_STREQ(decoded_->url, "first");
    ASSERT_EQ(Length(decoded_->drivers), 1u);
    // The first URL is good in each case: token number 0 becomes id 1, the text alternative
    // becomes form 2 and the bytes alternative form 1.
    EXPECT_EQ(decoded_->drivers->token_id, 1);
    EXPECT_EQ(decoded_->drivers->text_c_form, 2);
    EXPECT_EQ(decoded_->drivers->text_d_form, 1);
    EXPECT_STREQ(decoded_->drivers->text_d, "d");
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, CraftedListTest, testing::ValuesIn(kCrafted),
                         [](const testing::TestParamInfo<CraftedCase> &param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
