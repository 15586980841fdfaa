/* SPDX-License-Identifier: Apache-2.0 */
// Times as the tool shows and reads them: ISO 8601 in UTC.
#ifndef ZVST_LIB_TEXT_TIMES_H
#define ZVST_LIB_TEXT_TIMES_H

#include <openssl/types.h>

#include <cstdint>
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
// nothing: whose local time would it be? Seconds since 1970, in 64 bits
// whatever this build's time_t is.
std::optional<int64_t> ParseIsoTime(const std::string &text);

// seconds as a time_t; nothing when it does not fit (a 32-bit time_t ends in
// January 2038), rather than a time cut to some other date.
std::optional<time_t> AsTimeT(int64_t seconds);

}  // namespace zvst

#endif  // ZVST_LIB_TEXT_TIMES_H
