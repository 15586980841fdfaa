// SPDX-License-Identifier: Apache-2.0
// What `signer new` and `dump --format sha256sum` decide without files: the
// subject a new certificate gets, the key types, which names a checksum
// file can carry, and the names on tokens verify's result lines.
#include <gtest/gtest.h>

#include <string>

#include "lib/crypto/certificates.h"
#include "lib/crypto/new_signer.h"
#include "lib/lists/checksum_lines.h"
#include "lib/run/errors.h"
#include "lib/text/escape.h"

namespace zvst {
namespace {

TEST(NewSignerTest, DefaultSubjectIsTheKeyFilesName) {
  struct Case {
    std::string key;
    std::string subject;
  };
  const Case cases[] = {
      {"fw.key", "/CN=fw"},          {"keys/fw.release.pem", "/CN=fw.release"},
      {"/abs/signer", "/CN=signer"}, {".hidden", "/CN=.hidden"},
      {"dir/", "/CN=zvst signer"},   {"back\\slash.key", "/CN=back\\\\slash"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DefaultSubject(c.key), c.subject) << c.key;
    // Every default parses back to the name it stands for.
    EXPECT_NO_THROW(ParseSubject(DefaultSubject(c.key))) << c.key;
  }
  EXPECT_EQ(X509NameText(ParseSubject(DefaultSubject("back\\slash.key")).get()),
            "CN=back\\\\slash");  // one backslash, escaped as every message escapes it
}

TEST(NewSignerTest, SubjectsAreReadAsOpensslReqSubjTakesThem) {
  struct Case {
    std::string text;
    std::string name;  // "" for a usage error
  };
  const Case cases[] = {
      {"/CN=fw", "CN=fw"},
      {"/CN=Firmware signer/O=Example/C=DE", "CN=Firmware signer, O=Example, C=DE"},
      {"/CN=a\\/b", "CN=a/b"},
      {"/CN=x/", "CN=x"},
      {"/commonName=x", "CN=x"},
      {"/CN=caf\xc3\xa9", "CN=caf\xc3\xa9"},
      {"CN=x", ""},
      {"/", ""},
      {"/CN", ""},
      {"/CN=", ""},
      {"/=x", ""},
      {"/CN=x//O=y", ""},
      {"/Nonsense=y", ""},
  };
  for (const Case &c : cases) {
    if (c.name.empty()) {
      try {
        ParseSubject(c.text);
        ADD_FAILURE() << c.text << " was taken";
      } catch (const ToolError &error) {
        EXPECT_EQ(error.kind(), ErrorKind::kUsage) << c.text;
        EXPECT_EQ(std::string(error.what()).rfind("--subject " + c.text + ": ", 0), 0u)
            << error.what();
      }
      continue;
    }
    EXPECT_EQ(X509NameText(ParseSubject(c.text).get()), c.name) << c.text;
  }
}

TEST(NewSignerTest, KeyTypesByNameCaseAndDashesAside) {
  EXPECT_STREQ(FindNewKeyType("p256").curve, "P-256");
  EXPECT_STREQ(FindNewKeyType("P-384").curve, "P-384");
  EXPECT_EQ(FindNewKeyType("RSA4096").rsa_bits, 4096u);
  EXPECT_STREQ(FindNewKeyType("brainpoolp512r1").curve, "brainpoolP512r1");
  EXPECT_THROW(FindNewKeyType("ed25519"), ToolError);
  EXPECT_THROW(FindNewKeyType("rsa2048"), ToolError);
  EXPECT_EQ(NewKeyTypeNames(),
            "p256, p384, p521, rsa3072, rsa4096, brainpoolP256r1, brainpoolP384r1, "
            "brainpoolP512r1");
}

TEST(ChecksumLinesTest, NamesAChecksumFileCannotCarry) {
  struct Case {
    std::string name;
    bool carried;
  };
  const Case cases[] = {
      {"a.bin", true},       {"sub/dir/f", true}, {"back\\slash", true},  // escaped on the line
      {"new\nline", true},   {"cr\rx", true},     {"sp ace", true},
      {"caf\xc3\xa9", true}, {"", false},         {"/etc/passwd", false},
      {"../up", false},      {"a/../b", false},   {"tab\tx", false},
      {"esc\x1b[2J", false}, {"\xff", false},     {"rtl\xe2\x80\xaex", false},
      {"c1\xc2\x85", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ChecksumNameProblem(c.name).empty(), c.carried) << EscapeForDisplay(c.name);
  }
}

TEST(ChecksumLinesTest, ResultLineNamesAsSha256sumShowsThem) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"back\\slash", "back\\slash"},  // sha256sum -c leaves it as it is
      {"new\nline", "\\new\\nline"},
      {"a\\b\nc", "\\a\\\\b\\nc"},
      {"tab\tx", "\\tab\\tx"},  // sha256sum prints these raw; zvst never does
      {"esc\x1b", "\\esc\\x1b"},
      {"\xff", "\\\\xff"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(EscapeChecksumResultName(c.name), c.shown) << EscapeForDisplay(c.name);
  }
}

}  // namespace
}  // namespace zvst
