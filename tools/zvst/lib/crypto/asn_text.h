/* SPDX-License-Identifier: Apache-2.0 */
// Readable text of the ASN component's records: object identifiers with
// their names, distinguished names, hex.
#ifndef ZVST_LIB_CRYPTO_ASN_TEXT_H
#define ZVST_LIB_CRYPTO_ASN_TEXT_H

#include <span>
#include <string>

#include "zva_asn.h"

namespace zvst {

// A record decoded by the ASN component, released with its PDU number.
class DecodedPdu {
 public:
  DecodedPdu(void *record, int pdu) : record_(record), pdu_(pdu) {}
  ~DecodedPdu() { ZVA_ASN_FreePDU(record_, pdu_); }
  DecodedPdu(const DecodedPdu &) = delete;
  DecodedPdu &operator=(const DecodedPdu &) = delete;
  template <typename T>
  const T &as() const {
    return *static_cast<const T *>(record_);
  }

 private:
  void *record_;
  int pdu_;
};

// "sha256WithRSAEncryption (1.2.840.113549.1.1.11)".
std::string AlgorithmText(const ZVA_ASN_AlgId &alg);

// "2.16.840.1.101.3.4.2.1".
std::string OidDotted(const ZVA_OID &oid);
// The identifier's name ("sha256WithRSAEncryption", "commonName"), or the
// dotted form when OpenSSL knows no name for it.
std::string OidName(const ZVA_OID &oid);
// The short name ("CN", "O") for attribute types, else as OidName.
std::string OidShortName(const ZVA_OID &oid);

// A name as one line in encoded order: "CN=zvst demo, O=ZelvanST"; the
// attributes of a multi-valued RDN joined with "+".
std::string NameText(const ZVA_ASN_Name &name);
// An attribute value (its complete DER): the string for the string types,
// "#" and the DER in hex for any other.
std::string AttributeValueText(const ZVA_BIN &value);

// "01:23:45".
std::string HexColons(std::span<const uint8_t> bytes);
// "012345".
std::string Hex(std::span<const uint8_t> bytes);
// The value of a hex digit in either case; -1 for any other character.
int HexDigitValue(char c);

}  // namespace zvst

#endif  // ZVST_LIB_CRYPTO_ASN_TEXT_H
