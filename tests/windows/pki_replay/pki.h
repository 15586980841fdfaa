/* SPDX-License-Identifier: Apache-2.0 */
// The PKI test helpers for programs built without OpenSSL (the Windows
// build): the same names as tests/support/pki.h, answered from the record
// file that the Linux build's helpers write (pki_records.h). A key or a
// digest is named by its numbers, not by an OpenSSL object. The defaults of
// CertSpec are those of tests/support/pki.h: a spec that differs there finds
// no recorded certificate here, and the test fails.
#ifndef ZVA_TEST_PKI_H
#define ZVA_TEST_PKI_H

#include <cstdint>
#include <string>
#include <vector>

#include "bin_view.h"
#include "pki_key_type.h"
#include "zva_io.h"

namespace zva_test {

using Bytes = std::vector<uint8_t>;

// What TestKey and DigestForHashId return: the numbers the records use.
struct KeyRef {
  KeyType type;
  int index;
};
struct DigestRef {
  int hash_id;
};

KeyRef TestKey(KeyType type, int index = 0);
DigestRef DigestForHashId(int hash_id);

constexpr int kUtf8StringType = 12;  // V_ASN1_UTF8STRING

struct NameEntry {
  std::string field;
  std::string value;
  int string_type = kUtf8StringType;
  bool new_rdn = true;
};

struct CertSpec {
  std::vector<NameEntry> issuer = {{"CN", "ZelvanST Test Signer"}, {"O", "ZelvanST"}};
  std::vector<NameEntry> subject;
  Bytes serial = {0x01, 0x23, 0x45};
  int version = 3;
  KeyType key = KeyType::kRsa2048;
  int key_index = 0;
  KeyType signer_key = KeyType::kRsa2048;
  int signer_index = -1;
};

// The recorded certificate, signature or digest; an empty result and a test
// failure when the Linux run recorded none for these inputs.
Bytes MakeCertificate(const CertSpec &spec);
Bytes Sign(KeyRef key, DigestRef md, const Bytes &data);
Bytes Sign(KeyRef key, DigestRef md, const ZVA_BIN &data);
Bytes DigestOf(int hash_id, const Bytes &data);

// View and ToBytes: bin_view.h.

}  // namespace zva_test

#endif  // ZVA_TEST_PKI_H
