// SPDX-License-Identifier: Apache-2.0
#include "lib/lists/signed_list.h"

#include <utility>

namespace zvst {

namespace {

// Ties each list kind to its PDU in one table, searched in both directions, and decodes envelopes
// with it. Decode looks up the PDU, has the ASN component build a record and hands that record to
// the object it returns. ListedNames then walks the decoded record.
struct KindPdu {
  ListKind kind;
  int pdu;
};

constexpr KindPdu kKindPdus[] = {
    {ListKind::kUrls, PDU_TOKEN_DIST_URL_SIGNED},
    {ListKind::kTokens, PDU_SIGN_TOKEN_SIGNED},
};

}  // namespace

int PduOf(ListKind kind) {
  for (const KindPdu &row : kKindPdus) {
    if (row.kind == kind) return row.pdu;
  }
  // Both kinds have a row, so this serves only a value outside the enum.
  return PDU_TOKEN_DIST_URL_SIGNED;
}

std::optional<ListKind> KindOfPdu(int pdu) {
  for (const KindPdu &row : kKindPdus) {
    if (row.pdu == pdu) return row.kind;
  }
  return std::nullopt;
}

std::optional<SignedListEnvelope> SignedListEnvelope::Decode(std::span<const uint8_t> bytes,
                                                             ListKind kind, int *code) {
  const int pdu = PduOf(kind);
  const ZVA_BIN in = ViewOf(bytes);
  void *record = nullptr;
  const int result = ZVA_ASN_DecodePDU(&record, &in, pdu);
  // Written on success as well, as 0.
  if (code != nullptr) *code = result;
  if (result != 0) return std::nullopt;
  return SignedListEnvelope(std::make_unique<DecodedPdu>(record, pdu));
}

std::vector<std::string> SignedListEnvelope::ListedNames() const {
  std::vector<std::string> names;
  // Reads the token_list member, so the envelope must have been decoded as kTokens.
  for (const ZVA_ASN_SignToken *node = envelope().to_be_signed.token_list.first; node != nullptr;
       node = node->next) {
    names.emplace_back(node->name != nullptr ? node->name : "");
  }
  return names;
}

}  // namespace zvst
