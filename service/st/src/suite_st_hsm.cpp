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

using CheckedTokenList = ZVA_ST_Scoped<ZVA_ST_CheckedTokenList, ZVA_ST_CheckedTokenList_Reset>;
using ItemProof = ZVA_ST_Scoped<ZVA_ST_ItemProof, ZVA_ST_ItemProof_Reset>;

// The envelope checked once, then each caller token proven in list order by
// the rules of suite_st_proof: listed under its name, with the digest of its
// data by the listed digest algorithm; the token's own hash_id plays no
// part. A single token is found by one scan of the list, which costs no
// more than building the index would.
int32_t VerifySignTokens(const ZVA_ST_SignTokenSet *set, const ZVA_BIN *signed_envelope,
                         const ZVA_BIN *certificate) {
  CheckedTokenList list;
  int32_t code =
      ZVA_ST_CheckedTokenList_Check(list.get(), signed_envelope, certificate, set->next != nullptr);
  if (code != 0) return code;
  ItemProof proof;
  ZVA_ST_ItemProof_Init(proof.get(), list.get());
  for (const ZVA_ST_SignTokenSet *token = set; token != nullptr; token = token->next) {
    code = ZVA_ST_ItemProof_ProveBytes(proof.get(), token->name, &token->data);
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
