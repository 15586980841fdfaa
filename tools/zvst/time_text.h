// Times as the tool shows and reads them: ISO 8601 in UTC.
#ifndef ZVST_TIME_TEXT_H
#define ZVST_TIME_TEXT_H

#include <openssl/asn1.h>

#include <ctime>
#include <optional>
#include <string>

namespace zvst {

// "2026-12-24T05:16:48Z", whichever of UTCTime and GeneralizedTime the
// certificate or CRL holds it in.
std::string IsoTime(const ASN1_TIME *time);
std::string IsoTime(time_t time);

// The time of a text: YYYY-MM-DD (midnight UTC), YYYY-MM-DDTHH:MM[:SS]
// with Z or +HH:MM / -HH:MM (a space for the T too), or @SECONDS since
// 1970. A time of day without a zone, and dates that do not exist, give
// nothing: whose local time would it be?
std::optional<time_t> ParseIsoTime(const std::string &text);

}  // namespace zvst

#endif  // ZVST_TIME_TEXT_H
