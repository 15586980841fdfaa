// SPDX-License-Identifier: Apache-2.0
// PDUs 249, 247, 250 and 248: hand-built records encode to the structure of
// the module as OpenSSL's parser reads it, decoding gives the records back,
// and decode then encode returns the same bytes.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <string>

#include "asn_test_util.h"
#include "pki.h"
#include "trace_capture.h"
#include "zva_asn.h"

namespace {

using namespace std::string_literals;
using asn_test::Bytes;
using asn_test::Decoded;
using asn_test::Hex;
using asn_test::OwnedBin;
using asn_test::Store;

// The expected outlines below spell these dotted identifiers out as literals, so a change here has
// to be made there too.
constexpr const char *kSha1 = "1.3.14.3.2.26";
constexpr const char *kSha256 = "2.16.840.1.101.3.4.2.1";
constexpr const char *kSha256WithRsa = "1.2.840.113549.1.1.11";
constexpr const char *kCommonName = "2.5.4.3";
constexpr const char *kOrganization = "2.5.4.10";

// A function that returns a value cannot use ASSERT, so a refusal is recorded and the caller goes
// on with whatever out holds; its own comparison then fails as well.
Bytes Encode(const void *record, int pdu) {
  OwnedBin out;
  EXPECT_EQ(ZVA_ASN_EncodePDU(&out.bin, record, pdu), 0);
  return out.bytes();
}

// Checks decode then encode gives der back.
void ExpectIdentity(const Bytes &der, int pdu) {
  // Starting at -1 makes the second check pass only when RoundTrip itself has stored 0.
  int code = -1;
  EXPECT_EQ(asn_test::RoundTrip(der, pdu, &code), der) << "code " << code;
  EXPECT_EQ(code, 0);
}

// The sample lists are returned by value, but their nodes and texts live in store_, so they are
// good for as long as the fixture is. The store takes nothing from ZVA_calloc.
class ListTest : public zva_test::LeakCheckedTest {
 protected:
  // Two URLs: the first with two drivers (both text alternatives, with and
  // without textE), the second with none.
  ZVA_ASN_TokenDistURLList SampleUrlList() {
    // The byte alternative holds 63 00: a zero octet inside the value, which a terminated string
    // could not carry. It shows in the outline as OCT:6300.
    ZVA_ASN_DriverInfo *d1 =
        store_.Driver("Vendor \xc3\x84G", "Model 1", store_.ByteChoice({'c', 0}), 0,
                      store_.TextChoice("d1"), "e1");
    // The counterpart of d1: the two choices are swapped, text_a and the bytes are present but
    // empty, and text_e is null. Empty values are still written as elements, a null text_e is left
    // out.
    ZVA_ASN_DriverInfo *d2 =
        store_.Driver("", "B2", store_.TextChoice("c2"), 1, store_.ByteChoice({}), nullptr);
    return store_.UrlList(
        {store_.Url("https://a.example/t", {d1, d2}), store_.Url("https://b.example/", {})});
  }
  // The first entry has no algorithm parameters and the second an explicit NULL, two forms that
  // must stay apart through encoding and decoding. The digests have the 32 and 20 octets of
  // SHA-256 and SHA-1.
  ZVA_ASN_SignTokenList SampleTokenList() {
    return store_.TokenList(
        {store_.Token("app.bin", store_.AlgId(kSha256, {}), Bytes(32, 0x11)),
         store_.Token("lib \xe2\x82\xac", store_.AlgId(kSha1, Hex("0500")), Bytes(20, 0x22))});
  }
  Store store_;
};

// A choice has no wrapper of its own: its tag, UTF8 or OCT, tells which alternative was written.
// The first driver has six elements, the second five for want of text_e, and a URL without drivers
// keeps its empty SEQ{}.
const char kSampleUrlOutline[] =
    "SEQ{SEQ{UTF8\"https://a.example/t\",SEQ{"
    "SEQ{UTF8\"Vendor \xc3\x84G\",UTF8\"Model 1\",OCT:6300,ENUM:0,UTF8\"d1\",UTF8\"e1\"},"
    "SEQ{UTF8\"\",UTF8\"B2\",UTF8\"c2\",ENUM:1,OCT:}}},"
    "SEQ{UTF8\"https://b.example/\",SEQ{}}}";

TEST_F(ListTest, UrlListEncodesToTheModuleStructure) {
  const ZVA_ASN_TokenDistURLList list = SampleUrlList();
  const Bytes der = Encode(&list, PDU_TOKEN_DIST_URL_TBS);
  EXPECT_TRUE(asn_test::OpenSslParses(der));
  // The outline comes from OpenSSL's parser. A mistake that our encoder and decoder share would
  // cancel out in the round trip, but not here.
  EXPECT_EQ(asn_test::Outline(der), kSampleUrlOutline);
  ExpectIdentity(der, PDU_TOKEN_DIST_URL_TBS);
}

TEST_F(ListTest, UrlListDecodesToTheRecords) {
  const ZVA_ASN_TokenDistURLList list = SampleUrlList();
  const Bytes der = Encode(&list, PDU_TOKEN_DIST_URL_TBS);
  Decoded<ZVA_ASN_TokenDistURLList> decoded(PDU_TOKEN_DIST_URL_TBS);
  ASSERT_EQ(decoded.Decode(der), 0);
  const ZVA_ASN_TokenDistURL *u1 = decoded.record->first;
  ASSERT_NE(u1, nullptr);
  EXPECT_STREQ(u1->url, "https://a.example/t");
  const ZVA_ASN_DriverInfo *d1 = u1->drivers;
  ASSERT_NE(d1, nullptr);
  EXPECT_STREQ(d1->text_a, "Vendor \xc3\x84G");
  EXPECT_STREQ(d1->text_b, "Model 1");
  // The selector tells which member of value is set, so it is asserted before value is read.
  ASSERT_EQ(d1->text_c.selector, ZVA_ASN_TEXT_CHOICE_BYTES);
  EXPECT_EQ(asn_test::ToHex(Bytes(d1->text_c.value.bytes.data,
                                  d1->text_c.value.bytes.data + d1->text_c.value.bytes.length)),
            "6300");
  EXPECT_EQ(d1->asn_token_id, 0);
  ASSERT_EQ(d1->text_d.selector, ZVA_ASN_TEXT_CHOICE_TEXT);
  EXPECT_STREQ(d1->text_d.value.text, "d1");
  EXPECT_STREQ(d1->text_e, "e1");
  const ZVA_ASN_DriverInfo *d2 = d1->next;
  ASSERT_NE(d2, nullptr);
  // An empty text comes back as "", while the text_e that was left out comes back as null a few
  // lines down.
  EXPECT_STREQ(d2->text_a, "");
  EXPECT_EQ(d2->text_c.selector, ZVA_ASN_TEXT_CHOICE_TEXT);
  EXPECT_STREQ(d2->text_c.value.text, "c2");
  EXPECT_EQ(d2->asn_token_id, 1);
  EXPECT_EQ(d2->text_d.selector, ZVA_ASN_TEXT_CHOICE_BYTES);
  EXPECT_EQ(d2->text_d.value.bytes.length, 0u);
  EXPECT_EQ(d2->text_e, nullptr);
  EXPECT_EQ(d2->next, nullptr);
  const ZVA_ASN_TokenDistURL *u2 = u1->next;
  ASSERT_NE(u2, nullptr);
  EXPECT_STREQ(u2->url, "https://b.example/");
  EXPECT_EQ(u2->drivers, nullptr);  // empty SEQUENCE OF
  EXPECT_EQ(u2->next, nullptr);
}

TEST_F(ListTest, TokenListEncodesToTheModuleStructure) {
  const ZVA_ASN_SignTokenList list = SampleTokenList();
  const Bytes der = Encode(&list, PDU_SIGN_TOKEN_TBS);
  EXPECT_TRUE(asn_test::OpenSslParses(der));
  EXPECT_EQ(asn_test::Outline(der),
            "SEQ{SEQ{UTF8\"app.bin\",SEQ{OID:2.16.840.1.101.3.4.2.1},OCT:" +
                asn_test::ToHex(Bytes(32, 0x11)) +
                "},SEQ{UTF8\"lib \xe2\x82\xac\",SEQ{OID:1.3.14.3.2.26,NULL},OCT:" +
                asn_test::ToHex(Bytes(20, 0x22)) + "}}");
  ExpectIdentity(der, PDU_SIGN_TOKEN_TBS);

  Decoded<ZVA_ASN_SignTokenList> decoded(PDU_SIGN_TOKEN_TBS);
  ASSERT_EQ(decoded.Decode(der), 0);
  const ZVA_ASN_SignToken *t1 = decoded.record->first;
  ASSERT_NE(t1, nullptr);
  EXPECT_STREQ(t1->name, "app.bin");
  EXPECT_EQ(ZVA_ASN_CmpOID(&t1->digest_alg.algorithm, ZVA_ASN_GetOID(ZVA_OID_SHA256)), 0);
  // No parameters in the DER means a clear flag; the second entry, with its NULL, has the flag
  // set.
  EXPECT_EQ(t1->digest_alg.flags, 0);
  EXPECT_EQ(t1->digest.length, 32u);
  const ZVA_ASN_SignToken *t2 = t1->next;
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(ZVA_ASN_CmpOID(&t2->digest_alg.algorithm, ZVA_ASN_GetOID(ZVA_OID_SHA1)), 0);
  EXPECT_EQ(t2->digest_alg.flags, ZVA_ASN_ALGID_PARAMETERS_PRESENT);
  // Parameters are kept as a whole element, tag and length included, so a NULL reads 05 00 and not
  // as empty contents.
  EXPECT_EQ(
      asn_test::ToHex(Bytes(t2->digest_alg.parameters.data, t2->digest_alg.parameters.data + 2)),
      "0500");
  EXPECT_EQ(t2->next, nullptr);
}

// The envelope carries a real certificate's issuer, decoded by the component.
class EnvelopeTest : public ListTest {
 protected:
  void SetUp() override {
    ListTest::SetUp();
    zva_test::CertSpec spec;
    // Three attributes in two RDNs, as the CN joins the O. The string types are mixed, so an
    // encoder that wrote each value with one fixed tag would be noticed.
    spec.issuer = {{"C", "DE", V_ASN1_PRINTABLESTRING},
                   {"O", "Zelvan", V_ASN1_UTF8STRING},
                   {"CN", "Signer", V_ASN1_UTF8STRING, false}};
    certificate_der_ = zva_test::MakeCertificate(spec);
    ASSERT_EQ(certificate_.Decode(certificate_der_), 0);
  }

  // count goes into the record unchanged, and its unit depends on the PDU: bits for the URL
  // envelope, octets for the token envelope. The issuer and serial number are shallow copies that
  // point into certificate_'s record, which must outlive the envelope. The list is left empty for
  // the test to fill in.
  ZVA_ASN_SignedEnvelope Envelope(uint32_t count, const Bytes &signature) {
    ZVA_ASN_SignedEnvelope envelope{};
    envelope.signature_alg = store_.AlgId(kSha256WithRsa, Hex("0500"));
    envelope.issuer = certificate_.record->issuer;
    envelope.serial_number = certificate_.record->serial_number;
    envelope.signature_value = ZVA_ASN_BitString{count, store_.Data(signature)};
    return envelope;
  }

  // The issuer inside an encoded envelope (SEQ{list, alg, SEQ{name, serial}, sig})
  // read by OpenSSL, compared with the certificate's.
  void ExpectIssuerAsOpenSslReadsIt(const Bytes &der) {
    const unsigned char *p = der.data();
    long length = 0;
    int tag = 0, cls = 0;
    // Reads the header of the outer SEQUENCE only, which leaves p on its first element.
    ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(der.size()));
    for (int skip = 0; skip < 2; ++skip) {  // toBeSigned, signatureAlgorithm
      const unsigned char *q = p;
      ASN1_get_object(&q, &length, &tag, &cls, der.data() + der.size() - p);
      // q is past the element's header, so q + length is the start of the next element. Two passes
      // bring p to the signer.
      p = q + length;
    }
    ASN1_get_object(&p, &length, &tag, &cls, der.data() + der.size() - p);  // signer
    // p is inside the signer now, on the name. d2i_X509_NAME moves it past the name, which puts it
    // on the serial number read below.
    X509_NAME *name = d2i_X509_NAME(nullptr, &p, length);
    ASSERT_NE(name, nullptr);
    const unsigned char *c = certificate_der_.data();
    X509 *x509 = d2i_X509(nullptr, &c, static_cast<long>(certificate_der_.size()));
    ASSERT_NE(x509, nullptr);
    // X509_NAME_cmp compares canonical forms, in which letter case and string type do not count.
    // The exact bytes are compared through NameDer in the URL envelope test.
    EXPECT_EQ(X509_NAME_cmp(name, X509_get_issuer_name(x509)), 0);
    ASN1_INTEGER *serial = d2i_ASN1_INTEGER(nullptr, &p, der.data() + der.size() - p);
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(ASN1_INTEGER_cmp(serial, X509_get0_serialNumber(x509)), 0);
    ASN1_INTEGER_free(serial);
    X509_free(x509);
    X509_NAME_free(name);
  }

  void TearDown() override {
    ZVA_ASN_FreePDU(certificate_.record, PDU_CERTIFICATE);  // before the leak check
    // certificate_ is destroyed after TearDown, and its destructor frees record again; the null
    // keeps that from being a second release of the same block.
    certificate_.record = nullptr;
    ListTest::TearDown();
  }

  Bytes certificate_der_;
  Decoded<ZVA_ASN_Certificate> certificate_{PDU_CERTIFICATE};
};

TEST_F(EnvelopeTest, UrlEnvelopeHoldsABitStringOfTheBitCount) {
  ZVA_ASN_SignedEnvelope envelope = Envelope(1028, Bytes(129, 0xff));  // 1028 bits: 4 unused
  envelope.to_be_signed.url_list = SampleUrlList();
  const Bytes der = Encode(&envelope, PDU_TOKEN_DIST_URL_SIGNED);
  const std::string outline = asn_test::Outline(der);
  // 1028 bits fill 128 octets and the upper half of one more. DER wants the unused bits to be
  // zero, so the last ff is written as f0.
  const std::string signature = "BIT(4):" + asn_test::ToHex(Bytes(128, 0xff)) + "f0";
  const std::string prefix = "SEQ{"s + kSampleUrlOutline + ",SEQ";
  EXPECT_EQ(outline.substr(0, prefix.size()), prefix);
  EXPECT_NE(outline.find(",SEQ{OID:1.2.840.113549.1.1.11,NULL},SEQ{SEQ{SET{"), std::string::npos);
  // One character more than the signature is cut off the end, for the brace that closes the
  // envelope; this also shows that the signature is the last element.
  EXPECT_EQ(outline.substr(outline.size() - signature.size() - 1), signature + "}");
  ExpectIssuerAsOpenSslReadsIt(der);
  ExpectIdentity(der, PDU_TOKEN_DIST_URL_SIGNED);

  Decoded<ZVA_ASN_SignedEnvelope> decoded(PDU_TOKEN_DIST_URL_SIGNED);
  ASSERT_EQ(decoded.Decode(der), 0);
  // The decoder gives back the number of bits, 1028, and not the 1032 that the 129 octets could
  // hold.
  EXPECT_EQ(decoded.record->signature_value.count, 1028u);
  EXPECT_EQ(decoded.record->signature_value.data[128], 0xf0);
  EXPECT_EQ(decoded.record->issuer.reserved, 2u);
  EXPECT_EQ(asn_test::NameDer(decoded.record->issuer),
            asn_test::NameDer(certificate_.record->issuer));
  EXPECT_STREQ(decoded.record->to_be_signed.url_list.first->url, "https://a.example/t");
}

TEST_F(EnvelopeTest, TokenEnvelopeHoldsAnOctetStringOfTheByteCount) {
  // Here count is in octets although the record type is a bit string: 64 stands for all 64 octets,
  // where the URL envelope would take it for 8.
  ZVA_ASN_SignedEnvelope envelope = Envelope(64, Bytes(64, 0x5a));
  envelope.to_be_signed.token_list = SampleTokenList();
  const Bytes der = Encode(&envelope, PDU_SIGN_TOKEN_SIGNED);
  const std::string outline = asn_test::Outline(der);
  const std::string signature = ",OCT:" + asn_test::ToHex(Bytes(64, 0x5a)) + "}";
  EXPECT_EQ(outline.substr(outline.size() - signature.size()), signature);
  ExpectIssuerAsOpenSslReadsIt(der);
  ExpectIdentity(der, PDU_SIGN_TOKEN_SIGNED);

  Decoded<ZVA_ASN_SignedEnvelope> decoded(PDU_SIGN_TOKEN_SIGNED);
  ASSERT_EQ(decoded.Decode(der), 0);
  EXPECT_EQ(decoded.record->signature_value.count, 64u);
  EXPECT_STREQ(decoded.record->to_be_signed.token_list.first->name, "app.bin");
}

TEST_F(ListTest, EmptyListsRoundTrip) {
  const ZVA_ASN_TokenDistURLList urls{nullptr};
  const ZVA_ASN_SignTokenList tokens{nullptr};
  EXPECT_EQ(Encode(&urls, PDU_TOKEN_DIST_URL_TBS), Hex("3000"));
  EXPECT_EQ(Encode(&tokens, PDU_SIGN_TOKEN_TBS), Hex("3000"));
  Decoded<ZVA_ASN_TokenDistURLList> decoded(PDU_TOKEN_DIST_URL_TBS);
  ASSERT_EQ(decoded.Decode(Hex("3000")), 0);
  EXPECT_EQ(decoded.record->first, nullptr);

  // The zeroed to_be_signed serves as an empty list of either kind, so one envelope is encoded as
  // both PDUs. The algorithm and the serial number have to be filled in, as neither may be empty.
  ZVA_ASN_SignedEnvelope envelope{};  // empty list, no RDNs, no signature bits
  envelope.signature_alg = store_.AlgId(kSha256WithRsa, {});
  envelope.serial_number = store_.Serial({0x00});
  const Bytes der = Encode(&envelope, PDU_TOKEN_DIST_URL_SIGNED);
  EXPECT_EQ(asn_test::Outline(der),
            "SEQ{SEQ{},SEQ{OID:1.2.840.113549.1.1.11},SEQ{SEQ{},INT:00},BIT(0):}");
  ExpectIdentity(der, PDU_TOKEN_DIST_URL_SIGNED);
  const Bytes octets = Encode(&envelope, PDU_SIGN_TOKEN_SIGNED);
  EXPECT_EQ(asn_test::Outline(octets),
            "SEQ{SEQ{},SEQ{OID:1.2.840.113549.1.1.11},SEQ{SEQ{},INT:00},OCT:}");
  ExpectIdentity(octets, PDU_SIGN_TOKEN_SIGNED);
}

// Lengths in the one-, two- and three-octet long forms, in every nesting level.
TEST_F(ListTest, LargeListsRoundTrip) {
  for (size_t count : {1u, 3u, 40u, 700u}) {
    SCOPED_TRACE(count);
    Store store;
    ZVA_ASN_TokenDistURLList list{nullptr};
    // tail points at the link to fill next, so the entries are appended in order without a case
    // for the first. This works because the store's nodes do not move as it grows.
    ZVA_ASN_TokenDistURL **tail = &list.first;
    for (size_t i = 0; i < count; ++i) {
      // Text lengths run from 0 to 299, across the steps at 128 and 256 where a length takes one
      // more octet. With 700 entries the lengths add up to 94650, and each text is used three
      // times: 283950 octets, so the length of the whole list needs three octets after its 83.
      const std::string text(i % 300, static_cast<char>('a' + i % 26));
      ZVA_ASN_DriverInfo *driver = store.Driver(text, "b", store.TextChoice(text), int32_t(i),
                                                store.ByteChoice(Bytes(i % 200, 7)), nullptr);
      ZVA_ASN_TokenDistURL *url = store.Url("https://x.example/" + text, {driver});
      *tail = url;
      tail = &url->next;
    }
    const Bytes der = Encode(&list, PDU_TOKEN_DIST_URL_TBS);
    EXPECT_TRUE(asn_test::OpenSslParses(der));
    // An empty outline means that OpenSSL refused the bytes or left some unparsed.
    EXPECT_FALSE(asn_test::Outline(der).empty());
    ExpectIdentity(der, PDU_TOKEN_DIST_URL_TBS);
  }
}

TEST_F(ListTest, TokenIdsTakeTheFewestOctets) {
  // Contents are two's complement, so the top bit of the first octet is the sign. 128 needs 00 80,
  // because 80 alone is -128; 65535 needs a leading 00 for the same reason; -129 no longer fits
  // one octet and becomes ff 7f.
  const struct {
    int32_t value;
    const char *contents;
  } cases[] = {{0, "00"},
               {1, "01"},
               {127, "7f"},
               {128, "0080"},
               {-1, "ff"},
               {-128, "80"},
               {-129, "ff7f"},
               {65535, "00ffff"},
               {INT32_MAX, "7fffffff"},
               {INT32_MIN, "80000000"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    ZVA_ASN_DriverInfo *driver =
        store_.Driver("a", "b", store_.TextChoice("c"), c.value, store_.TextChoice("d"), nullptr);
    const ZVA_ASN_TokenDistURLList list = store_.UrlList({store_.Url("u", {driver})});
    const Bytes der = Encode(&list, PDU_TOKEN_DIST_URL_TBS);
    // Searches for tag 0a, the length and the contents in a row. The length is half the number of
    // hex digits: for 128 the digits are 0080, two octets, and the text searched for is 0a020080.
    EXPECT_NE(asn_test::ToHex(der).find(
                  "0a" + asn_test::ToHex({uint8_t(std::strlen(c.contents) / 2)}) + c.contents),
              std::string::npos);
    EXPECT_NE(asn_test::Outline(der).find("ENUM:" + std::to_string(c.value)), std::string::npos);
    Decoded<ZVA_ASN_TokenDistURLList> decoded(PDU_TOKEN_DIST_URL_TBS);
    ASSERT_EQ(decoded.Decode(der), 0);
    EXPECT_EQ(decoded.record->first->drivers->asn_token_id, c.value);
    ExpectIdentity(der, PDU_TOKEN_DIST_URL_TBS);
  }
}

// Parameters and attribute values are written byte for byte; parameters only
// when the flag says so.
TEST_F(ListTest, RawElementsAreCopiedAsStored) {
  ZVA_ASN_AlgId with_garbage = store_.AlgId(kSha256, {});
  // AlgId was given no parameters, so the flag stays clear. ffff is not a valid element; that
  // encoding succeeds shows that the bytes are not looked at.
  with_garbage.parameters = store_.Bin(Hex("ffff"));  // flag clear: not written
  ZVA_ASN_AlgId with_sequence = store_.AlgId(kSha256, Hex("3006 0201 01 0c01 41"));
  const ZVA_ASN_SignTokenList list = store_.TokenList(
      {store_.Token("a", with_garbage, {}), store_.Token("b", with_sequence, {1})});
  EXPECT_EQ(asn_test::Outline(Encode(&list, PDU_SIGN_TOKEN_TBS)),
            "SEQ{SEQ{UTF8\"a\",SEQ{OID:2.16.840.1.101.3.4.2.1},OCT:},"
            "SEQ{UTF8\"b\",SEQ{OID:2.16.840.1.101.3.4.2.1,SEQ{INT:01,UTF8\"A\"}},OCT:01}}");

  // Attribute values in any tag, NUL and tab bytes included; RDN and
  // attribute order as held (not sorted as a DER SET OF would be).
  ZVA_ASN_SignedEnvelope envelope{};
  envelope.signature_alg = store_.AlgId(kSha256WithRsa, {});
  envelope.serial_number = store_.Serial({0x01});
  // The first RDN holds its attributes in the order a sorted SET would reverse: the organization's
  // encoding starts with 30 0a and the common name's with 30 07. The last value carries a
  // constructed context tag, which no string type has.
  envelope.issuer =
      store_.Name({{{kOrganization, Hex("1303 41 00 09")}, {kCommonName, Hex("0c00")}},
                   {{kCommonName, Hex("a003 020105")}}});
  const Bytes der = Encode(&envelope, PDU_SIGN_TOKEN_SIGNED);
  // The s suffix makes the joined literal a std::string of its full length. As a plain literal it
  // would end at the zero octet after the A.
  EXPECT_EQ(asn_test::Outline(der),
            "SEQ{SEQ{},SEQ{OID:1.2.840.113549.1.1.11},SEQ{SEQ{SET{SEQ{OID:2.5.4.10,PRN\"A\0\t\"},"
            "SEQ{OID:2.5.4.3,UTF8\"\"}},SET{SEQ{OID:2.5.4.3,[0]{INT:05}}}},INT:01},OCT:}"s);
  // The same bytes again means that the decoder keeps the order too.
  ExpectIdentity(der, PDU_SIGN_TOKEN_SIGNED);
}

struct EncodeFailure {
  const char *name;
  // A plain function pointer, which lambdas without captures convert to. The store is passed in
  // because replacement data must live as long as the envelope.
  void (*spoil)(Store &, ZVA_ASN_SignedEnvelope &);
};

// Each spoils one field of a valid URL envelope.
const EncodeFailure kEncodeFailures[] = {
    {"url missing",
     [](Store &, ZVA_ASN_SignedEnvelope &e) { e.to_be_signed.url_list.first->url = nullptr; }},
    {"text_a missing",
     [](Store &, ZVA_ASN_SignedEnvelope &e) {
       e.to_be_signed.url_list.first->drivers->text_a = nullptr;
     }},
    {"text_b missing",
     [](Store &, ZVA_ASN_SignedEnvelope &e) {
       e.to_be_signed.url_list.first->drivers->text_b = nullptr;
     }},
    {"text_c text missing",
     [](Store &, ZVA_ASN_SignedEnvelope &e) {
       e.to_be_signed.url_list.first->drivers->text_c.value.text = nullptr;
     }},
    {"text_d selector 0",
     [](Store &, ZVA_ASN_SignedEnvelope &e) {
       // The two alternatives have the selectors 7 and 8, so 0 here and 9 in the next case belong
       // to neither.
       e.to_be_signed.url_list.first->drivers->text_d.selector = 0;
     }},
    {"text_c selector 9",
     [](Store &, ZVA_ASN_SignedEnvelope &e) {
       e.to_be_signed.url_list.first->drivers->text_c.selector = 9;
     }},
    {"text_d bytes announced but missing",
     [](Store &, ZVA_ASN_SignedEnvelope &e) {
       auto &choice = e.to_be_signed.url_list.first->drivers->text_d;
       choice.selector = ZVA_ASN_TEXT_CHOICE_BYTES;
       choice.value.bytes = ZVA_BIN{3, nullptr};
     }},
    {"text_b invalid UTF-8",
     [](Store &s, ZVA_ASN_SignedEnvelope &e) {
       // c0 af is an overlong form of the slash, which UTF-8 allows only as the single octet 2f.
       e.to_be_signed.url_list.first->drivers->text_b = s.Text("a\xc0\xaf");
     }},
    {"text_e surrogate",
     [](Store &s, ZVA_ASN_SignedEnvelope &e) {
       // These three octets would be U+D800, a surrogate, which has no UTF-8 form.
       e.to_be_signed.url_list.first->drivers->text_e = s.Text("\xed\xa0\x80");
     }},
    {"url truncated sequence",
     [](Store &s, ZVA_ASN_SignedEnvelope &e) {
       // The first two octets of a three-octet sequence, cut off by the end of the text.
       e.to_be_signed.url_list.first->url = s.Text("\xe2\x82");
     }},
    {"signature OID empty",
     [](Store &, ZVA_ASN_SignedEnvelope &e) { e.signature_alg.algorithm = ZVA_OID{}; }},
    {"signature OID of 9 octets without data",
     [](Store &, ZVA_ASN_SignedEnvelope &e) {
       // A length without data: the encoder has to refuse it without reading through the null
       // pointer.
       e.signature_alg.algorithm = ZVA_OID{9, nullptr};
     }},
    {"attribute type of 9 octets without data",
     [](Store &, ZVA_ASN_SignedEnvelope &e) {
       e.issuer.first_rdn->first_attribute->type = ZVA_OID{9, nullptr};
     }},
    {"signature OID broken",
     [](Store &s, ZVA_ASN_SignedEnvelope &e) {
       // The top bit of 81 says that another octet of the same number follows, but the identifier
       // ends there.
       e.signature_alg.algorithm = ZVA_OID{1, s.Data({0x81})};
     }},
    {"parameters flagged but empty",
     [](Store &, ZVA_ASN_SignedEnvelope &e) { e.signature_alg.parameters = ZVA_BIN{}; }},
    {"parameters two elements",
     [](Store &s, ZVA_ASN_SignedEnvelope &e) {
       // Two NULL elements, each valid alone. The field is one element, so the second is surplus.
       e.signature_alg.parameters = s.Bin(Hex("0500 0500"));
     }},
    {"parameters truncated",
     [](Store &s, ZVA_ASN_SignedEnvelope &e) {
       // The header 30 03 announces three content octets and only two follow.
       e.signature_alg.parameters = s.Bin(Hex("3003 0201"));
     }},
    {"parameters indefinite",
     [](Store &s, ZVA_ASN_SignedEnvelope &e) {
       // Length octet 80 is the indefinite form, closed by 00 00. BER has it, DER does not.
       e.signature_alg.parameters = s.Bin(Hex("3080 0000"));
     }},
    {"attribute value not an element",
     [](Store &s, ZVA_ASN_SignedEnvelope &e) {
       // A tag with no length octet after it.
       e.issuer.first_rdn->first_attribute->value = s.Bin(Hex("13"));
     }},
    {"attribute value trailing byte",
     [](Store &s, ZVA_ASN_SignedEnvelope &e) {
       // 13 01 41 is complete, so the last 00 lies outside the element.
       e.issuer.first_rdn->first_attribute->value = s.Bin(Hex("1301 41 00"));
     }},
    {"attribute type empty",
     [](Store &, ZVA_ASN_SignedEnvelope &e) {
       e.issuer.first_rdn->first_attribute->type = ZVA_OID{};
     }},
    {"serial empty",
     [](Store &, ZVA_ASN_SignedEnvelope &e) { e.serial_number = ZVA_ASN_SerialNumber{}; }},
    {"serial not minimal",
     [](Store &s, ZVA_ASN_SignedEnvelope &e) {
       // The 00 is not needed before 01, whose top bit is clear, so the shortest form is 01 alone.
       // Before an octet such as 80 it would be required.
       e.serial_number = s.Serial({0x00, 0x01});
     }},
    {"signature bits announced but missing",
     [](Store &, ZVA_ASN_SignedEnvelope &e) {
       // Nine bits need two octets, and there are none.
       e.signature_value = ZVA_ASN_BitString{9, nullptr};
     }},
};

TEST_F(ListTest, RecordsWithoutADerFormAreRefused) {
  for (const EncodeFailure &c : kEncodeFailures) {
    SCOPED_TRACE(c.name);
    Store store;
    ZVA_ASN_SignedEnvelope envelope{};
    ZVA_ASN_DriverInfo *driver =
        store.Driver("a", "b", store.TextChoice("c"), 0, store.TextChoice("d"), "e");
    envelope.to_be_signed.url_list = store.UrlList({store.Url("u", {driver})});
    envelope.signature_alg = store.AlgId(kSha256WithRsa, Hex("0500"));
    envelope.issuer = store.Name({{{kCommonName, Hex("0c01 41")}}});
    envelope.serial_number = store.Serial({0x05});
    envelope.signature_value = ZVA_ASN_BitString{8, store.Data({0x01})};
    {
      // The unspoiled envelope has to encode first. Otherwise a refusal below could come from
      // something other than the spoiled field.
      OwnedBin out;
      ASSERT_EQ(ZVA_ASN_EncodePDU(&out.bin, &envelope, PDU_TOKEN_DIST_URL_SIGNED), 0);
    }
    c.spoil(store, envelope);
    OwnedBin out;
    ASSERT_EQ(ZVA_BIN_Set(&out.bin, "old", 3), 0);  // released on failure too
    EXPECT_EQ(ZVA_ASN_EncodePDU(&out.bin, &envelope, PDU_TOKEN_DIST_URL_SIGNED),
              ZVA_ASN_ERR_CANNOT_ENCODE);
    EXPECT_EQ(out.bin.length, 0u);
    EXPECT_EQ(out.bin.data, nullptr);
  }
}

// A token list's digest algorithm without its identifier's octets.
TEST_F(ListTest, DigestAlgorithmWithoutIdentifierOctetsIsRefused) {
  // The identifier cases above go through the URL envelope; this one goes through the token list's
  // own writer. Both a length without octets and no length at all have to be refused.
  for (const ZVA_OID oid : {ZVA_OID{9, nullptr}, ZVA_OID{0, nullptr}}) {
    SCOPED_TRACE(oid.length);
    ZVA_ASN_AlgId alg = store_.AlgId(kSha256, {});
    alg.algorithm = oid;
    const ZVA_ASN_SignTokenList list = store_.TokenList({store_.Token("a", alg, {1})});
    OwnedBin out;
    EXPECT_EQ(ZVA_ASN_EncodePDU(&out.bin, &list, PDU_SIGN_TOKEN_TBS), ZVA_ASN_ERR_CANNOT_ENCODE);
    EXPECT_EQ(out.bin.data, nullptr);
  }
}

// ---- Sign token lists written in one pass ------------------------------------------

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes &part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// An element of fewer than 128 content octets.
Bytes Tlv(uint8_t tag, const Bytes &contents) {
  return Join({Bytes{tag, static_cast<uint8_t>(contents.size())}, contents});
}

// The list element at the start of an envelope's contents.
Bytes ListInsideEnvelope(const Bytes &envelope, size_t list_size) {
  // Below 80 the second octet is the length itself and the header has 2 octets. Otherwise its low
  // seven bits count the length octets that follow: 83 gives 2 + 3 = 5. The list is the first
  // element after the header, and the caller makes sure that list_size octets are there.
  const size_t header = envelope[1] < 0x80 ? 2 : 2 + (envelope[1] & 0x7f);
  return Bytes(envelope.begin() + header, envelope.begin() + header + list_size);
}

// PDU 247 comes from its own one-pass writer; inside an envelope (PDU 248)
// the same list is written by the measuring writer. Both give the same DER,
// for names, parameters and digests around the short and long forms and
// entries that change their digest algorithm.
TEST_F(ListTest, TokenListWrittenOnceIsTheListInsideItsEnvelope) {
  // The sizes sit on both sides of each change in the length's form: 127 takes one octet, 128 and
  // 255 take 81 and one more, 256 takes 82 and two, 70000 takes 83 and three.
  const size_t name_sizes[] = {0, 1, 127, 128, 255, 256, 70000};
  const size_t digest_sizes[] = {0, 32, 130, 300};
  // 04 82 01 00 heads an octet string of 256 octets, so these parameters are one valid element
  // with a long-form length of its own.
  const Bytes long_parameters = Join({Hex("04820100"), Bytes(256, 0x3c)});
  const Bytes parameters[] = {{}, Hex("0500"), long_parameters};
  for (size_t count : {0u, 1u, 3u, 30u, 200u}) {
    SCOPED_TRACE(count);
    Store store;
    ZVA_ASN_SignTokenList list{nullptr};
    ZVA_ASN_SignToken **tail = &list.first;
    for (size_t i = 0; i < count; ++i) {
      const std::string name(name_sizes[i % 7], static_cast<char>('a' + i % 26));
      // The cycles of 7 names, 4 digests, 3 parameters and 5 algorithms share no factor, so a
      // combination returns only after 420 entries and the 200 of the longest list all differ.
      // SHA-1 comes at every fifth entry, so the algorithm changes and changes back. Digest sizes
      // need not suit the algorithm; the encoder writes what it is given.
      const ZVA_ASN_AlgId alg = store.AlgId(i % 5 == 4 ? kSha1 : kSha256, parameters[i % 3]);
      ZVA_ASN_SignToken *token = store.Token(name, alg, Bytes(digest_sizes[i % 4], uint8_t(i)));
      *tail = token;
      tail = &token->next;
    }
    const Bytes der = Encode(&list, PDU_SIGN_TOKEN_TBS);
    EXPECT_TRUE(asn_test::OpenSslParses(der));
    ExpectIdentity(der, PDU_SIGN_TOKEN_TBS);

    ZVA_ASN_SignedEnvelope envelope{};
    // Copies the head pointer only, so both encodings read the very same nodes.
    envelope.to_be_signed.token_list = list;
    envelope.signature_alg = store.AlgId(kSha256WithRsa, {});
    envelope.serial_number = store.Serial({0x01});
    const Bytes signed_der = Encode(&envelope, PDU_SIGN_TOKEN_SIGNED);
    // Guards the slice below, which would otherwise run past the end of the envelope.
    ASSERT_GT(signed_der.size(), der.size());
    EXPECT_EQ(ListInsideEnvelope(signed_der, der.size()), der);
  }
}

struct TokenEncodeFailure {
  const char *name;
  void (*spoil)(Store &, ZVA_ASN_SignToken &);
};

// Each spoils the last entry of a list whose earlier entries are valid and
// name SHA-256 with NULL parameters: also what the earlier entries' checks
// would let through.
const TokenEncodeFailure kTokenEncodeFailures[] = {
    {"name missing", [](Store &, ZVA_ASN_SignToken &t) { t.name = nullptr; }},
    {"name not UTF-8", [](Store &s, ZVA_ASN_SignToken &t) { t.name = s.Text("a\xc3"); }},
    {"identifier not minimal",
     [](Store &s, ZVA_ASN_SignToken &t) {
       // The second number of the identifier starts with 80, a leading group of zero bits that
       // adds nothing; 2a 01 would be the shortest form.
       t.digest_alg.algorithm = ZVA_OID{3, s.Data(Hex("2a8001"))};
     }},
    {"identifier cut short",
     [](Store &s, ZVA_ASN_SignToken &t) {
       // 86 has its top bit set, so the number it belongs to is not finished when the octets end.
       t.digest_alg.algorithm = ZVA_OID{2, s.Data(Hex("6086"))};
     }},
    {"identifier without octets",
     [](Store &, ZVA_ASN_SignToken &t) { t.digest_alg.algorithm.data = nullptr; }},
    {"parameters two elements",
     [](Store &s, ZVA_ASN_SignToken &t) { t.digest_alg.parameters = s.Bin(Hex("05000500")); }},
    {"parameters cut short",
     [](Store &s, ZVA_ASN_SignToken &t) { t.digest_alg.parameters = s.Bin(Hex("05")); }},
    {"parameters flagged, none held",
     [](Store &, ZVA_ASN_SignToken &t) {
       // The flag is still set from the NULL the entry was made with, so the encoder is told of
       // parameters that are not there.
       t.digest_alg.parameters = ZVA_BIN{0, nullptr};
     }},
    {"parameters without octets",
     [](Store &, ZVA_ASN_SignToken &t) { t.digest_alg.parameters.data = nullptr; }},
    {"digest without octets", [](Store &, ZVA_ASN_SignToken &t) { t.digest.data = nullptr; }},
};

TEST_F(ListTest, TokenRecordsWithoutADerFormAreRefusedInAnyEntry) {
  for (const TokenEncodeFailure &c : kTokenEncodeFailures) {
    SCOPED_TRACE(c.name);
    Store store;
    const auto entry = [&store](const char *name) {
      return store.Token(name, store.AlgId(kSha256, Hex("0500")), Bytes(32, 0x11));
    };
    // Kept apart so that it can be spoiled later: the list links to this same node, and a change
    // made through last is seen by the second encoding.
    ZVA_ASN_SignToken *last = entry("c");
    const ZVA_ASN_SignTokenList list = store.TokenList({entry("a"), entry("b"), last});
    {
      // Shows that the list is valid before its last entry is spoiled.
      OwnedBin out;
      ASSERT_EQ(ZVA_ASN_EncodePDU(&out.bin, &list, PDU_SIGN_TOKEN_TBS), 0);
    }
    c.spoil(store, *last);
    OwnedBin out;
    ASSERT_EQ(ZVA_BIN_Set(&out.bin, "old", 3), 0);  // released on failure too
    EXPECT_EQ(ZVA_ASN_EncodePDU(&out.bin, &list, PDU_SIGN_TOKEN_TBS), ZVA_ASN_ERR_CANNOT_ENCODE);
    EXPECT_EQ(out.bin.length, 0u);
    EXPECT_EQ(out.bin.data, nullptr);
  }
}

// An entry's parameters nest as deep as the decoder takes them there, and
// no deeper: a list is encoded exactly when its DER decodes.
TEST_F(ListTest, TokenParametersNestAsDeepAsTheDecoderReadsThem) {
  int deepest_encoded = 0;
  for (int levels = 1; levels <= 36; ++levels) {
    SCOPED_TRACE(levels);
    Bytes parameters = Hex("0500");
    // Wraps the NULL in one more SEQUENCE per pass: one level gives 30 02 05 00, two give 30 04 30
    // 02 05 00. Tlv writes a single length octet, which holds here, as the list's contents come to
    // 22 + 2 * 36 = 94 octets at the deepest. Past 52 levels they would reach 128.
    for (int i = 0; i < levels; ++i) parameters = Tlv(0x30, parameters);
    // The same identifier as kSha256, as a whole element, so that the list encoded below can equal
    // der byte for byte.
    const Bytes oid = Hex("0609608648016503040201");
    const Bytes alg = Tlv(0x30, Join({oid, parameters}));
    const Bytes der = Tlv(0x30, Tlv(0x30, Join({Hex("0c0161"), alg, Hex("0400")})));

    Decoded<ZVA_ASN_SignTokenList> decoded(PDU_SIGN_TOKEN_TBS);
    const int decode_rc = decoded.Decode(der);
    Store store;
    const ZVA_ASN_SignTokenList list =
        store.TokenList({store.Token("a", store.AlgId(kSha256, parameters), {})});
    OwnedBin out;
    const int encode_rc = ZVA_ASN_EncodePDU(&out.bin, &list, PDU_SIGN_TOKEN_TBS);
    // Only success or failure is compared, as the two directions report the same limit with
    // different codes, checked below.
    EXPECT_EQ(encode_rc == 0, decode_rc == 0) << decode_rc;
    if (encode_rc == 0) {
      EXPECT_EQ(out.bytes(), der);
      deepest_encoded = levels;
    } else {
      EXPECT_EQ(encode_rc, ZVA_ASN_ERR_CANNOT_ENCODE);
      EXPECT_EQ(decode_rc, ZVA_ASN_ERR_TOO_DEEP);
    }
  }
  // Without these two bounds the loop would also pass if all levels were refused, or if none were.
  // The limit has to lie within the range tried, with at least 21 levels accepted.
  EXPECT_GT(deepest_encoded, 20);
  EXPECT_LT(deepest_encoded, 36);
}

// ---- UTF-8 at the boundaries of its forms ---------------------------------------------

struct Utf8Case {
  const char *name;
  const char *hex;
  // Holds for both directions: the decoder and the encoder have to agree on each case.
  bool valid;
};

// RFC 3629 section 4: the first and last of each form, and the sequences just
// outside them (overlong forms, surrogates, past U+10FFFF).
const Utf8Case kUtf8[] = {
    {"C2 7F: second octet below 80", "c27f", false},
    {"C2 80: U+0080", "c280", true},
    {"DF BF: U+07FF", "dfbf", true},
    {"E0 9F BF: overlong U+07FF", "e09fbf", false},
    {"E0 A0 80: U+0800", "e0a080", true},
    {"ED 9F BF: U+D7FF", "ed9fbf", true},
    {"ED A0 80: surrogate U+D800", "eda080", false},
    {"EE 80 80: U+E000", "ee8080", true},
    {"F0 80 80 80: overlong U+0000", "f0808080", false},
    {"F0 8F BF BF: overlong U+FFFF", "f08fbfbf", false},
    {"F0 90 80 80: U+10000", "f0908080", true},
    {"F0 9F 90 A2: an emoji", "f09f90a2", true},
    {"F1 80 80 80: U+40000", "f1808080", true},
    {"F4 8F BF BF: U+10FFFF", "f48fbfbf", true},
    {"F4 90 80 80: past U+10FFFF", "f4908080", false},
    {"F5 80 80 80: no such lead", "f5808080", false},
    {"C1 BF: overlong lead", "c1bf", false},
};

// Each case as a text of its own and after twelve ASCII bytes (past the
// decoder's eight-byte ASCII steps).
std::vector<std::string> Utf8Texts(const Utf8Case &c) {
  const Bytes bytes = Hex(c.hex);
  const std::string text(bytes.begin(), bytes.end());
  // The sequence starts at offset 12 and has at most four octets, so it shares the second group of
  // eight octets with ASCII.
  return {text, "report-2027 " + text};
}

// The texts decoded (in a token name and a URL) are refused with 1014 exactly
// when they are not UTF-8.
TEST_F(ListTest, Utf8BoundariesDecoded) {
  for (const Utf8Case &c : kUtf8) {
    for (const std::string &text : Utf8Texts(c)) {
      // The longest sequence in the table has four octets, so a longer text is the one with the
      // prefix.
      SCOPED_TRACE(std::string(c.name) + (text.size() > 4 ? ", after ASCII" : ", alone"));
      // Built by hand, as our encoder would refuse the invalid texts.
      const Bytes value = asn_test::Tlv(0x0c, Bytes(text.begin(), text.end()));
      const Bytes tokens = asn_test::Seq(
          {asn_test::Seq({value, asn_test::Seq({asn_test::Oid(kSha256)}), asn_test::Octets({1})})});
      const Bytes urls = asn_test::Seq(
          {asn_test::Seq({value, asn_test::Seq({asn_test::Seq(
                                     {asn_test::Utf8("a"), asn_test::Utf8("b"), asn_test::Utf8("c"),
                                      asn_test::Tlv(0x0a, {0}), asn_test::Utf8("d")})})})});
      const int expected = c.valid ? 0 : ZVA_ASN_ERR_INVALID_TEXT;
      Decoded<ZVA_ASN_SignTokenList> token_list(PDU_SIGN_TOKEN_TBS);
      EXPECT_EQ(token_list.Decode(tokens), expected);
      // EXPECT does not stop the test, so the record may be missing here after a failed decode.
      if (c.valid && token_list.record != nullptr) {
        EXPECT_EQ(token_list.record->first->name, text);
      }
      Decoded<ZVA_ASN_TokenDistURLList> url_list(PDU_TOKEN_DIST_URL_TBS);
      EXPECT_EQ(url_list.Decode(urls), expected);
      if (c.valid && url_list.record != nullptr) {
        EXPECT_EQ(url_list.record->first->url, text);
      }
    }
  }
}

// The same texts encoded: refused with 1020 exactly when they are not UTF-8.
TEST_F(ListTest, Utf8BoundariesEncoded) {
  for (const Utf8Case &c : kUtf8) {
    for (const std::string &text : Utf8Texts(c)) {
      SCOPED_TRACE(std::string(c.name) + (text.size() > 4 ? ", after ASCII" : ", alone"));
      const int expected = c.valid ? 0 : ZVA_ASN_ERR_CANNOT_ENCODE;
      const ZVA_ASN_SignTokenList tokens =
          store_.TokenList({store_.Token(text, store_.AlgId(kSha256, {}), {1})});
      OwnedBin out;
      EXPECT_EQ(ZVA_ASN_EncodePDU(&out.bin, &tokens, PDU_SIGN_TOKEN_TBS), expected);
      // The text is used for the URL, for text_a and for the text alternative of text_c; the other
      // fields stay plain ASCII.
      ZVA_ASN_DriverInfo *driver =
          store_.Driver(text, "b", store_.TextChoice(text), 0, store_.TextChoice("d"), nullptr);
      const ZVA_ASN_TokenDistURLList urls = store_.UrlList({store_.Url(text, {driver})});
      // out may still hold the token list's DER from the call above. Encoding into a filled target
      // is allowed; the encoder releases what it held.
      EXPECT_EQ(ZVA_ASN_EncodePDU(&out.bin, &urls, PDU_TOKEN_DIST_URL_TBS), expected);
    }
  }
}

TEST_F(ListTest, EncodeArgumentsAreChecked) {
  const ZVA_ASN_TokenDistURLList list{nullptr};
  OwnedBin out;
  EXPECT_EQ(ZVA_ASN_EncodePDU(nullptr, &list, PDU_TOKEN_DIST_URL_TBS),
            ZVA_ASN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZVA_ASN_EncodePDU(&out.bin, nullptr, PDU_TOKEN_DIST_URL_TBS),
            ZVA_ASN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZVA_ASN_EncodePDU(&out.bin, &list, 251), ZVA_ASN_ERR_UNKNOWN_PDU);
  EXPECT_EQ(ZVA_ASN_EncodePDU(&out.bin, &list, 0), ZVA_ASN_ERR_UNKNOWN_PDU);
  // Certificates are a known PDU that can be decoded but not encoded, hence a different code from
  // the two calls before.
  EXPECT_EQ(ZVA_ASN_EncodePDU(&out.bin, &list, PDU_CERTIFICATE), ZVA_ASN_ERR_CANNOT_ENCODE);
  // None of the refused calls has left anything in out.
  EXPECT_EQ(out.bin.length, 0u);
  EXPECT_TRUE(trace_.records().empty());
}

}  // namespace
