// SPDX-License-Identifier: Apache-2.0
// Every ZVA_ASN_DecodePDU call that the Linux ASN tests made (certificates of
// the system's CA bundle and of every key type, lists, envelopes and a table
// of malformed DER, recorded by call_recorder), made again on this build:
// the same code, a record with the same fields, and for the list PDUs the
// same DER back when the record is encoded again.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "call_records.h"
#include "fixture_files.h"
#include "trace_capture.h"
#include "zva_asn.h"

namespace {

using zva_replay::RecordedBuffer;

class AsnReplayTest : public zva_test::LeakCheckedTest {};

bool Encodable(int pdu) {
  return pdu == PDU_SIGN_TOKEN_TBS || pdu == PDU_SIGN_TOKEN_SIGNED ||
         pdu == PDU_TOKEN_DIST_URL_TBS || pdu == PDU_TOKEN_DIST_URL_SIGNED;
}

// "decode <pdu> <in> <R|N> <code> <dump>"
bool ReplayDecode(const std::vector<std::string> &f, int *pdu, int *code) {
  RecordedBuffer in;
  zva_replay::Bytes dump;
  if (f.size() != 6 || f[0] != "decode" || !in.Parse(f[2]) || f[5].empty() ||
      !zva_replay::FromHex(f[5].substr(1), &dump)) {
    return false;
  }
  *pdu = std::stoi(f[1]);
  *code = std::stoi(f[4]);
  void *record = nullptr;
  const int actual = ZVA_ASN_DecodePDU(f[3] == "R" ? &record : nullptr, in.bin(), *pdu);
  EXPECT_EQ(actual, *code) << "PDU " << *pdu << ", " << f[2].substr(0, 80);
  if (actual == 0 && *code == 0) {
    EXPECT_EQ(zva_replay::DescribeAsnRecord(record, *pdu), std::string(dump.begin(), dump.end()))
        << "PDU " << *pdu << ", " << f[2].substr(0, 80);
    if (Encodable(*pdu)) {
      ZVA_BIN again{};
      EXPECT_EQ(ZVA_ASN_EncodePDU(&again, record, *pdu), 0);
      EXPECT_EQ(ZVA_BIN_Cmp(&again, in.bin()), 0) << "PDU " << *pdu << " encodes other bytes";
      ZVA_BIN_Reset(&again);
    }
  }
  if (actual == 0 && record != nullptr) ZVA_ASN_FreePDU(record, *pdu);
  return true;
}

TEST_F(AsnReplayTest, EveryRecordedDecodeAnswersAsOnLinux) {
  std::vector<std::string> lines;
  ASSERT_TRUE(zva_replay::ReadFixtureLines("asn_calls.txt", &lines))
      << "missing " << zva_replay::FixturePath("asn_calls.txt") << " (made by ./dev test-windows)";
  std::map<int, int> decoded_per_pdu;
  std::set<int> codes;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    int pdu = 0, code = 0;
    ASSERT_TRUE(ReplayDecode(zva_replay::SplitFields(lines[i]), &pdu, &code)) << "malformed record";
    if (code == 0) ++decoded_per_pdu[pdu];
    codes.insert(code);
    if (HasFailure()) break;  // one difference is enough to look at
  }
  for (int pdu : {PDU_CERTIFICATE, PDU_SIGN_TOKEN_TBS, PDU_SIGN_TOKEN_SIGNED,
                  PDU_TOKEN_DIST_URL_TBS, PDU_TOKEN_DIST_URL_SIGNED}) {
    EXPECT_GT(decoded_per_pdu[pdu], 0) << "no recorded decode of PDU " << pdu;
  }
  for (int code : {ZVA_ASN_ERR_INVALID_ARGUMENT, ZVA_ASN_ERR_UNKNOWN_PDU, ZVA_ASN_ERR_MALFORMED,
                   ZVA_ASN_ERR_NOT_DER, ZVA_ASN_ERR_STRUCTURE, ZVA_ASN_ERR_TRAILING_DATA,
                   ZVA_ASN_ERR_INVALID_TEXT}) {
    EXPECT_TRUE(codes.count(code)) << "no recorded decode answered " << code;
  }
  std::cout << "replayed " << lines.size() << " ZVA_ASN_DecodePDU calls; decoded per PDU:";
  for (const auto &[pdu, count] : decoded_per_pdu) std::cout << " " << pdu << ":" << count;
  std::cout << "; codes:";
  for (int code : codes) std::cout << " " << code;
  std::cout << "\n";
}

}  // namespace
