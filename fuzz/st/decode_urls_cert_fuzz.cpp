// SPDX-License-Identifier: Apache-2.0
// The fixed RSA-signed URL envelope against a fuzzed certificate. No input may
// crash or leak; a certificate that the library accepts must hold a key with
// which OpenSSL verifies the envelope.
#include "st_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zva_fuzz;
  LeakGuard guard;
  const Bytes &envelope = FixtureUrlEnvelope();
  ZVA_BIN envelope_bin = View(envelope);
  ZVA_BIN certificate_bin = View(data, size);
  ZVA_ST_TokenDistURLSet *list = nullptr;
  int32_t hash_id = -1;
  int32_t rc =
      ZVA_ST_DecodeTokenDistURL_SignValue(&list, &hash_id, &envelope_bin, &certificate_bin);
  if (rc == 0) {
    CheckAcceptedEnvelope(envelope, /*bits=*/true, Bytes(data, data + size), ReencodeUrls(list),
                          hash_id);
  }
  ZVA_ST_TokenDistURLSet_Free(list);
  return 0;
}
