/* SPDX-License-Identifier: Apache-2.0 */
// The two wrap targets share one body: fuzzed to-be-signed bytes wrapped with
// a fixture certificate, a fuzzed hash_id and a fixed signature.
#ifndef ZVA_FUZZ_WRAP_FUZZ_H
#define ZVA_FUZZ_WRAP_FUZZ_H

#include "st_fuzz.h"

namespace zva_fuzz {

using WrapFunction = int32_t (*)(ZVA_BIN *, int32_t, const ZVA_BIN *, const ZVA_BIN *,
                                 const ZVA_BIN *);

// The first input byte picks the certificate (its value modulo 3) and the
// hash_id (bits 2 to 5, so invalid ones too); the rest is the tbs. An envelope
// that comes out must hold the tbs byte for byte, the signature as given, the
// certificate's issuer and serial number as OpenSSL reads them, and the
// signature algorithm of the hash_id.
int WrapOneInput(WrapFunction wrap, bool bits, const uint8_t *data, size_t size);

}  // namespace zva_fuzz

#endif  // ZVA_FUZZ_WRAP_FUZZ_H
