// SPDX-License-Identifier: Apache-2.0
#include "lib/crypto/asn_text.h"

#include <openssl/objects.h>

#include "der_input.h"
#include "lib/crypto/openssl_util.h"
#include "lib/io/bytes.h"

namespace zvst {

namespace {

// The identifier as an OpenSSL object, made from its DER (tag 06, length,
// the content octets).
Asn1ObjectPtr ToOpenSsl(const ZVA_OID &oid) {
  Bytes der = {0x06};
  // DER requires the short form, a single length byte, for lengths below 128.
  if (oid.length < 0x80) {
    der.push_back(static_cast<uint8_t>(oid.length));
  } else {
    Bytes length;
    // Puts the low byte in first and each higher one in front of it, giving big-endian order
    // without leading zeros, as DER demands. A length of 300 becomes 01 2c, and with the count
    // byte 82 01 2c.
    for (uint32_t n = oid.length; n != 0; n >>= 8) length.insert(length.begin(), n & 0xff);
    der.push_back(static_cast<uint8_t>(0x80 | length.size()));
    der.insert(der.end(), length.begin(), length.end());
  }
  der.insert(der.end(), oid.data, oid.data + oid.length);
  // d2i advances the pointer it is given, so it gets a separate cursor.
  const unsigned char *cursor = der.data();
  Asn1ObjectPtr object(d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(der.size())));
  // Drops the parse error from OpenSSL's queue so that a later message does not report it. The
  // null object returned is how callers learn that the identifier is malformed.
  if (!object) ERR_clear_error();
  return object;
}

// The value's tag and contents; false unless the value is exactly one DER
// element. The decoder has checked that already; read strictly all the same.
bool SplitElement(const ZVA_BIN &value, uint8_t *tag, std::span<const uint8_t> *contents) {
  zva_der::Input in(value.data, value.length);
  zva_der::Element element;
  // Bytes left over after the element count as failure too. tag and contents are set only on
  // success.
  if (zva_der::ReadElement(&in, &element) != zva_der::Fault::kNone || !in.empty()) return false;
  *tag = element.tag;
  *contents = std::span<const uint8_t>(element.contents, element.length);
  // contents points into value's own bytes, so it is valid only as long as they are.
  return true;
}

// BMPString contents (UTF-16 big-endian, basic plane) as UTF-8.
std::string Utf8OfBmp(std::span<const uint8_t> contents) {
  std::string out;
  // Takes two bytes at a time; an odd last byte is left out, and the bound keeps i + 1 inside the
  // contents.
  for (size_t i = 0; i + 1 < contents.size(); i += 2) {
    const unsigned code = (contents[i] << 8) | contents[i + 1];
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      // Two bytes for codes up to 0x7ff: 0x00e9 becomes c3 a9.
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      // Three bytes for the rest: 0x20ac becomes e2 82 ac.
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }
  return out;
}

}  // namespace

std::string OidDotted(const ZVA_OID &oid) {
  Asn1ObjectPtr object = ToOpenSsl(oid);
  if (!object) return "(malformed identifier " + Hex({oid.data, oid.length}) + ")";
  char text[256];
  // The final 1 asks for the dotted numbers even when OpenSSL has a name. Text that does not fit
  // the buffer is cut at 255 characters.
  OBJ_obj2txt(text, sizeof text, object.get(), 1);
  return text;
}

std::string OidName(const ZVA_OID &oid) {
  Asn1ObjectPtr object = ToOpenSsl(oid);
  // A malformed identifier and one OpenSSL has no entry for both end as NID_undef, and OidDotted
  // then tells them apart.
  const int nid = object ? OBJ_obj2nid(object.get()) : NID_undef;
  if (nid == NID_undef) return OidDotted(oid);
  return OBJ_nid2ln(nid);
}

// Works as OidName does, but takes the short name, so NameText prints "CN" rather than
// "commonName".
std::string OidShortName(const ZVA_OID &oid) {
  Asn1ObjectPtr object = ToOpenSsl(oid);
  const int nid = object ? OBJ_obj2nid(object.get()) : NID_undef;
  if (nid == NID_undef) return OidDotted(oid);
  return OBJ_nid2sn(nid);
}

std::string AlgorithmText(const ZVA_ASN_AlgId &alg) {
  return OidName(alg.algorithm) + " (" + OidDotted(alg.algorithm) + ")";
}

std::string AttributeValueText(const ZVA_BIN &value) {
  uint8_t tag = 0;
  std::span<const uint8_t> contents;
  if (SplitElement(value, &tag, &contents)) {
    switch (tag) {
      case V_ASN1_UTF8STRING:
      case V_ASN1_PRINTABLESTRING:
      case V_ASN1_IA5STRING:
      case V_ASN1_T61STRING:
      case V_ASN1_VISIBLESTRING:
      case V_ASN1_NUMERICSTRING:
        // The bytes are copied as they stand, with no conversion between character sets; only
        // BMPString is converted.
        return std::string(contents.begin(), contents.end());
      case V_ASN1_BMPSTRING:
        return Utf8OfBmp(contents);
      default:
        break;
    }
  }
  // Reached for other tags and for values that are not exactly one element. It prints the whole
  // value, tag and length included, not just the contents.
  return "#" + Hex({value.data, value.length});
}

std::string NameText(const ZVA_ASN_Name &name) {
  std::string out;
  for (const ZVA_ASN_RDN *rdn = name.first_rdn; rdn != nullptr; rdn = rdn->next) {
    // A comma separates RDNs and a plus the attributes inside one, so an RDN of CN and O followed
    // by one of C reads "CN=a+O=b, C=c".
    if (!out.empty()) out += ", ";
    for (const ZVA_ASN_Attribute *a = rdn->first_attribute; a != nullptr; a = a->next) {
      if (a != rdn->first_attribute) out += "+";
      out += OidShortName(a->type) + "=" + AttributeValueText(a->value);
    }
  }
  return out.empty() ? "(empty name)" : out;
}

std::string HexColons(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    // The separator goes in front of every byte but the first, so there is no trailing colon and
    // empty input gives an empty string.
    if (!out.empty()) out += ':';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

std::string Hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    // High half first, so 0x2f gives "2f" and each byte takes exactly two characters.
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // The letters count on from ten: 'c' is 2 + 10 = 12.
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace zvst
