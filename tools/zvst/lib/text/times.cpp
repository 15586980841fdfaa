// SPDX-License-Identifier: Apache-2.0
#include "lib/text/times.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>

#include <cstdint>
#include <string_view>

#include "lib/text/escape.h"

namespace zvst {

namespace {

// Turns certificate times and time_t values into ISO 8601 UTC text, and such text back into
// seconds since 1970. Both IsoTime overloads break the time into a UTC struct tm and print it
// through IsoText, with a fallback text when that conversion fails. ParseIsoTime takes @SECONDS
// itself; for a date, ReadFields moves a TimeReader over the text, InRange checks the fields, and
// DaysFromCivil then gives the day count. AsTimeT is a separate last step for callers that need a
// time_t.
std::string IsoText(const struct tm &parts) {
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A cursor over a time's text.
class TimeReader {
 public:
  explicit TimeReader(std::string_view text) : text_(text) {}
  bool AtEnd() const { return pos_ == text_.size(); }
  // A mismatch leaves the cursor where it was, so callers can try one character after another.
  bool Take(char c) {
    if (AtEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // Exactly n decimal digits.
  bool TakeDigits(size_t n, int *value) {
    // pos_ stays at or below the size, so the subtraction cannot wrap.
    if (text_.size() - pos_ < n) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    *value = v;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

struct TimeFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int offset_minutes = 0;  // east of UTC
};

bool ReadFields(std::string_view text, TimeFields *t) {
  TimeReader in(text);
  if (!in.TakeDigits(4, &t->year) || !in.Take('-') || !in.TakeDigits(2, &t->month) ||
      !in.Take('-') || !in.TakeDigits(2, &t->day)) {
    return false;
  }
  // A bare date keeps the zeros of TimeFields: midnight, offset 0.
  if (in.AtEnd()) return true;
  if (!in.Take('T') && !in.Take(' ')) return false;
  if (!in.TakeDigits(2, &t->hour) || !in.Take(':') || !in.TakeDigits(2, &t->minute)) return false;
  if (in.Take(':') && !in.TakeDigits(2, &t->second)) return false;
  if (in.Take('Z')) return in.AtEnd();
  const int sign = in.Take('+') ? 1 : in.Take('-') ? -1 : 0;
  int hours = 0;
  int minutes = 0;
  if (sign == 0 || !in.TakeDigits(2, &hours) || !in.Take(':') || !in.TakeDigits(2, &minutes)) {
    return false;
  }
  // Zones run from UTC-12:00 to UTC+14:00; no offset beyond 14 hours is
  // any place's time.
  constexpr int kLargestOffset = 14 * 60;
  t->offset_minutes = sign * (hours * 60 + minutes);
  return in.AtEnd() && minutes < 60 && hours * 60 + minutes <= kLargestOffset;
}

bool IsLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Needs month in 1..12, which InRange checks first.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool InRange(const TimeFields &t) {
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= DaysInMonth(t.year, t.month) &&
         t.hour < 24 && t.minute < 60 && t.second < 60;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int year, int month, int day) {
  // January and February count to the year before, so a leap day comes last. 1970-01-01 has y
  // 1969, era 4, year_of_era 369, day_of_year 306 and day_of_era 135080; 4 * 146097 + 135080 -
  // 719468 = 0.
  const int64_t y = year - (month <= 2 ? 1 : 0);
  // Division rounds toward zero; the 399 makes it round down, so y -1 gives era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t year_of_era = y - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::string IsoTime(const ASN1_TIME *time) {
  struct tm parts {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return "(unreadable time)";
  return IsoText(parts);
}

std::string IsoTime(time_t time) {
  struct tm parts {};
  if (OPENSSL_gmtime(&time, &parts) == nullptr) return "@" + std::to_string(time);
  return IsoText(parts);
}

std::optional<int64_t> ParseIsoTime(const std::string &text) {
  if (!text.empty() && text[0] == '@') {
    const std::string_view digits = std::string_view(text).substr(1);
    // At most twelve digits keep std::stoll within range.
    if (digits.empty() || digits.size() > 12 || !AllDigits(digits)) return std::nullopt;
    return std::stoll(std::string(digits));
  }
  TimeFields t;
  if (!ReadFields(text, &t) || !InRange(t)) return std::nullopt;
  // Local time east of UTC is ahead, so its offset comes off: 14:00+02:00 is 12:00Z.
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second -
         t.offset_minutes * 60;
}

std::optional<time_t> AsTimeT(int64_t seconds) {
  const auto time = static_cast<time_t>(seconds);
  if (static_cast<int64_t>(time) != seconds) return std::nullopt;
  return time;
}

}  // namespace zvst
