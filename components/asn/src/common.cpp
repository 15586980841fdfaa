// SPDX-License-Identifier: Apache-2.0
// Pieces shared by the PDUs: texts, identifiers, algorithm identifiers,
// names, serial numbers and bit strings.
#include "codec.h"
#include "utf8.h"

namespace zva_asn {

// The bytes are judged before the arena is asked for room. An embedded NUL is refused because text
// carries no length, so the string would seem to end there.
int DecodeText(Reader &reader, Arena &arena, char *&text) {
  Element element;
  if (int rc = reader.Expect(kTagUtf8String, element)) return rc;
  // A filling pass after a counting pass reads bytes already judged.
  if (arena.judging() && !IsValidUtf8(element.contents, element.length, false)) {
    return ZVA_ASN_ERR_INVALID_TEXT;
  }
  text = arena.Text(element.contents, element.length);
  return 0;
}

int DecodeOid(Reader &reader, Arena &arena, ZVA_OID &oid) {
  Element element;
  if (int rc = reader.Expect(kTagOid, element)) return rc;
  // Unlike the text check above, this one runs in every pass. It refuses empty contents, so a
  // decoded oid has at least one octet.
  if (int rc = CheckOidContents(element.contents, element.length)) return rc;
  oid.length = static_cast<uint32_t>(element.length);
  oid.data = arena.Copy(element.contents, element.length);
  return 0;
}

// reader must be the one that read element, as CheckWellFormed requires. The copy starts at the
// identifier octet, not at the contents, so PutRawElement can write it back unchanged.
int KeepElementDer(const Reader &reader, const Element &element, Arena &arena, ZVA_BIN &out) {
  if (int rc = reader.CheckWellFormed(element)) return rc;
  out.length = static_cast<uint32_t>(element.der_length);
  out.data = arena.Copy(element.der, element.der_length);
  return 0;
}

int DecodeAlgId(Reader &reader, Arena &arena, ZVA_ASN_AlgId &alg) {
  Reader fields;
  if (int rc = reader.ExpectConstructed(kTagSequence, fields)) return rc;
  if (int rc = DecodeOid(fields, arena, alg.algorithm)) return rc;
  // Presence is decided by whether bytes are left, not by a tag: a NULL, 05 00, is kept as two
  // octets with the flag set. With nothing left, flags and parameters are not written, so the
  // record has to arrive with them clear.
  if (!fields.AtEnd()) {
    Element parameters;
    if (int rc = fields.Next(parameters)) return rc;
    if (int rc = KeepElementDer(fields, parameters, arena, alg.parameters)) return rc;
    alg.flags = ZVA_ASN_ALGID_PARAMETERS_PRESENT;
  }
  return fields.Finish();
}

namespace {

// AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY }
int DecodeAttribute(Reader &reader, Arena &arena, ZVA_ASN_Attribute &attribute) {
  Reader fields;
  if (int rc = reader.ExpectConstructed(kTagSequence, fields)) return rc;
  if (int rc = DecodeOid(fields, arena, attribute.type)) return rc;
  // Tested here so that a missing value is a structure error; Next would report a header running
  // past the end.
  if (fields.AtEnd()) return ZVA_ASN_ERR_STRUCTURE;
  Element value;
  if (int rc = fields.Next(value)) return rc;
  if (int rc = KeepElementDer(fields, value, arena, attribute.value)) return rc;
  return fields.Finish();
}

// RelativeDistinguishedName ::= SET OF AttributeTypeAndValue, in encoded order.
int DecodeRdn(Reader &reader, Arena &arena, ZVA_ASN_RDN &rdn) {
  Reader attributes;
  if (int rc = reader.ExpectConstructed(kTagSet, attributes)) return rc;
  // DecodeNodes tests attributes for its end while the lambda reads from that same reader, so each
  // successful call moves the loop on by one element. An empty SET gives no nodes and no error.
  return DecodeNodes(attributes, arena, &rdn.first_attribute, [&](ZVA_ASN_Attribute &attribute) {
    return DecodeAttribute(attributes, arena, attribute);
  });
}

}  // namespace

int DecodeName(Reader &reader, Arena &arena, ZVA_ASN_Name &name) {
  Reader rdns;
  if (int rc = reader.ExpectConstructed(kTagSequence, rdns)) return rc;
  uint32_t count = 0;
  int rc = DecodeNodes(rdns, arena, &name.first_rdn, [&](ZVA_ASN_RDN &rdn) {
    ++count;
    return DecodeRdn(rdns, arena, rdn);
  });
  if (rc != 0) return rc;
  name.reserved = count;
  return 0;
}

int DecodeSerialNumber(Reader &reader, Arena &arena, ZVA_ASN_SerialNumber &serial) {
  Element element;
  if (int rc = reader.Expect(kTagInteger, element)) return rc;
  if (int rc = CheckMinimalInteger(element.contents, element.length)) return rc;
  // serial.length has 16 bits, so the limit is tested before the cast. The octets stay as encoded:
  // the number 128 is 00 80 with length 2.
  if (element.length > UINT16_MAX) return ZVA_ASN_ERR_OUT_OF_RANGE;
  serial.length = static_cast<uint16_t>(element.length);
  serial.data = arena.Copy(element.contents, element.length);
  return 0;
}

int DecodeBitString(Reader &reader, Arena &arena, ZVA_ASN_BitString &bits) {
  Element element;
  if (int rc = reader.Expect(kTagBitString, element)) return rc;
  uint32_t count = 0;
  if (int rc = CheckBitString(element.contents, element.length, count)) return rc;
  bits.count = count;
  // CheckBitString has refused empty contents, so the subtraction cannot wrap. Contents 04 f0 give
  // a count of 4 and the single byte f0.
  bits.data = arena.Copy(element.contents + 1, element.length - 1);
  return 0;
}

int EncodeAlgId(Sink &sink, const ZVA_ASN_AlgId &alg) {
  return PutConstructed(sink, kTagSequence, [&alg](Sink &fields) -> int {
    if (int rc = PutOid(fields, alg.algorithm)) return rc;
    // The flag alone decides: parameters without it are left out, and the flag with empty
    // parameters makes PutRawElement fail.
    if ((alg.flags & ZVA_ASN_ALGID_PARAMETERS_PRESENT) == 0) return 0;
    return PutRawElement(fields, alg.parameters);
  });
}

namespace {

int EncodeAttribute(Sink &sink, const ZVA_ASN_Attribute &attribute) {
  return PutConstructed(sink, kTagSequence, [&attribute](Sink &fields) -> int {
    if (int rc = PutOid(fields, attribute.type)) return rc;
    return PutRawElement(fields, attribute.value);
  });
}

int EncodeRdn(Sink &sink, const ZVA_ASN_RDN &rdn) {
  return PutConstructed(sink, kTagSet, [&rdn](Sink &attributes) -> int {
    for (const ZVA_ASN_Attribute *a = rdn.first_attribute; a != nullptr; a = a->next) {
      if (int rc = EncodeAttribute(attributes, *a)) return rc;
    }
    return 0;
  });
}

}  // namespace

// The list is walked to its null end and reserved is not consulted. Order is kept at both levels,
// so a name from DecodeName encodes to the bytes it was read from.
int EncodeName(Sink &sink, const ZVA_ASN_Name &name) {
  return PutConstructed(sink, kTagSequence, [&name](Sink &rdns) -> int {
    for (const ZVA_ASN_RDN *rdn = name.first_rdn; rdn != nullptr; rdn = rdn->next) {
      if (int rc = EncodeRdn(rdns, *rdn)) return rc;
    }
    return 0;
  });
}

}  // namespace zva_asn
