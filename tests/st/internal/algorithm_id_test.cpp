// SPDX-License-Identifier: Apache-2.0
// Algorithm identifiers: the digest, signature, identifier and key algorithm
// tables, row by row and in both directions, with the encoders' trace records.
#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "st_internal.h"
#include "trace_capture.h"
#include "zva_io_testing.h"

namespace {

using Summary = std::vector<std::string>;

// Checks the tables that link hash_id and alg_id values to object identifiers and CSP numbers,
// against expected rows written out here. Lookup, encoding and conversion are driven from the
// numbers, and decoding is driven from the identifiers, so both directions are covered. A
// successful encode gives the record its own copy of the identifier but lets the parameters point
// at a shared constant, which is why the tests release just the identifier. The last test makes
// that copy fail.
constexpr int kNoOid = -1;

// Every hash_id the tables name, the two gaps, and values around them.
const int32_t kHashIds[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 99};
// 1, 3 and 11 are the known families. The other values have to be refused, by the encoder and by
// the conversion.
const int32_t kAlgIds[] = {-1, 0, 1, 2, 3, 4, 10, 11, 12, 99};

// Every number of the ASN component's identifier table.
const int kAllOidNumbers[] = {194, 12,  11,  248, 351, 352, 353, 196, 197,
                              354, 355, 356, 198, 279, 278, 13,  200, 277};

struct DigestCase {
  int32_t hash_id;
  int oid_number;  // kNoOid: none
  // True when the record carries the two-byte NULL parameters, false when the parameters are left
  // out entirely.
  bool null_parameters;
  int32_t csp_hash_id;  // -1: none
};

// Its name in test output (the bytes of the struct would hold pointers, and
// so change from run to run).
void PrintTo(const DigestCase &c, std::ostream *os) {
  *os << "hash_id " << c.hash_id;
}

// The CSP number is not simply the hash_id: 1 to 3 map to themselves, but 5 maps to 4 and 7 to 6.
// The rows with kNoOid are values that must be refused.
const DigestCase kDigestCases[] = {
    {1, 194, true, 1},       {2, 12, true, 2},        {3, 11, false, 3},
    {5, 248, true, 4},       {7, 351, false, 6},      {8, 352, false, 7},
    {9, 353, false, 8},      {4, kNoOid, false, -1},  {6, kNoOid, false, -1},
    {0, kNoOid, false, -1},  {10, kNoOid, false, -1}, {-1, kNoOid, false, -1},
    {99, kNoOid, false, -1},
};

// GoogleTest does not accept a minus sign in a test name, so -1 becomes hash_minus1.
std::string DigestName(const ::testing::TestParamInfo<DigestCase> &info) {
  std::string id = std::to_string(info.param.hash_id);
  return "hash_" + (info.param.hash_id < 0 ? "minus" + id.substr(1) : id);
}

class DigestTableTest : public zva_test::LeakCheckedTest,
                        public ::testing::WithParamInterface<DigestCase> {};

TEST_P(DigestTableTest, LookupEncodeDecodeAndCspNumber) {
  const DigestCase &c = GetParam();
  const ZVA_OID *expected = c.oid_number == kNoOid ? nullptr : ZVA_ASN_GetOID(c.oid_number);
  // Compares pointers: the lookup returns the ASN component's table entry itself, or null for an
  // unknown hash_id.
  EXPECT_EQ(ZVA_ST_DigestAlgorithm_GetOID(c.hash_id), expected);
  EXPECT_EQ(ZVA_ST_HashID_TO_CspHashID(c.hash_id), c.csp_hash_id);

  // Starts zeroed so that the failure branch can compare the whole record with a zero one and
  // detect a partial write.
  ZVA_ASN_AlgId alg{};
  const int32_t code = ZVA_ST_AsnDigestAlgorithm_Encode(&alg, c.hash_id);
  if (expected == nullptr) {
    EXPECT_EQ(code, ZVA_ST_ERR_UNKNOWN_HASH_ID);
    EXPECT_EQ(trace_.Summary(), Summary{"ZVA_ST_AsnDigestAlgorithm_Encode:45011"});
    const ZVA_ASN_AlgId zero{};
    EXPECT_EQ(std::memcmp(&alg, &zero, sizeof alg), 0) << "record changed on failure";
    return;
  }
  ASSERT_EQ(code, 0);
  EXPECT_TRUE(trace_.records().empty());
  // Equal content here and a different address on the next line together show that the identifier
  // was copied.
  EXPECT_EQ(ZVA_ASN_CmpOID(&alg.algorithm, expected), 0);
  EXPECT_NE(alg.algorithm.data, expected->data) << "the record owns its own copy";
  if (c.null_parameters) {
    EXPECT_EQ(alg.flags, 0x80);
    ASSERT_EQ(alg.parameters.length, 2u);
    EXPECT_EQ(alg.parameters.data, ZVA_ST_NullParameters) << "shares the constant";
    EXPECT_EQ(alg.parameters.data[0], 0x05);
    EXPECT_EQ(alg.parameters.data[1], 0x00);
  } else {
    EXPECT_EQ(alg.flags, 0);
    EXPECT_EQ(alg.parameters.length, 0u);
    EXPECT_EQ(alg.parameters.data, nullptr);
  }
  // Closes the circle: the encoded identifier has to lead back to the hash_id it came from.
  EXPECT_EQ(ZVA_ST_AsnDigestAlgorithm_Decode(&alg.algorithm), c.hash_id);
  // Releases the identifier alone, because the parameters may point at the shared constant, which
  // the record does not own.
  ZVA_ASN_ResetOID(&alg.algorithm);
}

INSTANTIATE_TEST_SUITE_P(AllHashIds, DigestTableTest, ::testing::ValuesIn(kDigestCases),
                         DigestName);

TEST(DigestTable, DecodeKnowsOnlyTheSevenDigests) {
  // Lists the digests a second time, independently of kDigestCases, so a row wrongly added to or
  // dropped from that table is noticed.
  const int digests[] = {194, 12, 11, 248, 351, 352, 353};
  for (int number : kAllOidNumbers) {
    int32_t expected = -1;
    // Stays at -1 for identifiers that are no digest. Rows with kNoOid cannot match, since -1 is
    // not among the numbers tried.
    for (const DigestCase &c : kDigestCases) {
      if (c.oid_number == number) expected = c.hash_id;
    }
    const bool is_digest =
        std::find(std::begin(digests), std::end(digests), number) != std::end(digests);
    EXPECT_EQ(expected != -1, is_digest) << number;
    EXPECT_EQ(ZVA_ST_AsnDigestAlgorithm_Decode(ZVA_ASN_GetOID(number)), expected) << number;
  }
  const ZVA_OID empty{};
  EXPECT_EQ(ZVA_ST_AsnDigestAlgorithm_Decode(&empty), -1);
}

TEST(DigestTable, RecordsShareTheConstantParameters) {
  ZVA_ASN_AlgId a{};
  ZVA_ASN_AlgId b{};
  ASSERT_EQ(ZVA_ST_AsnDigestAlgorithm_Encode(&a, 1), 0);
  ASSERT_EQ(ZVA_ST_AsnDigestAlgorithm_Encode(&b, 1), 0);
  EXPECT_EQ(a.parameters.data, b.parameters.data);
  ZVA_ASN_ResetOID(&a.algorithm);
  ZVA_ASN_ResetOID(&b.algorithm);
}

// ---- Signature algorithms ------------------------------------------------------

struct SignatureRow {
  int32_t alg_id;
  int32_t hash_id;
  // A row may lack an identifier and still convert: the pair (1, 1) has CSP numbers but cannot be
  // encoded.
  int oid_number;  // kNoOid: none
  int32_t csp_hash_id;
  int32_t sign_id;
};

// The rows with a CSP pair; every other pair fails the conversion.
const SignatureRow kSignatureRows[] = {
    {1, 1, kNoOid, 1, 1}, {1, 2, 196, 2, 2},   {1, 3, 197, 3, 3},
    {1, 7, 354, 6, 4},    {1, 8, 355, 7, 5},   {1, 9, 356, 8, 6},
    {3, 3, 198, 3, 15},   {11, 3, 279, 3, 21}, {11, 5, 278, 4, 22},
};

// Null means that the pair has no row, which the tests read as a conversion that must fail.
const SignatureRow *FindRow(int32_t alg_id, int32_t hash_id) {
  for (const SignatureRow &row : kSignatureRows) {
    if (row.alg_id == alg_id && row.hash_id == hash_id) return &row;
  }
  return nullptr;
}

// Decides which error a failed conversion gives: a known family with an unsuitable hash_id is
// 45011, an unknown family is 45012. So (11, 7) gives 45011 and (2, 3) gives 45012.
bool IsFamily(int32_t alg_id) {
  return alg_id == 1 || alg_id == 3 || alg_id == 11;
}

// The identifier of a pair: a DSA key names 198 whatever the hash_id.
int ExpectedSignatureOid(int32_t alg_id, int32_t hash_id) {
  // Comes before the row lookup because (3, 5), for example, has no row and still names an
  // identifier.
  if (alg_id == 3) return 198;
  const SignatureRow *row = FindRow(alg_id, hash_id);
  return row != nullptr ? row->oid_number : kNoOid;
}

class SignatureTableTest : public zva_test::LeakCheckedTest {};

// Crosses 10 alg_id values with 13 hash_id values, 130 pairs in all, and derives each expectation
// from kSignatureRows. Encoding and conversion are judged separately because they accept different
// pairs: (1, 1) converts without encoding, and (3, 5) encodes without converting.
TEST_F(SignatureTableTest, EveryPairLookupEncodeAndConversion) {
  for (int32_t alg_id : kAlgIds) {
    for (int32_t hash_id : kHashIds) {
      SCOPED_TRACE("alg_id " + std::to_string(alg_id) + " hash_id " + std::to_string(hash_id));
      trace_.Clear();
      const int oid_number = ExpectedSignatureOid(alg_id, hash_id);
      const ZVA_OID *expected = oid_number == kNoOid ? nullptr : ZVA_ASN_GetOID(oid_number);
      EXPECT_EQ(ZVA_ST_SignAlgorithm_GetOID(alg_id, hash_id), expected);

      ZVA_ASN_AlgId alg{};
      const int32_t code = ZVA_ST_AsnSignAlgorithm_Encode(&alg, alg_id, hash_id);
      if (expected == nullptr) {
        EXPECT_EQ(code, ZVA_ST_ERR_UNKNOWN_ALGORITHM_ID);
        EXPECT_EQ(trace_.Summary(), Summary{"ZVA_ST_AsnSignAlgorithm_Encode:45012"});
        EXPECT_EQ(alg.flags, 0);
        EXPECT_EQ(alg.algorithm.data, nullptr);
        EXPECT_EQ(alg.parameters.data, nullptr);
      } else {
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(trace_.records().empty());
        EXPECT_EQ(ZVA_ASN_CmpOID(&alg.algorithm, expected), 0);
        // Family 1 carries the shared NULL parameters, while 3 and 11 leave them out.
        if (alg_id == 1) {
          EXPECT_EQ(alg.flags, 0x80);
          EXPECT_EQ(alg.parameters.length, 2u);
          EXPECT_EQ(alg.parameters.data, ZVA_ST_NullParameters);
        } else {
          EXPECT_EQ(alg.flags, 0);
          EXPECT_EQ(alg.parameters.length, 0u);
          EXPECT_EQ(alg.parameters.data, nullptr);
        }
        ZVA_ASN_ResetOID(&alg.algorithm);
      }

      // Drops the encoder's record, so that the summary below holds the conversion's records
      // alone.
      trace_.Clear();
      // No row contains -7, so finding it afterwards proves that a failed conversion wrote neither
      // output.
      int32_t csp_hash_id = -7;
      int32_t sign_id = -7;
      const int32_t convert = ZVA_ST_AlgID_TO_SignID(&csp_hash_id, &sign_id, alg_id, hash_id);
      if (const SignatureRow *row = FindRow(alg_id, hash_id)) {
        EXPECT_EQ(convert, 0);
        EXPECT_EQ(csp_hash_id, row->csp_hash_id);
        EXPECT_EQ(sign_id, row->sign_id);
        EXPECT_TRUE(trace_.records().empty());
        // The CSP digest of the pair is the digest table's for the hash_id.
        EXPECT_EQ(csp_hash_id, ZVA_ST_HashID_TO_CspHashID(hash_id));
      } else {
        const int32_t want = IsFamily(alg_id) ? 45011 : 45012;
        EXPECT_EQ(convert, want);
        EXPECT_EQ(trace_.Summary(), Summary{"ZVA_ST_AlgID_TO_SignID:" + std::to_string(want)});
        EXPECT_EQ(csp_hash_id, -7);
        EXPECT_EQ(sign_id, -7);
      }
    }
  }
}

TEST_F(SignatureTableTest, NamedEdgePairs) {
  int32_t csp_hash_id = 0;
  int32_t sign_id = 0;
  // Shared by both encode calls below. Both fail, so there is no identifier to release at the end.
  ZVA_ASN_AlgId alg{};
  // RSA with SHA-1 converts but cannot be encoded.
  EXPECT_EQ(ZVA_ST_AsnSignAlgorithm_Encode(&alg, 1, 1), 45012);
  EXPECT_EQ(ZVA_ST_AlgID_TO_SignID(&csp_hash_id, &sign_id, 1, 1), 0);
  EXPECT_EQ(csp_hash_id, 1);
  EXPECT_EQ(sign_id, 1);
  // EC with SHA-512: no identifier (45012), no mechanism for a known family (45011).
  EXPECT_EQ(ZVA_ST_AsnSignAlgorithm_Encode(&alg, 11, 7), 45012);
  EXPECT_EQ(ZVA_ST_AlgID_TO_SignID(&csp_hash_id, &sign_id, 11, 7), 45011);
  EXPECT_EQ(ZVA_ST_AlgID_TO_SignID(&csp_hash_id, &sign_id, 2, 3), 45012);
  EXPECT_EQ(ZVA_ST_AlgID_TO_SignID(&csp_hash_id, &sign_id, 1, 7), 0);
  EXPECT_EQ(csp_hash_id, 6);
  EXPECT_EQ(sign_id, 4);
  EXPECT_EQ(ZVA_ST_AlgID_TO_SignID(&csp_hash_id, &sign_id, 11, 5), 0);
  EXPECT_EQ(csp_hash_id, 4);
  EXPECT_EQ(sign_id, 22);
  // The trace is not cleared during this test, so it holds the four failures in call order. The
  // successful conversions add nothing.
  EXPECT_EQ(trace_.Summary(),
            (Summary{"ZVA_ST_AsnSignAlgorithm_Encode:45012", "ZVA_ST_AsnSignAlgorithm_Encode:45012",
                     "ZVA_ST_AlgID_TO_SignID:45011", "ZVA_ST_AlgID_TO_SignID:45012"}));
  for (const zva_test::TraceRecord &r : trace_.records()) {
    // The path is compared as text, so moving or renaming that source file means changing this
    // line.
    EXPECT_EQ(r.file, "service/st/src/suite_st_local.cpp");
    EXPECT_EQ(r.reason, ZVA_ST_GetErrorReason(r.code));
    EXPECT_GT(r.line, 0);
  }
}

TEST_F(SignatureTableTest, DsaEncodesForEveryHashIdAndDecodesAsSha256) {
  // 0, 5 and 99 have no row for family 3 but encode all the same. The identifier does not keep the
  // given hash_id, so 99 encodes as 198 and decodes as 3.
  for (int32_t hash_id : {0, 3, 5, 99}) {
    ZVA_ASN_AlgId alg{};
    ASSERT_EQ(ZVA_ST_AsnSignAlgorithm_Encode(&alg, 3, hash_id), 0) << hash_id;
    EXPECT_EQ(ZVA_ASN_CmpOID(&alg.algorithm, ZVA_ASN_GetOID(198)), 0);
    EXPECT_EQ(alg.flags, 0);
    int32_t alg_id = 0;
    int32_t decoded_hash = 0;
    ASSERT_EQ(ZVA_ST_AsnSignAlgorithm_Decode(&alg_id, &decoded_hash, &alg.algorithm), 0);
    EXPECT_EQ(alg_id, 3);
    EXPECT_EQ(decoded_hash, 3);
    ZVA_ASN_ResetOID(&alg.algorithm);
  }
}

TEST_F(SignatureTableTest, EncodedRowsDecodeToTheirPair) {
  for (const SignatureRow &row : kSignatureRows) {
    // Skips the pair (1, 1), which has no identifier to encode or decode.
    if (row.oid_number == kNoOid) continue;
    ZVA_ASN_AlgId alg{};
    ASSERT_EQ(ZVA_ST_AsnSignAlgorithm_Encode(&alg, row.alg_id, row.hash_id), 0);
    int32_t alg_id = 0;
    int32_t hash_id = 0;
    ASSERT_EQ(ZVA_ST_AsnSignAlgorithm_Decode(&alg_id, &hash_id, &alg.algorithm), 0);
    EXPECT_EQ(alg_id, row.alg_id);
    EXPECT_EQ(hash_id, row.hash_id);
    // Every pair the decoder gives is one the conversion accepts.
    int32_t csp_hash_id = 0;
    int32_t sign_id = 0;
    EXPECT_EQ(ZVA_ST_AlgID_TO_SignID(&csp_hash_id, &sign_id, alg_id, hash_id), 0);
    ZVA_ASN_ResetOID(&alg.algorithm);
  }
}

TEST(SignatureOidTable, OnlySignatureIdentifiersDecode) {
  for (int number : kAllOidNumbers) {
    // -5 is no valid number here, so it reveals whether a refused identifier still wrote to the
    // outputs.
    int32_t alg_id = -5;
    int32_t hash_id = -5;
    const int32_t result =
        ZVA_ST_AsnSignAlgorithm_Decode(&alg_id, &hash_id, ZVA_ASN_GetOID(number));
    const SignatureRow *row = nullptr;
    for (const SignatureRow &r : kSignatureRows) {
      if (r.oid_number == number) row = &r;
    }
    if (row != nullptr) {
      EXPECT_EQ(result, 0) << number;
      EXPECT_EQ(alg_id, row->alg_id) << number;
      EXPECT_EQ(hash_id, row->hash_id) << number;
    } else {
      // The decoder reports an unknown identifier as plain -1 and not as one of the library's
      // codes, so a caller has to supply its own.
      EXPECT_EQ(result, -1) << number;
      EXPECT_EQ(alg_id, -5) << number;
      EXPECT_EQ(hash_id, -5) << number;
    }
  }
}

TEST(KeyAlgorithmTable, RsaDsaEcAndNothingElse) {
  for (int number : kAllOidNumbers) {
    // The results are the same family numbers that the signature tables use: 13 gives 1, 200 gives
    // 3 and 277 gives 11. Signature and digest identifiers must not pass as key algorithms.
    const int32_t expected = number == 13 ? 1 : number == 200 ? 3 : number == 277 ? 11 : -1;
    EXPECT_EQ(ZVA_ST_KeyAlgorithm_Decode(ZVA_ASN_GetOID(number)), expected) << number;
  }
}

// ---- Allocation failure inside the identifier copy ------------------------------

class EncoderAllocationTest : public zva_test::LeakCheckedTest {};

TEST_F(EncoderAllocationTest, CopyFailureKeepsTheAsnCodeAndLeavesParameters) {
  ZVA_ASN_AlgId alg{};
  // With 0 the very next allocation fails, and in the encoder that is the copy of the identifier.
  ZVA_IO_FailAllocationAfter(0);
  // On success hash_id 1 would set the flags and parameters, so finding both untouched shows that
  // they are filled in after the copy. The pair (1, 3) below is a good choice for the same reason.
  EXPECT_EQ(ZVA_ST_AsnDigestAlgorithm_Encode(&alg, 1), ZVA_ASN_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(alg.flags, 0);
  EXPECT_EQ(alg.parameters.data, nullptr);
  // Has to be armed again, because the first encode used up the earlier failure.
  ZVA_IO_FailAllocationAfter(0);
  EXPECT_EQ(ZVA_ST_AsnSignAlgorithm_Encode(&alg, 1, 3), ZVA_ASN_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(alg.flags, 0);
  EXPECT_EQ(alg.parameters.data, nullptr);
  // The records carry the encoder's name with the ASN component's code 1003, so the code is passed
  // on without being translated into the 45xxx range.
  EXPECT_EQ(trace_.Summary(), (Summary{"ZVA_ST_AsnDigestAlgorithm_Encode:1003",
                                       "ZVA_ST_AsnSignAlgorithm_Encode:1003"}));
  ZVA_ASN_ResetOID(&alg.algorithm);
}

}  // namespace
