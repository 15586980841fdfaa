/* SPDX-License-Identifier: Apache-2.0 */
// A verified sign token list as a checksum file, for the tools that know
// only those: the lines `sha256sum` writes, which `sha256sum -c` checks, or
// the tagged lines of `sha384sum --tag` (`SHA384 (NAME) = HEX`) that
// `sha384sum -c`, `cksum -c` and `shasum -c` check.
#ifndef ZVST_LIB_LISTS_CHECKSUM_LINES_H
#define ZVST_LIB_LISTS_CHECKSUM_LINES_H

#include <string>

#include "zva_asn.h"

namespace zvst {

// The checksum file of the listed names and digests, in list order: when
// every digest is SHA-256, sha256sum's lines ("HEX  NAME"); else every line
// tagged ("SHA384 (NAME) = HEX"), so that one checker (cksum -c, shasum -c)
// reads the whole file. A name with a backslash, newline or carriage return
// is escaped as coreutils escapes it (\\, \n, \r, the line starting with a
// backslash). A list a checksum file cannot carry, or could carry only by
// making its checker read outside the directory or send a control
// character to a terminal, is refused (an input error naming list_name and
// the first such name): an empty, absolute or .. name, one that is not
// UTF-8 or holds another control or an invisible character, a name listed
// twice, a digest with no tag or of the wrong length.
std::string ChecksumFileText(const ZVA_ASN_SignToken *first, const std::string &list_name);

// What keeps name off a checksum line ("absolute or with a .. component"),
// or "" when it can be written.
std::string ChecksumNameProblem(const std::string &name);

}  // namespace zvst

#endif  // ZVST_LIB_LISTS_CHECKSUM_LINES_H
