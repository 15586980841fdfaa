/* SPDX-License-Identifier: Apache-2.0 */
// Internal routines of the security-token library, shared between its source
// files. None of these is exported.
#ifndef ZVA_ST_INTERNAL_H
#define ZVA_ST_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "zva_asn.h"
#include "zva_csp.h"
#include "zva_io.h"
#include "zva_st.h"

// ---- Trace convention -------------------------------------------------------
// A routine that fails after its entry checks writes one record under its own
// name and returns the code; one trace point per routine. Use as
//   return ZVA_ST_Traced(kRoutine, kFile, __LINE__, Body(...));
inline int32_t ZVA_ST_Traced(const char *routine, const char *file, int line, int32_t code) {
  if (code != 0) {
    ZVA_Trace_PutError(routine, code, ZVA_ST_GetErrorReason(code), file, line);
  }
  return code;
}

inline constexpr const char kSuiteStDist[] = "service/st/src/suite_st_dist.cpp";
inline constexpr const char kSuiteStHsm[] = "service/st/src/suite_st_hsm.cpp";
inline constexpr const char kSuiteStLocal[] = "service/st/src/suite_st_local.cpp";

// ---- Scoped values ----------------------------------------------------------
// A value of one call's own, released by Reset(&value) however the call ends,
// unless Release() hands it on first. Reset must accept a zeroed value and
// one only partly filled.
template <typename T, void (*Reset)(T *)>
class ZVA_ST_Scoped {
 public:
  ZVA_ST_Scoped() = default;
  explicit ZVA_ST_Scoped(const T &initial) : value_(initial) {}
  ZVA_ST_Scoped(const ZVA_ST_Scoped &) = delete;
  ZVA_ST_Scoped &operator=(const ZVA_ST_Scoped &) = delete;
  ~ZVA_ST_Scoped() { Reset(&value_); }

  T *get() { return &value_; }
  T *operator->() { return &value_; }
  // The value, no longer released here; what is left is zeroed.
  T Release() {
    T value = value_;
    value_ = T{};
    return value;
  }

 private:
  T value_{};
};

// A buffer of one call's own.
using ZVA_ST_OwnedBin = ZVA_ST_Scoped<ZVA_BIN, ZVA_BIN_Reset>;

// A series of digests of one call: the CSP component's per-call set-up is
// made once for every item the call hashes, and put back however the call
// ends.
using ZVA_ST_HashSeries = ZVA_ST_Scoped<ZVA_CSP_HashSeries, ZVA_CSP_HashSeries_End>;

// A record the ASN component decoded, with the PDU number it is released by.
template <typename Record>
struct ZVA_ST_DecodedPdu {
  Record *record = nullptr;
  int pdu = 0;
};

template <typename Record>
void ZVA_ST_DecodedPdu_Reset(ZVA_ST_DecodedPdu<Record> *decoded) {
  if (decoded->record != nullptr) ZVA_ASN_FreePDU(decoded->record, decoded->pdu);
  decoded->record = nullptr;
}

template <typename Record>
int ZVA_ST_DecodedPdu_Decode(ZVA_ST_DecodedPdu<Record> *decoded, const ZVA_BIN *in) {
  void *record = nullptr;
  const int code = ZVA_ASN_DecodePDU(&record, in, decoded->pdu);
  decoded->record = static_cast<Record *>(record);
  return code;
}

// A decoded record of one call: ZVA_ST_Decoded<Record> name({nullptr, PDU}).
template <typename Record>
using ZVA_ST_Decoded = ZVA_ST_Scoped<ZVA_ST_DecodedPdu<Record>, ZVA_ST_DecodedPdu_Reset<Record>>;

// ---- Texts ------------------------------------------------------------------
// A private copy of a NUL-terminated text: one ZVA_calloc block of its length
// plus one byte. NULL when text is NULL or the block cannot be had.
inline char *ZVA_ST_Text_Copy(const char *text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  char *copy = static_cast<char *>(ZVA_calloc(length + 1, 1));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

// ---- Lists -------------------------------------------------------------------
// Releases every node after first, from the last node back to the second, the
// way a recursive release would, but without recursion: the tail is reversed
// in place and then released front to back. release_contents(node) releases
// what one node owns without following next. first->next is left NULL.
template <typename Node, typename ReleaseContents>
void ZVA_ST_ReleaseTail(Node *first, ReleaseContents release_contents) {
  Node *reversed = nullptr;
  for (Node *node = first->next; node != nullptr;) {
    Node *next = node->next;
    node->next = reversed;
    reversed = node;
    node = next;
  }
  while (reversed != nullptr) {
    Node *next = reversed->next;
    release_contents(reversed);
    ZVA_free(reversed);
    reversed = next;
  }
  first->next = nullptr;
}

// The slot where a new node goes: *head for an empty list, else the next field
// of the last node. The walk starts at start (a node of the list) when given.
template <typename Node>
Node **ZVA_ST_EndSlot(Node **head, Node *start) {
  Node *last = start != nullptr ? start : *head;
  if (last == nullptr) return head;
  while (last->next != nullptr) last = last->next;
  return &last->next;
}

// The appenders' steps after their argument tests: a node from make() is
// linked at the end (found from *tail when tail is given and set, and *tail
// moved to it) before fill(node) fills it, so a failure leaves the node on the
// list. The appender writes the trace record.
template <typename Node, typename Fill>
int32_t ZVA_ST_AppendNode(Node **set, Node **tail, Node *(*make)(void), Fill fill) {
  Node **slot = ZVA_ST_EndSlot(set, tail != nullptr ? *tail : nullptr);
  Node *node = *slot = make();
  if (tail != nullptr && node != nullptr) *tail = node;
  return node != nullptr ? fill(node) : ZVA_ST_ERR_MALLOC;
}

// ---- Record sets (linear appends for the library's own walks) ----------------
// As ZVA_ST_DriverInfoSet_Add (same records, codes and trace record), but the
// walk to the end starts at *tail when it is set, and *tail is left at the new
// node, so a loop of appends costs one step each.
int32_t ZVA_ST_DriverInfoSet_AddAfter(ZVA_ST_DriverInfoSet **set, ZVA_ST_DriverInfoSet **tail,
                                      const ZVA_ST_DriverInfo *info);
int32_t ZVA_ST_TokenDistURLSet_AddAfter(ZVA_ST_TokenDistURLSet **set, ZVA_ST_TokenDistURLSet **tail,
                                        const ZVA_ST_TokenDistURL *entry);

// ---- Algorithm identifiers (suite_st_local) ----------------------------------
// The constant parameters 05 00 (DER NULL) that every identifier built with
// parameters points at; never released.
extern const uint8_t ZVA_ST_NullParameters[2];

const ZVA_OID *ZVA_ST_DigestAlgorithm_GetOID(int32_t hash_id);
int32_t ZVA_ST_AsnDigestAlgorithm_Decode(const ZVA_OID *oid);  // hash_id or -1
int32_t ZVA_ST_AsnDigestAlgorithm_Encode(ZVA_ASN_AlgId *alg, int32_t hash_id);
const ZVA_OID *ZVA_ST_SignAlgorithm_GetOID(int32_t alg_id, int32_t hash_id);
int32_t ZVA_ST_AsnSignAlgorithm_Decode(int32_t *alg_id, int32_t *hash_id, const ZVA_OID *oid);
int32_t ZVA_ST_AsnSignAlgorithm_Encode(ZVA_ASN_AlgId *alg, int32_t alg_id, int32_t hash_id);
int32_t ZVA_ST_AlgID_TO_SignID(int32_t *csp_hash_id, int32_t *sign_id, int32_t alg_id,
                               int32_t hash_id);
// The csp_hash_id of a hash_id by the digest table, or -1.
int32_t ZVA_ST_HashID_TO_CspHashID(int32_t hash_id);
// The alg_id of a certificate key algorithm (13, 200, 277 in that order), or -1.
int32_t ZVA_ST_KeyAlgorithm_Decode(const ZVA_OID *oid);

// ---- Signature verification (suite_st_local) ---------------------------------
int32_t ZVA_ST_VerifySignature(const ZVA_BIN *signature, const ZVA_BIN *signed_data,
                               const ZVA_BIN *public_key, int32_t alg_id, int32_t hash_id,
                               const ZVA_BIN *key_params);

// ---- Issuer name comparison (suite_st_local) ---------------------------------
int32_t ZVA_ST_AsnName_Compare(const ZVA_ASN_Name *certificate_issuer,
                               const ZVA_ASN_Name *envelope_issuer);
int32_t ZVA_ST_AsnAttribute_Compare(const ZVA_ASN_Attribute *a, const ZVA_ASN_Attribute *b);
int32_t ZVA_ST_Text_CompareNormalized(const uint8_t *a, int32_t a_length, const uint8_t *b,
                                      int32_t b_length);
char *ZVA_ST_Text_CopyN(const char *text, int32_t n);
void ZVA_ST_Text_RemoveSpaces(char *text);
void ZVA_ST_Text_ToUpper(char *text);

// ---- Signed envelope (suite_st_envelope) -------------------------------------
// What differs between the two list kinds, and nothing else.
struct ZVA_ST_ListKind {
  int tbs_pdu;               // 249 or 247
  int signed_pdu;            // 250 or 248
  int32_t tbs_decode_error;  // 45032 or 45031
  bool signature_in_bits;    // PDU 250 holds a bit count, 248 a byte count
};
extern const ZVA_ST_ListKind ZVA_ST_TokenDistURLKind;
extern const ZVA_ST_ListKind ZVA_ST_SignTokenKind;

int32_t ZVA_ST_SignedEnvelope_Build(ZVA_BIN *out, int32_t hash_id, const ZVA_BIN *certificate,
                                    const ZVA_BIN *signature, const ZVA_BIN *tbs,
                                    const ZVA_ST_ListKind *kind);
int32_t ZVA_ST_SignedEnvelope_Check(ZVA_ASN_SignedEnvelope **envelope, int32_t *hash_id,
                                    const ZVA_BIN *signed_envelope, const ZVA_BIN *certificate,
                                    const ZVA_ST_ListKind *kind);
void ZVA_ST_AsnSignedEnvelope_Reset(ZVA_ASN_SignedEnvelope *envelope);

// ---- Checked sign token lists and item proofs (suite_st_proof) ----------------
// A signed sign token list checked once against a certificate (every step
// and code of ZVA_ST_SignedEnvelope_Check), with its entries in list order
// and, when indexed, an index of their names. After the check it is only
// read, so items are proven against it from any number of threads at once,
// each thread with an item proof of its own. The rules are those of the
// exported verification: an item is proven against the first entry of its
// name (45016 when there is none), with that entry's digest algorithm (45011
// when it has none), and its digest must equal the entry's (45017).

// One entry of the list: views into the decoded envelope.
struct ZVA_ST_ListedToken {
  const char *name;     // NULL for an entry without one, which matches nothing
  ZVA_BIN digest;       // the listed digest
  int32_t hash_id;      // of its digest algorithm; -1 when it maps to none
  int32_t csp_hash_id;  // the same as the CSP component numbers it; -1
  bool first_of_name;   // set by the index for the first entry of each name
};

struct ZVA_ST_ListedTokenSlot {
  uint64_t hash;
  const ZVA_ST_ListedToken *entry;  // NULL: empty
};

struct ZVA_ST_CheckedTokenList {
  ZVA_ASN_SignedEnvelope *envelope;  // decoded and checked; owned
  int32_t hash_id;                   // of the signature algorithm
  ZVA_ST_ListedToken *entries;       // count of them, in list order
  size_t count;
  ZVA_ST_ListedTokenSlot *slots;  // the index, mask + 1 slots; NULL when not indexed
  size_t mask;
};

// Checks the envelope and fills *list (any former contents are not
// released). indexed: build the names' index, which pays for itself from
// the second item on; without it names are found by a scan of the entries.
// On failure *list is left empty. Codes: those of the envelope check, 45003.
int32_t ZVA_ST_CheckedTokenList_Check(ZVA_ST_CheckedTokenList *list, const ZVA_BIN *signed_envelope,
                                      const ZVA_BIN *certificate, bool indexed);
void ZVA_ST_CheckedTokenList_Reset(ZVA_ST_CheckedTokenList *list);  // NULL accepted

// The index of the first entry of name: 0, 45001 for a NULL name, 45016.
// hint is where the caller expects it, the entry after the one it proved
// last: taken at once when that entry is the first of the name (no index
// probe), so items proven in list order are found without random access.
int32_t ZVA_ST_CheckedTokenList_Find(const ZVA_ST_CheckedTokenList *list, const char *name,
                                     size_t hint, size_t *index);

// Proves a digest the caller computed itself with hash_id: 0, 45001, 45016,
// 45011, 45017 (also for a digest by another algorithm than the entry's).
int32_t ZVA_ST_CheckedTokenList_ProveDigest(const ZVA_ST_CheckedTokenList *list, const char *name,
                                            int32_t hash_id, const uint8_t *digest,
                                            uint32_t length);

// Proves one item after another, each with its bytes streamed in pieces:
// Begin (the entry and its digest algorithm), Update for each piece, Finish
// (the comparison). The digest state is kept from item to item and released
// by Reset; every call runs on one thread.
struct ZVA_ST_ItemProof {
  const ZVA_ST_CheckedTokenList *list;
  const ZVA_ST_ListedToken *entry;  // of the item in progress; NULL when none
  size_t next_hint;                 // the entry after the last one begun
  ZVA_CSP_DigestStream stream;
};
void ZVA_ST_ItemProof_Init(ZVA_ST_ItemProof *proof, const ZVA_ST_CheckedTokenList *list);
// 0, 45001 for a NULL name, 45016, 45011, the CSP component's codes.
int32_t ZVA_ST_ItemProof_Begin(ZVA_ST_ItemProof *proof, const char *name);
// Begin with the entry where the caller expects the name (its position in
// the list, when the caller knows it) in place of the one after the last.
int32_t ZVA_ST_ItemProof_BeginAt(ZVA_ST_ItemProof *proof, const char *name, size_t hint);
// 0, 45001 with no item begun, the CSP component's codes.
int32_t ZVA_ST_ItemProof_Update(ZVA_ST_ItemProof *proof, const uint8_t *bytes, size_t length);
// 0, 45017, 45001 with no item begun, the CSP component's codes. Ends the item.
int32_t ZVA_ST_ItemProof_Finish(ZVA_ST_ItemProof *proof);
// Begin, one Update with the whole of data, Finish.
int32_t ZVA_ST_ItemProof_ProveBytes(ZVA_ST_ItemProof *proof, const char *name, const ZVA_BIN *data);
void ZVA_ST_ItemProof_Reset(ZVA_ST_ItemProof *proof);  // NULL accepted

// ---- Driver entry conversion (suite_st_dist) ---------------------------------
ZVA_ASN_DriverInfo *ZVA_ST_AsnDriverInfo_New(void);
void ZVA_ST_AsnDriverInfo_Reset(ZVA_ASN_DriverInfo *record);
void ZVA_ST_AsnDriverInfoSet_Reset(ZVA_ASN_DriverInfo *first);
int32_t ZVA_ST_DriverInfoSetToAsnDriverInfo(ZVA_ASN_DriverInfo **out,
                                            const ZVA_ST_DriverInfoSet *set);
int32_t ZVA_ST_AsnDriverInfoToDriverInfoSet(ZVA_ST_DriverInfoSet **set,
                                            const ZVA_ASN_DriverInfo *records);

// ---- ASN list release (suite_st_dist, suite_st_hsm) --------------------------
void ZVA_ST_AsnTokenDistURL_Reset(ZVA_ASN_TokenDistURL *node);
void ZVA_ST_AsnTokenDistURLSet_Reset(ZVA_ASN_TokenDistURL *record);
void ZVA_ST_AsnSignToken_Reset(ZVA_ASN_SignToken *node);
void ZVA_ST_AsnSignTokenSet_Reset(ZVA_ASN_SignToken *record);

#endif  // ZVA_ST_INTERNAL_H
