/* SPDX-License-Identifier: Apache-2.0 */
// Test helpers: a ZVA_BIN viewing bytes the test holds, and the bytes of a
// ZVA_BIN, for the OpenSSL helpers (pki.h) and their Windows replay alike.
#ifndef ZVA_TEST_BIN_VIEW_H
#define ZVA_TEST_BIN_VIEW_H

#include <cstdint>
#include <string>
#include <vector>

#include "zva_io.h"

namespace zva_test {

// A non-owning buffer over bytes (data NULL when empty).
inline ZVA_BIN View(const std::vector<uint8_t> &bytes) {
  return ZVA_BIN{static_cast<uint32_t>(bytes.size()),
                 bytes.empty() ? nullptr : const_cast<uint8_t *>(bytes.data())};
}
inline ZVA_BIN View(const std::string &text) {
  return ZVA_BIN{static_cast<uint32_t>(text.size()),
                 reinterpret_cast<uint8_t *>(const_cast<char *>(text.data()))};
}
inline std::vector<uint8_t> ToBytes(const ZVA_BIN &bin) {
  if (bin.length == 0 || bin.data == nullptr) return {};
  return std::vector<uint8_t>(bin.data, bin.data + bin.length);
}

}  // namespace zva_test

#endif  // ZVA_TEST_BIN_VIEW_H
