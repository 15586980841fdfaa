// Placeholder until the codec lands.
#include "zva_asn.h"

extern "C" {
// Answers each encode or decode with the unknown-PDU code; a decode also nulls the caller's
// record.
int ZVA_ASN_EncodePDU(ZVA_BIN *, const void *, int) {
  return ZVA_ASN_ERR_UNKNOWN_PDU;
}
int ZVA_ASN_DecodePDU(void **record, const ZVA_BIN *, int) {
  if (record) *record = nullptr;
  return ZVA_ASN_ERR_UNKNOWN_PDU;
}
void ZVA_ASN_FreePDU(void *, int) {}
}
