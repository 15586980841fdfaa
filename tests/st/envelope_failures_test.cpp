// SPDX-License-Identifier: Apache-2.0
// Wrapping and envelope-check failures of both list kinds, one table each run
// for both: the signed URL list (ZVA_ST_EncodeTokenDistURL_SignValue and
// ZVA_ST_DecodeTokenDistURL_SignValue) and the signed sign token list
// (ZVA_ST_EncodeSignToken_SignValue and ZVA_ST_VerifySignToken_SignValue).
// Each failure has its code and trace records; a failed decode appends
// nothing and writes no hash_id.
#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>
#include <string>
#include <vector>

#include "codec_support.h"
#include "trace_capture.h"
#include "zva_asn.h"
#include "zva_st.h"

namespace {

using namespace codec_test;

// Runs one set of failure tables against two list kinds, reached through the small SampleList
// interface. A Kind row supplies the envelope PDU, the expected code and routine names, the wrap
// function and a factory for the sample. Each test takes the to-be-signed bytes from the sample,
// signs them with OpenSSL, wraps signature and certificate into an envelope through the fixture,
// and hands envelopes to the sample's Check. The table tests clear the trace at the start of each
// row, because the expected records are compared as a complete list.
constexpr int32_t kUnwritten = -77;

using WrapFunction = int32_t (*)(ZVA_BIN *, int32_t, const ZVA_BIN *, const ZVA_BIN *,
                                 const ZVA_BIN *);

// A sample list of one kind, encoded, and a way to check an envelope of it.
class SampleList {
 public:
  // Virtual because the fixture deletes samples through this base; the derived destructors release
  // the library lists.
  virtual ~SampleList() = default;
  virtual Bytes Tbs() = 0;
  // The checking routine's code for envelope against certificate.
  virtual int32_t Check(const Bytes &envelope, const Bytes &certificate) = 0;
};

class UrlSample : public SampleList {
 public:
  UrlSample() {
    ZVA_ST_DriverInfo driver{Text("vendor"), Text("model"), Text("c"), 1, 1, Text("d"), 2, nullptr};
    ZVA_ST_DriverInfoSet *drivers = nullptr;
    // EXPECT rather than ASSERT: the fatal macros return from the function, which a constructor
    // does not allow.
    EXPECT_EQ(ZVA_ST_DriverInfoSet_Add(&drivers, &driver), 0);
    ZVA_ST_TokenDistURL entry{Text("https://tokens.example/a"), drivers};
    EXPECT_EQ(ZVA_ST_TokenDistURLSet_Add(&list_, &entry), 0);
    // The constructor still owns this chain after passing it in entry and releases it here; list_
    // itself goes in the destructor.
    ZVA_ST_DriverInfoSet_Free(drivers);
  }
  ~UrlSample() override { ZVA_ST_TokenDistURLSet_Free(list_); }
  Bytes Tbs() override {
    OwnedBin tbs;
    EXPECT_EQ(ZVA_ST_EncodeTokenDistURL_ToBeSigned(&tbs.bin, list_), 0);
    return tbs.bytes();
  }
  int32_t Check(const Bytes &envelope, const Bytes &certificate) override {
    const ZVA_BIN envelope_view = ViewOf(envelope);
    const ZVA_BIN cert = ViewOf(certificate);
    ZVA_ST_TokenDistURLSet *decoded = nullptr;
    // A sentinel, so that a write to hash_id on a failing path shows up below. The value reported
    // on success is not compared here.
    int32_t hash_id = kUnwritten;
    const int32_t code =
        ZVA_ST_DecodeTokenDistURL_SignValue(&decoded, &hash_id, &envelope_view, &cert);
    if (code != 0) {
      EXPECT_EQ(decoded, nullptr) << "nothing is appended";
      EXPECT_EQ(hash_id, kUnwritten) << "hash_id is not written";
    }
    // On success this releases the decoded list, whose contents are not compared with list_; on
    // failure the pointer is expected to be null still.
    ZVA_ST_TokenDistURLSet_Free(decoded);
    return code;
  }

 private:
  ZVA_ST_TokenDistURLSet *list_ = nullptr;
};

class TokenSample : public SampleList {
 public:
  TokenSample() {
    // The view points into data_, a member declared before list_ and therefore already constructed
    // when this body runs.
    ZVA_ST_SignToken token{Text("driver.sys"), ZVA_ST_HASH_SHA256, zva_test::View(data_)};
    EXPECT_EQ(ZVA_ST_SignTokenSet_Add(&list_, &token), 0);
  }
  ~TokenSample() override { ZVA_ST_SignTokenSet_Free(list_); }
  Bytes Tbs() override {
    OwnedBin tbs;
    EXPECT_EQ(ZVA_ST_EncodeSignToken_ToBeSigned(&tbs.bin, list_), 0);
    return tbs.bytes();
  }
  // This routine takes the list as an input and fills nothing, so the returned code is the whole
  // result. list_ is the same list that Tbs encoded.
  int32_t Check(const Bytes &envelope, const Bytes &certificate) override {
    const ZVA_BIN envelope_view = ViewOf(envelope);
    const ZVA_BIN cert = ViewOf(certificate);
    return ZVA_ST_VerifySignToken_SignValue(list_, &envelope_view, &cert);
  }

 private:
  const std::string data_ = "driver bytes";
  ZVA_ST_SignTokenSet *list_ = nullptr;
};

// What differs between the kinds.
struct Kind {
  const char *name;
  // Tells WithSignatureAlgorithm which envelope type to decode and encode again.
  int signed_pdu;
  int32_t bad_tbs_code;  // 45032 or 45031
  // Routine names as the trace records carry them; Record joins them with a code to form the
  // expected entries.
  const char *wrap_routine;
  const char *check_routine;
  WrapFunction wrap;
  // Returns a new sample that the caller owns; SetUp puts it straight into sample_.
  SampleList *(*make_sample)();
};

// Its name in test output (the bytes of the struct would hold pointers, and
// so change from run to run).
void PrintTo(const Kind &c, std::ostream *os) {
  *os << c.name;
}

// The lambdas spell out their return type: deduced, it would be UrlSample * or TokenSample *, and
// they would no longer convert to the make_sample pointer type.
const Kind kKinds[] = {
    {"Urls", PDU_TOKEN_DIST_URL_SIGNED, 45032, "ZVA_ST_EncodeTokenDistURL_SignValue",
     "ZVA_ST_DecodeTokenDistURL_SignValue", ZVA_ST_EncodeTokenDistURL_SignValue,
     []() -> SampleList * { return new UrlSample(); }},
    {"SignTokens", PDU_SIGN_TOKEN_SIGNED, 45031, "ZVA_ST_EncodeSignToken_SignValue",
     "ZVA_ST_VerifySignToken_SignValue", ZVA_ST_EncodeSignToken_SignValue,
     []() -> SampleList * { return new TokenSample(); }},
};

using zva_test::Record;

// The parameter comes in through WithParamInterface because the fixture base is already taken by
// LeakCheckedTest.
class EnvelopeFailureTest : public zva_test::LeakCheckedTest,
                            public testing::WithParamInterface<Kind> {
 protected:
  // The base is set up first, so the sample's library allocations happen only after that.
  void SetUp() override {
    LeakCheckedTest::SetUp();
    sample_.reset(GetParam().make_sample());
  }
  // The reverse of SetUp: the sample gives its list back to the library before the base's TearDown
  // runs.
  void TearDown() override {
    sample_.reset();
    LeakCheckedTest::TearDown();
  }
  const Kind &kind() const { return GetParam(); }

  // Returns the code without judging it, so the failure rows can use it too. The views borrow the
  // caller's buffers for the length of the call.
  int32_t Wrap(OwnedBin *out, int32_t hash_id, const Bytes &cert, const Bytes &signature,
               const Bytes &tbs) {
    const ZVA_BIN tbs_view = ViewOf(tbs);
    const ZVA_BIN signature_view = ViewOf(signature);
    const ZVA_BIN cert_view = ViewOf(cert);
    return kind().wrap(&out->bin, hash_id, &cert_view, &signature_view, &tbs_view);
  }

  // For envelopes that must wrap. The signature is not judged at this stage: the tampered ones
  // below are expected to wrap with 0 as well. Note that tbs and signature come first here, unlike
  // in Wrap.
  Bytes WrapOk(const Bytes &tbs, const Bytes &signature, KeyType key, int32_t hash_id,
               CertVariant variant = CertVariant::kSigner) {
    OwnedBin out;
    EXPECT_EQ(Wrap(&out, hash_id, Certificate(key, variant), signature, tbs), 0);
    return out.bytes();
  }

  std::unique_ptr<SampleList> sample_;
};

TEST_P(EnvelopeFailureTest, WrapFailures) {
  const Bytes tbs = sample_->Tbs();
  // One RSA signature serves every row, even the EC one, since each row is expected to fail on its
  // tbs, certificate or hash_id.
  const Bytes signature = SignWith(KeyType::kRsa2048, 3, ViewOf(tbs));
  // Well-formed DER, a SEQUENCE of three octets holding INTEGER 1, so what gets refused is the
  // shape and not the encoding.
  const Bytes sequence_of_integer = {0x30, 0x03, 0x02, 0x01, 0x01};
  const Bytes integer = {0x02, 0x01, 0x00};
  const Bytes empty_sequence = {0x30, 0x00};
  // Refers into the static cache of Certificate. Later calls may insert more certificates, but a
  // std::map keeps references to its elements valid.
  const Bytes &rsa_cert = Certificate(KeyType::kRsa2048);
  const int32_t bad_tbs = kind().bad_tbs_code;
  const char *routine = kind().wrap_routine;
  // The row with both inputs bad fixes the order of the checks: it expects the tbs code, not
  // 45030. The two algorithm rows expect two records, the inner routine's before the wrapping
  // routine's.
  const struct {
    const char *name;
    const Bytes &tbs;
    const Bytes &cert;
    int32_t hash_id;
    int32_t code;
    Summary records;
  } kCases[] = {
      {"tbs a SEQUENCE of the wrong shape",
       sequence_of_integer,
       rsa_cert,
       3,
       bad_tbs,
       {Record(routine, bad_tbs)}},
      {"tbs an INTEGER", integer, rsa_cert, 3, bad_tbs, {Record(routine, bad_tbs)}},
      {"tbs and certificate both bad",
       sequence_of_integer,
       empty_sequence,
       3,
       bad_tbs,
       {Record(routine, bad_tbs)}},
      {"certificate an empty SEQUENCE", tbs, empty_sequence, 3, 45030, {Record(routine, 45030)}},
      {"certificate an INTEGER", tbs, integer, 3, 45030, {Record(routine, 45030)}},
      {"RSA with SHA-1",
       tbs,
       rsa_cert,
       1,
       45012,
       {"ZVA_ST_AsnSignAlgorithm_Encode:45012", Record(routine, 45012)}},
      {"EC with SHA-512",
       tbs,
       Certificate(KeyType::kEcP256),
       7,
       45012,
       {"ZVA_ST_AsnSignAlgorithm_Encode:45012", Record(routine, 45012)}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    trace_.Clear();
    OwnedBin out;
    EXPECT_EQ(Wrap(&out, c.hash_id, c.cert, signature, c.tbs), c.code);
    EXPECT_EQ(trace_.Summary(), c.records);
    // A failed wrap leaves the output buffer without data.
    EXPECT_EQ(out.bin.data, nullptr);
  }
}

// Envelopes that fail the check, for RSA and EC signers alike.
TEST_P(EnvelopeFailureTest, EnvelopeCheckFailures) {
  const Bytes tbs = sample_->Tbs();
  const Bytes &rsa_cert = Certificate(KeyType::kRsa2048);
  const Bytes &ec_cert = Certificate(KeyType::kEcP256);
  // The untouched envelopes also serve the certificate rows below, so those failures come from the
  // certificate alone.
  const Bytes rsa_good =
      WrapOk(tbs, SignWith(KeyType::kRsa2048, 3, ViewOf(tbs)), KeyType::kRsa2048, 3);
  const Bytes ec_good =
      WrapOk(tbs, SignWith(KeyType::kEcP256, 3, ViewOf(tbs)), KeyType::kEcP256, 3);
  Bytes rsa_tampered_signature = SignWith(KeyType::kRsa2048, 3, ViewOf(tbs));
  // Flips one bit and keeps the length; in a 256-byte signature this is byte 128.
  rsa_tampered_signature[rsa_tampered_signature.size() / 2] ^= 0x01;
  const Bytes rsa_tampered = WrapOk(tbs, rsa_tampered_signature, KeyType::kRsa2048, 3);
  Bytes ec_tampered_signature = SignWith(KeyType::kEcP256, 3, ViewOf(tbs));
  // An ECDSA signature from OpenSSL is a DER SEQUENCE of two INTEGERs. The last byte is the low
  // end of the second, so the flip changes a value and leaves the structure intact; the middle
  // lies close to a tag and a length.
  ec_tampered_signature.back() ^= 0x01;
  const Bytes ec_tampered = WrapOk(tbs, ec_tampered_signature, KeyType::kEcP256, 3);
  // Algorithms the signer never used: a digest and a key algorithm.
  const Bytes digest_algorithm =
      WithSignatureAlgorithm(rsa_good, kind().signed_pdu, ZVA_OID_SHA256);
  const Bytes key_algorithm =
      WithSignatureAlgorithm(ec_good, kind().signed_pdu, ZVA_OID_EC_PUBLIC_KEY);
  // The helper returns empty bytes when it cannot decode or encode, and an empty envelope would
  // not exercise the algorithm check.
  ASSERT_FALSE(digest_algorithm.empty());
  ASSERT_FALSE(key_algorithm.empty());
  // The signature covers the list only: an envelope naming issuer CN=A
  // checked against a certificate of the same key and serial from CN=B.
  const Bytes issuer_a = WrapOk(tbs, SignWith(KeyType::kEcP256, 3, ViewOf(tbs)), KeyType::kEcP256,
                                3, CertVariant::kIssuerA);
  // This and the next are well-formed DER of the wrong type, used both as envelope (45033) and as
  // certificate (45030).
  const Bytes octet_string = {0x04, 0x01, 0x00};
  const Bytes null = {0x05, 0x00};
  const char *routine = kind().check_routine;
  // An issuer mismatch leaves two records, the name comparison's first, while a serial mismatch
  // leaves only the checking routine's. The CN=A row that succeeds shows that its CN=B neighbour
  // fails for the issuer alone.
  const struct {
    const char *name;
    const Bytes &envelope;
    const Bytes &cert;
    int32_t code;
    Summary records;
  } kCases[] = {
      {"tampered RSA signature",
       rsa_tampered,
       rsa_cert,
       45015,
       {"ZVA_ST_VerifySignature:45015", Record(routine, 45015)}},
      {"tampered EC signature",
       ec_tampered,
       ec_cert,
       45015,
       {"ZVA_ST_VerifySignature:45015", Record(routine, 45015)}},
      {"RSA certificate of another issuer",
       rsa_good,
       Certificate(KeyType::kRsa2048, CertVariant::kOtherIssuer),
       45035,
       {"ZVA_ST_AsnName_Compare:45035", Record(routine, 45035)}},
      {"EC certificate of another issuer",
       ec_good,
       Certificate(KeyType::kEcP256, CertVariant::kOtherIssuer),
       45035,
       {"ZVA_ST_AsnName_Compare:45035", Record(routine, 45035)}},
      {"issuer CN=A, certificate's CN=A",
       issuer_a,
       Certificate(KeyType::kEcP256, CertVariant::kIssuerA),
       0,
       {}},
      {"issuer CN=A, certificate's CN=B",
       issuer_a,
       Certificate(KeyType::kEcP256, CertVariant::kIssuerB),
       45035,
       {"ZVA_ST_AsnName_Compare:45035", Record(routine, 45035)}},
      {"RSA: same issuer, serial differs in one byte",
       rsa_good,
       Certificate(KeyType::kRsa2048, CertVariant::kOtherSerial),
       45036,
       {Record(routine, 45036)}},
      {"EC: same issuer, serial differs in one byte",
       ec_good,
       Certificate(KeyType::kEcP256, CertVariant::kOtherSerial),
       45036,
       {Record(routine, 45036)}},
      {"a digest algorithm as signature algorithm",
       digest_algorithm,
       rsa_cert,
       45012,
       {Record(routine, 45012)}},
      {"a key algorithm as signature algorithm",
       key_algorithm,
       ec_cert,
       45012,
       {Record(routine, 45012)}},
      {"envelope an OCTET STRING", octet_string, rsa_cert, 45033, {Record(routine, 45033)}},
      {"envelope a NULL", null, ec_cert, 45033, {Record(routine, 45033)}},
      {"to-be-signed bytes instead of an envelope", tbs, rsa_cert, 45033, {Record(routine, 45033)}},
      {"certificate an OCTET STRING", rsa_good, octet_string, 45030, {Record(routine, 45030)}},
      {"certificate a NULL", ec_good, null, 45030, {Record(routine, 45030)}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    trace_.Clear();
    EXPECT_EQ(sample_->Check(c.envelope, c.cert), c.code);
    EXPECT_EQ(trace_.Summary(), c.records);
  }
}

// Each check judges the certificate it is given by that certificate's bytes,
// whatever certificates were checked before: ten signers of one issuer,
// their serial numbers differing in the last byte, every envelope against
// every certificate twice over, and one buffer whose bytes change between
// checks.
TEST_P(EnvelopeFailureTest, EachCertificateIsJudgedByItsOwnBytes) {
  const Bytes tbs = sample_->Tbs();
  constexpr int kSigners = 10;
  std::vector<Bytes> certs, envelopes;
  for (int k = 0; k < kSigners; ++k) {
    zva_test::CertSpec spec;
    spec.key = spec.signer_key = KeyType::kEcP256;
    // Each signer gets its own key. The issuer stays at the default for all ten, so only serial
    // and key tell them apart.
    spec.key_index = k;
    spec.serial = {0x01, 0x23, static_cast<uint8_t>(0x50 + k)};
    certs.push_back(zva_test::MakeCertificate(spec));
    // Signs directly because SignWith takes no key index.
    const Bytes signature =
        zva_test::Sign(zva_test::TestKey(KeyType::kEcP256, k), zva_test::DigestForHashId(3), tbs);
    OwnedBin out;
    ASSERT_EQ(Wrap(&out, 3, certs.back(), signature, tbs), 0);
    envelopes.push_back(out.bytes());
  }
  for (int round = 0; round < 2; ++round) {
    for (int e = 0; e < kSigners; ++e) {
      for (int c = 0; c < kSigners; ++c) {
        // Off the diagonal both serial and key differ, and the serial is reported: envelope 2
        // names 01 23 52, certificate 5 has 01 23 55, giving 45036 and not 45015. The second round
        // repeats every pair once all certificates have been seen.
        EXPECT_EQ(sample_->Check(envelopes[e], certs[c]), e == c ? 0 : 45036)
            << "envelope " << e << ", certificate " << c << ", round " << round;
      }
    }
  }
  Bytes buffer = certs[0];
  EXPECT_EQ(sample_->Check(envelopes[0], buffer), 0);
  // The same buffer now holds certificate 1, so the answers must swap: envelope 0 fails on its
  // serial and envelope 1 passes.
  buffer.assign(certs[1].begin(), certs[1].end());
  EXPECT_EQ(sample_->Check(envelopes[0], buffer), 45036);
  EXPECT_EQ(sample_->Check(envelopes[1], buffer), 0);
  buffer.back() ^= 0x01;  // the certificate's own signature, which no check reads
  EXPECT_EQ(sample_->Check(envelopes[1], buffer), 0);
  // Certificate 1 with certificate 0's serial number: that serial number,
  // certificate 1's key.
  const Bytes serial_1 = {0x02, 0x03, 0x01, 0x23, 0x51};
  // Searches for the whole INTEGER, tag 02 and length 03 included, so that a stray 0x51 elsewhere
  // does not match.
  auto serial = std::search(buffer.begin(), buffer.end(), serial_1.begin(), serial_1.end());
  ASSERT_NE(serial, buffer.end());
  // Index 4 is the last serial byte, after tag, length, 01 and 23. The length is unchanged, so the
  // certificate still parses.
  serial[4] = 0x50;
  // Envelope 1 names serial 01 23 51 and the buffer now says 01 23 50.
  EXPECT_EQ(sample_->Check(envelopes[1], buffer), 45036);
  // Issuer and serial now match envelope 0, so the check gets as far as the signature, which key 0
  // made and certificate 1's key cannot verify.
  EXPECT_EQ(sample_->Check(envelopes[0], buffer), 45015);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EnvelopeFailureTest, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<Kind> &param_info) {
                           // Becomes the suffix of each test's name, so a Kind name must be unique
                           // and use only characters GoogleTest accepts there, such as letters and
                           // digits.
                           return std::string(param_info.param.name);
                         });

}  // namespace
