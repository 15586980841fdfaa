// SPDX-License-Identifier: Apache-2.0
// Fuzzed to-be-signed bytes wrapped into a token distribution URL envelope.
#include "wrap_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return zva_fuzz::WrapOneInput(ZVA_ST_EncodeTokenDistURL_SignValue, /*bits=*/true, data, size);
}
