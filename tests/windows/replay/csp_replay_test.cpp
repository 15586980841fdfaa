// SPDX-License-Identifier: Apache-2.0
// Every call of ZVA_CSP_Hash and ZVA_CSP_VerifySignature that the Linux CSP
// tests made (keys, signatures and bad inputs made with OpenSSL, recorded by
// call_recorder), made again on this build: each must answer the same code,
// and each digest must have the same bytes.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "call_records.h"
#include "fixture_files.h"
#include "trace_capture.h"
#include "zva_csp.h"

namespace {

using zva_replay::RecordedBuffer;

class CspReplayTest : public zva_test::LeakCheckedTest {};

// "P/<key_params>/<key>/<R|N>" or "N".
struct RecordedParams {
  bool Parse(const std::string &field) {
    if (field == "N") return true;
    const std::vector<std::string> parts = zva_replay::SplitFields(field, '/');
    if (parts.size() != 4 || parts[0] != "P") return false;
    if (!key_params.Parse(parts[1]) || !key.Parse(parts[2])) return false;
    present = true;
    value = ZVA_CSP_VerifyParams{key_params.bin(), key.bin(), parts[3] == "R" ? &present : nullptr};
    return true;
  }
  const ZVA_CSP_VerifyParams *get() const { return present ? &value : nullptr; }

  bool present = false;
  RecordedBuffer key_params, key;
  ZVA_CSP_VerifyParams value{};
};

// One recorded call made again; false (with a test failure) when it answers
// otherwise.
bool ReplayHash(const std::vector<std::string> &f, int *code) {
  RecordedBuffer in, expected_out;
  if (f.size() != 5 || !in.Parse(f[2]) || !expected_out.Parse(f[4])) return false;
  *code = std::stoi(f[3]);
  ZVA_BIN out{};
  const int actual = ZVA_CSP_Hash(f[4] == "N" ? nullptr : &out, in.bin(), std::stoi(f[1]));
  EXPECT_EQ(actual, *code) << "ZVA_CSP_Hash " << f[1] << " " << f[2].substr(0, 80);
  if (expected_out.bin() != nullptr) {
    EXPECT_EQ(ZVA_BIN_Cmp(&out, expected_out.bin()), 0) << "digest " << f[1];
  }
  ZVA_BIN_Reset(&out);
  return true;
}

bool ReplayVerify(const std::vector<std::string> &f, int *code) {
  RecordedBuffer signature, digest, key;
  RecordedParams params;
  if (f.size() != 7 || !signature.Parse(f[2]) || !digest.Parse(f[3]) || !key.Parse(f[4]) ||
      !params.Parse(f[5])) {
    return false;
  }
  *code = std::stoi(f[6]);
  const int actual = ZVA_CSP_VerifySignature(signature.bin(), digest.bin(), key.bin(),
                                             std::stoi(f[1]), params.get());
  EXPECT_EQ(actual, *code) << "ZVA_CSP_VerifySignature sign_id " << f[1] << ", signature "
                           << f[2].substr(0, 40) << "..., key " << f[4].substr(0, 40) << "...";
  return true;
}

TEST_F(CspReplayTest, EveryRecordedCallAnswersAsOnLinux) {
  std::vector<std::string> lines;
  ASSERT_TRUE(zva_replay::ReadFixtureLines("csp_calls.txt", &lines))
      << "missing " << zva_replay::FixturePath("csp_calls.txt") << " (made by ./dev test-windows)";
  std::map<std::string, int> calls;
  std::set<int> codes;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> fields = zva_replay::SplitFields(lines[i]);
    SCOPED_TRACE("line " + std::to_string(i + 1));
    ASSERT_FALSE(fields.empty());
    int code = 0;
    bool parsed = fields[0] == "hash" ? ReplayHash(fields, &code) : ReplayVerify(fields, &code);
    ASSERT_TRUE(parsed) << "malformed record";
    ++calls[fields[0]];
    codes.insert(code);
    if (HasFailure()) break;  // one difference is enough to look at
  }
  // The recording covers both functions and every code short of the
  // library failures.
  EXPECT_GT(calls["hash"], 0);
  EXPECT_GT(calls["verify"], 0);
  for (int code : {0, 6001, 6002, 6003, 6004, 6005, 6012}) {
    EXPECT_TRUE(codes.count(code)) << "no recorded call answered " << code;
  }
  std::cout << "replayed " << calls["hash"] << " ZVA_CSP_Hash and " << calls["verify"]
            << " ZVA_CSP_VerifySignature calls; codes:";
  for (int code : codes) std::cout << " " << code;
  std::cout << "\n";
}

}  // namespace
