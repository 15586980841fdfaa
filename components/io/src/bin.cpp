// SPDX-License-Identifier: Apache-2.0
// Byte buffers: each filled buffer owns one heap block of exactly its length.
#include <cstring>

#include "zva_io.h"

extern "C" {

int ZVA_BIN_Set(ZVA_BIN *bin, const void *bytes, uint32_t length) {
  if (bin == nullptr || (length > 0 && bytes == nullptr)) return ZVA_IO_ERR_INVALID_ARGUMENT;
  uint8_t *copy = nullptr;
  if (length > 0) {
    copy = static_cast<uint8_t *>(ZVA_calloc(length, 1));
    if (copy == nullptr) return ZVA_IO_ERR_OUT_OF_MEMORY;
    // The source may overlap what bin holds now (a view into its own bytes),
    // so copy before the old block is released.
    std::memcpy(copy, bytes, length);
  }
  ZVA_BIN_Reset(bin);
  bin->length = length;
  bin->data = copy;
  return 0;
}

int ZVA_BIN_Copy(ZVA_BIN *dst, const ZVA_BIN *src) {
  if (dst == nullptr || src == nullptr) return ZVA_IO_ERR_INVALID_ARGUMENT;
  return ZVA_BIN_Set(dst, src->data, src->length);
}

int ZVA_BIN_Cmp(const ZVA_BIN *a, const ZVA_BIN *b) {
  if (a == b) return 0;
  if (a == nullptr || b == nullptr) return 1;
  if (a->length != b->length) return a->length < b->length ? -1 : 1;
  if (a->length == 0) return 0;
  if (a->data == nullptr || b->data == nullptr) return a->data == b->data ? 0 : 1;
  return std::memcmp(a->data, b->data, a->length);
}

void ZVA_BIN_Reset(ZVA_BIN *bin) {
  if (bin == nullptr) return;
  ZVA_free(bin->data);
  bin->data = nullptr;
  bin->length = 0;
}

}  // extern "C"
