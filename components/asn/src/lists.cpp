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
#include <cstdint>
#include <cstring>

#include "codec.h"
#include "utf8.h"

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

// ---- PDU 247 sized from the record's lengths, written once ----
// A sign token list is flat: its elements' lengths are the lengths the record
// holds (the name's, the identifier's, the parameters' DER, the digest's), so
// its size is added up from them, without a measuring pass of the writer and
// without a table of constructed lengths, and the list is then written once
// into a block of exactly that size. The checks are those of the two-pass
// encoder (EncodeTokenList), made before anything is allocated; nearly every
// entry of a list names the same digest algorithm, so an identifier and
// parameters equal to the last ones checked are not checked again.

namespace {

// Nesting level of an entry's AlgorithmIdentifier contents, where the
// parameters go: list (1), entry (2), identifier (3).
constexpr int kTokenAlgDepth = 3;
// Encodings go into a ZVA_BIN, so no size past 32 bits.
constexpr size_t kEncodingLimit = SIZE_MAX < UINT32_MAX ? SIZE_MAX : UINT32_MAX;

size_t ElementLength(size_t length) {
  return HeaderLength(length) + length;
}

// sum += the length of an element of length contents; false past the limit.
bool AddElement(size_t &sum, size_t length) {
  if (length > kEncodingLimit - 6) return false;
  const size_t element = ElementLength(length);
  if (element > kEncodingLimit - sum) return false;
  sum += element;
  return true;
}

bool HasParameters(const ZVA_ASN_AlgId &alg) {
  return (alg.flags & ZVA_ASN_ALGID_PARAMETERS_PRESENT) != 0;
}

// The content lengths of one entry and of its AlgorithmIdentifier.
struct TokenLengths {
  size_t name = 0;
  size_t alg = 0;
  size_t entry = 0;
};

// An entry's lengths from the record (its name present); false for a record
// that does not fit.
bool SizeToken(const ZVA_ASN_SignToken &token, TokenLengths &lengths) {
  lengths.name = std::strlen(token.name);
  lengths.alg = 0;
  if (!AddElement(lengths.alg, token.digest_alg.algorithm.length)) return false;
  if (HasParameters(token.digest_alg)) {
    const size_t params = token.digest_alg.parameters.length;
    if (params > kEncodingLimit - lengths.alg) return false;
    lengths.alg += params;
  }
  lengths.entry = 0;
  return AddElement(lengths.entry, lengths.name) && AddElement(lengths.entry, lengths.alg) &&
         AddElement(lengths.entry, token.digest.length);
}

// Whether two held byte runs, each with its octets, are equal.
bool SameBytes(const uint8_t *a, size_t a_length, const uint8_t *b, size_t b_length) {
  if (a == nullptr || b == nullptr || a_length != b_length) return false;
  return a == b || std::memcmp(a, b, a_length) == 0;
}

// The digest algorithm last found encodable, so that the entries after it
// naming the same one skip its checks.
struct CheckedAlg {
  const ZVA_ASN_AlgId *alg = nullptr;

  bool Same(const ZVA_ASN_AlgId &other) const {
    if (alg == nullptr || HasParameters(*alg) != HasParameters(other)) return false;
    if (!SameBytes(alg->algorithm.data, alg->algorithm.length, other.algorithm.data,
                   other.algorithm.length)) {
      return false;
    }
    return !HasParameters(other) || SameBytes(alg->parameters.data, alg->parameters.length,
                                              other.parameters.data, other.parameters.length);
  }
};

// 1020 unless the AlgorithmIdentifier is encodable where an entry has it.
int CheckTokenAlg(const ZVA_ASN_AlgId &alg) {
  if (alg.algorithm.length == 0 || alg.algorithm.data == nullptr ||
      CheckOidContents(alg.algorithm.data, alg.algorithm.length) != 0) {
    return ZVA_ASN_ERR_CANNOT_ENCODE;
  }
  if (!HasParameters(alg)) return 0;
  if (alg.parameters.length == 0 || alg.parameters.data == nullptr ||
      CheckSingleElement(alg.parameters.data, alg.parameters.length, kTokenAlgDepth) != 0) {
    return ZVA_ASN_ERR_CANNOT_ENCODE;
  }
  return 0;
}

// The two-pass encoder's checks of one entry whose name has name_length
// bytes: 1020 for what it refuses.
int CheckToken(const ZVA_ASN_SignToken &token, size_t name_length, CheckedAlg &checked) {
  const auto *name = reinterpret_cast<const uint8_t *>(token.name);
  if (!IsValidUtf8(name, name_length, false)) return ZVA_ASN_ERR_CANNOT_ENCODE;
  if (!checked.Same(token.digest_alg)) {
    if (int rc = CheckTokenAlg(token.digest_alg)) return rc;
    checked.alg = &token.digest_alg;
  }
  if (token.digest.length != 0 && token.digest.data == nullptr) return ZVA_ASN_ERR_CANNOT_ENCODE;
  return 0;
}

// The list's content length (the entries' elements), every entry checked.
int SizeTokenList(const ZVA_ASN_SignTokenList &list, size_t &contents) {
  contents = 0;
  TokenLengths lengths;
  CheckedAlg checked;
  for (const ZVA_ASN_SignToken *t = list.first; t != nullptr; t = t->next) {
    if (t->name == nullptr) return ZVA_ASN_ERR_CANNOT_ENCODE;
    const bool fits = SizeToken(*t, lengths);
    if (int rc = CheckToken(*t, lengths.name, checked)) return rc;
    if (!fits || !AddElement(contents, lengths.entry)) return ZVA_ASN_ERR_CANNOT_ENCODE;
  }
  return 0;
}

// Writes elements into [pos, end) of a block sized for them; each entry's
// room is checked once, before it is written.
class TokenWriter {
 public:
  TokenWriter(uint8_t *block, size_t size) : pos_(block), end_(block + size) {}

  size_t left() const { return static_cast<size_t>(end_ - pos_); }
  bool Fits(size_t length) const { return length <= left(); }

  void Header(uint8_t tag, size_t length) { pos_ += WriteHeader(pos_, tag, length); }
  void Bytes(const uint8_t *bytes, size_t count) {
    if (count != 0) std::memcpy(pos_, bytes, count);
    pos_ += count;
  }
  void Primitive(uint8_t tag, const uint8_t *contents, size_t length) {
    Header(tag, length);
    Bytes(contents, length);
  }

 private:
  uint8_t *pos_;
  uint8_t *end_;
};

// One entry, sized again from the same lengths; false when it does not fit
// what is left of the block.
bool WriteToken(TokenWriter &writer, const ZVA_ASN_SignToken &token) {
  TokenLengths lengths;
  if (!SizeToken(token, lengths) || !writer.Fits(ElementLength(lengths.entry))) return false;
  const ZVA_ASN_AlgId &alg = token.digest_alg;
  writer.Header(kTagSequence, lengths.entry);
  writer.Primitive(kTagUtf8String, reinterpret_cast<const uint8_t *>(token.name), lengths.name);
  writer.Header(kTagSequence, lengths.alg);
  writer.Primitive(kTagOid, alg.algorithm.data, alg.algorithm.length);
  if (HasParameters(alg)) writer.Bytes(alg.parameters.data, alg.parameters.length);
  writer.Primitive(kTagOctetString, token.digest.data, token.digest.length);
  return true;
}

}  // namespace

int EncodeTokenListPdu(ZVA_BIN &out, const ZVA_ASN_SignTokenList &list) {
  size_t contents = 0;
  if (int rc = SizeTokenList(list, contents)) return rc;
  size_t size = 0;
  if (!AddElement(size, contents)) return ZVA_ASN_ERR_CANNOT_ENCODE;
  auto *block = static_cast<uint8_t *>(ZVA_calloc(size, 1));
  if (block == nullptr) return ZVA_ASN_ERR_OUT_OF_MEMORY;
  TokenWriter writer(block, size);
  writer.Header(kTagSequence, contents);
  bool written = true;
  for (const ZVA_ASN_SignToken *t = list.first; written && t != nullptr; t = t->next) {
    written = WriteToken(writer, *t);
  }
  if (!written || writer.left() != 0) {
    ZVA_free(block);
    return ZVA_ASN_ERR_CANNOT_ENCODE;
  }
  ZVA_BIN_Reset(&out);
  out.data = block;
  out.length = static_cast<uint32_t>(size);
  return 0;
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
