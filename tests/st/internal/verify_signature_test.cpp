// SPDX-License-Identifier: Apache-2.0
// Signature verification through the CSP component with real OpenSSL keys
// and signatures: every accepted (alg_id, hash_id) pair, the parameters each
// mechanism receives, the 6012 to 45015 mapping and the trace records.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <ostream>

#include <memory>
#include <string>
#include <vector>

#include "pki.h"
#include "st_internal.h"
#include "trace_capture.h"
#include "zva_io_testing.h"

namespace {

using zva_test::Bytes;
using zva_test::KeyType;
using zva_test::View;
using Summary = std::vector<std::string>;

// The CSP component's key inputs as a certificate carries them: the subject
// public key's bytes and the DER of the key algorithm's parameters.
struct KeyParts {
  // Contents of the subjectPublicKey bit string alone, without the algorithm identifier:
  // RSAPublicKey DER for RSA, an INTEGER for DSA, the curve point for EC.
  Bytes key;
  // Complete DER element with tag and length. It stays empty when the algorithm has no parameters
  // or an ASN.1 NULL.
  Bytes params;
};

// Encodes the key as SubjectPublicKeyInfo and parses that again to reach the two parts. A failing
// step returns whatever was filled so far, so callers have to check for empty fields.
KeyParts PartsOf(EVP_PKEY *pkey) {
  KeyParts parts;
  unsigned char *spki = nullptr;
  const int spki_length = i2d_PUBKEY(pkey, &spki);
  if (spki_length <= 0) return parts;
  // d2i_X509_PUBKEY advances the pointer it is given; parsing through a copy keeps spki at the
  // start of the block, as OPENSSL_free needs.
  const unsigned char *p = spki;
  std::unique_ptr<X509_PUBKEY, decltype(&X509_PUBKEY_free)> pub(
      d2i_X509_PUBKEY(nullptr, &p, spki_length), X509_PUBKEY_free);
  OPENSSL_free(spki);
  const unsigned char *key_bytes = nullptr;
  int key_length = 0;
  X509_ALGOR *algor = nullptr;
  if (!pub || X509_PUBKEY_get0_param(nullptr, &key_bytes, &key_length, &algor, pub.get()) != 1) {
    return parts;
  }
  // key_bytes and algor point into pub, so the bytes are copied before pub is released on return.
  parts.key.assign(key_bytes, key_bytes + key_length);
  int ptype = V_ASN1_UNDEF;
  const void *pval = nullptr;
  X509_ALGOR_get0(nullptr, &ptype, &pval, algor);
  // An absent parameter and an explicit NULL both give empty params; the RSA branch of the
  // parameters test relies on this.
  if (ptype == V_ASN1_UNDEF || ptype == V_ASN1_NULL) return parts;
  std::unique_ptr<ASN1_TYPE, decltype(&ASN1_TYPE_free)> type(ASN1_TYPE_new(), ASN1_TYPE_free);
  unsigned char *der = nullptr;
  // pval is only borrowed from pub. ASN1_TYPE_set1 duplicates it, so type can free its value
  // without releasing pub's.
  if (type && ASN1_TYPE_set1(type.get(), ptype, pval) == 1) {
    const int der_length = i2d_ASN1_TYPE(type.get(), &der);
    if (der_length > 0) parts.params.assign(der, der + der_length);
    OPENSSL_free(der);
  }
  return parts;
}

struct VerifyCase {
  KeyType key;
  int32_t alg_id;
  int32_t hash_id;
  const char *name;
};

// Its name in test output (the bytes of the struct would hold pointers, and
// so change from run to run).
void PrintTo(const VerifyCase &c, std::ostream *os) {
  *os << c.name;
}

// Here alg_id 1 goes with RSA keys, 3 with DSA and 11 with both EC curves. The EC rows cross curve
// and hash, so P-256 also runs with SHA-384 and P-384 with SHA-256.
const VerifyCase kVerifyCases[] = {
    {KeyType::kRsa2048, 1, 1, "rsa_sha1"},       {KeyType::kRsa2048, 1, 2, "rsa_sha224"},
    {KeyType::kRsa2048, 1, 3, "rsa_sha256"},     {KeyType::kRsa2048, 1, 7, "rsa_sha512"},
    {KeyType::kRsa2048, 1, 8, "rsa_sha512_256"}, {KeyType::kRsa2048, 1, 9, "rsa_sha3_256"},
    {KeyType::kDsa2048, 3, 3, "dsa_sha256"},     {KeyType::kEcP256, 11, 3, "p256_sha256"},
    {KeyType::kEcP256, 11, 5, "p256_sha384"},    {KeyType::kEcP384, 11, 3, "p384_sha256"},
    {KeyType::kEcP384, 11, 5, "p384_sha384"},
};

class VerifySignatureTest : public zva_test::LeakCheckedTest,
                            public ::testing::WithParamInterface<VerifyCase> {
 protected:
  // Verifies with the case's numbers and the given key parameters.
  int32_t Verify(const Bytes &signature, const Bytes &data, const KeyParts &parts,
                 const ZVA_BIN *key_params) {
    const ZVA_BIN sig = View(signature);
    const ZVA_BIN signed_data = View(data);
    const ZVA_BIN key = View(parts.key);
    return ZVA_ST_VerifySignature(&sig, &signed_data, &key, GetParam().alg_id, GetParam().hash_id,
                                  key_params);
  }
  // The same with the key's own parameters.
  int32_t Verify(const Bytes &signature, const Bytes &data, const KeyParts &parts) {
    const ZVA_BIN params = View(parts.params);
    return Verify(signature, data, parts, &params);
  }
  const Bytes data_ = {'s', 'i', 'g', 'n', 'e', 'd', ' ', 'l', 'i', 's', 't'};
};

TEST_P(VerifySignatureTest, GoodSignatureVerifiesTamperedOnesGive45015) {
  const VerifyCase &c = GetParam();
  EVP_PKEY *pkey = zva_test::TestKey(c.key);
  const KeyParts parts = PartsOf(pkey);
  ASSERT_FALSE(parts.key.empty());
  const Bytes signature = zva_test::Sign(pkey, zva_test::DigestForHashId(c.hash_id), data_);

  EXPECT_EQ(Verify(signature, data_, parts), 0);
  EXPECT_TRUE(trace_.records().empty());

  Bytes other_data = data_;
  // Flipping the lowest bit turns the final 't' (0x74) into 'u' (0x75): same length, different
  // digest.
  other_data.back() ^= 0x01;
  EXPECT_EQ(Verify(signature, other_data, parts), 45015);

  Bytes other_signature = signature;
  // For a 2048-bit RSA signature of 256 bytes this changes the byte at index 128; the length stays
  // right, so the failure comes from the contents.
  other_signature[other_signature.size() / 2] ^= 0x01;
  EXPECT_EQ(Verify(other_signature, data_, parts), 45015);

  // One record for each tampered call and none for the good one. The reason is empty because 45015
  // is this layer's own code, while component codes carry the component's text.
  EXPECT_EQ(trace_.Summary(),
            (Summary{"ZVA_ST_VerifySignature:45015", "ZVA_ST_VerifySignature:45015"}));
  for (const zva_test::TraceRecord &r : trace_.records()) {
    EXPECT_EQ(r.reason, "");
    EXPECT_EQ(r.file, "service/st/src/suite_st_local.cpp");
  }
}

TEST_P(VerifySignatureTest, EmptySignedDataIsVerifiedLikeAnyOther) {
  const VerifyCase &c = GetParam();
  EVP_PKEY *pkey = zva_test::TestKey(c.key);
  const Bytes empty;
  const Bytes signature = zva_test::Sign(pkey, zva_test::DigestForHashId(c.hash_id), empty);
  EXPECT_EQ(Verify(signature, empty, PartsOf(pkey)), 0);
}

// The parameters record by family: RSA receives none whatever the caller
// holds, DSA needs the domain parameters, ECDSA the curve and the key again
// (the component refuses a missing or different second key).
TEST_P(VerifySignatureTest, ParametersReachTheMechanismThatNeedsThem) {
  const VerifyCase &c = GetParam();
  EVP_PKEY *pkey = zva_test::TestKey(c.key);
  const KeyParts parts = PartsOf(pkey);
  const Bytes signature = zva_test::Sign(pkey, zva_test::DigestForHashId(c.hash_id), data_);
  const Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x00};
  const ZVA_BIN garbage_params = View(garbage);
  // RSA succeeds with unusable parameters and with none, which shows that the caller's value is
  // not handed on.
  if (c.alg_id == 1) {
    EXPECT_TRUE(parts.params.empty());
    EXPECT_EQ(Verify(signature, data_, parts, &garbage_params), 0);
    EXPECT_EQ(Verify(signature, data_, parts, nullptr), 0);
    EXPECT_TRUE(trace_.records().empty());
    return;
  }
  ASSERT_FALSE(parts.params.empty());
  // Without parameters the component cannot build the key; its own code comes
  // back unchanged (not 45015).
  const int32_t missing = Verify(signature, data_, parts, nullptr);
  EXPECT_EQ(missing, ZVA_CSP_ERR_INVALID_ARGUMENT);
  const int32_t wrong = Verify(signature, data_, parts, &garbage_params);
  // Which code comes back depends on how the family rejects the bytes, so only the component's
  // range is checked. 6012 is excluded because it would have been mapped to 45015.
  EXPECT_GE(wrong, 6000);
  EXPECT_LT(wrong, 6200);
  EXPECT_NE(wrong, 6012);
  EXPECT_EQ(trace_.Summary(), (Summary{"ZVA_ST_VerifySignature:" + std::to_string(missing),
                                       "ZVA_ST_VerifySignature:" + std::to_string(wrong)}));
  EXPECT_EQ(trace_.records()[0].reason, ZVA_CSP_GetErrorReason(missing, 1));
}

INSTANTIATE_TEST_SUITE_P(AcceptedPairs, VerifySignatureTest, ::testing::ValuesIn(kVerifyCases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

class VerifySignatureErrorTest : public zva_test::LeakCheckedTest {
 protected:
  // Must stay declared before buffer_, which views these bytes and is initialised after them.
  const Bytes bytes_ = {1, 2, 3};
  const ZVA_BIN buffer_ = View(bytes_);
};

TEST_F(VerifySignatureErrorTest, MissingBuffersAreInvalidInputWithoutRecord) {
  EXPECT_EQ(ZVA_ST_VerifySignature(nullptr, &buffer_, &buffer_, 1, 3, &buffer_), 45001);
  EXPECT_EQ(ZVA_ST_VerifySignature(&buffer_, nullptr, &buffer_, 1, 3, &buffer_), 45001);
  EXPECT_EQ(ZVA_ST_VerifySignature(&buffer_, &buffer_, nullptr, 1, 3, &buffer_), 45001);
  EXPECT_TRUE(trace_.records().empty());
}

TEST_F(VerifySignatureErrorTest, UnconvertiblePairsLeaveTwoRecords) {
  struct Case {
    int32_t alg_id;
    int32_t hash_id;
    int32_t code;
  };
  // An unknown alg_id gives 45012, a hash_id that does not go with a known alg_id gives 45011. {0,
  // 0} shows that alg_id is judged first. Hash 5 is accepted with 11 but not with 1 or 3, hash 7
  // with 1 but not with 11.
  for (const Case &c : {Case{3, 5, 45011}, Case{2, 3, 45012}, Case{11, 7, 45011}, Case{1, 5, 45011},
                        Case{0, 0, 45012}}) {
    trace_.Clear();
    EXPECT_EQ(ZVA_ST_VerifySignature(&buffer_, &buffer_, &buffer_, c.alg_id, c.hash_id, nullptr),
              c.code);
    const std::string code = std::to_string(c.code);
    // The inner conversion writes its record first, then the caller adds its own with the same
    // code.
    EXPECT_EQ(trace_.Summary(),
              (Summary{"ZVA_ST_AlgID_TO_SignID:" + code, "ZVA_ST_VerifySignature:" + code}));
  }
}

TEST_F(VerifySignatureErrorTest, DigestFailureEndsBeforeVerification) {
  // Whatever the component reports when the digest's buffer cannot be had is
  // returned as it stands.
  ZVA_BIN digest{};
  // The argument is the number of allocations that still succeed, so 0 fails the next one; -1
  // switches the failures off again.
  ZVA_IO_FailAllocationAfter(0);
  const int expected = ZVA_CSP_Hash(&digest, &buffer_, 3);
  ZVA_IO_FailAllocationAfter(-1);
  ZVA_BIN_Reset(&digest);
  // Guards the comparison below: if the direct call had succeeded, expected would be 0 and prove
  // nothing.
  ASSERT_NE(expected, 0);

  ZVA_IO_FailAllocationAfter(0);
  EXPECT_EQ(ZVA_ST_VerifySignature(&buffer_, &buffer_, &buffer_, 1, 3, nullptr), expected);
  ZVA_IO_FailAllocationAfter(-1);
  EXPECT_EQ(trace_.Summary(), Summary{"ZVA_ST_VerifySignature:" + std::to_string(expected)});
}

TEST_F(VerifySignatureErrorTest, ComponentCodesOtherThan6012PassThrough) {
  // An RSA key that is not RSAPublicKey DER: refused by the component.
  EXPECT_EQ(ZVA_ST_VerifySignature(&buffer_, &buffer_, &buffer_, 1, 3, nullptr),
            ZVA_CSP_ERR_BAD_KEY);
  // The number is written out, so this also pins ZVA_CSP_ERR_BAD_KEY to 6004.
  EXPECT_EQ(trace_.Summary(), Summary{"ZVA_ST_VerifySignature:6004"});
}

}  // namespace
