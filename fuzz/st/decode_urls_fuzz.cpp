// SPDX-License-Identifier: Apache-2.0
// A fuzzed token distribution URL envelope against the fixed RSA certificate.
// No input may crash or leak; an accepted one must carry a signature that
// OpenSSL verifies over the list the decoder returned.
#include "st_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zva_fuzz;
  LeakGuard guard;
  const Bytes &certificate = FixtureCertificate(SignerKind::kRsa);
  ZVA_BIN envelope_bin = View(data, size);
  ZVA_BIN certificate_bin = View(certificate);
  ZVA_ST_TokenDistURLSet *list = nullptr;
  int32_t hash_id = -1;
  int32_t rc =
      ZVA_ST_DecodeTokenDistURL_SignValue(&list, &hash_id, &envelope_bin, &certificate_bin);
  if (rc == 0) {
    CheckAcceptedEnvelope(Bytes(data, data + size), /*bits=*/true, certificate, ReencodeUrls(list),
                          hash_id);
  } else if (list != nullptr || hash_id != -1) {
    Finding("a refused envelope left entries or a hash_id");
  }
  ZVA_ST_TokenDistURLSet_Free(list);
  return 0;
}
