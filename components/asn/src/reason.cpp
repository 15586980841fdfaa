// SPDX-License-Identifier: Apache-2.0
// Reason texts of the ASN component's codes.
#include "zva_asn.h"

// Maps a code to a fixed English text through a single switch, with no allocation and no state.
// The results are string literals, so they stay valid for the whole run and callers must neither
// free nor change them.
extern "C" const char *ZVA_ASN_GetErrorReason(int code, int language) {
  (void)language;  // English is the only language
  switch (code) {
    case ZVA_ASN_ERR_INVALID_ARGUMENT:
      return "asn: invalid argument";
    case ZVA_ASN_ERR_UNKNOWN_PDU:
      return "asn: unknown PDU number";
    case ZVA_ASN_ERR_OUT_OF_MEMORY:
      return "asn: out of memory";
    case ZVA_ASN_ERR_MALFORMED:
      return "asn: malformed DER";
    case ZVA_ASN_ERR_NOT_DER:
      return "asn: not DER (BER form)";
    case ZVA_ASN_ERR_STRUCTURE:
      return "asn: structure does not match the PDU";
    case ZVA_ASN_ERR_TRAILING_DATA:
      return "asn: trailing data";
    case ZVA_ASN_ERR_INVALID_TEXT:
      return "asn: invalid text";
    case ZVA_ASN_ERR_OUT_OF_RANGE:
      return "asn: value out of range";
    case ZVA_ASN_ERR_TOO_DEEP:
      return "asn: too deeply nested";
    case ZVA_ASN_ERR_CANNOT_ENCODE:
      return "asn: record cannot be encoded";
    // Codes without a case of their own get a text as well, so the result is never null.
    default:
      return "asn: unknown error";
  }
}
