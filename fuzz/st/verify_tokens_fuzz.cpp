// SPDX-License-Identifier: Apache-2.0
// A fuzzed sign token envelope against the fixed RSA certificate and the fixed
// tokens. No input may crash or leak; an accepted one must carry a signature
// that OpenSSL verifies over its list.
#include "st_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zva_fuzz;
  // Built on the first input, before the guard counts, and kept for the process.
  static ZVA_ST_SignTokenSet *const tokens = BuildFixedTokens();
  LeakGuard guard;
  const Bytes &certificate = FixtureCertificate(SignerKind::kRsa);
  ZVA_BIN envelope_bin = View(data, size);
  ZVA_BIN certificate_bin = View(certificate);
  if (ZVA_ST_VerifySignToken_SignValue(tokens, &envelope_bin, &certificate_bin) == 0) {
    Bytes envelope(data, data + size);
    CheckAcceptedEnvelope(envelope, /*bits=*/false, certificate, ReencodeTokenList(envelope), -1);
  }
  return 0;
}
