// SPDX-License-Identifier: Apache-2.0
// The exported PDU functions: argument checks and dispatch by PDU number.
#include <cstddef>
#include <cstdint>

#include "codec.h"

namespace {

using zva_asn::Arena;
using zva_asn::Sink;

using zva_asn::ConstructedLengths;

// Lengths of this many constructed elements are kept on the stack: every
// PDU but a long list fits, and needs no block for them.
constexpr size_t kStackLengths = 64;

// Runs encode (int encode(Sink &)) once measuring and checking, then once
// writing into a single block of the measured size, handed to out. The
// measuring pass records the constructed elements' lengths for the writing
// pass.
template <class Encode>
int EncodeIntoBin(ZVA_BIN *out, Encode &&encode) {
  size_t stack_slots[kStackLengths];
  ConstructedLengths lengths(stack_slots, kStackLengths);
  Sink measuring = Sink::Measuring(true, 0, &lengths);
  if (int rc = encode(measuring)) return rc;
  if (lengths.out_of_memory) return ZVA_ASN_ERR_OUT_OF_MEMORY;
  if (measuring.failed()) return ZVA_ASN_ERR_CANNOT_ENCODE;
  const size_t size = measuring.size();
  auto *block = static_cast<uint8_t *>(ZVA_calloc(size, 1));
  if (block == nullptr) return ZVA_ASN_ERR_OUT_OF_MEMORY;
  lengths.capacity = lengths.count;
  lengths.count = 0;
  Sink writing = Sink::Writing(block, size, &lengths);
  const int rc = encode(writing);
  if (rc != 0 || writing.failed() || writing.size() != size) {
    ZVA_free(block);
    return rc != 0 ? rc : ZVA_ASN_ERR_CANNOT_ENCODE;
  }
  ZVA_BIN_Reset(out);
  out->data = block;
  out->length = static_cast<uint32_t>(size);
  return 0;
}

int EncodeByNumber(ZVA_BIN *out, const void *record, int pdu) {
  switch (pdu) {
    case PDU_TOKEN_DIST_URL_TBS: {
      const auto &list = *static_cast<const ZVA_ASN_TokenDistURLList *>(record);
      return EncodeIntoBin(out, [&list](Sink &s) { return zva_asn::EncodeUrlList(s, list); });
    }
    case PDU_SIGN_TOKEN_TBS: {
      const auto &list = *static_cast<const ZVA_ASN_SignTokenList *>(record);
      return zva_asn::EncodeTokenListPdu(*out, list);
    }
    case PDU_TOKEN_DIST_URL_SIGNED:
    case PDU_SIGN_TOKEN_SIGNED: {
      const auto &envelope = *static_cast<const ZVA_ASN_SignedEnvelope *>(record);
      return EncodeIntoBin(
          out, [&envelope, pdu](Sink &s) { return zva_asn::EncodeEnvelope(s, envelope, pdu); });
    }
    case PDU_CERTIFICATE:  // decoded only
      return ZVA_ASN_ERR_CANNOT_ENCODE;
    default:
      return ZVA_ASN_ERR_UNKNOWN_PDU;
  }
}

// ---- One-pass decoding of sign token lists -------------------------------------
// A sign token list's record needs, for each entry, one node and copies of
// its name (with a NUL), digest algorithm and digest, which all come from
// inside the entry's contents; so its size is bounded by the DER itself:
// per entry a node, its alignment and the entry's content length. The rest
// of an envelope is small, and every record it needs comes from an element
// of at least two octets. The bound is 0 when the DER is not shaped so; the
// two-pass decode then finds what is wrong.

// Bounds past this are left to the counting pass (32-bit builds).
constexpr size_t kMaxBound = SIZE_MAX / 4;
constexpr size_t kNodeBound = sizeof(ZVA_ASN_SignToken) + alignof(ZVA_ASN_SignToken);
constexpr size_t kSmallRecordBound = 64;  // an RDN or an attribute, aligned
static_assert(sizeof(ZVA_ASN_RDN) + alignof(ZVA_ASN_RDN) <= kSmallRecordBound);
static_assert(sizeof(ZVA_ASN_Attribute) + alignof(ZVA_ASN_Attribute) <= kSmallRecordBound);

// The bound of the entries of a SEQUENCE OF SignToken's contents.
size_t TokenEntriesBound(zva_der::Input entries) {
  size_t bound = 0;
  while (!entries.empty()) {
    zva_der::Element entry;
    if (zva_der::ReadElement(&entries, &entry) != zva_der::Fault::kNone) return 0;
    if (entry.length > kMaxBound - kNodeBound - bound) return 0;
    bound += kNodeBound + entry.length;
  }
  return bound;
}

// PDU 247, or with envelope PDU 248: the record's bound, 0 when unknown.
size_t SignTokenListBound(const ZVA_BIN &in, bool envelope) {
  zva_der::Input input(in.data, in.length);
  zva_der::Element outer, list;
  if (zva_der::ReadElement(&input, &outer) != zva_der::Fault::kNone) return 0;
  zva_der::Input fields(outer.contents, outer.length);
  if (!envelope) {
    list = outer;
  } else if (zva_der::ReadElement(&fields, &list) != zva_der::Fault::kNone) {
    return 0;
  }
  const size_t entries = TokenEntriesBound(zva_der::Input(list.contents, list.length));
  if (entries == 0 && list.length != 0) return 0;
  const size_t rest = envelope ? fields.size() : 0;
  if (rest > (kMaxBound - entries) / (kSmallRecordBound + 1)) return 0;
  const size_t head = envelope ? sizeof(ZVA_ASN_SignedEnvelope) : sizeof(ZVA_ASN_SignTokenList);
  return head + alignof(std::max_align_t) + entries + rest + (rest / 2) * kSmallRecordBound;
}

int DecodeByNumber(void **record, const ZVA_BIN &in, int pdu) {
  switch (pdu) {
    case PDU_TOKEN_DIST_URL_TBS:
      return zva_asn::DecodeIntoBlock<ZVA_ASN_TokenDistURLList>(in, record,
                                                                zva_asn::DecodeUrlListPdu);
    case PDU_SIGN_TOKEN_TBS:
      return zva_asn::DecodeIntoBoundedBlock<ZVA_ASN_SignTokenList>(
          in, SignTokenListBound(in, false), record, zva_asn::DecodeTokenListPdu);
    case PDU_SIGN_TOKEN_SIGNED:
      return zva_asn::DecodeIntoBoundedBlock<ZVA_ASN_SignedEnvelope>(
          in, SignTokenListBound(in, true), record,
          [](const ZVA_BIN &input, Arena &arena, ZVA_ASN_SignedEnvelope &e) {
            return zva_asn::DecodeEnvelopePdu(input, arena, e, PDU_SIGN_TOKEN_SIGNED);
          });
    case PDU_TOKEN_DIST_URL_SIGNED:
      return zva_asn::DecodeIntoBlock<ZVA_ASN_SignedEnvelope>(
          in, record, [pdu](const ZVA_BIN &input, Arena &arena, ZVA_ASN_SignedEnvelope &e) {
            return zva_asn::DecodeEnvelopePdu(input, arena, e, pdu);
          });
    case PDU_CERTIFICATE:
      return zva_asn::DecodeIntoBlock<ZVA_ASN_Certificate>(in, record,
                                                           zva_asn::DecodeCertificatePdu);
    default:
      return ZVA_ASN_ERR_UNKNOWN_PDU;
  }
}

bool IsKnownPdu(int pdu) {
  return pdu == PDU_CERTIFICATE || pdu == PDU_SIGN_TOKEN_TBS || pdu == PDU_SIGN_TOKEN_SIGNED ||
         pdu == PDU_TOKEN_DIST_URL_TBS || pdu == PDU_TOKEN_DIST_URL_SIGNED;
}

}  // namespace

extern "C" int ZVA_ASN_EncodePDU(ZVA_BIN *out, const void *record, int pdu) {
  if (out == nullptr) return ZVA_ASN_ERR_INVALID_ARGUMENT;
  int rc = record == nullptr ? ZVA_ASN_ERR_INVALID_ARGUMENT : EncodeByNumber(out, record, pdu);
  if (rc != 0) ZVA_BIN_Reset(out);
  return rc;
}

extern "C" int ZVA_ASN_DecodePDU(void **record, const ZVA_BIN *in, int pdu) {
  if (record == nullptr) return ZVA_ASN_ERR_INVALID_ARGUMENT;
  *record = nullptr;
  if (in == nullptr || (in->length != 0 && in->data == nullptr)) {
    return ZVA_ASN_ERR_INVALID_ARGUMENT;
  }
  return DecodeByNumber(record, *in, pdu);
}

// Every decoded record is one block (see arena.h).
extern "C" void ZVA_ASN_FreePDU(void *record, int pdu) {
  if (record != nullptr && IsKnownPdu(pdu)) ZVA_free(record);
}
