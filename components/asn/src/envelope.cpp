// SPDX-License-Identifier: Apache-2.0
// PDUs 250 and 248, the signed envelopes.
//
//   SignedTokenDistURLList ::= SEQUENCE {                         -- 250
//       toBeSigned TokenDistURLList, signatureAlgorithm AlgorithmIdentifier,
//       signer IssuerAndSerialNumber, signatureValue BIT STRING }
//   SignedSignTokenList ::= SEQUENCE {                            -- 248
//       toBeSigned SignTokenList, signatureAlgorithm AlgorithmIdentifier,
//       signer IssuerAndSerialNumber, signatureValue OCTET STRING }
//   IssuerAndSerialNumber ::= SEQUENCE { issuer Name, serialNumber INTEGER }
#include "codec.h"

namespace zva_asn {

namespace {

// Converts a signed envelope between DER and its record, reading or writing the signed list, the
// algorithm, the signer and the signature in that order. The PDU number picks both the kind of
// list and the form of the signature, so decoder and encoder must make the same choice. Decoding
// moves one reader through the fields and places copied data in the arena; encoding nests
// PutConstructed() calls on a sink. The first error ends either direction.
int DecodeSigner(Reader &reader, Arena &arena, ZVA_ASN_SignedEnvelope &envelope) {
  Reader fields;
  if (int rc = reader.ExpectConstructed(kTagSequence, fields)) return rc;
  if (int rc = DecodeName(fields, arena, envelope.issuer)) return rc;
  if (int rc = DecodeSerialNumber(fields, arena, envelope.serial_number)) return rc;
  return fields.Finish();
}

int DecodeOctetSignature(Reader &reader, Arena &arena, ZVA_ASN_BitString &signature) {
  Element element;
  if (int rc = reader.Expect(kTagOctetString, element)) return rc;
  // Here count holds octets, not bits as it does for the BIT STRING signature of the URL envelope.
  // A signature of 64 octets is stored as 64, and EncodeEnvelope() reads it back the same way.
  signature.count = static_cast<uint32_t>(element.length);
  signature.data = arena.Copy(element.contents, element.length);
  return 0;
}

int EncodeSigner(Sink &sink, const ZVA_ASN_SignedEnvelope &envelope) {
  return PutConstructed(sink, kTagSequence, [&envelope](Sink &fields) -> int {
    if (int rc = EncodeName(fields, envelope.issuer)) return rc;
    const ZVA_ASN_SerialNumber &serial = envelope.serial_number;
    return PutIntegerContents(fields, serial.data, serial.length);
  });
}

}  // namespace

int DecodeEnvelopePdu(const ZVA_BIN &input, Arena &arena, ZVA_ASN_SignedEnvelope &envelope,
                      int pdu) {
  Reader fields;
  if (int rc = OpenOuter(input, kTagSequence, fields)) return rc;
  Reader list;
  if (int rc = fields.ExpectConstructed(kTagSequence, list)) return rc;
  // Any number other than the URL one is handled as a token list; the dispatch in pdu.cpp passes
  // just the two envelope numbers.
  const bool url_kind = pdu == PDU_TOKEN_DIST_URL_SIGNED;
  if (int rc = url_kind ? DecodeUrlListContents(list, arena, envelope.to_be_signed.url_list)
                        : DecodeTokenListContents(list, arena, envelope.to_be_signed.token_list)) {
    return rc;
  }
  if (int rc = DecodeAlgId(fields, arena, envelope.signature_alg)) return rc;
  if (int rc = DecodeSigner(fields, arena, envelope)) return rc;
  if (int rc = url_kind ? DecodeBitString(fields, arena, envelope.signature_value)
                        : DecodeOctetSignature(fields, arena, envelope.signature_value)) {
    return rc;
  }
  return fields.Finish();
}

int EncodeEnvelope(Sink &sink, const ZVA_ASN_SignedEnvelope &envelope, int pdu) {
  const bool url_kind = pdu == PDU_TOKEN_DIST_URL_SIGNED;
  return PutConstructed(sink, kTagSequence, [&envelope, url_kind](Sink &fields) -> int {
    // The list encoders write their own SEQUENCE header, whereas the decoder opens that SEQUENCE
    // itself and calls the Contents variants. Adding another PutConstructed() here would nest the
    // list one level too deep.
    if (int rc = url_kind ? EncodeUrlList(fields, envelope.to_be_signed.url_list)
                          : EncodeTokenList(fields, envelope.to_be_signed.token_list)) {
      return rc;
    }
    if (int rc = EncodeAlgId(fields, envelope.signature_alg)) return rc;
    if (int rc = EncodeSigner(fields, envelope)) return rc;
    if (url_kind) return PutBitString(fields, envelope.signature_value);
    // For this kind count is already a number of octets, so it becomes the buffer length without
    // dividing by 8.
    const ZVA_BIN bytes{envelope.signature_value.count, envelope.signature_value.data};
    return PutOctetString(fields, bytes);
  });
}

}  // namespace zva_asn
