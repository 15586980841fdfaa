// SPDX-License-Identifier: Apache-2.0
#include "pki.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "pki_records.h"

namespace zva_test {

namespace {

// The record file, read once: "<kind> <key...>" -> the item's hex.
class Records {
 public:
  static const Records &Get() {
    // Built on the first call and shared from then on, so the file is parsed once per process.
    static const Records records;
    return records;
  }
  // Empty when nothing was recorded for the key.
  std::string Find(const std::string &key) const {
    auto it = items_.find(key);
    return it == items_.end() ? "" : it->second;
  }
  bool loaded() const { return loaded_; }

 private:
  Records() {
    std::ifstream in(std::string(ZVA_WINDOWS_FIXTURES_DIR) + "/pki_records.txt", std::ios::binary);
    // Taken before the loop, because reading to the end leaves the stream in a failed state; an
    // empty file still counts as loaded.
    loaded_ = in.good();
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Keys contain spaces but values do not, so the last space divides them: "digest 3 00ff
      // abcd" gives key "digest 3 00ff" and value "abcd".
      const size_t last_space = line.rfind(' ');
      if (last_space == std::string::npos) continue;
      // The first record of a key wins (DSA and ECDSA signatures differ from
      // run to run; any one verifies).
      items_.emplace(line.substr(0, last_space), line.substr(last_space + 1));
    }
  }
  bool loaded_ = false;
  std::map<std::string, std::string> items_;
};

Bytes FromHex(const std::string &hex) {
  Bytes out;
  // Takes two digits per byte, so "01ff" becomes 0x01, 0xff; an odd last digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes Lookup(const std::string &key, const char *what) {
  const Records &records = Records::Get();
  if (!records.loaded()) {
    ADD_FAILURE() << "no " << ZVA_WINDOWS_FIXTURES_DIR
                  << "/pki_records.txt (made by ./dev test-windows)";
    return {};
  }
  const std::string hex = records.Find(key);
  // The key holds the whole input in hex, so the message shows only its first 160 characters. The
  // failure is non-fatal, and the caller gets empty bytes.
  if (hex.empty()) ADD_FAILURE() << "no recorded " << what << " for " << key.substr(0, 160);
  return FromHex(hex);
}

std::string Hex(const Bytes &bytes) {
  return RecordHex(bytes.data(), bytes.size());
}

}  // namespace

KeyRef TestKey(KeyType type, int index) {
  return KeyRef{type, index};
}

DigestRef DigestForHashId(int hash_id) {
  return DigestRef{hash_id};
}

Bytes MakeCertificate(const CertSpec &spec) {
  // The spec's text contains spaces; hex turns it into a single field. Defaults enter as they
  // stand, such as signer_index -1.
  return Lookup("cert " + RecordHex(CertSpecKey(spec)), "certificate");
}

Bytes Sign(KeyRef key, DigestRef md, const Bytes &data) {
  // The key type goes in as its enum number, so reordering KeyType would stop existing records
  // from matching.
  return Lookup("sign " + std::to_string(static_cast<int>(key.type)) + " " +
                    std::to_string(key.index) + " " + std::to_string(md.hash_id) + " " + Hex(data),
                "signature");
}

Bytes Sign(KeyRef key, DigestRef md, const ZVA_BIN &data) {
  return Sign(key, md, ToBytes(data));
}

Bytes DigestOf(int hash_id, const Bytes &data) {
  return Lookup("digest " + std::to_string(hash_id) + " " + Hex(data), "digest");
}

}  // namespace zva_test
