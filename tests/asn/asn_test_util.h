/* SPDX-License-Identifier: Apache-2.0 */
// Helpers of the ASN tests: DER built by hand, OpenSSL's view of DER, and
// records of the list PDUs built in test-owned storage.
#ifndef ZVA_ASN_TEST_UTIL_H
#define ZVA_ASN_TEST_UTIL_H

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "owned_bin.h"
#include "zva_asn.h"

namespace asn_test {

using Bytes = std::vector<uint8_t>;

// ---- DER by hand ----
Bytes Hex(const std::string &hex);  // "30 03 02 01 00", spaces ignored
std::string ToHex(const Bytes &bytes);
Bytes Concat(std::initializer_list<Bytes> parts);
// One element: identifier octet, DER length, contents.
Bytes Tlv(uint8_t tag, const Bytes &contents);
Bytes Seq(std::initializer_list<Bytes> children);
Bytes Set(std::initializer_list<Bytes> children);
Bytes Utf8(const std::string &text);
Bytes Octets(const Bytes &bytes);
// Content octets of a dotted object identifier, as OpenSSL encodes it.
Bytes OidContents(const char *dotted);
Bytes Oid(const char *dotted);

// ---- OpenSSL's view of DER ----
// The structure of DER as OpenSSL's ASN1_get_object parses it, one element
// after the other: SEQ{...} SET{...} UTF8"text" OCT:hex ENUM:n INT:hex OID:dotted
// NULL BIT(u):hex, constructed context tags as [n]{...}. Empty when OpenSSL
// refuses the bytes or leaves some unparsed.
std::string Outline(const Bytes &der);
// ASN1_parse_dump succeeds on the bytes.
bool OpenSslParses(const Bytes &der);

// ---- Records in test-owned storage ----
// Nodes and texts live in deques, so their addresses stay fixed while the
// store grows. Nothing here comes from ZVA_calloc.
class Store {
 public:
  char *Text(const std::string &text);
  uint8_t *Data(const Bytes &bytes);
  ZVA_BIN Bin(const Bytes &bytes);
  ZVA_OID Oid(const char *dotted);

  ZVA_ASN_TextChoice TextChoice(const std::string &text);  // selector 7
  ZVA_ASN_TextChoice ByteChoice(const Bytes &bytes);       // selector 8
  ZVA_ASN_DriverInfo *Driver(const std::string &a, const std::string &b, ZVA_ASN_TextChoice c,
                             int32_t token_id, ZVA_ASN_TextChoice d, const char *e);
  ZVA_ASN_TokenDistURL *Url(const std::string &url, std::initializer_list<ZVA_ASN_DriverInfo *>);
  ZVA_ASN_TokenDistURLList UrlList(std::initializer_list<ZVA_ASN_TokenDistURL *> urls);

  ZVA_ASN_AlgId AlgId(const char *dotted, const Bytes &parameters_der);  // empty: absent
  ZVA_ASN_SignToken *Token(const std::string &name, ZVA_ASN_AlgId alg, const Bytes &digest);
  ZVA_ASN_SignTokenList TokenList(std::initializer_list<ZVA_ASN_SignToken *> tokens);

  // A name from RDNs of (dotted type, value DER) attributes.
  using Rdn = std::vector<std::pair<const char *, Bytes>>;
  ZVA_ASN_Name Name(const std::vector<Rdn> &rdns);
  ZVA_ASN_SerialNumber Serial(const Bytes &contents);

 private:
  std::deque<std::string> texts_;
  std::deque<Bytes> bytes_;
  std::deque<ZVA_ASN_DriverInfo> drivers_;
  std::deque<ZVA_ASN_TokenDistURL> urls_;
  std::deque<ZVA_ASN_SignToken> tokens_;
  std::deque<ZVA_ASN_RDN> rdns_;
  std::deque<ZVA_ASN_Attribute> attributes_;
};

// ---- Our Name record as DER, written by the test ----
Bytes NameDer(const ZVA_ASN_Name &name);

using OwnedBin = zva_test::OwnedBin;

// A decoded record, released on scope exit.
template <class T>
struct Decoded {
  T *record = nullptr;
  int pdu;
  explicit Decoded(int p) : pdu(p) {}
  Decoded(const Decoded &) = delete;
  Decoded &operator=(const Decoded &) = delete;
  ~Decoded() { ZVA_ASN_FreePDU(record, pdu); }
  int Decode(const Bytes &der) {
    ZVA_ASN_FreePDU(record, pdu);
    record = nullptr;
    ZVA_BIN in{static_cast<uint32_t>(der.size()), const_cast<uint8_t *>(der.data())};
    void *out = nullptr;
    const int rc = ZVA_ASN_DecodePDU(&out, &in, pdu);
    record = static_cast<T *>(out);
    return rc;
  }
};

// Decodes der as pdu and encodes the record again: the bytes, or empty
// with *code set on failure.
Bytes RoundTrip(const Bytes &der, int pdu, int *code);

}  // namespace asn_test

#endif  // ZVA_ASN_TEST_UTIL_H
