/* SPDX-License-Identifier: Apache-2.0 */
// The text form in which component calls are recorded on Linux (by the
// preloaded call_recorder) and replayed under Wine (csp_replay_test,
// asn_replay_test): one call per line, space-separated fields. So every input
// that the Linux CSP and ASN tests make with OpenSSL reaches the Windows DLLs
// too, and each must answer as the Linux build did.
//
//   hash <csp_hash_id> <in> <code> <out>
//   verify <sign_id> <signature> <digest> <public_key> <params> <code>
//   decode <pdu> <in> <record-pointer R|N> <code> <dump>
//
// A buffer field is N for a null pointer, L<length> for a length without data,
// and otherwise x followed by the bytes in hex. params is N or
// P/<key_params>/<key>/<reserved R|N>. dump is the hex of DescribeAsnRecord.
#ifndef ZVA_TEST_CALL_RECORDS_H
#define ZVA_TEST_CALL_RECORDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "zva_io.h"

namespace zva_replay {

using Bytes = std::vector<uint8_t>;

std::string Hex(const uint8_t *data, size_t length);
inline std::string Hex(const Bytes &bytes) {
  return Hex(bytes.data(), bytes.size());
}
// false on an odd length or a digit that is not hex.
bool FromHex(const std::string &hex, Bytes *out);

// A ZVA_BIN argument as recorded.
std::string BufferField(const ZVA_BIN *bin);

// A recorded buffer argument, rebuilt: bin() is what the call gets.
class RecordedBuffer {
 public:
  // false when the field is malformed.
  bool Parse(const std::string &field);
  const ZVA_BIN *bin() const { return is_null_ ? nullptr : &bin_; }

 private:
  bool is_null_ = false;
  Bytes bytes_;
  ZVA_BIN bin_{};
};

std::vector<std::string> SplitFields(const std::string &line, char separator = ' ');

// A canonical text of a record that ZVA_ASN_DecodePDU produced for pdu:
// every field that the component fills, in order, with pointers replaced by
// what they point to.
std::string DescribeAsnRecord(const void *record, int pdu);

}  // namespace zva_replay

#endif  // ZVA_TEST_CALL_RECORDS_H
