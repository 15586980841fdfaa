// SPDX-License-Identifier: Apache-2.0
// PDU 136, an X.509 certificate (RFC 5280, section 4.1), decoded only.
//
//   Certificate ::= SEQUENCE { tbsCertificate TBSCertificate,
//       signatureAlgorithm AlgorithmIdentifier, signatureValue BIT STRING }
//   TBSCertificate ::= SEQUENCE {
//       version [0] EXPLICIT Version DEFAULT v1, serialNumber INTEGER,
//       signature AlgorithmIdentifier, issuer Name, validity Validity,
//       subject Name, subjectPublicKeyInfo SubjectPublicKeyInfo,
//       issuerUniqueID [1] IMPLICIT BIT STRING OPTIONAL,   -- v2, v3
//       subjectUniqueID [2] IMPLICIT BIT STRING OPTIONAL,  -- v2, v3
//       extensions [3] EXPLICIT Extensions OPTIONAL }      -- v3
#include "codec.h"

namespace zva_asn {

namespace {

constexpr int32_t kVersion1 = 0;
constexpr int32_t kVersion2 = 1;
constexpr int32_t kVersion3 = 2;

// [0] EXPLICIT INTEGER. DER leaves out a DEFAULT value, so an explicit v1
// is refused as a BER form (1011); numbers past v3 are out of range.
int DecodeVersion(Reader &reader, int32_t &version) {
  version = kVersion1;
  if (!reader.NextIs(kTagContext0Constructed)) return 0;
  Reader field;
  if (int rc = reader.ExpectConstructed(kTagContext0Constructed, field)) return rc;
  Element number;
  if (int rc = field.Expect(kTagInteger, number)) return rc;
  if (int rc = CheckMinimalInteger(number.contents, number.length)) return rc;
  if (number.length != 1 || number.contents[0] > kVersion3) return ZVA_ASN_ERR_OUT_OF_RANGE;
  if (number.contents[0] == kVersion1) return ZVA_ASN_ERR_NOT_DER;
  version = number.contents[0];
  return field.Finish();
}

bool AllDigits(const uint8_t *text, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Time ::= CHOICE { utcTime UTCTime, generalTime GeneralizedTime }, in the DER
// forms YYMMDDHHMMSSZ and YYYYMMDDHHMMSSZ. A longer text does not fit the
// record's field (1015); any other text of a fitting length is not DER (1011).
int DecodeTime(Reader &reader, ZVA_ASN_Time &time) {
  const bool utc = reader.NextIs(kTagUtcTime) || reader.NextIs(kTagUtcTime | kConstructedBit);
  Element element;
  if (int rc = reader.Expect(utc ? kTagUtcTime : kTagGeneralizedTime, element)) return rc;
  if (element.length >= sizeof(time.text)) return ZVA_ASN_ERR_OUT_OF_RANGE;
  const size_t digits = utc ? 12 : 14;
  if (element.length != digits + 1 || !AllDigits(element.contents, digits) ||
      element.contents[digits] != 'Z') {
    return ZVA_ASN_ERR_NOT_DER;
  }
  time.tag = utc ? ZVA_ASN_TIME_UTC : ZVA_ASN_TIME_GENERALIZED;
  std::memcpy(time.text, element.contents, element.length);
  time.text[element.length] = '\0';
  return 0;
}

int DecodeValidity(Reader &reader, ZVA_ASN_Certificate &certificate) {
  Reader fields;
  if (int rc = reader.ExpectConstructed(kTagSequence, fields)) return rc;
  if (int rc = DecodeTime(fields, certificate.not_before)) return rc;
  if (int rc = DecodeTime(fields, certificate.not_after)) return rc;
  return fields.Finish();
}

// SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier,
//                                     subjectPublicKey BIT STRING }
int DecodePublicKeyInfo(Reader &reader, Arena &arena, ZVA_ASN_Certificate &certificate) {
  Reader fields;
  if (int rc = reader.ExpectConstructed(kTagSequence, fields)) return rc;
  if (int rc = DecodeAlgId(fields, arena, certificate.key_alg)) return rc;
  if (int rc = DecodeBitString(fields, arena, certificate.public_key)) return rc;
  return fields.Finish();
}

// An optional [1] or [2] IMPLICIT BIT STRING: checked, not kept. Only v2
// and v3 certificates carry them.
int SkipUniqueId(Reader &reader, uint8_t tag, int32_t version) {
  if (!reader.NextIs(tag) && !reader.NextIs(tag | kConstructedBit)) return 0;
  if (version < kVersion2) return ZVA_ASN_ERR_STRUCTURE;
  Element element;
  if (int rc = reader.Expect(tag, element)) return rc;
  uint32_t bits = 0;
  return CheckBitString(element.contents, element.length, bits);
}

// extensions [3] EXPLICIT SEQUENCE OF Extension, v3 only:
// the inner SEQUENCE is checked to be well-formed DER and kept as it is;
// the extensions themselves are not interpreted.
int DecodeExtensions(Reader &reader, Arena &arena, int32_t version,
                     ZVA_ASN_Certificate &certificate) {
  if (!reader.NextIs(kTagContext3Constructed)) return 0;
  if (version != kVersion3) return ZVA_ASN_ERR_STRUCTURE;
  Reader field;
  if (int rc = reader.ExpectConstructed(kTagContext3Constructed, field)) return rc;
  Element extensions;
  if (int rc = field.Expect(kTagSequence, extensions)) return rc;
  if (int rc = KeepElementDer(field, extensions, arena, certificate.extensions)) return rc;
  return field.Finish();
}

int DecodeTbs(Reader &reader, Arena &arena, ZVA_ASN_Certificate &certificate) {
  Reader fields;
  if (int rc = reader.ExpectConstructed(kTagSequence, fields)) return rc;
  // The version is kept in a local: while counting, the record is a
  // stand-in that the decoders only write to, never read back.
  int32_t version = kVersion1;
  if (int rc = DecodeVersion(fields, version)) return rc;
  certificate.version = version;
  if (int rc = DecodeSerialNumber(fields, arena, certificate.serial_number)) return rc;
  if (int rc = DecodeAlgId(fields, arena, certificate.signature)) return rc;
  if (int rc = DecodeName(fields, arena, certificate.issuer)) return rc;
  if (int rc = DecodeValidity(fields, certificate)) return rc;
  if (int rc = DecodeName(fields, arena, certificate.subject)) return rc;
  if (int rc = DecodePublicKeyInfo(fields, arena, certificate)) return rc;
  if (int rc = SkipUniqueId(fields, kTagContext1Primitive, version)) return rc;
  if (int rc = SkipUniqueId(fields, kTagContext2Primitive, version)) return rc;
  if (int rc = DecodeExtensions(fields, arena, version, certificate)) return rc;
  return fields.Finish();
}

}  // namespace

int DecodeCertificatePdu(const ZVA_BIN &input, Arena &arena, ZVA_ASN_Certificate &certificate) {
  Reader fields;
  if (int rc = OpenOuter(input, kTagSequence, fields)) return rc;
  if (int rc = DecodeTbs(fields, arena, certificate)) return rc;
  if (int rc = DecodeAlgId(fields, arena, certificate.signature_alg)) return rc;
  if (int rc = DecodeBitString(fields, arena, certificate.signature_value)) return rc;
  return fields.Finish();
}

}  // namespace zva_asn
