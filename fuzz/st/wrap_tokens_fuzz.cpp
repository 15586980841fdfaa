// SPDX-License-Identifier: Apache-2.0
// Fuzzed to-be-signed bytes wrapped into a sign token envelope.
#include "wrap_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return zva_fuzz::WrapOneInput(ZVA_ST_EncodeSignToken_SignValue, /*bits=*/false, data, size);
}
