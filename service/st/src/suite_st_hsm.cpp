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
  ZVA_ST_SignTokenSet **slot = ZVA_ST_EndSlot(set, static_cast<ZVA_ST_SignTokenSet *>(nullptr));
  ZVA_ST_SignTokenSet *node = *slot = ZVA_ST_SignTokenSet_New();
  int32_t code = node != nullptr ? FillSignTokenNode(node, token) : ZVA_ST_ERR_MALLOC;
  return ZVA_ST_Traced("ZVA_ST_SignTokenSet_Add", kSuiteStHsm, __LINE__, code);
}

// ---- Version (exported) ----------------------------------------------------------

const char *ZVA_ST_GetVersion(void) { return kVersion; }

}  // extern "C"

// ---- Sign token list codec --------------------------------------------------------
// CODEC-HSM: to-be-signed encoding, signing and verification.

extern "C" {

int32_t ZVA_ST_EncodeSignToken_ToBeSigned(ZVA_BIN *out, const ZVA_ST_SignTokenSet *set) {
  (void)out;
  (void)set;
  return ZVA_ST_ERR_INVALID_INPUT;  // not built yet
}

int32_t ZVA_ST_EncodeSignToken_SignValue(ZVA_BIN *out, int32_t hash_id,
                                         const ZVA_BIN *certificate, const ZVA_BIN *signature,
                                         const ZVA_BIN *tbs) {
  (void)out;
  (void)hash_id;
  (void)certificate;
  (void)signature;
  (void)tbs;
  return ZVA_ST_ERR_INVALID_INPUT;  // not built yet
}

int32_t ZVA_ST_VerifySignToken_SignValue(const ZVA_ST_SignTokenSet *set,
                                         const ZVA_BIN *signed_envelope,
                                         const ZVA_BIN *certificate) {
  (void)set;
  (void)signed_envelope;
  (void)certificate;
  return ZVA_ST_ERR_INVALID_INPUT;  // not built yet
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
