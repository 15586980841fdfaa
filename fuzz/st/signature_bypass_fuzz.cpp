// SPDX-License-Identifier: Apache-2.0
// Signature bypass: a fuzzed envelope of either list kind against any of the
// three fixture signers (RSA, EC P-256, DSA). Whenever the library accepts
// one, its list is encoded again and OpenSSL alone must verify the envelope's
// signature over those bytes with the certificate's key; otherwise the
// library reported success for something it did not verify, and the target
// aborts.
//
// Input: one selector byte (bit 0: 0 URL list, 1 sign token list; the rest,
// modulo 3: the signer), then the envelope.
#include "st_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zva_fuzz;
  if (size < 1) return 0;
  static ZVA_ST_SignTokenSet *const tokens = BuildFixedTokens();  // kept for the process
  LeakGuard guard;
  bool url_kind = (data[0] & 1) == 0;
  const Bytes &certificate = FixtureCertificate(static_cast<SignerKind>((data[0] >> 1) % 3));
  Bytes envelope(data + 1, data + size);
  ZVA_BIN envelope_bin = View(envelope);
  ZVA_BIN certificate_bin = View(certificate);
  if (url_kind) {
    ZVA_ST_TokenDistURLSet *list = nullptr;
    int32_t hash_id = -1;
    if (ZVA_ST_DecodeTokenDistURL_SignValue(&list, &hash_id, &envelope_bin, &certificate_bin) ==
        0) {
      CheckAcceptedEnvelope(envelope, /*bits=*/true, certificate, ReencodeUrls(list), hash_id);
    }
    ZVA_ST_TokenDistURLSet_Free(list);
  } else if (ZVA_ST_VerifySignToken_SignValue(tokens, &envelope_bin, &certificate_bin) == 0) {
    CheckAcceptedEnvelope(envelope, /*bits=*/false, certificate, ReencodeTokenList(envelope), -1);
  }
  return 0;
}
