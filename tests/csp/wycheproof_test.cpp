// SPDX-License-Identifier: Apache-2.0
// Project Wycheproof's signature vectors through the CSP component: every
// group's SubjectPublicKeyInfo is taken apart into the inputs the component
// takes, every message digested with ZVA_CSP_Hash and every signature
// verified. Valid vectors must verify, invalid ones must fail; how the
// acceptable ones went is printed with the counts.
#include <gtest/gtest.h>
#include <ostream>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "pki.h"
#include "spki_parts.h"
#include "trace_capture.h"
#include "zva_csp.h"

namespace {

using zva_test::Bytes;
using zva_test::View;

// One row per vector file. The ids must belong to the hash that sha names: the test compares only
// the sha text with the file, then digests with csp_hash_id and verifies with sign_id.
struct VectorFile {
  const char *name;  // without "_test.json"
  const char *sha;   // the group's "sha"
  int csp_hash_id;
  int sign_id;
};

// Its name in test output (the bytes of the struct would hold pointers, and
// so change from run to run).
void PrintTo(const VectorFile &c, std::ostream *os) {
  *os << c.name;
}

// The names also become test name suffixes, so each must be unique and hold only letters, digits
// and underscores.
const VectorFile kFiles[] = {
    {"dsa_2048_256_sha256", "SHA-256", 3, 15},
    {"dsa_3072_256_sha256", "SHA-256", 3, 15},
    {"ecdsa_brainpoolP256r1_sha256", "SHA-256", 3, 21},
    {"ecdsa_brainpoolP384r1_sha384", "SHA-384", 4, 22},
    {"ecdsa_secp256r1_sha256", "SHA-256", 3, 21},
    {"ecdsa_secp384r1_sha384", "SHA-384", 4, 22},
    {"rsa_signature_2048_sha224", "SHA-224", 2, 2},
    {"rsa_signature_2048_sha256", "SHA-256", 3, 3},
    {"rsa_signature_2048_sha3_256", "SHA3-256", 8, 6},
    {"rsa_signature_2048_sha512_256", "SHA-512/256", 7, 5},
    {"rsa_signature_2048_sha512", "SHA-512", 6, 4},
    {"rsa_signature_3072_sha256", "SHA-256", 3, 3},
    {"rsa_signature_4096_sha512", "SHA-512", 6, 4},
};

// Reads two digits per byte, so "0aff" gives 0a and ff. An empty string gives no bytes, a last
// unpaired digit is ignored, and a pair that starts with no hex digit makes std::stoul throw.
Bytes FromHex(const std::string &hex) {
  Bytes out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// What counts as expected depends on the class: code 0 for valid and acceptable vectors, a refusal
// for invalid ones.
struct Tally {
  int total = 0;
  int as_expected = 0;
};

class WycheproofTest : public zva_test::LeakCheckedTest,
                       public ::testing::WithParamInterface<VectorFile> {};

TEST_P(WycheproofTest, ValidVerifyInvalidFail) {
  std::string dir;
  ZVA_REQUIRE_TESTDATA(dir, "wycheproof");
  const VectorFile &file = GetParam();
  std::ifstream stream(dir + "/" + file.name + "_test.json");
  ASSERT_TRUE(stream.good()) << file.name;
  const nlohmann::json vectors = nlohmann::json::parse(stream);

  Tally valid, invalid, acceptable;
  int invalid_by_bad_key = 0;
  for (const nlohmann::json &group : vectors.at("testGroups")) {
    // The ids are fixed per row, so a group with another hash would be digested wrongly; stop here
    // instead of reporting misleading signature failures.
    ASSERT_EQ(group.at("sha").get<std::string>(), file.sha);
    zva_csp_test::KeyParts parts =
        zva_csp_test::PartsOfSpki(FromHex(group.at("publicKeyDer").get<std::string>()));
    // PartsOfSpki reports failure through empty parts. Only the key can show it, since empty
    // params are normal for RSA.
    ASSERT_FALSE(parts.key.empty()) << "group key does not decode";
    ZVA_BIN key = View(parts.key), key_params = View(parts.params);
    // The kind of key follows from the order of the sign ids: RSA at the bottom, ECDSA at the top,
    // DSA between. A row with id 15 is neither is_rsa nor is_ec, and so is handled as DSA.
    const bool is_rsa = file.sign_id <= ZVA_CSP_SIGN_RSA_SHA3_256;
    const bool is_ec = file.sign_id >= ZVA_CSP_SIGN_ECDSA_SHA256;
    // RSA passes neither pointer, DSA only its parameters, and EC its parameters and the point,
    // which is also passed as the key argument.
    ZVA_CSP_VerifyParams params{is_rsa ? nullptr : &key_params, is_ec ? &key : nullptr, nullptr};

    for (const nlohmann::json &test : group.at("tests")) {
      const int id = test.at("tcId").get<int>();
      const std::string result = test.at("result").get<std::string>();
      const Bytes message = FromHex(test.at("msg").get<std::string>());
      const Bytes signature_bytes = FromHex(test.at("sig").get<std::string>());

      ZVA_BIN msg = View(message), digest{};
      ASSERT_EQ(ZVA_CSP_Hash(&digest, &msg, file.csp_hash_id), 0) << "tcId " << id;
      ZVA_BIN signature = View(signature_bytes);
      const int code = ZVA_CSP_VerifySignature(&signature, &digest, &key, file.sign_id, &params);
      // Released before any check on the code, because the ASSERT_EQ further down returns from the
      // test and would leave the digest allocated.
      ZVA_BIN_Reset(&digest);

      const std::string about = "tcId " + std::to_string(id) + " (" +
                                test.value("comment", std::string()) + "): code " +
                                std::to_string(code);
      // A refusal is the signature failing, or the key refused.
      const bool refused = code == ZVA_CSP_ERR_SIGNATURE_INVALID || code == ZVA_CSP_ERR_BAD_KEY;
      // Applies to acceptable vectors too, whose outcome is otherwise only counted: any code
      // besides success and the two refusals, such as out of memory, is a test failure.
      EXPECT_TRUE(code == 0 || refused) << about;
      if (result == "valid") {
        ++valid.total;
        if (code == 0) ++valid.as_expected;
        EXPECT_EQ(code, 0) << about;
      } else if (result == "invalid") {
        ++invalid.total;
        if (refused) ++invalid.as_expected;
        // A subset of the refused count, not an addition to it.
        if (code == ZVA_CSP_ERR_BAD_KEY) ++invalid_by_bad_key;
        EXPECT_TRUE(refused) << about;
      } else {
        // An unknown result word ends the test, so no vector is silently skipped.
        ASSERT_EQ(result, "acceptable") << about;
        ++acceptable.total;
        if (code == 0) ++acceptable.as_expected;
        std::cout << "  " << file.name << " acceptable " << about << " (accepted: " << (code == 0)
                  << ")\n";
      }
    }
  }
  // Without these two checks a file with no valid or no invalid vectors would pass with that side
  // untested.
  EXPECT_GT(valid.total, 0);
  EXPECT_GT(invalid.total, 0);
  std::cout << file.name << ": valid " << valid.as_expected << "/" << valid.total
            << " verified, invalid " << invalid.as_expected << "/" << invalid.total << " refused ("
            << invalid_by_bad_key << " as bad key), acceptable " << acceptable.as_expected << "/"
            << acceptable.total << " accepted\n";
}

INSTANTIATE_TEST_SUITE_P(Files, WycheproofTest, ::testing::ValuesIn(kFiles),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

}  // namespace
