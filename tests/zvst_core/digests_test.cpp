// SPDX-License-Identifier: Apache-2.0
// The one digest table: --hash names and numbers, the names of hash_ids and
// the OpenSSL digest of each.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>
#include <string>

#include "lib/crypto/digests.h"
#include "lib/run/errors.h"

namespace zvst {
namespace {

// Case and the separators -, _ and / do not matter in a name: "sha512-256" and "SHA-512/256" both
// give 8. A number is taken as it stands, even one with no row in the table, such as 4 or
// 999999999.
TEST(DigestsTest, ParsesNamesInAnySpellingAndNumbers) {
  struct Case {
    const char *text;
    int32_t hash_id;
  };
  const Case cases[] = {
      {"sha256", 3}, {"SHA-256", 3}, {"sha_256", 3},           {"sha1", 1},        {"sha224", 2},
      {"sha384", 5}, {"SHA512", 7},  {"sha512-256", 8},        {"SHA-512/256", 8}, {"sha3-256", 9},
      {"3", 3},      {"4", 4},       {"999999999", 999999999},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ParseHashOption(c.text), c.hash_id) << c.text;
  }
}

TEST(DigestsTest, RefusesUnknownNamesAsUsage) {
  // "1234567890" would fit an int32_t but has ten digits, one more than the largest number
  // accepted above. The space after "sha256 " is not trimmed away.
  for (const char *text : {"md5", "", "sha", "1234567890", "sha256 "}) {
    try {
      ParseHashOption(text);
      ADD_FAILURE() << text << " accepted";
    } catch (const ToolError &error) {
      EXPECT_EQ(error.kind(), ErrorKind::kUsage) << text;
      // The message has to help the user choose, so it is searched for a name from the table.
      EXPECT_NE(std::string(error.what()).find("sha3-256"), std::string::npos) << error.what();
    }
  }
}

// Every row names its hash_id back and has an OpenSSL digest of the size
// the name says; numbers outside the table have none.
TEST(DigestsTest, EveryRowHasItsDigest) {
  const std::pair<const char *, int> sizes[] = {{"sha1", 20},    {"sha224", 28}, {"sha256", 32},
                                                {"sha384", 48},  {"sha512", 64}, {"sha512-256", 32},
                                                {"sha3-256", 32}};
  // This must stop the test on a mismatch, because the loop indexes sizes by the table's rows. The
  // rows are also compared in order.
  ASSERT_EQ(Digests().size(), std::size(sizes));
  std::set<int32_t> ids;
  for (size_t i = 0; i < Digests().size(); ++i) {
    const Digest &digest = Digests()[i];
    EXPECT_STREQ(digest.name, sizes[i].first);
    EXPECT_EQ(HashName(digest.hash_id), digest.name);
    EXPECT_EQ(ParseHashOption(digest.name), digest.hash_id);
    const EVP_MD *md = DigestOfHashId(digest.hash_id);
    ASSERT_NE(md, nullptr) << digest.name;
    EXPECT_EQ(EVP_MD_get_size(md), sizes[i].second) << digest.name;
    // insert reports false for an id already in the set, so two rows sharing a hash_id fail here.
    EXPECT_TRUE(ids.insert(digest.hash_id).second) << digest.name;
  }
  // ParseHashOption accepts 4, yet it has no digest, so callers must handle a null result.
  // HashName falls back to the number.
  EXPECT_EQ(DigestOfHashId(4), nullptr);
  EXPECT_EQ(DigestOfHashId(0), nullptr);
  EXPECT_EQ(HashName(4), "hash_id 4");
}

TEST(DigestsTest, TextsListTheTable) {
  EXPECT_EQ(DigestNamesText(), "sha1, sha224, sha256, sha384, sha512, sha512-256, sha3-256");
  // The flag changes just the last separator, from a comma to "or".
  EXPECT_EQ(HashIdsText(false), "1, 2, 3, 5, 7, 8, 9");
  EXPECT_EQ(HashIdsText(true), "1, 2, 3, 5, 7, 8 or 9");
}

}  // namespace
}  // namespace zvst
