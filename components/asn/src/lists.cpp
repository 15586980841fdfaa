// SPDX-License-Identifier: Apache-2.0
// PDUs 249 (TokenDistURLList) and 247 (SignTokenList).
//
//   TokenDistURLList ::= SEQUENCE OF TokenDistURL
//   TokenDistURL     ::= SEQUENCE { url UTF8String, drivers SEQUENCE OF DriverInfo }
//   DriverInfo       ::= SEQUENCE { textA UTF8String, textB UTF8String, textC DriverText,
//                                   tokenId ENUMERATED, textD DriverText,
//                                   textE UTF8String OPTIONAL }
//   DriverText       ::= CHOICE { text UTF8String, bytes OCTET STRING }
//   SignTokenList    ::= SEQUENCE OF SignToken
//   SignToken        ::= SEQUENCE { name UTF8String, digestAlgorithm AlgorithmIdentifier,
//                                   digest OCTET STRING }
#include "codec.h"

namespace zva_asn {

namespace {

// ---- Decoding ----

int DecodeTextChoice(Reader &reader, Arena &arena, ZVA_ASN_TextChoice &choice) {
  // A missing choice is reported as a structure error before the tags are looked at.
  if (reader.AtEnd()) return ZVA_ASN_ERR_STRUCTURE;
  // The constructed form of the text tag also goes to DecodeText(), so that function decides the
  // error for it instead of the OCTET STRING branch reporting a mismatch.
  if (reader.NextIs(kTagUtf8String) || reader.NextIs(kTagUtf8String | kConstructedBit)) {
    choice.selector = ZVA_ASN_TEXT_CHOICE_TEXT;
    return DecodeText(reader, arena, choice.value.text);
  }
  Element element;
  if (int rc = reader.Expect(kTagOctetString, element)) return rc;
  // The selector is set together with the member it names, because EncodeTextChoice() relies on it
  // alone to know which part of value to read.
  choice.selector = ZVA_ASN_TEXT_CHOICE_BYTES;
  choice.value.bytes.length = static_cast<uint32_t>(element.length);
  choice.value.bytes.data = arena.Copy(element.contents, element.length);
  return 0;
}

// ENUMERATED contents that fit a signed 32-bit number (else 1015).
int DecodeTokenId(Reader &reader, int32_t &value) {
  Element element;
  if (int rc = reader.Expect(kTagEnumerated, element)) return rc;
  if (int rc = CheckMinimalInteger(element.contents, element.length)) return rc;
  // Minimal contents can still be too wide: 00 80 00 00 00 is 2147483648, one more than int32_t
  // holds.
  if (element.length > 4) return ZVA_ASN_ERR_OUT_OF_RANGE;
  // Starting from all ones keeps short negative numbers negative: ff 7f shifts in to ffffff7f,
  // which is -129, while 00 80 starts from zero and gives 128. With four octets the starting value
  // is shifted out completely.
  uint32_t bits = (element.contents[0] & 0x80) != 0 ? UINT32_MAX : 0;  // sign extension
  for (size_t i = 0; i < element.length; ++i) bits = (bits << 8) | element.contents[i];
  value = static_cast<int32_t>(bits);
  return 0;
}

// The fields carry no names in the encoding, so the order of these calls is what ties each value
// to its member. It has to match EncodeDriver().
int DecodeDriver(Reader &reader, Arena &arena, ZVA_ASN_DriverInfo &driver) {
  Reader fields;
  if (int rc = reader.ExpectConstructed(kTagSequence, fields)) return rc;
  if (int rc = DecodeText(fields, arena, driver.text_a)) return rc;
  if (int rc = DecodeText(fields, arena, driver.text_b)) return rc;
  if (int rc = DecodeTextChoice(fields, arena, driver.text_c)) return rc;
  if (int rc = DecodeTokenId(fields, driver.asn_token_id)) return rc;
  if (int rc = DecodeTextChoice(fields, arena, driver.text_d)) return rc;
  // The last text is optional, and being at the end of the SEQUENCE is the sign that it is absent.
  // In that case text_e is left untouched.
  if (!fields.AtEnd()) {
    if (int rc = DecodeText(fields, arena, driver.text_e)) return rc;
  }
  return fields.Finish();
}

int DecodeUrl(Reader &reader, Arena &arena, ZVA_ASN_TokenDistURL &url) {
  Reader fields;
  if (int rc = reader.ExpectConstructed(kTagSequence, fields)) return rc;
  if (int rc = DecodeText(fields, arena, url.url)) return rc;
  Reader drivers;
  if (int rc = fields.ExpectConstructed(kTagSequence, drivers)) return rc;
  // The callback reads from the same reader that DecodeNodes() is given, so each driver begins
  // where the one before it ended.
  int rc = DecodeNodes(drivers, arena, &url.drivers, [&](ZVA_ASN_DriverInfo &driver) {
    return DecodeDriver(drivers, arena, driver);
  });
  // A driver's error is returned ahead of whatever Finish() would say about the outer fields.
  return rc != 0 ? rc : fields.Finish();
}

int DecodeToken(Reader &reader, Arena &arena, ZVA_ASN_SignToken &token) {
  Reader fields;
  if (int rc = reader.ExpectConstructed(kTagSequence, fields)) return rc;
  if (int rc = DecodeText(fields, arena, token.name)) return rc;
  if (int rc = DecodeAlgId(fields, arena, token.digest_alg)) return rc;
  Element digest;
  if (int rc = fields.Expect(kTagOctetString, digest)) return rc;
  token.digest.length = static_cast<uint32_t>(digest.length);
  token.digest.data = arena.Copy(digest.contents, digest.length);
  return fields.Finish();
}

// ---- Encoding ----

int EncodeTextChoice(Sink &sink, const ZVA_ASN_TextChoice &choice) {
  switch (choice.selector) {
    case ZVA_ASN_TEXT_CHOICE_TEXT:
      return PutUtf8Text(sink, choice.value.text);
    case ZVA_ASN_TEXT_CHOICE_BYTES:
      return PutOctetString(sink, choice.value.bytes);
    // A selector outside the two known values fails the whole encoding, since neither member of
    // value can be assumed to be set.
    default:
      return ZVA_ASN_ERR_CANNOT_ENCODE;
  }
}

int EncodeDriver(Sink &sink, const ZVA_ASN_DriverInfo &driver) {
  return PutConstructed(sink, kTagSequence, [&driver](Sink &fields) -> int {
    if (int rc = PutUtf8Text(fields, driver.text_a)) return rc;
    if (int rc = PutUtf8Text(fields, driver.text_b)) return rc;
    if (int rc = EncodeTextChoice(fields, driver.text_c)) return rc;
    // Nothing to check here: every int32_t has an encoding, and running out of room shows up in
    // the sink's failed() state.
    PutEnumerated(fields, driver.asn_token_id);
    if (int rc = EncodeTextChoice(fields, driver.text_d)) return rc;
    // Null means absent and writes nothing, while an empty string is still written as an element
    // of length zero. The other texts have no such test, so null there is an error.
    if (driver.text_e == nullptr) return 0;
    return PutUtf8Text(fields, driver.text_e);
  });
}

int EncodeUrl(Sink &sink, const ZVA_ASN_TokenDistURL &url) {
  return PutConstructed(sink, kTagSequence, [&url](Sink &fields) -> int {
    if (int rc = PutUtf8Text(fields, url.url)) return rc;
    return PutConstructed(fields, kTagSequence, [&url](Sink &drivers) -> int {
      // Both passes must walk the drivers in the same order, because constructed lengths are read
      // back by position and not by element. An empty list still writes its SEQUENCE header, with
      // length 0.
      for (const ZVA_ASN_DriverInfo *d = url.drivers; d != nullptr; d = d->next) {
        if (int rc = EncodeDriver(drivers, *d)) return rc;
      }
      return 0;
    });
  });
}

int EncodeToken(Sink &sink, const ZVA_ASN_SignToken &token) {
  return PutConstructed(sink, kTagSequence, [&token](Sink &fields) -> int {
    if (int rc = PutUtf8Text(fields, token.name)) return rc;
    if (int rc = EncodeAlgId(fields, token.digest_alg)) return rc;
    return PutOctetString(fields, token.digest);
  });
}

}  // namespace

// Takes a reader already inside the list's SEQUENCE, which lets the bare PDU and the signed
// envelope share this code after each has opened the SEQUENCE its own way.
int DecodeUrlListContents(Reader &reader, Arena &arena, ZVA_ASN_TokenDistURLList &list) {
  return DecodeNodes(reader, arena, &list.first,
                     [&](ZVA_ASN_TokenDistURL &url) { return DecodeUrl(reader, arena, url); });
}

int DecodeTokenListContents(Reader &reader, Arena &arena, ZVA_ASN_SignTokenList &list) {
  return DecodeNodes(reader, arena, &list.first,
                     [&](ZVA_ASN_SignToken &token) { return DecodeToken(reader, arena, token); });
}

int DecodeUrlListPdu(const ZVA_BIN &input, Arena &arena, ZVA_ASN_TokenDistURLList &list) {
  Reader urls;
  // The list is the whole input here, so its SEQUENCE is opened by OpenOuter() and not by
  // ExpectConstructed() as inside an envelope.
  if (int rc = OpenOuter(input, kTagSequence, urls)) return rc;
  return DecodeUrlListContents(urls, arena, list);
}

int DecodeTokenListPdu(const ZVA_BIN &input, Arena &arena, ZVA_ASN_SignTokenList &list) {
  Reader tokens;
  if (int rc = OpenOuter(input, kTagSequence, tokens)) return rc;
  return DecodeTokenListContents(tokens, arena, list);
}

// Writes the complete element, header included, so it serves both as a PDU of its own and as the
// first field of an envelope. A null first gives an empty SEQUENCE.
int EncodeUrlList(Sink &sink, const ZVA_ASN_TokenDistURLList &list) {
  return PutConstructed(sink, kTagSequence, [&list](Sink &urls) -> int {
    for (const ZVA_ASN_TokenDistURL *u = list.first; u != nullptr; u = u->next) {
      if (int rc = EncodeUrl(urls, *u)) return rc;
    }
    return 0;
  });
}

int EncodeTokenList(Sink &sink, const ZVA_ASN_SignTokenList &list) {
  return PutConstructed(sink, kTagSequence, [&list](Sink &tokens) -> int {
    // The first token that cannot be encoded ends the walk, and its code passes up through
    // PutConstructed() unchanged.
    for (const ZVA_ASN_SignToken *t = list.first; t != nullptr; t = t->next) {
      if (int rc = EncodeToken(tokens, *t)) return rc;
    }
    return 0;
  });
}

}  // namespace zva_asn
