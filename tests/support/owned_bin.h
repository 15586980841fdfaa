/* SPDX-License-Identifier: Apache-2.0 */
// Test helper: a buffer that a library call fills, released at scope end.
#ifndef ZVA_TEST_OWNED_BIN_H
#define ZVA_TEST_OWNED_BIN_H

#include <cstdint>
#include <vector>

#include "zva_io.h"

namespace zva_test {

struct OwnedBin {
  ZVA_BIN bin{};
  OwnedBin() = default;
  OwnedBin(const OwnedBin &) = delete;
  OwnedBin &operator=(const OwnedBin &) = delete;
  ~OwnedBin() { ZVA_BIN_Reset(&bin); }
  std::vector<uint8_t> bytes() const {
    if (bin.length == 0 || bin.data == nullptr) return {};
    return std::vector<uint8_t>(bin.data, bin.data + bin.length);
  }
};

}  // namespace zva_test

#endif  // ZVA_TEST_OWNED_BIN_H
