// SPDX-License-Identifier: Apache-2.0
// The DER rules of the shared element reader at their edges, one table per
// rule: identifier octets of high tag numbers and OBJECT IDENTIFIER contents.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "der_input.h"

namespace {

using zva_der::Fault;
using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string &hex) {
  Bytes out;
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

const char *Name(Fault fault) {
  switch (fault) {
    case Fault::kNone:
      return "none";
    case Fault::kMalformed:
      return "malformed";
    case Fault::kNotDer:
      return "not DER";
  }
  return "?";
}

// ---- Identifier octets ------------------------------------------------------------

struct TagCase {
  const char *name;
  const char *der;    // an element: identifier, length 00
  Fault fault;        // of reading the element
  size_t identifier;  // identifier octets read when the fault is none
};

// X.690 8.1.2.4: tag numbers of 31 and more follow 1F in base-128 octets,
// the first of them not 80; this reader takes up to four of them.
const TagCase kTags[] = {
    {"low tag 30 (SEQUENCE)", "30 00", Fault::kNone, 1},
    {"tag 31, the first in high form", "9F 1F 00", Fault::kNone, 2},
    {"tag 127, one octet", "9F 7F 00", Fault::kNone, 2},
    {"tag [128], two octets", "9F 81 00 00", Fault::kNone, 3},
    {"tag of three octets", "9F 81 80 00 00", Fault::kNone, 4},
    {"tag of four octets", "9F FF FF FF 7F 00", Fault::kNone, 5},
    {"tag of five octets", "9F 81 80 80 80 00 00", Fault::kMalformed, 0},
    {"tag number with a leading 80", "9F 80 81 00 00", Fault::kNotDer, 0},
    {"tag number 80 alone", "9F 80 00", Fault::kNotDer, 0},
    {"tag 30 in high form", "9F 1E 00", Fault::kNotDer, 0},
    {"tag number cut short", "9F 81", Fault::kMalformed, 0},
    {"nothing after 1F", "9F", Fault::kMalformed, 0},
    {"identifier 00", "00 00", Fault::kMalformed, 0},
};

TEST(DerTagTest, HighTagNumbersUpToFourOctets) {
  for (const TagCase &c : kTags) {
    SCOPED_TRACE(c.name);
    const Bytes der = Hex(c.der);
    zva_der::Input in(der.data(), der.size());
    zva_der::Element element;
    const Fault fault = zva_der::ReadElement(&in, &element);
    EXPECT_STREQ(Name(fault), Name(c.fault));
    if (fault != Fault::kNone) {
      EXPECT_EQ(in.size(), der.size()) << "a failed read moved the input";
      continue;
    }
    EXPECT_EQ(element.tag, der[0]);
    EXPECT_EQ(element.contents - der.data(), static_cast<ptrdiff_t>(c.identifier + 1));
    EXPECT_EQ(element.length, 0u);
    EXPECT_TRUE(in.empty());
  }
}

// ---- OBJECT IDENTIFIER contents ------------------------------------------------------

struct OidCase {
  const char *name;
  const char *contents;
  bool well_formed;
};

// X.690 8.19.2: each subidentifier in the fewest base-128 octets (its first
// octet never 80), the high bit on every octet but its last.
const OidCase kOids[] = {
    {"one octet", "01", true},
    {"sha256WithRSAEncryption", "2A 86 48 86 F7 0D 01 01 0B", true},
    {"a zero subidentifier", "2A 00", true},
    {"80 inside a subidentifier", "81 80 01", true},
    {"80 starting the first", "80 01", false},
    {"80 starting a later one", "01 80 01", false},
    {"80 after a complete one", "2A 86 48 80 01", false},
    {"last octet with the high bit", "2A 86", false},
    {"high bit alone", "81", false},
    {"empty", "", false},
};

TEST(DerOidTest, SubidentifiersAreMinimalAndComplete) {
  for (const OidCase &c : kOids) {
    SCOPED_TRACE(c.name);
    const Bytes contents = Hex(c.contents);
    EXPECT_EQ(zva_der::IsWellFormedOid(contents.data(), contents.size()), c.well_formed);
  }
}

}  // namespace
