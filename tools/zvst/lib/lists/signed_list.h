/* SPDX-License-Identifier: Apache-2.0 */
// The one decoder of a signed list's envelope (no signature check: the
// library checks signatures): who signed it, with what, and the names a
// sign token list lists. The PDU of each list kind is chosen here only.
#ifndef ZVST_LIB_LISTS_SIGNED_LIST_H
#define ZVST_LIB_LISTS_SIGNED_LIST_H

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/crypto/asn_text.h"
#include "lib/lists/library_calls.h"

namespace zvst {

// The ASN component's PDU of a signed list of kind, and the kind of a PDU
// (nothing for a PDU that is no signed list).
int PduOf(ListKind kind);
std::optional<ListKind> KindOfPdu(int pdu);

// Why bytes do not decode as a signed list of kind, in words ("a text in it
// is not valid UTF-8 or holds a NUL byte"), from the ASN component's code;
// empty when they decode.
std::string WhyListDoesNotDecode(std::span<const uint8_t> bytes, ListKind kind);

class SignedListEnvelope {
 public:
  // The envelope of a signed list of kind; nothing, with *code set to the
  // ASN component's code when code is given, when bytes do not decode so.
  static std::optional<SignedListEnvelope> Decode(std::span<const uint8_t> bytes, ListKind kind,
                                                  int *code = nullptr);

  const ZVA_ASN_SignedEnvelope &envelope() const { return decoded_->as<ZVA_ASN_SignedEnvelope>(); }
  // The names a sign token list lists, in list order ("" for a name that
  // is absent).
  std::vector<std::string> ListedNames() const;

 private:
  explicit SignedListEnvelope(std::unique_ptr<DecodedPdu> decoded) : decoded_(std::move(decoded)) {}
  std::unique_ptr<DecodedPdu> decoded_;
};

}  // namespace zvst

#endif  // ZVST_LIB_LISTS_SIGNED_LIST_H
