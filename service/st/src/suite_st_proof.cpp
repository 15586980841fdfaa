// SPDX-License-Identifier: Apache-2.0
// A sign token list checked once, and items proven against it: the rules of
// the sign token verification, shared by ZVA_ST_VerifySignToken_SignValue
// (suite_st_hsm) and by callers of the internal library that prove many
// items, on many threads, with their bytes streamed in pieces.
//
// The check is ZVA_ST_SignedEnvelope_Check with the sign token list kind.
// Its result is read-only: any number of threads look names up and compare
// digests at once, each with an item proof of its own. These routines write
// no trace records; the exported function writes its one.
#include <new>

#include "st_internal.h"

namespace {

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

using Entry = ZVA_ST_ListedToken;
using Slot = ZVA_ST_ListedTokenSlot;

// The hash_id of a listed digest algorithm (-1 for none), remembered for the
// identifier met last: the entries of a list almost always share one, and
// looking it up walks the digest and identifier tables.
class ListedDigestAlgorithm {
 public:
  int32_t HashIdOf(const ZVA_OID &oid) {
    if (known_ && ZVA_ASN_CmpOID(&oid, &last_) == 0) return hash_id_;
    const int32_t hash_id = ZVA_ST_AsnDigestAlgorithm_Decode(&oid);
    hash_id_ = ZVA_ST_HashID_TO_CspHashID(hash_id) < 0 ? -1 : hash_id;
    last_ = oid;  // a view into the decoded list, which outlives the walk
    known_ = true;
    return hash_id_;
  }

 private:
  bool known_ = false;
  ZVA_OID last_{};
  int32_t hash_id_ = -1;
};

int32_t FillEntries(ZVA_ST_CheckedTokenList *list) {
  size_t count = 0;
  const ZVA_ASN_SignToken *first = list->envelope->to_be_signed.token_list.first;
  for (const ZVA_ASN_SignToken *node = first; node != nullptr; node = node->next) ++count;
  if (count == 0) return 0;
  list->entries = static_cast<Entry *>(ZVA_calloc(count, sizeof(Entry)));
  if (list->entries == nullptr) return ZVA_ST_ERR_MALLOC;
  list->count = count;
  ListedDigestAlgorithm algorithm;
  Entry *entry = list->entries;
  for (const ZVA_ASN_SignToken *node = first; node != nullptr; node = node->next, ++entry) {
    entry->name = node->name;
    entry->digest = node->digest;
    entry->hash_id = algorithm.HashIdOf(node->digest_alg.algorithm);
    entry->csp_hash_id = ZVA_ST_HashID_TO_CspHashID(entry->hash_id);
  }
  return 0;
}

// ---- The names' index -------------------------------------------------------------
// An open-addressing table, at most half full, of the first entry of each
// name; entries are inserted in list order, so a later entry of a name
// already present is marked as such and left out.

// Inserts entry; false when a former entry holds its name.
bool Insert(Slot *slots, size_t mask, const Entry *entry, uint64_t hash) {
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot &slot = slots[i];
    if (slot.entry == nullptr) {
      slot = Slot{hash, entry};
      return true;
    }
    if (slot.hash == hash && std::strcmp(slot.entry->name, entry->name) == 0) return false;
  }
}

int32_t BuildIndex(ZVA_ST_CheckedTokenList *list) {
  if (list->count == 0) return 0;
  if (list->count > SIZE_MAX / 4 / sizeof(Slot)) return ZVA_ST_ERR_MALLOC;
  size_t capacity = 2;
  while (capacity < 2 * list->count) capacity *= 2;
  list->slots = static_cast<Slot *>(ZVA_calloc(capacity, sizeof(Slot)));
  if (list->slots == nullptr) return ZVA_ST_ERR_MALLOC;
  list->mask = capacity - 1;
  // A large table is mostly out of the cache: each entry's slot is fetched
  // a few entries ahead of its insertion, in list order all the same.
  constexpr size_t kAhead = 8;
  uint64_t hashes[kAhead];
  const size_t count = list->count;
  for (size_t i = 0; i < count + kAhead; ++i) {
    // The entry kAhead back is inserted before its hash's place is reused.
    if (i >= kAhead && list->entries[i - kAhead].name != nullptr) {
      Entry *entry = &list->entries[i - kAhead];
      entry->first_of_name = Insert(list->slots, list->mask, entry, hashes[i % kAhead]);
    }
    if (i < count && list->entries[i].name != nullptr) {
      hashes[i % kAhead] = NameHash(list->entries[i].name);
      __builtin_prefetch(&list->slots[hashes[i % kAhead] & list->mask]);
    }
  }
  return 0;
}

const Entry *FindByIndex(const ZVA_ST_CheckedTokenList *list, const char *name) {
  const uint64_t hash = NameHash(name);
  for (size_t i = hash & list->mask;; i = (i + 1) & list->mask) {
    const Slot &slot = list->slots[i];
    if (slot.entry == nullptr) return nullptr;
    if (slot.hash == hash && std::strcmp(slot.entry->name, name) == 0) return slot.entry;
  }
}

// The first entry of the name, byte for byte with its terminating zero
// (letter case counts); an entry without a name matches no token.
const Entry *FindByScan(const ZVA_ST_CheckedTokenList *list, const char *name) {
  for (size_t i = 0; i < list->count; ++i) {
    const Entry &entry = list->entries[i];
    if (entry.name != nullptr && std::strcmp(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

bool SameDigest(const ZVA_BIN &listed, const uint8_t *digest, uint32_t length) {
  return listed.length == length && std::memcmp(listed.data, digest, length) == 0;
}

}  // namespace

// ---- Checked list ---------------------------------------------------------------------

int32_t ZVA_ST_CheckedTokenList_Check(ZVA_ST_CheckedTokenList *list, const ZVA_BIN *signed_envelope,
                                      const ZVA_BIN *certificate, bool indexed) {
  *list = ZVA_ST_CheckedTokenList{};
  int32_t code = ZVA_ST_SignedEnvelope_Check(&list->envelope, &list->hash_id, signed_envelope,
                                             certificate, &ZVA_ST_SignTokenKind);
  if (code == 0) code = FillEntries(list);
  if (code == 0 && indexed) code = BuildIndex(list);
  if (code != 0) ZVA_ST_CheckedTokenList_Reset(list);
  return code;
}

void ZVA_ST_CheckedTokenList_Reset(ZVA_ST_CheckedTokenList *list) {
  if (list == nullptr) return;
  ZVA_free(list->slots);
  ZVA_free(list->entries);
  if (list->envelope != nullptr) ZVA_ASN_FreePDU(list->envelope, PDU_SIGN_TOKEN_SIGNED);
  *list = ZVA_ST_CheckedTokenList{};
}

int32_t ZVA_ST_CheckedTokenList_Find(const ZVA_ST_CheckedTokenList *list, const char *name,
                                     size_t hint, size_t *index) {
  if (name == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  const Entry *entry = nullptr;
  // In list order the next item names the entry after the last one proven;
  // only the first entry of a name may be taken so.
  if (hint < list->count && list->entries[hint].first_of_name &&
      std::strcmp(list->entries[hint].name, name) == 0) {
    entry = &list->entries[hint];
  } else {
    entry = list->slots != nullptr ? FindByIndex(list, name) : FindByScan(list, name);
  }
  if (entry == nullptr) return ZVA_ST_ERR_TOKEN_NOT_LISTED;
  *index = static_cast<size_t>(entry - list->entries);
  return 0;
}

int32_t ZVA_ST_CheckedTokenList_ProveDigest(const ZVA_ST_CheckedTokenList *list, const char *name,
                                            int32_t hash_id, const uint8_t *digest,
                                            uint32_t length) {
  size_t index = 0;
  int32_t code = ZVA_ST_CheckedTokenList_Find(list, name, list->count, &index);
  if (code != 0) return code;
  const Entry &entry = list->entries[index];
  if (entry.csp_hash_id < 0) return ZVA_ST_ERR_UNKNOWN_HASH_ID;
  // A digest by another algorithm is not the listed digest.
  if (hash_id != entry.hash_id || digest == nullptr || !SameDigest(entry.digest, digest, length)) {
    return ZVA_ST_ERR_DIGEST_MISMATCH;
  }
  return 0;
}

// ---- Item proofs -------------------------------------------------------------------------

void ZVA_ST_ItemProof_Init(ZVA_ST_ItemProof *proof, const ZVA_ST_CheckedTokenList *list) {
  *proof = ZVA_ST_ItemProof{};
  proof->list = list;
}

int32_t ZVA_ST_ItemProof_Begin(ZVA_ST_ItemProof *proof, const char *name) {
  return ZVA_ST_ItemProof_BeginAt(proof, name, proof->next_hint);
}

int32_t ZVA_ST_ItemProof_BeginAt(ZVA_ST_ItemProof *proof, const char *name, size_t hint) {
  proof->entry = nullptr;
  size_t index = 0;
  int32_t code = ZVA_ST_CheckedTokenList_Find(proof->list, name, hint, &index);
  if (code != 0) return code;
  const ZVA_ST_ListedToken *entry = &proof->list->entries[index];
  proof->next_hint = index + 1;
  if (entry->csp_hash_id < 0) return ZVA_ST_ERR_UNKNOWN_HASH_ID;
  code = ZVA_CSP_DigestStream_Begin(&proof->stream, entry->csp_hash_id);
  if (code != 0) return code;
  proof->entry = entry;
  return 0;
}

int32_t ZVA_ST_ItemProof_Update(ZVA_ST_ItemProof *proof, const uint8_t *bytes, size_t length) {
  if (proof->entry == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  return ZVA_CSP_DigestStream_Update(&proof->stream, bytes, length);
}

int32_t ZVA_ST_ItemProof_Finish(ZVA_ST_ItemProof *proof) {
  const ZVA_ST_ListedToken *entry = proof->entry;
  if (entry == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  proof->entry = nullptr;
  uint8_t digest[ZVA_CSP_MAX_DIGEST_LENGTH];
  uint32_t length = 0;
  const int32_t code = ZVA_CSP_DigestStream_Final(&proof->stream, digest, &length);
  if (code != 0) return code;
  return SameDigest(entry->digest, digest, length) ? 0 : ZVA_ST_ERR_DIGEST_MISMATCH;
}

int32_t ZVA_ST_ItemProof_ProveBytes(ZVA_ST_ItemProof *proof, const char *name,
                                    const ZVA_BIN *data) {
  int32_t code = ZVA_ST_ItemProof_Begin(proof, name);
  if (code == 0) code = ZVA_ST_ItemProof_Update(proof, data->data, data->length);
  if (code == 0) return ZVA_ST_ItemProof_Finish(proof);
  proof->entry = nullptr;
  return code;
}

void ZVA_ST_ItemProof_Reset(ZVA_ST_ItemProof *proof) {
  if (proof == nullptr) return;
  ZVA_CSP_DigestStream_Free(&proof->stream);
  *proof = ZVA_ST_ItemProof{};
}
