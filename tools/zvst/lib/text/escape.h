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

// A file's name as `sha256sum -c` (coreutils) shows it on its result
// lines ("NAME: OK"): as it is when nothing in it needs escaping, a
// backslash included; else marked by a leading backslash and escaped as
// above, so `new\nline` (a newline in it) is shown `\new\nline`. sha256sum
// marks only names with a newline and prints other control characters raw;
// here they are marked and escaped too, never sent to the terminal.
std::string EscapeChecksumResultName(std::string_view name);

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
