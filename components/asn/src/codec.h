/* SPDX-License-Identifier: Apache-2.0 */
// The pieces the PDUs are made of, decoded from a Reader into an Arena and
// encoded into a Sink, and the PDU codecs built on them.
#ifndef ZVA_ASN_CODEC_H
#define ZVA_ASN_CODEC_H

#include "arena.h"
#include "der_reader.h"
#include "der_writer.h"
#include "zva_asn.h"

namespace zva_asn {

// ---- Decoding: each reads the next element of reader. ----
// A SEQUENCE OF or SET OF: one node from the arena for each element left in
// reader, linked after the last in encoded order before decode(node) reads it.
template <typename Node, typename Decode>
int DecodeNodes(Reader &reader, Arena &arena, Node **first, Decode &&decode) {
  Node **tail = first;
  while (!reader.AtEnd()) {
    Node *node = arena.New<Node>();
    *tail = node;
    tail = &node->next;
    if (int rc = decode(*node)) return rc;
  }
  return 0;
}

// UTF8String: valid UTF-8 without a NUL byte (1014), copied NUL-terminated.
int DecodeText(Reader &reader, Arena &arena, char *&text);
int DecodeOid(Reader &reader, Arena &arena, ZVA_OID &oid);
// An element taken as it stands (parameters, attribute values, extensions):
// checked to be well formed throughout, its complete DER kept in out.
int KeepElementDer(const Reader &reader, const Element &element, Arena &arena, ZVA_BIN &out);
// AlgorithmIdentifier; parameters, when present, any one well-formed element.
int DecodeAlgId(Reader &reader, Arena &arena, ZVA_ASN_AlgId &alg);
// Name as it stands: RDN and attribute order kept, values any one
// well-formed element; reserved receives the number of RDNs.
int DecodeName(Reader &reader, Arena &arena, ZVA_ASN_Name &name);
// INTEGER content octets; 1015 past 65535 of them.
int DecodeSerialNumber(Reader &reader, Arena &arena, ZVA_ASN_SerialNumber &serial);
// BIT STRING; count receives the number of bits.
int DecodeBitString(Reader &reader, Arena &arena, ZVA_ASN_BitString &bits);

// ---- Encoding ----
int EncodeAlgId(Sink &sink, const ZVA_ASN_AlgId &alg);
int EncodeName(Sink &sink, const ZVA_ASN_Name &name);

// ---- PDUs ----
// The list PDUs' SEQUENCE OF, from the reader over its contents.
int DecodeUrlListContents(Reader &reader, Arena &arena, ZVA_ASN_TokenDistURLList &list);
int DecodeTokenListContents(Reader &reader, Arena &arena, ZVA_ASN_SignTokenList &list);
int EncodeUrlList(Sink &sink, const ZVA_ASN_TokenDistURLList &list);
int EncodeTokenList(Sink &sink, const ZVA_ASN_SignTokenList &list);
// PDU 247 into out as one ZVA_calloc block, sized from the record's lengths
// and written in one pass; the codes of EncodeTokenList.
int EncodeTokenListPdu(ZVA_BIN &out, const ZVA_ASN_SignTokenList &list);

int DecodeUrlListPdu(const ZVA_BIN &input, Arena &arena, ZVA_ASN_TokenDistURLList &list);
int DecodeTokenListPdu(const ZVA_BIN &input, Arena &arena, ZVA_ASN_SignTokenList &list);
// PDUs 250 (signature a BIT STRING) and 248 (an OCTET STRING).
int DecodeEnvelopePdu(const ZVA_BIN &input, Arena &arena, ZVA_ASN_SignedEnvelope &envelope,
                      int pdu);
int EncodeEnvelope(Sink &sink, const ZVA_ASN_SignedEnvelope &envelope, int pdu);
int DecodeCertificatePdu(const ZVA_BIN &input, Arena &arena, ZVA_ASN_Certificate &certificate);

}  // namespace zva_asn

#endif  // ZVA_ASN_CODEC_H
