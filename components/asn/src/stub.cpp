// Placeholder until the codec lands.
#include "zva_asn.h"

extern "C" {
int ZVA_ASN_EncodePDU(ZVA_BIN *, const void *, int) { return ZVA_ASN_ERR_UNKNOWN_PDU; }
int ZVA_ASN_DecodePDU(void **record, const ZVA_BIN *, int) {
  if (record) *record = nullptr;
  return ZVA_ASN_ERR_UNKNOWN_PDU;
}
void ZVA_ASN_FreePDU(void *, int) {}
const ZVA_OID *ZVA_ASN_GetOID(int) { return nullptr; }
int ZVA_ASN_CmpOID(const ZVA_OID *, const ZVA_OID *) { return 1; }
int ZVA_ASN_CopyOID(ZVA_OID *, const ZVA_OID *) { return ZVA_ASN_ERR_INVALID_ARGUMENT; }
void ZVA_ASN_ResetOID(ZVA_OID *) {}
}
