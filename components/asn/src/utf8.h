/* SPDX-License-Identifier: Apache-2.0 */
// UTF-8 validation (RFC 3629: no overlong forms, no surrogates, nothing past
// U+10FFFF).
#ifndef ZVA_ASN_UTF8_H
#define ZVA_ASN_UTF8_H

#include <cstddef>
#include <cstdint>

namespace zva_asn {

// Whether bytes are valid UTF-8; a NUL byte counts as invalid when
// allow_nul is false.
bool IsValidUtf8(const uint8_t *bytes, size_t length, bool allow_nul);

}  // namespace zva_asn

#endif  // ZVA_ASN_UTF8_H
