/* SPDX-License-Identifier: Apache-2.0 */
// Bytes held whole: a file's contents, a DER object, a signature, a digest.
#ifndef ZVST_LIB_IO_BYTES_H
#define ZVST_LIB_IO_BYTES_H

#include <cstdint>
#include <vector>

namespace zvst {

using Bytes = std::vector<uint8_t>;

}  // namespace zvst

#endif  // ZVST_LIB_IO_BYTES_H
