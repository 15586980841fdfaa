// SPDX-License-Identifier: Apache-2.0
// PKCS #11 URIs (RFC 7512) as zvst reads them for --key and --cert.
#include <gtest/gtest.h>

#include <string>

#include "lib/pkcs11/uri.h"
#include "lib/run/errors.h"

namespace zvst {
namespace {

TEST(Pkcs11UriTest, ReadsPathAndQueryAttributes) {
  // The second argument is the option's name, which the refusals tested below put at the start of
  // their message.
  const Pkcs11Uri uri = ParsePkcs11Uri(
      "pkcs11:token=signer;object=fw%20key;type=private;id=%01%ff;slot-id=3"
      "?module-path=/usr/lib/p11.so&pin-source=file:pin.txt",
      "--key");
  EXPECT_EQ(uri.token, "signer");
  EXPECT_EQ(uri.object, "fw key");
  EXPECT_EQ(uri.type, "private");
  // ASSERT stops the test here, since the next check dereferences the optional.
  ASSERT_TRUE(uri.id.has_value());
  // %01%ff decodes to two raw bytes, not text. The extra parentheses keep the comma inside the
  // braces from splitting the macro's arguments.
  EXPECT_EQ(*uri.id, (Bytes{0x01, 0xff}));
  ASSERT_TRUE(uri.slot_id.has_value());
  EXPECT_EQ(*uri.slot_id, 3u);
  EXPECT_EQ(uri.module_path, "/usr/lib/p11.so");
  EXPECT_EQ(uri.pin_source, "file:pin.txt");
  // A pin-source alone does not count as a PIN value.
  EXPECT_FALSE(uri.has_pin_value);
}

// The colon is part of the scheme: "pkcs11:" with nothing after it is recognised, "pkcs11" without
// it is not.
TEST(Pkcs11UriTest, SchemeIsCaseInsensitive) {
  EXPECT_TRUE(IsPkcs11Uri("PKCS11:token=a"));
  EXPECT_TRUE(IsPkcs11Uri("pkcs11:"));
  EXPECT_FALSE(IsPkcs11Uri("key.pem"));
  EXPECT_FALSE(IsPkcs11Uri("pkcs11"));
}

// Each malformed URI is refused as an input error naming the option, and
// the message never carries the PIN of a pin-value.
TEST(Pkcs11UriTest, RefusesMalformedUris) {
  struct Case {
    const char *text;
    const char *why;
  };
  // "%2" is cut short and "%zz" has the wrong digits, yet both get the same message. The last case
  // puts a PIN before the unknown attribute, so the parser has already passed the PIN when it
  // fails.
  const Case cases[] = {
      {"key.pem", "is not a pkcs11: URI"},
      {"pkcs11:object=a%2", "two hex digits"},
      {"pkcs11:object=a%zz", "two hex digits"},
      {"pkcs11:slot-id=x", "slot-id must be a decimal number"},
      {"pkcs11:colour=red", "colour"},
      {"pkcs11:token", "is not name=value"},
      {"pkcs11:token=a?pin-value=1234&frobnicate=1", "frobnicate"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParsePkcs11Uri(c.text, "--key");
      ADD_FAILURE() << "accepted";
    } catch (const ToolError &error) {
      const std::string message = error.what();
      EXPECT_EQ(error.kind(), ErrorKind::kInput);
      // rfind with position 0 can match only at the start, so this is a prefix check.
      EXPECT_EQ(message.rfind("--key ", 0), 0u) << message;
      EXPECT_NE(message.find(c.why), std::string::npos) << message;
      // Only the last case contains 1234; for the others this holds trivially.
      EXPECT_EQ(message.find("1234"), std::string::npos) << message;
    }
  }
}

TEST(Pkcs11UriTest, PinValueIsKeptButNeverShown) {
  const Pkcs11Uri uri = ParsePkcs11Uri("pkcs11:token=a?pin-value=1234", "--key");
  // The flag records that a PIN was given, while display, the text meant for messages, must leave
  // its digits out.
  EXPECT_TRUE(uri.has_pin_value);
  EXPECT_EQ(uri.display.find("1234"), std::string::npos) << uri.display;
}

TEST(Pkcs11UriTest, DisplayMasksEveryPinValue) {
  struct Case {
    const char *text;
    const char *shown;
  };
  // The attribute is masked in the path as well as in the query, in any letter case and with its
  // name percent-encoded. Only the value is replaced: the spelling of the name and the attributes
  // after the next ; or & stay as given.
  const Case cases[] = {
      {"pkcs11:token=a?pin-value=1234", "pkcs11:token=a?pin-value=***"},
      {"pkcs11:pin-value=1234;token=a", "pkcs11:pin-value=***;token=a"},
      {"pkcs11:token=a?PIN-VALUE=1&pin-source=f", "pkcs11:token=a?PIN-VALUE=***&pin-source=f"},
      {"pkcs11:token=a?pin%2Dvalue=1234", "pkcs11:token=a?pin%2Dvalue=***"},
      {"pkcs11:token=a;object=b", "pkcs11:token=a;object=b"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Pkcs11UriDisplay(c.text), c.shown) << c.text;
  }
}

TEST(Pkcs11UriTest, PercentEncodesAllButUnreserved) {
  EXPECT_EQ(PercentEncode("fw-key_1.0~"), "fw-key_1.0~");
  // Hex digits come out in lower case: the semicolon, 0x3b, becomes %3b.
  EXPECT_EQ(PercentEncode("a b;c"), "a%20b%3bc");
  const uint8_t id[] = {0x00, 0x41, 0xff};
  // Unlike PercentEncode, this encodes unreserved bytes too: 0x41 is the letter A and still
  // becomes %41.
  EXPECT_EQ(PercentEncodeAll(id), "%00%41%ff");
}

}  // namespace
}  // namespace zvst
