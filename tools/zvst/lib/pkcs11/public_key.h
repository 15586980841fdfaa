/* SPDX-License-Identifier: Apache-2.0 */
// What a public key object on a token is ("RSA 2048", "EC P-256"), read from
// its PKCS #11 attributes on a session of zvst's own. libp11 (0.4) would give
// an OpenSSL handle for it too, but never frees the handle of a public key
// object, and with it a reference to the slot that holds a copy of the PIN.
#ifndef ZVST_LIB_PKCS11_PUBLIC_KEY_H
#define ZVST_LIB_PKCS11_PUBLIC_KEY_H

#include <cstddef>
#include <string>

namespace zvst {

// The type and size of the public key object with this CKA_ID and
// CKA_LABEL (either may be absent: nullptr, or an id of length 0) in slot
// slot_id of the module at module_path, which libp11 has loaded and
// initialised already; described as DescribeKey describes a key. "" when the
// module, the object or its attributes cannot be read.
std::string DescribePublicKeyObject(const std::string &module_path, unsigned long slot_id,
                                    const unsigned char *id, size_t id_length, const char *label);

}  // namespace zvst

#endif  // ZVST_LIB_PKCS11_PUBLIC_KEY_H
