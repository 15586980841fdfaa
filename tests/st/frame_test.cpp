// SPDX-License-Identifier: Apache-2.0
// Reason texts, their routing to the sibling components, and the version.
#include <gtest/gtest.h>

#include "zva_asn.h"
#include "zva_csp.h"
#include "zva_st.h"

namespace {

// Pins what callers get when they turn a code into text: the library's own texts, an empty string
// for codes without one, and the sibling component's string for codes in its range. The version
// string is pinned too. Some checks compare pointers and not characters, which also fixes the
// identity of the returned string.
TEST(Frame, LibraryCodesHaveTheirTexts) {
  const struct {
    int32_t code;
    const char *text;
  } kCases[] = {
      {45001, "invalid input"},
      {45003, "malloc failed"},
      {45010, "unknown tokenID"},
      {45011, "unknown hashID"},
      {45012, "unknown AlgorithmID"},
      {45020, "asn encoding failed"},
      {45021, "asn decoding failed"},
      {45030, "bad certificate"},
      {45032, "bad tokenDistributionUrl"},
      {45033, "bad signatureValue"},
      {45035, "mismatch issuer"},
      {45036, "mismatch certificate serial number"},
      // Codes without a text, and numbers in the range that are no code.
      {45013, ""},
      {45014, ""},
      {45015, ""},
      {45016, ""},
      {45017, ""},
      {45031, ""},
      {45002, ""},
      {45034, ""},
      {45000, ""},
      {45037, ""},
  };
  for (const auto &c : kCases) {
    const char *text = ZVA_ST_GetErrorReason(c.code);
    // A code without a text yields an empty string and not null, so a caller can print the result
    // directly.
    ASSERT_NE(text, nullptr) << c.code;
    EXPECT_STREQ(text, c.text) << c.code;
  }
}

TEST(Frame, OtherCodesGiveTheEmptyText) {
  // Includes the neighbours of the routed ranges: 999 and 2000 around 1000 to 1999, 5999 and 6200
  // around 6000 to 6199, 7999 and 9000 around 8000 to 8999.
  for (int32_t code : {0, -1, -45001, INT32_MIN, 999, 2000, 5999, 6200, 7999, 9000, INT32_MAX}) {
    const char *text = ZVA_ST_GetErrorReason(code);
    ASSERT_NE(text, nullptr) << code;
    EXPECT_STREQ(text, "") << code;
  }
}

TEST(Frame, ComponentRangesAreRoutedUnchanged) {
  for (int32_t code : {1000, 1001, 1010, 1999}) {
    // EXPECT_EQ on two char pointers compares addresses, so the component's own string must be
    // passed through, not a copy.
    EXPECT_EQ(ZVA_ST_GetErrorReason(code), ZVA_ASN_GetErrorReason(code, 1)) << code;
  }
  for (int32_t code : {6000, 6012, 6199}) {
    EXPECT_EQ(ZVA_ST_GetErrorReason(code), ZVA_CSP_GetErrorReason(code, 1)) << code;
  }
  for (int32_t code : {8000, 8001, 8002, 8999}) {
    EXPECT_EQ(ZVA_ST_GetErrorReason(code), ZVA_IO_GetErrorReason(code, 1)) << code;
  }
  // Pins two texts literally, because the pointer comparisons above would also hold if both sides
  // gave the same wrong text.
  EXPECT_STREQ(ZVA_ST_GetErrorReason(6012), "csp: signature does not verify");
  EXPECT_STREQ(ZVA_ST_GetErrorReason(8002), "io: out of memory");
}

TEST(Frame, VersionIsConstant) {
  const char *first = ZVA_ST_GetVersion();
  EXPECT_STREQ(first, "1.7.0.0");
  EXPECT_EQ(ZVA_ST_GetVersion(), first);
}

}  // namespace
