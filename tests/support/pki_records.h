/* SPDX-License-Identifier: Apache-2.0 */
// The record file of the PKI helpers. With the environment variable
// ZVA_PKI_RECORD naming a file, pki.cpp appends one line for every
// certificate, signature and digest it makes; a test program built without
// OpenSSL (the Windows build, under Wine) answers the same requests from that
// file. One line per item, space-separated, binary fields in hex:
//
//   cert <CertSpecKey in hex> <DER>
//   sign <key type> <key index> <hash_id> <data> <signature>
//   digest <hash_id> <data> <digest>
#ifndef ZVA_TEST_PKI_RECORDS_H
#define ZVA_TEST_PKI_RECORDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace zva_test {

inline std::string RecordHex(const uint8_t *data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

inline std::string RecordHex(const std::string &text) {
  return RecordHex(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// Everything a certificate spec says, as one text: equal specs give equal
// keys. Spec is CertSpec of pki.h or of its stand-in without OpenSSL.
template <typename Spec>
std::string CertSpecKey(const Spec &spec) {
  auto names = [](const auto &entries) {
    std::string out;
    for (const auto &e : entries) {
      out += e.field + "=" + RecordHex(e.value) + "/" + std::to_string(e.string_type) +
             (e.new_rdn ? "," : "+");
    }
    return out;
  };
  return "v" + std::to_string(spec.version) + " key " + std::to_string(static_cast<int>(spec.key)) +
         ":" + std::to_string(spec.key_index) + " signer " +
         std::to_string(static_cast<int>(spec.signer_key)) + ":" +
         std::to_string(spec.signer_index) + " serial " +
         RecordHex(spec.serial.data(), spec.serial.size()) + " issuer " + names(spec.issuer) +
         " subject " + names(spec.subject);
}

}  // namespace zva_test

#endif  // ZVA_TEST_PKI_RECORDS_H
