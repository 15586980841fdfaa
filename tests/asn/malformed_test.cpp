// SPDX-License-Identifier: Apache-2.0
// A table of inputs, each refused with its code (or accepted, for the valid
// baselines the bad ones are made from); an allocation-failure sweep over
// every PDU.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "asn_test_util.h"
#include "pki.h"
#include "trace_capture.h"
#include "zva_asn.h"
#include "zva_io_testing.h"

namespace {

using asn_test::Bytes;
using asn_test::Concat;
using asn_test::Hex;
using asn_test::Octets;
using asn_test::Oid;
using asn_test::Seq;
using asn_test::Set;
using asn_test::Tlv;
using asn_test::Utf8;

// ---- Valid pieces ----
Bytes Enum(const std::string &hex) {
  // The octets go in as given, with no check, so a caller can build empty or non-minimal contents:
  // Enum("") gives 0a 00 and Enum("0001") gives 0a 02 00 01.
  return Tlv(0x0a, Hex(hex));
}

// The parameters are not in encoding order: token_id is passed second but encoded fourth, after
// text_c. tail is everything after textD, so a caller can pass two joined elements to put an extra
// field after textE.
Bytes Driver(const Bytes &text_a = Utf8("a"), const Bytes &token_id = Enum("00"),
             const Bytes &text_c = Octets(Hex("6300")), const Bytes &tail = Utf8("e")) {
  return Seq({text_a, Utf8("b"), text_c, token_id, Utf8("d"), tail});
}
// One url entry with one driver. The driver sits at level 4: the list, the entry, the entry's list
// of drivers, then the driver itself. With the defaults the result is 47 octets, 30 2d and 45
// octets of contents; Cases() relies on that short length form.
Bytes UrlList(const Bytes &driver = Driver(), const Bytes &url = Utf8("https://u.example/")) {
  return Seq({Seq({url, Seq({driver})})});
}
// Has no parameters element, while SigAlg() carries an explicit NULL, so the baselines cover both
// forms of an algorithm.
Bytes Sha256Alg() {
  return Seq({Oid("2.16.840.1.101.3.4.2.1")});
}
// alg is the first parameter but the second element; the name is encoded before it. The digest is
// 32 octets of 01.
Bytes Token(const Bytes &alg = Sha256Alg(), const Bytes &name = Utf8("n")) {
  return Seq({name, alg, Octets(Bytes(32, 1))});
}
Bytes TokenList(const Bytes &token = Token()) {
  return Seq({token});
}
// A name with a single attribute, the common name. value is a complete element of whatever tag the
// caller picks, which is how odd tags, nested values and indefinite lengths are brought into an
// envelope.
Bytes Name(const Bytes &value = Tlv(0x13, {'C', 'A'})) {
  return Seq({Set({Seq({Oid("2.5.4.3"), value})})});
}
// serial is passed first because more callers change it, yet the name is encoded first. serial is
// a whole element with its tag, so a caller can also give it the wrong type.
Bytes Signer(const Bytes &serial = Tlv(0x02, {0x01}), const Bytes &name = Name()) {
  return Seq({name, serial});
}
Bytes SigAlg() {
  return Seq({Oid("1.2.840.113549.1.1.11"), Hex("0500")});
}
// The default signature is a BIT STRING whose first octet 00 says that no bits are unused,
// followed by the one octet aa.
Bytes UrlEnvelope(const Bytes &signature = Tlv(0x03, Hex("00aa")), const Bytes &signer = Signer(),
                  const Bytes &alg = SigAlg()) {
  return Seq({UrlList(), alg, signer, signature});
}
// The signature here is an OCTET STRING, where UrlEnvelope() has a BIT STRING. The table swaps the
// two types in each envelope and expects a structure error both times.
Bytes TokenEnvelope(const Bytes &signature = Octets(Hex("010203"))) {
  return Seq({TokenList(), SigAlg(), Signer(), signature});
}
// count SEQUENCEs inside each other around an INTEGER. Inside the algorithm
// of a token (level 3) 29 reach level 32, the deepest constructed level allowed.
Bytes Nested(int count) {
  // The INTEGER 0 at the centre is primitive, so it adds no constructed level; only the SEQUENCEs
  // wrapped around it count.
  Bytes inner = Hex("020100");
  for (int i = 0; i < count; ++i) inner = Tlv(0x30, inner);
  return inner;
}

// ---- Certificates taken apart and put together again ----
struct CertParts {
  std::vector<Bytes> tbs;  // the TBSCertificate's elements
  Bytes signature_alg;
  Bytes signature_value;
  // Joins the elements and wraps them again, so the outer lengths fit whatever a caller changed.
  // The signature value is not made anew: after a change to tbs it no longer matches, and cases
  // that expect 0 after such a change rely on the decoder not verifying it.
  Bytes Assemble() const {
    Bytes tbs_contents;
    for (const Bytes &b : tbs) tbs_contents.insert(tbs_contents.end(), b.begin(), b.end());
    return Seq({Tlv(0x30, tbs_contents), signature_alg, signature_value});
  }
};

// Splits a constructed element into its direct children, each kept whole with its own header. It
// expects well-formed DER with definite lengths.
std::vector<Bytes> Children(const Bytes &der) {
  std::vector<Bytes> out;
  const unsigned char *p = der.data();
  long length = 0;
  int tag = 0, cls = 0;
  // Steps over the outer header only: p then points at the contents and length holds their size,
  // which gives the end of the walk.
  ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(der.size()));
  const unsigned char *end = p + length;
  while (p < end) {
    // Saved before the header is read, since ASN1_get_object moves p to the contents. The copy
    // must begin at the tag for the child to be usable as an element again.
    const unsigned char *start = p;
    ASN1_get_object(&p, &length, &tag, &cls, end - p);
    p += length;
    out.emplace_back(start, p);
  }
  return out;
}

// The three top elements are the TBSCertificate, the signature algorithm and the signature value.
// Only the first is split further; at() throws if one of them is absent.
CertParts Split(const Bytes &certificate) {
  const std::vector<Bytes> top = Children(certificate);
  return CertParts{Children(top.at(0)), top.at(1), top.at(2)};
}

const CertParts &V3Parts() {
  // Built on the first call and shared by later ones, so changes must be made on a copy, as
  // V3With() does.
  static const CertParts parts = Split(zva_test::MakeCertificate(zva_test::CertSpec{}));
  return parts;
}

const CertParts &V1Parts() {
  // A v1 certificate leaves out its version element, so each tbs index is one lower than in
  // V3Parts(): index 0 is the serial.
  static const CertParts parts = [] {
    zva_test::CertSpec spec;
    spec.version = 1;
    return Split(zva_test::MakeCertificate(spec));
  }();
  return parts;
}

// V3 parts with one change; tbs index 0 version, 1 serial, 4 validity, 7 extensions.
Bytes V3With(const std::function<void(CertParts &)> &change) {
  // A copy, so that a change made for one case does not reach the shared parts and the cases built
  // after it.
  CertParts parts = V3Parts();
  change(parts);
  return parts.Assemble();
}

// Only the first time varies. The second is a valid UTCTime in the form YYMMDDHHMMSSZ, so a
// refusal comes from not_before.
Bytes Validity(const Bytes &not_before) {
  return Seq({not_before,
              Tlv(0x17, Bytes{'3', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'})});
}

Bytes Text(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

// code is the exact result expected from decoding der as pdu, with 0 for acceptance.
struct Case {
  std::string name;
  int pdu;
  Bytes der;
  int code;
};

// The number cases sit right at the limits. Token id 80000000 is -2147483648 and fits. 0080000000
// is 2147483648, one too many; its leading 00 is needed to keep it positive, so it fails on range
// and not as a redundant octet. ff7fffffff is -2147483649, one too few. 0001 and ff80 are
// redundant because 01 and 80 alone give the same values. The long serial is 01 and 65535 zeros,
// 65536 octets.
std::vector<Case> Cases() {
  const int k249 = PDU_TOKEN_DIST_URL_TBS, k247 = PDU_SIGN_TOKEN_TBS;
  // These two are the signed envelopes around the lists that k249 and k247 decode on their own.
  const int k250 = PDU_TOKEN_DIST_URL_SIGNED, k248 = PDU_SIGN_TOKEN_SIGNED;
  const int k136 = PDU_CERTIFICATE;
  const Bytes list = UrlList();
  Bytes truncated = list;
  // The header still announces 45 octets of contents, but 44 follow.
  truncated.pop_back();
  // Drops the tag and one length octet, which is right only while the contents stay below 128
  // octets. The 45 octets are then wrapped as 30 81 2d and 30 82 00 2d: both lengths are correct
  // but longer than DER allows.
  const Bytes list_contents(list.begin() + 2, list.end());
  // Some octets explained. Text: c0af is a two-octet form of "/", eda080 is U+D800, f4908080 is
  // U+110000, and 61e282 is "a" and two octets of a three-octet sequence. Tags: 1f20 is number 32
  // and needs the long form, 1f05 is 5 and does not. Bit strings: 04af declares 4 unused bits, but
  // the low four bits of af are ones. Depth: an attribute value in an envelope starts at level 6,
  // so Nested(40) reaches level 45.
  return {
      // Valid baselines.
      {"valid url list", k249, list, 0},
      {"valid token list", k247, TokenList(), 0},
      {"valid url envelope", k250, UrlEnvelope(), 0},
      {"valid token envelope", k248, TokenEnvelope(), 0},
      {"valid v3 certificate", k136, V3Parts().Assemble(), 0},
      {"valid v1 certificate", k136, V1Parts().Assemble(), 0},
      {"valid driver without textE", k249,
       UrlList(Seq({Utf8("a"), Utf8("b"), Utf8("c"), Enum("00"), Utf8("d")})), 0},
      {"valid token id int32 min", k249, UrlList(Driver(Utf8("a"), Enum("80000000"))), 0},
      {"valid parameters nested to the bound", k247,
       TokenList(Token(Seq({Oid("1.2.3"), Nested(29)}))), 0},
      {"valid attribute value with a high tag", k250,
       UrlEnvelope(Tlv(0x03, Hex("00")), Signer(Tlv(0x02, {1}), Name(Hex("1f2000")))), 0},
      // Framing.
      {"empty input", k249, {}, ZVA_ASN_ERR_MALFORMED},
      {"identifier only", k249, Hex("30"), ZVA_ASN_ERR_MALFORMED},
      {"truncated contents", k249, truncated, ZVA_ASN_ERR_MALFORMED},
      {"inner length past end", k249, Hex("3004 3003 0c01"), ZVA_ASN_ERR_MALFORMED},
      {"long length octets past end", k249, Hex("3082 01"), ZVA_ASN_ERR_MALFORMED},
      {"length octet 0xff", k249, Hex("30ff"), ZVA_ASN_ERR_MALFORMED},
      {"five length octets", k249, Hex("3085 0100000000"), ZVA_ASN_ERR_MALFORMED},
      {"indefinite length", k249, Hex("3080 0000"), ZVA_ASN_ERR_NOT_DER},
      {"indefinite inner length", k249, Hex("3004 3080 0000"), ZVA_ASN_ERR_NOT_DER},
      {"long form for a short length", k249,
       Concat({Hex("3081"), {uint8_t(list_contents.size())}, list_contents}), ZVA_ASN_ERR_NOT_DER},
      {"length with a leading zero", k249,
       Concat({Hex("308200"), {uint8_t(list_contents.size())}, list_contents}),
       ZVA_ASN_ERR_NOT_DER},
      {"trailing byte", k249, Concat({list, Hex("00")}), ZVA_ASN_ERR_TRAILING_DATA},
      {"second element", k247, Concat({TokenList(), TokenList()}), ZVA_ASN_ERR_TRAILING_DATA},
      {"certificate trailing byte", k136, Concat({V3Parts().Assemble(), Hex("00")}),
       ZVA_ASN_ERR_TRAILING_DATA},
      // Structure.
      {"outer SET", k249, Hex("3100"), ZVA_ASN_ERR_STRUCTURE},
      {"url as PrintableString", k249, UrlList(Driver(), Tlv(0x13, Text("u"))),
       ZVA_ASN_ERR_STRUCTURE},
      {"textC as INTEGER", k249, UrlList(Driver(Utf8("a"), Enum("00"), Hex("020101"))),
       ZVA_ASN_ERR_STRUCTURE},
      {"token id as INTEGER", k249, UrlList(Driver(Utf8("a"), Hex("020100"))),
       ZVA_ASN_ERR_STRUCTURE},
      {"driver missing textD", k249, UrlList(Seq({Utf8("a"), Utf8("b"), Utf8("c"), Enum("00")})),
       ZVA_ASN_ERR_STRUCTURE},
      {"driver field after textE", k249,
       UrlList(Driver(Utf8("a"), Enum("00"), Utf8("c"), Concat({Utf8("e"), Utf8("f")}))),
       ZVA_ASN_ERR_STRUCTURE},
      {"url without drivers", k249, Seq({Seq({Utf8("u")})}), ZVA_ASN_ERR_STRUCTURE},
      {"token without digest", k247, Seq({Seq({Utf8("n"), Sha256Alg()})}), ZVA_ASN_ERR_STRUCTURE},
      {"parameters two elements", k247,
       TokenList(Token(Seq({Oid("1.2.3"), Hex("0500"), Hex("0500")}))), ZVA_ASN_ERR_STRUCTURE},
      {"algorithm without OID", k247, TokenList(Token(Seq({Hex("0500")}))), ZVA_ASN_ERR_STRUCTURE},
      {"attribute without value", k250,
       UrlEnvelope(Tlv(0x03, Hex("00")),
                   Signer(Tlv(0x02, {1}), Seq({Set({Seq({Oid("2.5.4.3")})})}))),
       ZVA_ASN_ERR_STRUCTURE},
      {"token envelope with BIT STRING", k248, TokenEnvelope(Tlv(0x03, Hex("00aa"))),
       ZVA_ASN_ERR_STRUCTURE},
      {"url envelope with OCTET STRING", k250, UrlEnvelope(Octets(Hex("aa"))),
       ZVA_ASN_ERR_STRUCTURE},
      {"envelope without signer", k250, Seq({UrlList(), SigAlg(), Tlv(0x03, Hex("00"))}),
       ZVA_ASN_ERR_STRUCTURE},
      // BER-only forms.
      {"constructed UTF8String", k249, UrlList(Driver(Tlv(0x2c, Utf8("a")))), ZVA_ASN_ERR_NOT_DER},
      {"constructed OCTET STRING", k249,
       UrlList(Driver(Utf8("a"), Enum("00"), Tlv(0x24, Octets(Hex("63"))))), ZVA_ASN_ERR_NOT_DER},
      {"token id with a redundant 00", k249, UrlList(Driver(Utf8("a"), Enum("0001"))),
       ZVA_ASN_ERR_NOT_DER},
      {"token id with a redundant ff", k249, UrlList(Driver(Utf8("a"), Enum("ff80"))),
       ZVA_ASN_ERR_NOT_DER},
      {"serial with a redundant 00", k250,
       UrlEnvelope(Tlv(0x03, Hex("00")), Signer(Hex("02020001"))), ZVA_ASN_ERR_NOT_DER},
      {"bit string padding not zero", k250, UrlEnvelope(Tlv(0x03, Hex("04af"))),
       ZVA_ASN_ERR_NOT_DER},
      {"high tag number in short reach", k250,
       UrlEnvelope(Tlv(0x03, Hex("00")), Signer(Tlv(0x02, {1}), Name(Hex("1f0500")))),
       ZVA_ASN_ERR_NOT_DER},
      {"high tag number with a leading 80", k250,
       UrlEnvelope(Tlv(0x03, Hex("00")), Signer(Tlv(0x02, {1}), Name(Hex("1f802000")))),
       ZVA_ASN_ERR_NOT_DER},
      {"constructed NULL as parameters", k247, TokenList(Token(Seq({Oid("1.2.3"), Hex("2500")}))),
       ZVA_ASN_ERR_NOT_DER},
      {"indefinite length in an attribute value", k250,
       UrlEnvelope(Tlv(0x03, Hex("00")), Signer(Tlv(0x02, {1}), Name(Hex("3080 0000")))),
       ZVA_ASN_ERR_NOT_DER},
      // Malformed contents.
      {"empty token id", k249, UrlList(Driver(Utf8("a"), Enum(""))), ZVA_ASN_ERR_MALFORMED},
      {"empty serial", k250, UrlEnvelope(Tlv(0x03, Hex("00")), Signer(Hex("0200"))),
       ZVA_ASN_ERR_MALFORMED},
      {"empty OID", k247, TokenList(Token(Seq({Hex("0600")}))), ZVA_ASN_ERR_MALFORMED},
      {"OID with a leading 80", k247, TokenList(Token(Seq({Hex("0603 2a8001")}))),
       ZVA_ASN_ERR_MALFORMED},
      {"OID cut in a subidentifier", k247, TokenList(Token(Seq({Hex("0602 2a86")}))),
       ZVA_ASN_ERR_MALFORMED},
      {"bit string with 8 unused bits", k250, UrlEnvelope(Tlv(0x03, Hex("08ff"))),
       ZVA_ASN_ERR_MALFORMED},
      {"empty bit string with unused bits", k250, UrlEnvelope(Tlv(0x03, Hex("03"))),
       ZVA_ASN_ERR_MALFORMED},
      {"bit string without octets", k250, UrlEnvelope(Tlv(0x03, {})), ZVA_ASN_ERR_MALFORMED},
      {"primitive SEQUENCE as parameters", k247, TokenList(Token(Seq({Oid("1.2.3"), Hex("1000")}))),
       ZVA_ASN_ERR_MALFORMED},
      {"tag 00 as attribute value", k250,
       UrlEnvelope(Tlv(0x03, Hex("00")), Signer(Tlv(0x02, {1}), Name(Hex("0000")))),
       ZVA_ASN_ERR_MALFORMED},
      // Texts.
      {"NUL in url", k249, UrlList(Driver(), Tlv(0x0c, Hex("6100 62"))), ZVA_ASN_ERR_INVALID_TEXT},
      {"NUL in textE", k249,
       UrlList(Driver(Utf8("a"), Enum("00"), Utf8("c"), Tlv(0x0c, Hex("00")))),
       ZVA_ASN_ERR_INVALID_TEXT},
      {"lone continuation byte in textA", k249, UrlList(Driver(Tlv(0x0c, Hex("80")))),
       ZVA_ASN_ERR_INVALID_TEXT},
      {"overlong slash in textC", k249,
       UrlList(Driver(Utf8("a"), Enum("00"), Tlv(0x0c, Hex("c0af")))), ZVA_ASN_ERR_INVALID_TEXT},
      {"surrogate in token name", k247, TokenList(Token(Sha256Alg(), Tlv(0x0c, Hex("eda080")))),
       ZVA_ASN_ERR_INVALID_TEXT},
      {"past U+10FFFF in token name", k247,
       TokenList(Token(Sha256Alg(), Tlv(0x0c, Hex("f4908080")))), ZVA_ASN_ERR_INVALID_TEXT},
      {"truncated sequence in url", k249, UrlList(Driver(), Tlv(0x0c, Hex("61e282"))),
       ZVA_ASN_ERR_INVALID_TEXT},
      // Numbers that do not fit.
      {"token id past int32 max", k249, UrlList(Driver(Utf8("a"), Enum("0080000000"))),
       ZVA_ASN_ERR_OUT_OF_RANGE},
      {"token id below int32 min", k249, UrlList(Driver(Utf8("a"), Enum("ff7fffffff"))),
       ZVA_ASN_ERR_OUT_OF_RANGE},
      {"serial past 65535 octets", k250,
       UrlEnvelope(Tlv(0x03, Hex("00")), Signer(Tlv(0x02, Concat({Hex("01"), Bytes(65535, 0)})))),
       ZVA_ASN_ERR_OUT_OF_RANGE},
      // Nesting.
      {"parameters nested past the bound", k247, TokenList(Token(Seq({Oid("1.2.3"), Nested(30)}))),
       ZVA_ASN_ERR_TOO_DEEP},
      {"attribute value nested past the bound", k248,
       Seq({TokenList(), SigAlg(), Signer(Tlv(0x02, {1}), Name(Nested(40))), Octets({})}),
       ZVA_ASN_ERR_TOO_DEEP},
      // Certificates.
      {"explicit v1 version", k136, V3With([](CertParts &p) {
         // The version is an INTEGER inside the explicit tag a0 and holds one less than the
         // version's number: 0 for v1, 2 for v3, 3 for version 4. DER leaves out a default value,
         // and v1 is the default, so writing it out is the error.
         p.tbs[0] = Tlv(0xa0, Hex("020100"));
         // Extensions are refused in a v1 certificate with another code, so they are removed to
         // leave the written-out default as the one fault.
         p.tbs.pop_back();
       }),
       ZVA_ASN_ERR_NOT_DER},
      {"version 4", k136, V3With([](CertParts &p) { p.tbs[0] = Tlv(0xa0, Hex("020103")); }),
       ZVA_ASN_ERR_OUT_OF_RANGE},
      {"version with a redundant 00", k136,
       V3With([](CertParts &p) { p.tbs[0] = Tlv(0xa0, Hex("02020002")); }), ZVA_ASN_ERR_NOT_DER},
      {"v1 with extensions", k136, V3With([](CertParts &p) { p.tbs.erase(p.tbs.begin()); }),
       ZVA_ASN_ERR_STRUCTURE},
      {"v2 with extensions", k136,
       V3With([](CertParts &p) { p.tbs[0] = Tlv(0xa0, Hex("020101")); }), ZVA_ASN_ERR_STRUCTURE},
      {"v1 with an issuer unique id", k136,
       [] {
         CertParts p = V1Parts();
         // Tag 81 is the issuer unique id, here eight bits with none unused. Appending puts it in
         // its proper place after the key info, as a v1 certificate has no extensions, so the
         // version is what forbids it.
         p.tbs.push_back(Hex("810200ff"));
         return p.Assemble();
       }(),
       ZVA_ASN_ERR_STRUCTURE},
      {"v3 unique ids checked and skipped", k136, V3With([](CertParts &p) {
         // Unique ids belong between the key info and the extensions, which are last, hence end()
         // - 1. The second one, 04 0f f0, has 4 unused bits and they are zero, so its padding is
         // good; 01 0f in the next case leaves a one in its single unused bit.
         p.tbs.insert(p.tbs.end() - 1, {Hex("810200ff"), Hex("8203040ff0")});
       }),
       0},
      {"unique id with bad padding", k136,
       V3With([](CertParts &p) { p.tbs.insert(p.tbs.end() - 1, Hex("8202010f")); }),
       ZVA_ASN_ERR_NOT_DER},
      {"element after extensions", k136, V3With([](CertParts &p) { p.tbs.push_back(Hex("0500")); }),
       ZVA_ASN_ERR_STRUCTURE},
      {"extensions not a SEQUENCE", k136,
       V3With([](CertParts &p) { p.tbs.back() = Tlv(0xa3, Hex("3100")); }), ZVA_ASN_ERR_STRUCTURE},
      {"extensions with an indefinite length inside", k136,
       V3With([](CertParts &p) { p.tbs.back() = Tlv(0xa3, Hex("3004 3080 0000")); }),
       ZVA_ASN_ERR_NOT_DER},
      {"generalized time valid", k136,
       V3With([](CertParts &p) { p.tbs[4] = Validity(Tlv(0x18, Text("20240101000000Z"))); }), 0},
      {"generalized time with fraction", k136,
       V3With([](CertParts &p) { p.tbs[4] = Validity(Tlv(0x18, Text("20240101000000.5Z"))); }),
       ZVA_ASN_ERR_OUT_OF_RANGE},
      {"utc time without seconds", k136,
       V3With([](CertParts &p) { p.tbs[4] = Validity(Tlv(0x17, Text("2401010000Z"))); }),
       ZVA_ASN_ERR_NOT_DER},
      {"utc time with a letter", k136,
       V3With([](CertParts &p) { p.tbs[4] = Validity(Tlv(0x17, Text("24010100000AZ"))); }),
       ZVA_ASN_ERR_NOT_DER},
      {"time as PrintableString", k136,
       V3With([](CertParts &p) { p.tbs[4] = Validity(Tlv(0x13, Text("240101000000Z"))); }),
       ZVA_ASN_ERR_STRUCTURE},
      {"validity with three times", k136, V3With([](CertParts &p) {
         p.tbs[4] = Seq({p.tbs[4], Tlv(0x17, Text("240101000000Z"))});
       }),
       ZVA_ASN_ERR_STRUCTURE},
      {"certificate without signature", k136,
       [] {
         // Joined by hand because Assemble() writes the signature value in every case.
         CertParts p = V3Parts();
         Bytes t;
         for (auto &b : p.tbs) t.insert(t.end(), b.begin(), b.end());
         return Seq({Tlv(0x30, t), p.signature_alg});
       }(),
       ZVA_ASN_ERR_STRUCTURE},
      {"certificate signature bad padding", k136,
       V3With([](CertParts &p) { p.signature_value = Tlv(0x03, Hex("01ff")); }),
       ZVA_ASN_ERR_NOT_DER},
      {"certificate serial past 65535 octets", k136, V3With([](CertParts &p) {
         // 65536 octets, one past the limit. The leading 01 keeps the number positive and minimal,
         // so size is the only ground for refusal.
         p.tbs[1] = Tlv(0x02, Concat({Hex("01"), Bytes(65535, 0)}));
       }),
       ZVA_ASN_ERR_OUT_OF_RANGE},
      {"certificate negative serial kept", k136,
       V3With([](CertParts &p) { p.tbs[1] = Hex("0201ff"); }), 0},
      // Numbers.
      {"unknown PDU 251", 251, list, ZVA_ASN_ERR_UNKNOWN_PDU},
      {"unknown PDU 0", 0, list, ZVA_ASN_ERR_UNKNOWN_PDU},
  };
}

// trace_, which the first test reads, comes from the base class.
class MalformedTest : public zva_test::LeakCheckedTest {};

TEST_F(MalformedTest, EachInputGetsItsCode) {
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.name);
    // The struct only borrows the case's octets; the cast is there because its pointer is not
    // const. For the empty input the length is 0 and the pointer may be null, and that must give
    // the malformed code, unlike a null pointer with a length in NullArgumentsAreRefused.
    ZVA_BIN in{static_cast<uint32_t>(c.der.size()), const_cast<uint8_t *>(c.der.data())};
    void *record = reinterpret_cast<void *>(0x1);  // must come back null on failure
    const int rc = ZVA_ASN_DecodePDU(&record, &in, c.pdu);
    EXPECT_EQ(rc, c.code);
    // Branches on the actual result, not on the expected one, so an input accepted by mistake is
    // still encoded and freed below and does not add a leak to the failure.
    if (rc != 0) {
      EXPECT_EQ(record, nullptr);
      continue;
    }
    // Certificates are decoded only. For the other PDUs, DER has one encoding per value, so the
    // octets must come back unchanged. This also shows that the record keeps whether textC was a
    // UTF8String or an OCTET STRING, as the baselines use both.
    if (c.pdu != PDU_CERTIFICATE) {
      asn_test::OwnedBin out;
      EXPECT_EQ(ZVA_ASN_EncodePDU(&out.bin, record, c.pdu), 0);
      EXPECT_EQ(out.bytes(), c.der) << "decode then encode changed the bytes";
    }
    ZVA_ASN_FreePDU(record, c.pdu);
  }
  // Checked once after the loop: no input, refused or accepted, may leave a trace record.
  EXPECT_TRUE(trace_.records().empty());
}

// The certificate's SubjectPublicKeyInfo (tbs index 6) from its algorithm and
// key elements.
Bytes V3WithKeyInfo(const std::function<Bytes(const Bytes &alg, const Bytes &key)> &make) {
  // Takes the key info apart and puts in its place whatever make returns, a whole element.
  // Capturing by reference is fine, as V3With() calls the change before it returns.
  return V3With([&](CertParts &p) {
    const std::vector<Bytes> info = Children(p.tbs[6]);
    p.tbs[6] = make(info.at(0), info.at(1));
  });
}

// A BIT STRING element with its unused-bits octet replaced.
Bytes WithUnusedBits(const Bytes &bit_string, uint8_t unused) {
  // Skips the tag and the length. With the top bit of the second octet set, its low seven bits
  // count the length octets that follow: 03 82 01 0f skips 4 octets, 03 42 skips 2.
  Bytes contents(bit_string.begin() + (bit_string[1] & 0x80 ? 2 + (bit_string[1] & 0x7f) : 2),
                 bit_string.end());
  // Needs at least one octet of contents. The size stays the same, so only this octet differs in
  // the result.
  contents[0] = unused;
  return Tlv(0x03, contents);
}

// A certificate's own fields and the envelope's serial number are strict:
// the key's BIT STRING, nothing after it, an algorithm with its identifier,
// a serial number that is an INTEGER.
TEST_F(MalformedTest, CertificateFieldsAreStrict) {
  const int k136 = PDU_CERTIFICATE, k250 = PDU_TOKEN_DIST_URL_SIGNED;
  // A valid BIT STRING of zero bits, so in the envelope cases below only the serial can be
  // refused.
  const Bytes no_signature = Tlv(0x03, Hex("00"));
  const Case cases[] = {
      {"key info as made", k136, V3WithKeyInfo([](const Bytes &a, const Bytes &k) {
         // Rebuilt without a change, which shows that a refusal in the next cases comes from their
         // change and not from taking the key info apart.
         return Seq({a, k});
       }),
       0},
      {"key with unused-bits octet 08", k136, V3WithKeyInfo([](const Bytes &a, const Bytes &k) {
         // Unused bits run from 0 to 7, so 8 is the first value refused.
         return Seq({a, WithUnusedBits(k, 8)});
       }),
       ZVA_ASN_ERR_MALFORMED},
      {"key with unused-bits octet ff", k136, V3WithKeyInfo([](const Bytes &a, const Bytes &k) {
         return Seq({a, WithUnusedBits(k, 0xff)});
       }),
       ZVA_ASN_ERR_MALFORMED},
      {"key info with a field after the key", k136,
       V3WithKeyInfo([](const Bytes &a, const Bytes &k) {
         return Seq({a, k, Hex("0500")});
       }),
       ZVA_ASN_ERR_STRUCTURE},
      {"key info with an empty algorithm", k136, V3WithKeyInfo([](const Bytes &, const Bytes &k) {
         // 3000 is an empty SEQUENCE: the algorithm is present but has no identifier.
         return Seq({Hex("3000"), k});
       }),
       ZVA_ASN_ERR_STRUCTURE},
      {"key info without the key", k136,
       V3WithKeyInfo([](const Bytes &a, const Bytes &) { return Seq({a}); }),
       ZVA_ASN_ERR_STRUCTURE},
      {"key as OCTET STRING", k136, V3WithKeyInfo([](const Bytes &a, const Bytes &k) {
         Bytes octets = k;
         // Only the tag changes. Length and contents stay those of the BIT STRING, so the type
         // alone causes the refusal; the serial cases do the same with 02, 04 and 0a before 01 07.
         octets[0] = 0x04;
         return Seq({a, octets});
       }),
       ZVA_ASN_ERR_STRUCTURE},
      {"certificate serial as INTEGER", k136,
       V3With([](CertParts &p) { p.tbs[1] = Hex("020107"); }), 0},
      {"certificate serial as OCTET STRING", k136,
       V3With([](CertParts &p) { p.tbs[1] = Hex("040107"); }), ZVA_ASN_ERR_STRUCTURE},
      {"certificate serial as ENUMERATED", k136,
       V3With([](CertParts &p) { p.tbs[1] = Hex("0a0107"); }), ZVA_ASN_ERR_STRUCTURE},
      {"envelope serial as INTEGER", k250, UrlEnvelope(no_signature, Signer(Hex("020107"))), 0},
      {"envelope serial as OCTET STRING", k250, UrlEnvelope(no_signature, Signer(Hex("040107"))),
       ZVA_ASN_ERR_STRUCTURE},
      {"envelope serial as ENUMERATED", k250, UrlEnvelope(no_signature, Signer(Hex("0a0107"))),
       ZVA_ASN_ERR_STRUCTURE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZVA_BIN in{static_cast<uint32_t>(c.der.size()), const_cast<uint8_t *>(c.der.data())};
    void *record = nullptr;
    EXPECT_EQ(ZVA_ASN_DecodePDU(&record, &in, c.pdu), c.code);
    // Called for refused inputs too: record started as null and is ignored by the free function if
    // it still is.
    ZVA_ASN_FreePDU(record, c.pdu);
  }
}

TEST_F(MalformedTest, NullArgumentsAreRefused) {
  const Bytes der = UrlList();
  ZVA_BIN in{static_cast<uint32_t>(der.size()), const_cast<uint8_t *>(der.data())};
  // A non-null start value, so the check after the second call proves that a missing input still
  // clears the output pointer.
  void *record = reinterpret_cast<void *>(0x1);
  EXPECT_EQ(ZVA_ASN_DecodePDU(nullptr, &in, PDU_TOKEN_DIST_URL_TBS), ZVA_ASN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZVA_ASN_DecodePDU(&record, nullptr, PDU_TOKEN_DIST_URL_TBS),
            ZVA_ASN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(record, nullptr);
  // A length without data is a bad argument, not malformed input.
  ZVA_BIN broken{4, nullptr};
  EXPECT_EQ(ZVA_ASN_DecodePDU(&record, &broken, PDU_TOKEN_DIST_URL_TBS),
            ZVA_ASN_ERR_INVALID_ARGUMENT);
  ZVA_ASN_FreePDU(nullptr, PDU_TOKEN_DIST_URL_TBS);  // ignored
}

// Every allocation of a successful decode and encode fails in turn: each
// failure gives 1003, leaves no record or output and leaks nothing.
TEST_F(MalformedTest, AllocationFailuresLeaveNothingBehind) {
  const struct {
    int pdu;
    Bytes der;
  } inputs[] = {{PDU_TOKEN_DIST_URL_TBS, UrlList()},
                {PDU_SIGN_TOKEN_TBS, TokenList()},
                {PDU_TOKEN_DIST_URL_SIGNED, UrlEnvelope()},
                {PDU_SIGN_TOKEN_SIGNED, TokenEnvelope()},
                {PDU_CERTIFICATE, V3Parts().Assemble()}};
  for (const auto &input : inputs) {
    SCOPED_TRACE(input.pdu);
    ZVA_BIN in{static_cast<uint32_t>(input.der.size()), const_cast<uint8_t *>(input.der.data())};
    void *record = nullptr;
    int failures = 0;
    // n is the number of allocations let through before one fails. If a decode makes five, n = 0
    // to 4 each break one of them, and n = 5 breaks none and ends the loop.
    for (long n = 0;; ++n) {
      const size_t blocks = ZVA_IO_LiveBlocks();
      ZVA_IO_FailAllocationAfter(n);
      const int rc = ZVA_ASN_DecodePDU(&record, &in, input.pdu);
      // Disarmed straight after the call, so that the checks and later allocations do not run into
      // the failure. Whether it fired can still be asked afterwards.
      ZVA_IO_FailAllocationAfter(-1);
      if (!ZVA_IO_InjectedFailureFired()) {  // every allocation of the call succeeded
        ASSERT_EQ(rc, 0);
        // The record from this successful round is kept and serves as input for the encode sweep.
        break;
      }
      ++failures;
      EXPECT_EQ(rc, ZVA_ASN_ERR_OUT_OF_MEMORY);
      EXPECT_EQ(record, nullptr);
      EXPECT_EQ(ZVA_IO_LiveBlocks(), blocks);
      // Ends the test if a failure fires in every round, which would otherwise loop for ever.
      ASSERT_LT(n, 100);
    }
    // Without this, a decode that the injection does not reach would pass with nothing tested.
    EXPECT_GE(failures, 1);
    if (input.pdu == PDU_CERTIFICATE) {
      ZVA_ASN_FreePDU(record, input.pdu);
      continue;
    }
    failures = 0;
    for (long n = 0;; ++n) {
      ZVA_BIN out{};
      // Filled before the block count and before the failure is armed, so this allocation is
      // counted in blocks and cannot be the one that fails. It gives the encoder old contents to
      // release.
      ASSERT_EQ(ZVA_BIN_Set(&out, "old", 3), 0);
      const size_t blocks = ZVA_IO_LiveBlocks();
      ZVA_IO_FailAllocationAfter(n);
      const int rc = ZVA_ASN_EncodePDU(&out, record, input.pdu);
      ZVA_IO_FailAllocationAfter(-1);
      if (!ZVA_IO_InjectedFailureFired()) {
        EXPECT_EQ(rc, 0);
        // Compared as hex so that a mismatch prints readably. The record has by now been through
        // each failed encode, so this also shows that they left it intact.
        EXPECT_EQ(asn_test::ToHex(Bytes(out.data, out.data + out.length)),
                  asn_test::ToHex(input.der));
        // Only the successful round has an output to release; after a failure the checks below
        // expect out to be empty already.
        ZVA_BIN_Reset(&out);
        break;
      }
      ++failures;
      EXPECT_EQ(rc, ZVA_ASN_ERR_OUT_OF_MEMORY);
      EXPECT_EQ(out.length, 0u);
      EXPECT_EQ(out.data, nullptr);
      EXPECT_EQ(ZVA_IO_LiveBlocks(), blocks - 1);  // the old contents went too
      ASSERT_LT(n, 100);
    }
    EXPECT_GE(failures, 1);
    // Freed only now, since each encode round reads the same record.
    ZVA_ASN_FreePDU(record, input.pdu);
  }
}

}  // namespace
