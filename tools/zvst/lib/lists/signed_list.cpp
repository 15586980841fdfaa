// SPDX-License-Identifier: Apache-2.0
#include "lib/lists/signed_list.h"

namespace zvst {

namespace {

// Ties each list kind to its ASN PDU number through one table searched in both directions, and
// decodes a signed list into an envelope that owns the decoded record. Decode picks the PDU from
// the kind and passes back the component's code; WhyListDoesNotDecode runs that same decode, drops
// the envelope and looks the code up in a table of phrases.
struct KindPdu {
  ListKind kind;
  int pdu;
};

constexpr KindPdu kKindPdus[] = {
    {ListKind::kUrls, PDU_TOKEN_DIST_URL_SIGNED},
    {ListKind::kTokens, PDU_SIGN_TOKEN_SIGNED},
};

// What each of the ASN component's decoding codes says of a list.
struct DecodeFaultRow {
  int code;
  const char *words;
};

constexpr DecodeFaultRow kDecodeFaults[] = {
    {ZVA_ASN_ERR_MALFORMED, "an element in it is cut short or malformed"},
    {ZVA_ASN_ERR_NOT_DER, "an element in it is in a BER form that DER forbids"},
    {ZVA_ASN_ERR_STRUCTURE,
     "its elements are not those of the list (a field missing, "
     "one too many, a wrong tag or a malformed identifier)"},
    {ZVA_ASN_ERR_TRAILING_DATA, "bytes follow its DER element"},
    {ZVA_ASN_ERR_INVALID_TEXT,
     "a text in it (a name, a URL) is not valid UTF-8 or holds a NUL "
     "byte"},
    {ZVA_ASN_ERR_OUT_OF_RANGE, "a number in it does not fit its field"},
    {ZVA_ASN_ERR_TOO_DEEP, "it is nested too deeply"},
};

}  // namespace

std::string WhyListDoesNotDecode(std::span<const uint8_t> bytes, ListKind kind) {
  int code = 0;
  if (SignedListEnvelope::Decode(bytes, kind, &code)) return "";
  for (const DecodeFaultRow &row : kDecodeFaults) {
    if (row.code == code) return row.words;
  }
  // A code with no row above falls back to the component's own reason text.
  return ZVA_ASN_GetErrorReason(code, 1);
}

int PduOf(ListKind kind) {
  for (const KindPdu &row : kKindPdus) {
    if (row.kind == kind) return row.pdu;
  }
  // Reached only by a kind without a row in kKindPdus, which would then be decoded as a URL list:
  // a new kind needs its row there.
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
  // Written on success too, as 0, so callers need not preset it.
  if (code != nullptr) *code = result;
  if (result != 0) return std::nullopt;
  return SignedListEnvelope(std::make_unique<DecodedPdu>(record, pdu));
}

std::vector<std::string> SignedListEnvelope::ListedNames() const {
  std::vector<std::string> names;
  // The envelope must have been decoded as kTokens: the list is read as tokens with no look at the
  // kind.
  for (const ZVA_ASN_SignToken *node = envelope().to_be_signed.token_list.first; node != nullptr;
       node = node->next) {
    // An absent name still takes its place, so names[i] belongs to the i-th token.
    names.emplace_back(node->name != nullptr ? node->name : "");
  }
  return names;
}

}  // namespace zvst
