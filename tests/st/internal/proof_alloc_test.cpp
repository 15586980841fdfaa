// SPDX-License-Identifier: Apache-2.0
// Allocation failure under the sign token proof: the check that keeps the
// decoded list, with and without its names' index, and the streamed proof of
// an item. Each allocation fails in turn until a run in which none did; every
// failure is a code of the step that failed, never 0, with the checked list
// left empty and every block released.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>
#include <string>

#include "alloc_sweep.h"
#include "pki.h"
#include "st_internal.h"
#include "trace_capture.h"

namespace {

using zva_test::Bytes;
using zva_test::KeyType;
using zva_test::View;

// A signed list of two items and the certificate it names.
struct SignedTokens {
  Bytes envelope, certificate;
  std::string data = "the first item's bytes";
};

SignedTokens MakeSignedTokens() {
  SignedTokens s;
  s.certificate = zva_test::MakeCertificate(zva_test::CertSpec{});
  ZVA_ST_SignTokenSet *list = nullptr;
  ZVA_ST_SignToken first{const_cast<char *>("first"), 3, View(s.data)};
  ZVA_ST_SignToken second{const_cast<char *>("dir/second"), 1, View(s.data)};
  EXPECT_EQ(ZVA_ST_SignTokenSet_Add(&list, &first), 0);
  EXPECT_EQ(ZVA_ST_SignTokenSet_Add(&list, &second), 0);
  ZVA_BIN tbs{};
  EXPECT_EQ(ZVA_ST_EncodeSignToken_ToBeSigned(&tbs, list), 0);
  ZVA_ST_SignTokenSet_Free(list);
  const Bytes signature = zva_test::Sign(zva_test::TestKey(KeyType::kRsa2048), EVP_sha256(),
                                         Bytes(tbs.data, tbs.data + tbs.length));
  const ZVA_BIN cert = View(s.certificate), sig = View(signature);
  ZVA_BIN envelope{};
  EXPECT_EQ(ZVA_ST_EncodeSignToken_SignValue(&envelope, 3, &cert, &sig, &tbs), 0);
  s.envelope.assign(envelope.data, envelope.data + envelope.length);
  ZVA_BIN_Reset(&envelope);
  ZVA_BIN_Reset(&tbs);
  return s;
}

bool Empty(const ZVA_ST_CheckedTokenList &list) {
  return list.envelope == nullptr && list.entries == nullptr && list.count == 0 &&
         list.slots == nullptr;
}

class ProofAllocationTest : public zva_test::LeakCheckedTest,
                            public ::testing::WithParamInterface<bool> {};

TEST_P(ProofAllocationTest, CheckFailsWithTheCodeOfItsStep) {
  const bool indexed = GetParam();
  const SignedTokens s = MakeSignedTokens();
  const ZVA_BIN envelope = View(s.envelope), cert = View(s.certificate);
  ZVA_ST_CheckedTokenList list{};
  zva_test::FailureSweep sweep;
  sweep.run = [&] { return ZVA_ST_CheckedTokenList_Check(&list, &envelope, &cert, indexed); };
  // The envelope check's (the decoders', the names', the re-encoding's, the
  // copies', the verification's), then the entries and the index (45003).
  sweep.failure_codes = {45033,
                         45030,
                         45031,
                         45035,
                         45020,
                         ZVA_IO_ERR_OUT_OF_MEMORY,
                         ZVA_ASN_ERR_OUT_OF_MEMORY,
                         ZVA_CSP_ERR_OUT_OF_MEMORY,
                         45003};
  sweep.untouched = [&] { return Empty(list) ? "" : "checked list not left empty"; };
  sweep.clean_check = [&] { return list.count == 2 ? "" : "not two entries"; };
  sweep.release = [&] {
    ZVA_ST_CheckedTokenList_Reset(&list);
    list = ZVA_ST_CheckedTokenList{};
  };
  const zva_test::SweepResult result = zva_test::SweepAllocationFailures(sweep);
  EXPECT_TRUE(result.reached_clean_run);
  EXPECT_TRUE(result.codes.count(45003) == 1) << "the entries' block never failed";
}

TEST_P(ProofAllocationTest, StreamedProofFailsWithTheCspCode) {
  const SignedTokens s = MakeSignedTokens();
  const ZVA_BIN envelope = View(s.envelope), cert = View(s.certificate);
  ZVA_ST_CheckedTokenList list{};
  ASSERT_EQ(ZVA_ST_CheckedTokenList_Check(&list, &envelope, &cert, GetParam()), 0);
  const ZVA_BIN data = View(s.data);
  ZVA_ST_ItemProof proof;
  zva_test::FailureSweep sweep;
  sweep.run = [&] {
    ZVA_ST_ItemProof_Init(&proof, &list);
    int32_t code = ZVA_ST_ItemProof_ProveBytes(&proof, "first", &data);
    if (code == 0) code = ZVA_ST_ItemProof_ProveBytes(&proof, "dir/second", &data);
    return code;
  };
  sweep.failure_codes = {ZVA_CSP_ERR_OUT_OF_MEMORY};
  sweep.failure_keeps_blocks = true;  // the proof's digest state, until Reset
  sweep.release = [&] { ZVA_ST_ItemProof_Reset(&proof); };
  EXPECT_GT(zva_test::SweepAllocationFailures(sweep).failed_runs, 0);
  ZVA_ST_CheckedTokenList_Reset(&list);
}

INSTANTIATE_TEST_SUITE_P(Index, ProofAllocationTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &param_info) {
                           return std::string(param_info.param ? "indexed" : "scanned");
                         });

}  // namespace
