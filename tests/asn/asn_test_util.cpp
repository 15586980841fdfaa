// SPDX-License-Identifier: Apache-2.0
#include "asn_test_util.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace asn_test {

// Builds DER by hand, describes DER as text through OpenSSL's parser, and assembles linked C
// records in memory the test owns. The byte builders end in Tlv, which works out the length
// octets, so nested calls grow an encoding from the inside out. Outline walks an encoding with
// Render, which recurses into constructed elements and leaves the others to Primitive. Store
// copies its input into deques and hands out pointers into them, so a record built there is valid
// only as long as its Store. NameDer and RoundTrip go the other way and turn records back into
// bytes for comparison.
Bytes Hex(const std::string &hex) {
  Bytes out;
  // Holds the first digit of a pair; -1 means none is pending, because 0 is a valid digit. For
  // "0a" it becomes 0, then 0 << 4 | 10 gives 0x0a.
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\n') continue;
    const int v = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
    if (v < 0) throw std::invalid_argument("bad hex digit");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // A digit left without a partner is an error, so "300" throws instead of losing its last digit.
  if (high >= 0) throw std::invalid_argument("odd hex length");
  return out;
}

std::string ToHex(const Bytes &bytes) {
  std::string out;
  // Two digits and the NUL that snprintf appends.
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Tlv(uint8_t tag, const Bytes &contents) {
  Bytes out{tag};
  const size_t n = contents.size();
  // Lengths up to 127 take the short form, a single octet holding the length itself.
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    Bytes len;
    // Takes the lowest octet and puts it in front, which yields big-endian order without leading
    // zeros. 300 is 0x012c, so len becomes 01 2c and the header gets 82 01 2c.
    for (size_t rest = n; rest != 0; rest >>= 8) len.insert(len.begin(), uint8_t(rest & 0xff));
    out.push_back(static_cast<uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

Bytes Seq(std::initializer_list<Bytes> children) {
  return Tlv(0x30, Concat(children));
}
// Children stay in the order given; they are not sorted as DER asks of a SET OF.
Bytes Set(std::initializer_list<Bytes> children) {
  return Tlv(0x31, Concat(children));
}
Bytes Utf8(const std::string &text) {
  return Tlv(0x0c, Bytes(text.begin(), text.end()));
}
Bytes Octets(const Bytes &bytes) {
  return Tlv(0x04, bytes);
}

Bytes OidContents(const char *dotted) {
  ASN1_OBJECT *object = OBJ_txt2obj(dotted, 1);
  if (object == nullptr) throw std::invalid_argument(dotted);
  const unsigned char *data = OBJ_get0_data(object);
  // The data belongs to the object, so it is copied before the object is freed.
  Bytes out(data, data + OBJ_length(object));
  ASN1_OBJECT_free(object);
  return out;
}

Bytes Oid(const char *dotted) {
  return Tlv(0x06, OidContents(dotted));
}

namespace {

std::string Quoted(const unsigned char *p, long n) {
  return "\"" + std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(n)) + "\"";
}

// Takes both the start of the element and the start of its contents: the d2i functions need the
// header too, the other branches only the contents.
std::string Primitive(int tag, int cls, const unsigned char *element, const unsigned char *p,
                      long n) {
  const Bytes contents(p, p + n);
  // Class comes before tag, since tag numbers repeat across classes: a primitive [4] would
  // otherwise print as an OCTET STRING.
  if (cls == V_ASN1_CONTEXT_SPECIFIC) return "[" + std::to_string(tag) + "]:" + ToHex(contents);
  if (cls != V_ASN1_UNIVERSAL) return "?" + std::to_string(tag) + ":" + ToHex(contents);
  // Header plus contents. For 0a 01 05 that is 2 + 1 = 3.
  const long whole = static_cast<long>(p - element) + n;
  switch (tag) {
    case V_ASN1_UTF8STRING:
      return "UTF8" + Quoted(p, n);
    case V_ASN1_PRINTABLESTRING:
      return "PRN" + Quoted(p, n);
    case V_ASN1_OCTET_STRING:
      return "OCT:" + ToHex(contents);
    case V_ASN1_INTEGER:
      return "INT:" + ToHex(contents);
    case V_ASN1_NULL:
      return n == 0 ? "NULL" : "NULL:" + ToHex(contents);
    case V_ASN1_BIT_STRING:
      // The unused-bit count is the first content octet, so without this check p[0] would lie
      // beyond the contents.
      if (n == 0) return "BIT?";
      // 03 02 04 f0 prints as BIT(4):f0.
      return "BIT(" + std::to_string(p[0]) + "):" + ToHex(Bytes(p + 1, p + n));
    case V_ASN1_ENUMERATED: {
      // d2i moves the pointer it is given, so it gets a copy.
      const unsigned char *q = element;
      ASN1_ENUMERATED *e = d2i_ASN1_ENUMERATED(nullptr, &q, whole);
      int64_t v = 0;
      // A value that does not fit 64 bits ends up as "ENUM?", like one that OpenSSL cannot decode.
      const bool ok = e != nullptr && ASN1_ENUMERATED_get_int64(&v, e) == 1;
      ASN1_ENUMERATED_free(e);
      return ok ? "ENUM:" + std::to_string(v) : "ENUM?";
    }
    case V_ASN1_OBJECT: {
      const unsigned char *q = element;
      ASN1_OBJECT *o = d2i_ASN1_OBJECT(nullptr, &q, whole);
      char text[128] = "?";
      // The final 1 asks for dotted numbers even where OpenSSL knows a name; text stays "?" if
      // decoding failed.
      if (o != nullptr) OBJ_obj2txt(text, sizeof text, o, 1);
      ASN1_OBJECT_free(o);
      return std::string("OID:") + text;
    }
    default:
      return "U" + std::to_string(tag) + ":" + ToHex(contents);
  }
}

// Renders the elements in [p, end); false when OpenSSL refuses them.
bool Render(const unsigned char *p, const unsigned char *end, std::string &out) {
  bool first = true;
  while (p < end) {
    const unsigned char *element = p;
    long length = 0;
    int tag = 0, cls = 0;
    // Moves p from the header to the contents. A length that runs past end sets the error bit, so
    // after the check p + length stays inside the range.
    const int ret = ASN1_get_object(&p, &length, &tag, &cls, end - p);
    if ((ret & 0x80) != 0 || (ret & 1) != 0) return false;  // error or indefinite
    if (!first) out += ",";
    first = false;
    if ((ret & V_ASN1_CONSTRUCTED) != 0) {
      if (cls == V_ASN1_UNIVERSAL && tag == V_ASN1_SEQUENCE) {
        out += "SEQ{";
      } else if (cls == V_ASN1_UNIVERSAL && tag == V_ASN1_SET) {
        out += "SET{";
      } else {
        // Constructed elements other than SEQUENCE and SET print their tag number without the
        // class: a0 03 02 01 05 becomes [0]{INT:05}.
        out += "[" + std::to_string(tag) + "]{";
      }
      // The child range ends with the parent's contents, so a child that overruns its parent is
      // refused even if more bytes follow.
      if (!Render(p, p + length, out)) return false;
      out += "}";
    } else {
      out += Primitive(tag, cls, element, p, length);
    }
    p += length;
  }
  return p == end;
}

}  // namespace

std::string Outline(const Bytes &der) {
  std::string out;
  // Drops the text gathered before the failure. Empty input also gives an empty string, so the
  // result alone does not tell the two apart.
  if (!Render(der.data(), der.data() + der.size(), out)) return "";
  return out;
}

bool OpenSslParses(const Bytes &der) {
  // The dump goes to a memory buffer that is thrown away; only the return value counts.
  BIO *bio = BIO_new(BIO_s_mem());
  const int ok = ASN1_parse_dump(bio, der.data(), static_cast<long>(der.size()), 0, 0);
  BIO_free(bio);
  return ok == 1;
}

char *Store::Text(const std::string &text) {
  texts_.push_back(text);
  return texts_.back().data();
}

uint8_t *Store::Data(const Bytes &bytes) {
  // Empty input becomes a null pointer, so Bin and Serial yield length 0 with null data.
  if (bytes.empty()) return nullptr;
  bytes_.push_back(bytes);
  return bytes_.back().data();
}

ZVA_BIN Store::Bin(const Bytes &bytes) {
  return ZVA_BIN{static_cast<uint32_t>(bytes.size()), Data(bytes)};
}

ZVA_OID Store::Oid(const char *dotted) {
  const Bytes contents = OidContents(dotted);
  return ZVA_OID{static_cast<uint32_t>(contents.size()), Data(contents)};
}

ZVA_ASN_TextChoice Store::TextChoice(const std::string &text) {
  ZVA_ASN_TextChoice choice{};
  choice.selector = ZVA_ASN_TEXT_CHOICE_TEXT;
  choice.value.text = Text(text);
  return choice;
}

ZVA_ASN_TextChoice Store::ByteChoice(const Bytes &bytes) {
  ZVA_ASN_TextChoice choice{};
  choice.selector = ZVA_ASN_TEXT_CHOICE_BYTES;
  choice.value.bytes = Bin(bytes);
  return choice;
}

ZVA_ASN_DriverInfo *Store::Driver(const std::string &a, const std::string &b, ZVA_ASN_TextChoice c,
                                  int32_t token_id, ZVA_ASN_TextChoice d, const char *e) {
  drivers_.emplace_back();
  ZVA_ASN_DriverInfo &driver = drivers_.back();
  // Leaves next null, which Url relies on to end its list.
  std::memset(&driver, 0, sizeof driver);
  driver.text_a = Text(a);
  driver.text_b = Text(b);
  driver.text_c = c;
  driver.asn_token_id = token_id;
  driver.text_d = d;
  // A null e stands for an absent text_e, while "" gives a present but empty one.
  driver.text_e = e != nullptr ? Text(e) : nullptr;
  return &driver;
}

ZVA_ASN_TokenDistURL *Store::Url(const std::string &url,
                                 std::initializer_list<ZVA_ASN_DriverInfo *> drivers) {
  urls_.push_back(ZVA_ASN_TokenDistURL{nullptr, Text(url), nullptr});
  // tail is the address of the link to fill next: first the list head, then the next field of the
  // driver just added. The last driver's next is not written, so a driver belongs in one list
  // only.
  ZVA_ASN_DriverInfo **tail = &urls_.back().drivers;
  for (ZVA_ASN_DriverInfo *d : drivers) {
    *tail = d;
    tail = &d->next;
  }
  return &urls_.back();
}

ZVA_ASN_TokenDistURLList Store::UrlList(std::initializer_list<ZVA_ASN_TokenDistURL *> urls) {
  ZVA_ASN_TokenDistURLList list{nullptr};
  ZVA_ASN_TokenDistURL **tail = &list.first;
  for (ZVA_ASN_TokenDistURL *u : urls) {
    *tail = u;
    tail = &u->next;
  }
  return list;
}

ZVA_ASN_AlgId Store::AlgId(const char *dotted, const Bytes &parameters_der) {
  ZVA_ASN_AlgId alg{};
  alg.algorithm = Oid(dotted);
  // Without parameters the flag stays clear, which differs from passing 05 00, an explicit NULL.
  if (!parameters_der.empty()) {
    alg.flags = ZVA_ASN_ALGID_PARAMETERS_PRESENT;
    alg.parameters = Bin(parameters_der);
  }
  return alg;
}

ZVA_ASN_SignToken *Store::Token(const std::string &name, ZVA_ASN_AlgId alg, const Bytes &digest) {
  tokens_.push_back(ZVA_ASN_SignToken{nullptr, Text(name), alg, Bin(digest)});
  return &tokens_.back();
}

ZVA_ASN_SignTokenList Store::TokenList(std::initializer_list<ZVA_ASN_SignToken *> tokens) {
  ZVA_ASN_SignTokenList list{nullptr};
  ZVA_ASN_SignToken **tail = &list.first;
  for (ZVA_ASN_SignToken *t : tokens) {
    *tail = t;
    tail = &t->next;
  }
  return list;
}

ZVA_ASN_Name Store::Name(const std::vector<Rdn> &rdns) {
  ZVA_ASN_Name name{static_cast<uint32_t>(rdns.size()), nullptr};
  ZVA_ASN_RDN **rdn_tail = &name.first_rdn;
  for (const Rdn &rdn : rdns) {
    rdns_.push_back(ZVA_ASN_RDN{nullptr, nullptr});
    *rdn_tail = &rdns_.back();
    // A deque's push_back leaves existing elements in place, so this address survives later
    // additions; in a vector it could dangle.
    rdn_tail = &rdns_.back().next;
    ZVA_ASN_Attribute **tail = &rdns_.back().first_attribute;
    for (const auto &[type, value] : rdn) {
      attributes_.push_back(ZVA_ASN_Attribute{nullptr, Oid(type), Bin(value)});
      *tail = &attributes_.back();
      tail = &attributes_.back().next;
    }
  }
  return name;
}

// Takes the content octets of the INTEGER, without tag and length.
ZVA_ASN_SerialNumber Store::Serial(const Bytes &contents) {
  return ZVA_ASN_SerialNumber{static_cast<uint16_t>(contents.size()), 0, Data(contents)};
}

// Follows the links, not the stored count, and keeps RDNs and attributes in list order.
Bytes NameDer(const ZVA_ASN_Name &name) {
  Bytes rdns;
  for (const ZVA_ASN_RDN *rdn = name.first_rdn; rdn != nullptr; rdn = rdn->next) {
    Bytes attributes;
    for (const ZVA_ASN_Attribute *a = rdn->first_attribute; a != nullptr; a = a->next) {
      const Bytes type = Tlv(0x06, Bytes(a->type.data, a->type.data + a->type.length));
      // The stored value is already a complete element, so unlike the type it gets no header here.
      const Bytes value(a->value.data, a->value.data + a->value.length);
      const Bytes attribute = Seq({type, value});
      attributes.insert(attributes.end(), attribute.begin(), attribute.end());
    }
    const Bytes set = Tlv(0x31, attributes);
    rdns.insert(rdns.end(), set.begin(), set.end());
  }
  return Tlv(0x30, rdns);
}

Bytes RoundTrip(const Bytes &der, int pdu, int *code) {
  ZVA_BIN in{static_cast<uint32_t>(der.size()), const_cast<uint8_t *>(der.data())};
  void *record = nullptr;
  *code = ZVA_ASN_DecodePDU(&record, &in, pdu);
  if (*code != 0) return {};
  OwnedBin out;
  *code = ZVA_ASN_EncodePDU(&out.bin, record, pdu);
  // Released before the encode result is looked at, so success and failure both free the record.
  ZVA_ASN_FreePDU(record, pdu);
  return *code == 0 ? out.bytes() : Bytes{};
}

}  // namespace asn_test
