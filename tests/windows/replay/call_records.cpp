// SPDX-License-Identifier: Apache-2.0
#include "call_records.h"

#include <cstdio>
#include <sstream>

#include "zva_asn.h"

namespace zva_replay {

// Writes the high half of each byte first: 0x3f gives 3 and 15, so "3f". With length 0 data is not
// read and may be null, which BufferField relies on.
std::string Hex(const uint8_t *data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The empty string is valid and gives no bytes. When a bad digit is met, out keeps the bytes
// converted before it, so callers must not use out after false.
bool FromHex(const std::string &hex, Bytes *out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  out->reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    // For "3f", 3 << 4 is 48, and 48 | 15 is 63, the byte 0x3f.
    out->push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

std::string BufferField(const ZVA_BIN *bin) {
  if (bin == nullptr) return "N";
  // A length without data must not reach Hex, which would read through the null pointer. An empty
  // buffer gives a bare "x", whether its data pointer is null or not.
  if (bin->length > 0 && bin->data == nullptr) return "L" + std::to_string(bin->length);
  return "x" + Hex(bin->data, bin->length);
}

// Reverses BufferField. Call it once on a fresh object: is_null_ is set for "N" and not cleared by
// a later call.
bool RecordedBuffer::Parse(const std::string &field) {
  if (field == "N") {
    is_null_ = true;
    return true;
  }
  if (!field.empty() && field[0] == 'L') {
    // "L16" becomes length 16 with null data, so the replayed call gets the same inconsistent
    // argument that was recorded.
    bin_ = ZVA_BIN{static_cast<uint32_t>(std::stoul(field.substr(1))), nullptr};
    return true;
  }
  if (field.empty() || field[0] != 'x' || !FromHex(field.substr(1), &bytes_)) return false;
  // bin_ points into this object's own bytes_, so it holds only while the object lives and bytes_
  // is unchanged; a copy of the object would still point at the original's bytes. A bare "x" gives
  // length 0 with null data.
  bin_ = ZVA_BIN{static_cast<uint32_t>(bytes_.size()), bytes_.empty() ? nullptr : bytes_.data()};
  return true;
}

// Empty fields between separators are kept, but getline yields none after a final separator: "a
// b" gives three fields, "a " gives one, and an empty line none. That is why an empty buffer or
// dump is recorded as "x": the field count stays fixed.
std::vector<std::string> SplitFields(const std::string &line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  return fields;
}

namespace {

// Appends "name=value;" pieces to one text.
class Description {
 public:
  void Field(const char *name, const std::string &value) {
    text_ += name;
    text_ += '=';
    text_ += value;
    text_ += ';';
  }
  void Field(const char *name, long long value) { Field(name, std::to_string(value)); }
  void Octets(const char *name, const uint8_t *data, size_t length) {
    // Null with length 0 is written as empty, null with a length as "NULL". Hex digits here are
    // lower case, so "NULL" cannot be mistaken for data.
    Field(name, data == nullptr ? (length == 0 ? "" : "NULL") : Hex(data, length));
  }
  void Bin(const char *name, const ZVA_BIN &bin) { Octets(name, bin.data, bin.length); }
  // The hex keeps a text that contains ';' or '}' from upsetting the layout, and the quotes set an
  // empty text ('') apart from a null pointer (NULL).
  void Text(const char *name, const char *text) {
    Field(name, text == nullptr ? "NULL"
                                : "'" + Hex(reinterpret_cast<const uint8_t *>(text),
                                            std::char_traits<char>::length(text)));
  }
  void AlgId(const char *name, const ZVA_ASN_AlgId &alg) {
    Open(name);
    Field("flags", alg.flags);
    Octets("oid", alg.algorithm.data, alg.algorithm.length);
    Bin("parameters", alg.parameters);
    Close();
  }
  void Name(const char *name, const ZVA_ASN_Name &value) {
    Open(name);
    Field("rdns", value.reserved);
    for (const ZVA_ASN_RDN *rdn = value.first_rdn; rdn != nullptr; rdn = rdn->next) {
      Open("rdn");
      for (const ZVA_ASN_Attribute *a = rdn->first_attribute; a != nullptr; a = a->next) {
        Octets("type", a->type.data, a->type.length);
        Bin("value", a->value);
      }
      Close();
    }
    Close();
  }
  void Serial(const ZVA_ASN_SerialNumber &serial) { Octets("serial", serial.data, serial.length); }
  // Reads only the member of value that the selector names. With another selector just the
  // selector is written, and value is left alone.
  void Choice(const char *name, const ZVA_ASN_TextChoice &choice) {
    Open(name);
    Field("selector", choice.selector);
    if (choice.selector == ZVA_ASN_TEXT_CHOICE_TEXT) Text("text", choice.value.text);
    if (choice.selector == ZVA_ASN_TEXT_CHOICE_BYTES) Bin("bytes", choice.value.bytes);
    Close();
  }
  void Time(const char *name, const ZVA_ASN_Time &time) {
    // The text is read up to a zero byte or 16 characters, whichever comes first, so it need not
    // be terminated within those 16.
    Field(name, std::to_string(time.tag) + ":" + std::string(time.text, strnlen(time.text, 16)));
  }
  void Open(const char *name) {
    text_ += name;
    text_ += '{';
  }
  void Close() { text_ += "};"; }
  const std::string &text() const { return text_; }

 private:
  // The bound must stay the first test in the loop, so that s[max] is not read.
  static size_t strnlen(const char *s, size_t max) {
    size_t n = 0;
    while (n < max && s[n] != '\0') ++n;
    return n;
  }
  std::string text_;
};

// Follows the list in link order and nests each driver inside its URL, so a reordered or misplaced
// entry changes the text. Each Open needs its Close, also when a chain is empty.
void DescribeUrlList(Description *d, const ZVA_ASN_TokenDistURLList &list) {
  for (const ZVA_ASN_TokenDistURL *url = list.first; url != nullptr; url = url->next) {
    d->Open("url");
    d->Text("url", url->url);
    for (const ZVA_ASN_DriverInfo *driver = url->drivers; driver != nullptr;
         driver = driver->next) {
      d->Open("driver");
      d->Text("a", driver->text_a);
      d->Text("b", driver->text_b);
      d->Choice("c", driver->text_c);
      d->Field("token", driver->asn_token_id);
      d->Choice("d", driver->text_d);
      d->Text("e", driver->text_e);
      d->Close();
    }
    d->Close();
  }
}

void DescribeTokenList(Description *d, const ZVA_ASN_SignTokenList &list) {
  for (const ZVA_ASN_SignToken *token = list.first; token != nullptr; token = token->next) {
    d->Open("token");
    d->Text("name", token->name);
    d->AlgId("digest_alg", token->digest_alg);
    d->Bin("digest", token->digest);
    d->Close();
  }
}

// pdu selects which list of to_be_signed is read and the unit of the signature count, so it must
// be the PDU the record was decoded as.
void DescribeEnvelope(Description *d, const ZVA_ASN_SignedEnvelope &envelope, int pdu) {
  if (pdu == PDU_TOKEN_DIST_URL_SIGNED) {
    DescribeUrlList(d, envelope.to_be_signed.url_list);
  } else {
    DescribeTokenList(d, envelope.to_be_signed.token_list);
  }
  d->AlgId("signature_alg", envelope.signature_alg);
  d->Name("issuer", envelope.issuer);
  d->Serial(envelope.serial_number);
  const uint32_t count = envelope.signature_value.count;
  d->Field("signature_count", count);
  d->Octets("signature", envelope.signature_value.data,
            pdu == PDU_TOKEN_DIST_URL_SIGNED ? (count + 7) / 8 : count);
}

void DescribeCertificate(Description *d, const ZVA_ASN_Certificate &c) {
  d->Field("version", c.version);
  d->Serial(c.serial_number);
  d->AlgId("signature", c.signature);
  d->Name("issuer", c.issuer);
  d->Time("not_before", c.not_before);
  d->Time("not_after", c.not_after);
  d->Name("subject", c.subject);
  d->AlgId("key_alg", c.key_alg);
  // The bit count is written next to the bytes because rounding up hides unused bits: 521 and 528
  // bits both take 66 bytes.
  d->Field("key_bits", c.public_key.count);
  d->Octets("key", c.public_key.data, (c.public_key.count + 7) / 8);
  d->Bin("extensions", c.extensions);
  d->AlgId("signature_alg", c.signature_alg);
  d->Field("signature_bits", c.signature_value.count);
  d->Octets("signature_value", c.signature_value.data, (c.signature_value.count + 7) / 8);
}

}  // namespace

// The recorder stores this text and the replay compares it as a whole, so a changed name, order or
// format here no longer matches fixtures recorded before; they must be recorded again.
std::string DescribeAsnRecord(const void *record, int pdu) {
  Description d;
  if (record == nullptr) return "NULL";
  // The void pointer carries no type, so pdu alone decides the cast. An unknown pdu returns its
  // number without reading the record.
  switch (pdu) {
    case PDU_CERTIFICATE:
      DescribeCertificate(&d, *static_cast<const ZVA_ASN_Certificate *>(record));
      break;
    case PDU_SIGN_TOKEN_TBS:
      DescribeTokenList(&d, *static_cast<const ZVA_ASN_SignTokenList *>(record));
      break;
    case PDU_TOKEN_DIST_URL_TBS:
      DescribeUrlList(&d, *static_cast<const ZVA_ASN_TokenDistURLList *>(record));
      break;
    case PDU_SIGN_TOKEN_SIGNED:
    case PDU_TOKEN_DIST_URL_SIGNED:
      DescribeEnvelope(&d, *static_cast<const ZVA_ASN_SignedEnvelope *>(record), pdu);
      break;
    default:
      return "pdu " + std::to_string(pdu);
  }
  return d.text();
}

}  // namespace zva_replay
