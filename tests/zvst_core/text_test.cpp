// SPDX-License-Identifier: Apache-2.0
// The text helpers: escaping for the terminal, UTF-8 checks, digits, and
// the times --at takes and messages show.
#include <gtest/gtest.h>

#include <string>

#include "lib/text/escape.h"
#include "lib/text/times.h"

namespace zvst {
namespace {

TEST(EscapeTest, ShowsWhatATerminalWouldActOn) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\nb\rc\td\\", "a\\nb\\rc\\td\\\\"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b"
       "[31mred",
       "\\x1b[31mred"},
      {"\x7f", "\\x7f"},
      {"caf\xc3\xa9 \xe6\x97\xa5", "caf\xc3\xa9 \xe6\x97\xa5"},  // any script passes
      {"\xff\xfe", "\\xff\\xfe"},                                // not UTF-8
      {"\xc0\xaf", "\\xc0\\xaf"},                                // overlong
      {"a\xe2\x80\xae"
       "b",
       "a\\u202eb"},            // right-to-left override
      {"\xc2\x85", "\\u0085"},  // C1 control
      {"zero\xe2\x80\x8b"
       "width",
       "zero\\u200bwidth"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(EscapeForDisplay(c.text), c.shown);
  }
}

TEST(EscapeTest, Utf8CheckAndReplacement) {
  EXPECT_TRUE(IsValidUtf8("caf\xc3\xa9"));
  EXPECT_TRUE(IsValidUtf8(""));
  // ed a0 80 would decode to U+D800, the first surrogate, which UTF-8 may not encode.
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));      // a surrogate
  EXPECT_FALSE(IsValidUtf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_FALSE(IsValidUtf8("\xe6\x97"));          // truncated
  // The one bad byte becomes U+FFFD (ef bf bd) and the valid text around it stays.
  EXPECT_EQ(ReplaceInvalidUtf8("a\xff"
                               "z"),
            "a\xef\xbf\xbd"
            "z");
  EXPECT_EQ(ReplaceInvalidUtf8("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST(EscapeTest, AllDigits) {
  EXPECT_TRUE(AllDigits("0123456789"));
  // Empty text has no digit at all, so it doesn't count as a number.
  EXPECT_FALSE(AllDigits(""));
  EXPECT_FALSE(AllDigits("12a"));
  EXPECT_FALSE(AllDigits("-1"));
  EXPECT_FALSE(AllDigits(" 1"));
}

TEST(TimesTest, ParsesTheFormsGiven) {
  struct Case {
    const char *text;
    int64_t seconds;
  };
  // A date alone means midnight UTC, and noon is 43200 seconds later: 1772323200 + 43200 =
  // 1772366400. An offset is subtracted, so 14:00+02:00 and 10:30-01:30 both give 12:00 UTC. "@"
  // takes the seconds directly.
  const Case cases[] = {
      {"1970-01-01", 0},
      {"2026-03-01", 1772323200},
      {"2026-03-01T12:00:00Z", 1772366400},
      {"2026-03-01 12:00Z", 1772366400},
      {"2026-03-01T14:00:00+02:00", 1772366400},
      {"2026-03-01T10:30:00-01:30", 1772366400},
      {"2000-02-29", 951782400},
      {"@0", 0},
      {"@1772366400", 1772366400},
  };
  for (const Case &c : cases) {
    const std::optional<int64_t> parsed = ParseIsoTime(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.seconds) << c.text;
  }
}

TEST(TimesTest, RefusesTimesThatAreNotOne) {
  // 2025 is not a leap year, so its 29 February is refused while that of 2000 is accepted above. A
  // time of day needs a zone, an offset of 15 hours is too large, and the month and day need two
  // digits.
  for (const char *text :
       {"", "2026-02-30", "2025-02-29", "2026-13-01", "2026-03-01T12:00",  // no zone
        "2026-03-01T25:00:00Z", "2026-03-01T12:00:00+15:00", "@", "@12x", "tomorrow", "2026-3-1"}) {
    EXPECT_FALSE(ParseIsoTime(text).has_value()) << text;
  }
}

TEST(TimesTest, ShowsUtc) {
  // The reverse of the parsing above: the same second count gives back the noon it was read from,
  // always written with seconds and "Z".
  EXPECT_EQ(IsoTime(static_cast<time_t>(1772366400)), "2026-03-01T12:00:00Z");
  EXPECT_EQ(IsoTime(static_cast<time_t>(0)), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace zvst
