/* SPDX-License-Identifier: Apache-2.0 */
// Objects of a kind read from an input's bytes, on the DER-or-PEM decision
// of lib/io/input_format.h: what a DER object is (a certificate, a CRL, a
// key, a signed list, ...), the DER of each object of the kind asked for,
// and the refusal of bytes that are not of it. Certificates, keys and CRLs
// are read through these.
#ifndef ZVST_LIB_CRYPTO_DER_OBJECTS_H
#define ZVST_LIB_CRYPTO_DER_OBJECTS_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/io/bytes.h"
#include "lib/io/input_format.h"

namespace zvst {

// What DER bytes are, when they are something the tool knows ("a CRL", "a
// signed URL list", "a PKCS #12 file"); empty otherwise.
std::string_view DescribeDer(std::span<const uint8_t> bytes);

// The format of an input for kind; an input error when it holds nothing
// that can be read as kind.
InputFormat RequireFormat(std::span<const uint8_t> bytes, const ObjectKind &kind,
                          const std::string &name);

// The DER of each object of kind in bytes: the bytes themselves when they
// are one DER element, else each PEM block of kind, in file order (see
// input_format.h). An input error when there is none, or more than one
// where kind takes one.
std::vector<Bytes> DerObjectsOf(std::span<const uint8_t> bytes, const ObjectKind &kind,
                                const std::string &name);

// DER that OpenSSL did not take as kind, an input error: "NAME is a CRL,
// not a certificate" when it is something else the tool knows.
[[noreturn]] void ThrowNotOfKind(std::span<const uint8_t> der, const ObjectKind &kind,
                                 const std::string &name);

}  // namespace zvst

#endif  // ZVST_LIB_CRYPTO_DER_OBJECTS_H
