// SPDX-License-Identifier: Apache-2.0
// Sign token lists, the sign token list codec, the version and the load-time
// entry.
#include "st_internal.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

constexpr char kVersion[] = "1.7.0.0";

// ---- Sign token sets -------------------------------------------------------------

template <typename Record>
void ReleaseSignTokenFields(Record *record) {
  ZVA_BIN_Reset(&record->data);
  ZVA_free(record->name);
  record->name = nullptr;
  record->hash_id = 0;
}

// The data and hash_id are copied before the name is tested, so a token
// without a name leaves a node holding both.
int32_t FillSignTokenNode(ZVA_ST_SignTokenSet *node, const ZVA_ST_SignToken *token) {
  int32_t code = ZVA_BIN_Copy(&node->data, &token->data);
  if (code != 0) return code;
  node->hash_id = token->hash_id;
  if (token->name == nullptr) return ZVA_ST_ERR_SIGN_TOKEN_NO_NAME;
  if ((node->name = ZVA_ST_Text_Copy(token->name)) == nullptr) return ZVA_ST_ERR_MALLOC;
  return 0;
}

}  // namespace

extern "C" {

// ---- Sign token sets (exported) --------------------------------------------------

ZVA_ST_SignTokenSet *ZVA_ST_SignTokenSet_New(void) {
  return static_cast<ZVA_ST_SignTokenSet *>(ZVA_calloc(1, sizeof(ZVA_ST_SignTokenSet)));
}

void ZVA_ST_SignToken_Reset(ZVA_ST_SignToken *token) {
  if (token != nullptr) ReleaseSignTokenFields(token);
}

void ZVA_ST_SignTokenSet_Reset(ZVA_ST_SignTokenSet *first) {
  if (first == nullptr) return;
  ZVA_ST_ReleaseTail(first, [](ZVA_ST_SignTokenSet *node) { ReleaseSignTokenFields(node); });
  ReleaseSignTokenFields(first);
}

void ZVA_ST_SignTokenSet_Free(ZVA_ST_SignTokenSet *first) {
  ZVA_ST_SignTokenSet_Reset(first);
  ZVA_free(first);
}

int32_t ZVA_ST_SignTokenSet_Add(ZVA_ST_SignTokenSet **set, const ZVA_ST_SignToken *token) {
  if (set == nullptr || token == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  const int32_t code = ZVA_ST_AppendNode(
      set, static_cast<ZVA_ST_SignTokenSet **>(nullptr), ZVA_ST_SignTokenSet_New,
      [token](ZVA_ST_SignTokenSet *node) { return FillSignTokenNode(node, token); });
  return ZVA_ST_Traced("ZVA_ST_SignTokenSet_Add", kSuiteStHsm, __LINE__, code);
}

// ---- Version (exported) ----------------------------------------------------------

const char *ZVA_ST_GetVersion(void) {
  return kVersion;
}

}  // extern "C"

// ---- Sign token list codec --------------------------------------------------------
// CODEC-HSM: to-be-signed encoding, signing and verification.

namespace {

constexpr char kEncodeTbsName[] = "ZVA_ST_EncodeSignToken_ToBeSigned";
constexpr char kSignValueName[] = "ZVA_ST_EncodeSignToken_SignValue";
constexpr char kVerifyName[] = "ZVA_ST_VerifySignToken_SignValue";

// Releases what one ASN sign token owns and zeroes it, next excepted. The
// digest algorithm's parameters are the library's constant 05 00 or absent,
// and are never released.
void ReleaseAsnSignTokenFields(ZVA_ASN_SignToken *node) {
  ZVA_ASN_SignToken *next = node->next;
  ZVA_free(node->name);
  ZVA_ASN_ResetOID(&node->digest_alg.algorithm);
  ZVA_BIN_Reset(&node->digest);
  std::memset(node, 0, sizeof *node);
  node->next = next;
}

using OwnedBin = ZVA_ST_OwnedBin;

// ---- To-be-signed encoding ---------------------------------------------------------

// The encoder's list: a record shaped like a node, whose next is the list's
// first node; released whole however the call ends.
using WorkingTokenList = ZVA_ST_Scoped<ZVA_ASN_SignToken, ZVA_ST_AsnSignTokenSet_Reset>;

// Name, digest algorithm and digest of one token. The digest algorithm is
// set first, so a hash_id without one never reaches the digest.
int32_t FillAsnSignToken(ZVA_ASN_SignToken *node, const ZVA_ST_SignTokenSet *token,
                         ZVA_CSP_HashSeries *series, ZVA_BIN *digest) {
  // A token without a name never comes out of the sign token appender.
  if (token->name == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  if ((node->name = ZVA_ST_Text_Copy(token->name)) == nullptr) return ZVA_ST_ERR_MALLOC;
  int32_t code = ZVA_ST_AsnDigestAlgorithm_Encode(&node->digest_alg, token->hash_id);
  if (code != 0) return code;
  const int32_t csp_hash_id = ZVA_ST_HashID_TO_CspHashID(token->hash_id);
  if (csp_hash_id < 0) return ZVA_ST_ERR_UNKNOWN_HASH_ID;
  code = ZVA_CSP_HashSeries_Hash(series, digest, &token->data, csp_hash_id);
  if (code != 0) return code;
  code = ZVA_BIN_Copy(&node->digest, digest);
  ZVA_BIN_Reset(digest);
  return code;
}

int32_t BuildAsnSignTokens(ZVA_ASN_SignToken *head, const ZVA_ST_SignTokenSet *set) {
  ZVA_ST_HashSeries series;
  int32_t code = ZVA_CSP_HashSeries_Begin(series.get());
  if (code != 0) return code;
  OwnedBin digest;
  ZVA_ASN_SignToken **slot = &head->next;
  for (const ZVA_ST_SignTokenSet *token = set; token != nullptr; token = token->next) {
    auto *node = static_cast<ZVA_ASN_SignToken *>(ZVA_calloc(1, sizeof(ZVA_ASN_SignToken)));
    if (node == nullptr) return ZVA_ST_ERR_MALLOC;
    *slot = node;
    code = FillAsnSignToken(node, token, series.get(), digest.get());
    if (code != 0) return code;
    slot = &node->next;
  }
  return 0;
}

int32_t EncodeSignTokensToBeSigned(ZVA_BIN *out, const ZVA_ST_SignTokenSet *set) {
  WorkingTokenList list;
  int32_t code = BuildAsnSignTokens(list.get(), set);
  if (code != 0) return code;
  const ZVA_ASN_SignTokenList record{list->next};
  if (ZVA_ASN_EncodePDU(out, &record, PDU_SIGN_TOKEN_TBS) != 0) return ZVA_ST_ERR_ASN_ENCODING;
  return 0;
}

// ---- Verification ----------------------------------------------------------------------

// The first signed entry of the name, byte for byte with its terminating
// zero (letter case counts); an entry without a name matches no token.
const ZVA_ASN_SignToken *FindSignedTokenByScan(const ZVA_ASN_SignToken *first, const char *name) {
  for (const ZVA_ASN_SignToken *node = first; node != nullptr; node = node->next) {
    if (node->name != nullptr && std::strcmp(node->name, name) == 0) return node;
  }
  return nullptr;
}

// A hash of the name's bytes, eight at a time; only a hint, as every hit is
// confirmed with strcmp. The mixing is the 64-bit finaliser of MurmurHash3.
uint64_t NameHash(const char *name) {
  const size_t length = std::strlen(name);
  uint64_t hash = length * 0x9e3779b97f4a7c15u;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, name + i, 8);
    hash = (hash ^ word) * 0xff51afd7ed558ccdu;
    hash ^= hash >> 32;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, name + i, length - i);
  hash = (hash ^ tail) * 0xff51afd7ed558ccdu;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53u;
  return hash ^ (hash >> 33);
}

// The signed list's names in an open-addressing hash table built once per
// call, so that finding a token costs the same however long the list is.
// Each name keeps the first node that carries it, which is the node the
// scan finds: later entries of the same name are never consulted.
class SignedNameIndex {
 public:
  SignedNameIndex() = default;
  SignedNameIndex(const SignedNameIndex &) = delete;
  SignedNameIndex &operator=(const SignedNameIndex &) = delete;
  ~SignedNameIndex() { ZVA_free(slots_); }

  int32_t Build(const ZVA_ASN_SignToken *first) {
    size_t count = 0;
    for (const ZVA_ASN_SignToken *node = first; node != nullptr; node = node->next) ++count;
    if (count == 0) return 0;
    // At most half full, so a probe ends after a slot or two.
    if (count > SIZE_MAX / 4 / sizeof(Slot)) return ZVA_ST_ERR_MALLOC;
    size_t capacity = 2;
    while (capacity < 2 * count) capacity *= 2;
    slots_ = static_cast<Slot *>(ZVA_calloc(capacity, sizeof(Slot)));
    if (slots_ == nullptr) return ZVA_ST_ERR_MALLOC;
    mask_ = capacity - 1;
    // A large table is mostly out of the cache: each node's slot is fetched
    // a few nodes ahead of its insertion, in list order all the same.
    Pending ahead[kAhead];
    size_t pending = 0;
    for (const ZVA_ASN_SignToken *node = first; node != nullptr; node = node->next) {
      if (node->name == nullptr) continue;
      if (pending == kAhead) Insert(ahead[(pending -= 1, inserted_++ % kAhead)]);
      const uint64_t hash = NameHash(node->name);
      Prefetch(hash);
      ahead[(inserted_ + pending++) % kAhead] = Pending{node, hash};
    }
    while (pending > 0) Insert(ahead[(pending -= 1, inserted_++ % kAhead)]);
    return 0;
  }

  // Starts fetching the slot where a name of this hash is looked up.
  void Prefetch(uint64_t hash) const {
    if (slots_ != nullptr) __builtin_prefetch(&slots_[hash & mask_]);
  }

  const ZVA_ASN_SignToken *Find(const char *name, uint64_t hash) const {
    if (slots_ == nullptr) return nullptr;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot &slot = slots_[i];
      if (slot.node == nullptr) return nullptr;
      if (slot.hash == hash && std::strcmp(slot.node->name, name) == 0) return slot.node;
    }
  }

 private:
  struct Slot {
    uint64_t hash;
    const ZVA_ASN_SignToken *node;  // nullptr: empty
  };

  struct Pending {
    const ZVA_ASN_SignToken *node;
    uint64_t hash;
  };
  static constexpr size_t kAhead = 8;

  // Nodes come in list order, so a name already present keeps its first node.
  void Insert(const Pending &pending) {
    const ZVA_ASN_SignToken *node = pending.node;
    const uint64_t hash = pending.hash;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot &slot = slots_[i];
      if (slot.node == nullptr) {
        slot = Slot{hash, node};
        return;
      }
      if (slot.hash == hash && std::strcmp(slot.node->name, node->name) == 0) return;
    }
  }

  Slot *slots_ = nullptr;
  size_t mask_ = 0;
  size_t inserted_ = 0;  // nodes inserted so far; places them in ahead
};

// Where the caller's tokens are looked up. A single token is found by one
// scan of the list, which costs no more than building the index would.
// Through the index, the slot of the next token's name is fetched while the
// current token is hashed.
class SignedTokenLookup {
 public:
  int32_t Prepare(const ZVA_ASN_SignToken *first, const ZVA_ST_SignTokenSet *set) {
    first_ = first;
    indexed_ = set != nullptr && set->next != nullptr;
    return indexed_ ? index_.Build(first) : 0;
  }
  const ZVA_ASN_SignToken *Find(const char *name) {
    if (!indexed_) return FindSignedTokenByScan(first_, name);
    return index_.Find(name, name == ahead_name_ ? ahead_hash_ : NameHash(name));
  }
  void LookAhead(const ZVA_ST_SignTokenSet *next) {
    if (!indexed_ || next == nullptr || next->name == nullptr) return;
    ahead_name_ = next->name;
    ahead_hash_ = NameHash(ahead_name_);
    index_.Prefetch(ahead_hash_);
  }

 private:
  const ZVA_ASN_SignToken *first_ = nullptr;
  bool indexed_ = false;
  SignedNameIndex index_;
  const char *ahead_name_ = nullptr;
  uint64_t ahead_hash_ = 0;
};

// The csp_hash_id of a listed digest algorithm (-1 for none), remembered for
// the identifier met last: the entries of a list almost always share one,
// and looking it up walks the digest and identifier tables.
class ListedDigestAlgorithm {
 public:
  int32_t CspHashIdOf(const ZVA_OID &oid) {
    if (known_ && ZVA_ASN_CmpOID(&oid, &last_) == 0) return csp_hash_id_;
    csp_hash_id_ = ZVA_ST_HashID_TO_CspHashID(ZVA_ST_AsnDigestAlgorithm_Decode(&oid));
    last_ = oid;  // a view into the decoded list, which outlives the proof
    known_ = true;
    return csp_hash_id_;
  }

 private:
  bool known_ = false;
  ZVA_OID last_{};
  int32_t csp_hash_id_ = -1;
};

// The token is listed under its name, and its data has the listed digest by
// the listed digest algorithm; the token's own hash_id plays no part.
int32_t ProveToken(const ZVA_ST_SignTokenSet *token, SignedTokenLookup *signed_list,
                   ListedDigestAlgorithm *algorithm, ZVA_CSP_HashSeries *series, ZVA_BIN *digest) {
  if (token->name == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  const ZVA_ASN_SignToken *listed = signed_list->Find(token->name);
  if (listed == nullptr) return ZVA_ST_ERR_TOKEN_NOT_LISTED;
  signed_list->LookAhead(token->next);
  const int32_t csp_hash_id = algorithm->CspHashIdOf(listed->digest_alg.algorithm);
  if (csp_hash_id < 0) return ZVA_ST_ERR_UNKNOWN_HASH_ID;
  int32_t code = ZVA_CSP_HashSeries_Hash(series, digest, &token->data, csp_hash_id);
  if (code != 0) return code;
  // The digest buffer keeps its block for the next token, which the hash
  // overwrites in place; it is released once, after the last.
  return ZVA_BIN_Cmp(digest, &listed->digest) == 0 ? 0 : ZVA_ST_ERR_DIGEST_MISMATCH;
}

int32_t VerifySignTokens(const ZVA_ST_SignTokenSet *set, const ZVA_BIN *signed_envelope,
                         const ZVA_BIN *certificate) {
  ZVA_ST_Decoded<ZVA_ASN_SignedEnvelope> envelope({nullptr, PDU_SIGN_TOKEN_SIGNED});
  int32_t signed_hash_id = 0;  // the proof uses each entry's own digest algorithm
  int32_t code = ZVA_ST_SignedEnvelope_Check(&envelope->record, &signed_hash_id, signed_envelope,
                                             certificate, &ZVA_ST_SignTokenKind);
  if (code != 0) return code;
  SignedTokenLookup signed_list;
  code = signed_list.Prepare(envelope->record->to_be_signed.token_list.first, set);
  if (code != 0) return code;
  ZVA_ST_HashSeries series;
  code = ZVA_CSP_HashSeries_Begin(series.get());
  if (code != 0) return code;
  ListedDigestAlgorithm algorithm;
  OwnedBin digest;
  for (const ZVA_ST_SignTokenSet *token = set; token != nullptr; token = token->next) {
    code = ProveToken(token, &signed_list, &algorithm, series.get(), digest.get());
    if (code != 0) return code;
  }
  return 0;
}

}  // namespace

// ---- ASN list release (internal) ----------------------------------------------------------

void ZVA_ST_AsnSignToken_Reset(ZVA_ASN_SignToken *node) {
  if (node != nullptr) ReleaseAsnSignTokenFields(node);
}

void ZVA_ST_AsnSignTokenSet_Reset(ZVA_ASN_SignToken *record) {
  if (record == nullptr) return;
  ZVA_ST_ReleaseTail(record, ReleaseAsnSignTokenFields);
  ReleaseAsnSignTokenFields(record);
  std::memset(record, 0, sizeof *record);
}

extern "C" {

// ---- Sign token list codec (exported) -------------------------------------------------

int32_t ZVA_ST_EncodeSignToken_ToBeSigned(ZVA_BIN *out, const ZVA_ST_SignTokenSet *set) {
  if (out == nullptr || set == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  return ZVA_ST_Traced(kEncodeTbsName, kSuiteStHsm, __LINE__, EncodeSignTokensToBeSigned(out, set));
}

int32_t ZVA_ST_EncodeSignToken_SignValue(ZVA_BIN *out, int32_t hash_id, const ZVA_BIN *certificate,
                                         const ZVA_BIN *signature, const ZVA_BIN *tbs) {
  if (out == nullptr || tbs == nullptr || signature == nullptr || certificate == nullptr ||
      certificate->data == nullptr) {
    return ZVA_ST_ERR_INVALID_INPUT;
  }
  return ZVA_ST_Traced(kSignValueName, kSuiteStHsm, __LINE__,
                       ZVA_ST_SignedEnvelope_Build(out, hash_id, certificate, signature, tbs,
                                                   &ZVA_ST_SignTokenKind));
}

int32_t ZVA_ST_VerifySignToken_SignValue(const ZVA_ST_SignTokenSet *set,
                                         const ZVA_BIN *signed_envelope,
                                         const ZVA_BIN *certificate) {
  if (set == nullptr || signed_envelope == nullptr || certificate == nullptr ||
      certificate->data == nullptr) {
    return ZVA_ST_ERR_INVALID_INPUT;
  }
  return ZVA_ST_Traced(kVerifyName, kSuiteStHsm, __LINE__,
                       VerifySignTokens(set, signed_envelope, certificate));
}

}  // extern "C"

#if defined(_WIN32)
// The loader's entry: the library has no set-up or clean-up, so every reason
// succeeds.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
#endif
