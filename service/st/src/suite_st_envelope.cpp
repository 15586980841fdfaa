// SPDX-License-Identifier: Apache-2.0
// The signed envelope shared by both list kinds: building wraps a signature
// made elsewhere together with the signer's issuer, serial number and
// signature algorithm; checking matches an envelope to a certificate and
// verifies its signature over the re-encoded list.
//
// These routines write no trace records: the routines they call write theirs
// and the exported function that runs them adds one under its own name.
#include "st_internal.h"

const ZVA_ST_ListKind ZVA_ST_TokenDistURLKind = {PDU_TOKEN_DIST_URL_TBS, PDU_TOKEN_DIST_URL_SIGNED,
                                                 ZVA_ST_ERR_BAD_TOKEN_DIST_URL, true};
const ZVA_ST_ListKind ZVA_ST_SignTokenKind = {PDU_SIGN_TOKEN_TBS, PDU_SIGN_TOKEN_SIGNED,
                                              ZVA_ST_ERR_BAD_SIGN_TOKEN_LIST, false};

namespace {

// Both to-be-signed list records are one pointer to the first node, so the
// envelope's union takes either by a plain copy of that word.
static_assert(sizeof(ZVA_ASN_TokenDistURLList) == sizeof(ZVA_ASN_SignTokenList));
static_assert(sizeof(ZVA_ASN_SignedEnvelope::to_be_signed) == sizeof(ZVA_ASN_SignTokenList));

// A bit count of eight times the byte count must fit in 32 bits.
constexpr uint32_t kMaxBitStringBytes = UINT32_MAX / 8;

// The envelope that building assembles in its own storage; reset on the way
// out, which releases what it owns and leaves the borrowed fields alone.
using AssembledEnvelope = ZVA_ST_Scoped<ZVA_ASN_SignedEnvelope, ZVA_ST_AsnSignedEnvelope_Reset>;

using OwnedBin = ZVA_ST_OwnedBin;

bool HasParameters(const ZVA_ASN_AlgId &alg) {
  return (alg.flags & ZVA_ASN_ALGID_PARAMETERS_PRESENT) != 0;
}

bool IsNullParameters(const ZVA_BIN &parameters) {
  return parameters.length == sizeof ZVA_ST_NullParameters && parameters.data != nullptr &&
         std::memcmp(parameters.data, ZVA_ST_NullParameters, sizeof ZVA_ST_NullParameters) == 0;
}

bool SameSerialNumber(const ZVA_ASN_SerialNumber &a, const ZVA_ASN_SerialNumber &b) {
  if (a.length != b.length) return false;
  return a.length == 0 || std::memcmp(a.data, b.data, a.length) == 0;
}

// The first count / 8 bytes of a bit string, as a view.
ZVA_BIN WholeBytes(const ZVA_ASN_BitString &bits) {
  return ZVA_BIN{bits.count / 8, bits.data};
}

int32_t SetSignatureValue(ZVA_ASN_SignedEnvelope *envelope, const ZVA_BIN *signature,
                          const ZVA_ST_ListKind *kind) {
  ZVA_BIN copy{};
  int32_t code = ZVA_BIN_Copy(&copy, signature);
  if (code != 0) return code;
  envelope->signature_value.count = kind->signature_in_bits ? copy.length * 8 : copy.length;
  envelope->signature_value.data = copy.data;
  return 0;
}

}  // namespace

int32_t ZVA_ST_SignedEnvelope_Build(ZVA_BIN *out, int32_t hash_id, const ZVA_BIN *certificate,
                                    const ZVA_BIN *signature, const ZVA_BIN *tbs,
                                    const ZVA_ST_ListKind *kind) {
  AssembledEnvelope envelope;
  ZVA_ST_Decoded<void> list({nullptr, kind->tbs_pdu});
  ZVA_ST_Decoded<ZVA_ASN_Certificate> cert_record({nullptr, PDU_CERTIFICATE});

  if (ZVA_ST_DecodedPdu_Decode(list.get(), tbs) != 0) return kind->tbs_decode_error;
  // A bit string's count is eight times the signature's length: a signature
  // whose count would not fit is refused, after the to-be-signed bytes (their
  // code wins when both are bad) and before its bytes are read.
  if (kind->signature_in_bits && signature->length > kMaxBitStringBytes) {
    return ZVA_ST_ERR_INVALID_INPUT;
  }
  std::memcpy(&envelope->to_be_signed, list->record, sizeof envelope->to_be_signed);

  if (ZVA_ST_DecodedPdu_Decode(cert_record.get(), certificate) != 0) {
    return ZVA_ST_ERR_BAD_CERTIFICATE;
  }
  const ZVA_ASN_Certificate *cert = cert_record->record;
  envelope->issuer = cert->issuer;
  envelope->serial_number = cert->serial_number;

  const int32_t alg_id = ZVA_ST_KeyAlgorithm_Decode(&cert->key_alg.algorithm);
  if (alg_id < 0) return ZVA_ST_ERR_UNKNOWN_ALGORITHM_ID;
  // DSA and EC keys name their domain parameters or curve in the key's
  // algorithm; a certificate that leaves them out is of no use here.
  if (alg_id != ZVA_ST_ALG_RSA && !HasParameters(cert->key_alg)) return ZVA_ST_ERR_BAD_CERTIFICATE;

  int32_t code = ZVA_ST_AsnSignAlgorithm_Encode(&envelope->signature_alg, alg_id, hash_id);
  if (code != 0) return code;
  code = SetSignatureValue(envelope.get(), signature, kind);
  if (code != 0) return code;

  if (ZVA_ASN_EncodePDU(out, envelope.get(), kind->signed_pdu) != 0) {
    return ZVA_ST_ERR_ASN_ENCODING;
  }
  return 0;
}

int32_t ZVA_ST_SignedEnvelope_Check(ZVA_ASN_SignedEnvelope **envelope, int32_t *hash_id,
                                    const ZVA_BIN *signed_envelope, const ZVA_BIN *certificate,
                                    const ZVA_ST_ListKind *kind) {
  ZVA_ST_Decoded<ZVA_ASN_SignedEnvelope> envelope_record({nullptr, kind->signed_pdu});
  ZVA_ST_Decoded<ZVA_ASN_Certificate> cert_record({nullptr, PDU_CERTIFICATE});
  OwnedBin signed_data;
  OwnedBin key_params;
  OwnedBin public_key;
  OwnedBin signature_copy;

  if (ZVA_ST_DecodedPdu_Decode(envelope_record.get(), signed_envelope) != 0) {
    return ZVA_ST_ERR_BAD_SIGNATURE_VALUE;
  }
  const ZVA_ASN_SignedEnvelope *decoded = envelope_record->record;
  if (ZVA_ST_DecodedPdu_Decode(cert_record.get(), certificate) != 0) {
    return ZVA_ST_ERR_BAD_CERTIFICATE;
  }
  const ZVA_ASN_Certificate *cert = cert_record->record;

  if (ZVA_ST_AsnName_Compare(&cert->issuer, &decoded->issuer) != 0) {
    return ZVA_ST_ERR_MISMATCH_ISSUER;
  }
  if (!SameSerialNumber(cert->serial_number, decoded->serial_number)) {
    return ZVA_ST_ERR_MISMATCH_SERIAL;
  }

  // The signature covers the list's DER; decoding accepts DER only, so
  // encoding the decoded list again gives back the signed bytes.
  if (ZVA_ASN_EncodePDU(signed_data.get(), &decoded->to_be_signed, kind->tbs_pdu) != 0) {
    return ZVA_ST_ERR_ASN_ENCODING;
  }

  int32_t alg_id = 0;
  int32_t signed_hash_id = 0;
  if (ZVA_ST_AsnSignAlgorithm_Decode(&alg_id, &signed_hash_id, &decoded->signature_alg.algorithm) !=
      0) {
    return ZVA_ST_ERR_UNKNOWN_ALGORITHM_ID;
  }

  int32_t code = 0;
  if (alg_id != ZVA_ST_ALG_RSA) {
    if (!HasParameters(cert->key_alg)) return ZVA_ST_ERR_BAD_CERTIFICATE;
    code = ZVA_BIN_Copy(key_params.get(), &cert->key_alg.parameters);
    if (code != 0) return code;
  }

  const ZVA_BIN key_bytes = WholeBytes(cert->public_key);
  code = ZVA_BIN_Copy(public_key.get(), &key_bytes);
  if (code != 0) return code;

  // A bit string signature is used up to its last whole byte; a byte string
  // is used as it stands.
  ZVA_BIN signature{decoded->signature_value.count, decoded->signature_value.data};
  if (kind->signature_in_bits) {
    const ZVA_BIN signature_bytes = WholeBytes(decoded->signature_value);
    code = ZVA_BIN_Copy(signature_copy.get(), &signature_bytes);
    if (code != 0) return code;
    signature = *signature_copy.get();
  }

  code = ZVA_ST_VerifySignature(&signature, signed_data.get(), public_key.get(), alg_id,
                                signed_hash_id, key_params.get());
  if (code != 0) return code;

  *envelope = envelope_record.Release().record;
  *hash_id = signed_hash_id;
  return 0;
}

void ZVA_ST_AsnSignedEnvelope_Reset(ZVA_ASN_SignedEnvelope *envelope) {
  if (envelope == nullptr) return;
  ZVA_ASN_ResetOID(&envelope->signature_alg.algorithm);
  // The shared constant 05 00 is recognised by its contents, wherever the
  // library holds it, and never released.
  if (!IsNullParameters(envelope->signature_alg.parameters)) {
    ZVA_BIN_Reset(&envelope->signature_alg.parameters);
  }
  ZVA_BIN signature{envelope->signature_value.count, envelope->signature_value.data};
  ZVA_BIN_Reset(&signature);
  std::memset(envelope, 0, sizeof *envelope);
}
