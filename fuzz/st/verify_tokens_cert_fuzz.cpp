// SPDX-License-Identifier: Apache-2.0
// The fixed RSA-signed token envelope and the fixed tokens against a fuzzed
// certificate. No input may crash or leak; a certificate that the library
// accepts must hold a key with which OpenSSL verifies the envelope.
#include "st_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zva_fuzz;
  // Built on the first input, before the guard counts, and kept for the process.
  static ZVA_ST_SignTokenSet *const tokens = BuildFixedTokens();
  LeakGuard guard;
  const Bytes &envelope = FixtureTokenEnvelope();
  ZVA_BIN envelope_bin = View(envelope);
  ZVA_BIN certificate_bin = View(data, size);
  if (ZVA_ST_VerifySignToken_SignValue(tokens, &envelope_bin, &certificate_bin) == 0) {
    CheckAcceptedEnvelope(envelope, /*bits=*/false, Bytes(data, data + size),
                          ReencodeTokenList(envelope), -1);
  }
  return 0;
}
