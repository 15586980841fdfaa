/* SPDX-License-Identifier: Apache-2.0 */
// Texts that came from outside (a list, a certificate, a file name) made safe
// to print on a terminal.
#ifndef ZVST_LIB_TEXT_ESCAPE_H
#define ZVST_LIB_TEXT_ESCAPE_H

#include <string>
#include <string_view>

namespace zvst {

// The text with everything a terminal would act on or hide shown as an
// escape: \n, \r, \t, \\ and \xHH for the other control bytes (C0, DEL)
// and for bytes that are not valid UTF-8; \uXXXX (or \UXXXXXXXX) for C1
// controls and the invisible characters that reorder or hide text
// (bidirectional overrides, zero-width characters, line separators, tags).
// Valid UTF-8 printable characters, any script, pass unchanged. The result
// is always valid UTF-8 and one line.
std::string EscapeForDisplay(std::string_view text);

// True when text is well-formed UTF-8 (no stray, truncated or overlong
// sequences, no surrogates, nothing beyond U+10FFFF).
bool IsValidUtf8(std::string_view text);
// The text with each ill-formed UTF-8 sequence replaced by U+FFFD, one per
// maximal subpart as Unicode recommends (and Python and browsers do): the
// readable stand-in for bytes JSON cannot carry.
std::string ReplaceInvalidUtf8(std::string_view text);

// True when text is one or more ASCII digits.
bool AllDigits(std::string_view text);

}  // namespace zvst

#endif  // ZVST_LIB_TEXT_ESCAPE_H
