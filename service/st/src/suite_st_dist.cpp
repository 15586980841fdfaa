// Driver information and token distribution URL lists, the driver entry
// conversion, the URL list codec, and the reason lookup.
#include "st_internal.h"

namespace {

// ---- Reason lookup ------------------------------------------------------------

struct ReasonEntry {
  int32_t code;
  const char *text;  // NULL ends the table
};

// The library's codes that have a text. 45013 to 45017 and 45031 have none:
// their reason is the empty text.
constexpr ReasonEntry kReasonTable[] = {
    {45001, "invalid input"},
    {45003, "malloc failed"},
    {45010, "unknown tokenID"},
    {45011, "unknown hashID"},
    {45012, "unknown AlgorithmID"},
    {45020, "asn encoding failed"},
    {45021, "asn decoding failed"},
    {45030, "bad certificate"},
    {45032, "bad tokenDistributionUrl"},
    {45033, "bad signatureValue"},
    {45035, "mismatch issuer"},
    {45036, "mismatch certificate serial number"},
    {0, nullptr},
};

constexpr char kEmptyText[] = "";

// ---- Driver information sets ---------------------------------------------------

// Releases the five texts of a driver record or node and zeroes its eight
// fields; a node's next is left alone.
template <typename Record>
void ReleaseDriverFields(Record *record) {
  ZVA_free(record->text_a);
  ZVA_free(record->text_b);
  ZVA_free(record->text_c);
  ZVA_free(record->text_d);
  ZVA_free(record->text_e);
  record->text_a = nullptr;
  record->text_b = nullptr;
  record->text_c = nullptr;
  record->text_c_form = 0;
  record->token_id = 0;
  record->text_d = nullptr;
  record->text_d_form = 0;
  record->text_e = nullptr;
}

// Copies info into a freshly linked node, in the order that decides which
// missing text is reported; stops at the first failure.
int32_t FillDriverNode(ZVA_ST_DriverInfoSet *node, const ZVA_ST_DriverInfo *info) {
  if (info->text_a == nullptr) return ZVA_ST_ERR_DRIVER_NO_TEXT_A;
  if ((node->text_a = ZVA_ST_Text_Copy(info->text_a)) == nullptr) return ZVA_ST_ERR_MALLOC;
  if (info->text_b == nullptr) return ZVA_ST_ERR_DRIVER_NO_TEXT_B;
  if ((node->text_b = ZVA_ST_Text_Copy(info->text_b)) == nullptr) return ZVA_ST_ERR_MALLOC;
  if (info->text_c == nullptr) return ZVA_ST_ERR_DRIVER_NO_TEXT_C_D;
  if ((node->text_c = ZVA_ST_Text_Copy(info->text_c)) == nullptr) return ZVA_ST_ERR_MALLOC;
  node->text_c_form = info->text_c_form;
  node->token_id = info->token_id;
  if (info->text_d == nullptr) return ZVA_ST_ERR_DRIVER_NO_TEXT_C_D;
  if ((node->text_d = ZVA_ST_Text_Copy(info->text_d)) == nullptr) return ZVA_ST_ERR_MALLOC;
  node->text_d_form = info->text_d_form;
  if (info->text_e != nullptr && (node->text_e = ZVA_ST_Text_Copy(info->text_e)) == nullptr) {
    return ZVA_ST_ERR_MALLOC;
  }
  return 0;
}

// The eight fields of a node, as the element record the appender reads.
ZVA_ST_DriverInfo DriverView(const ZVA_ST_DriverInfoSet *node) {
  return ZVA_ST_DriverInfo{node->text_a,   node->text_b, node->text_c,      node->text_c_form,
                           node->token_id, node->text_d, node->text_d_form, node->text_e};
}

// ---- Token distribution URL sets -----------------------------------------------

template <typename Record>
void ReleaseURLFields(Record *record) {
  ZVA_free(record->url);
  ZVA_ST_DriverInfoSet_Free(record->drivers);
  record->url = nullptr;
  record->drivers = nullptr;
}

int32_t FillURLNode(ZVA_ST_TokenDistURLSet *node, const ZVA_ST_TokenDistURL *entry) {
  // No code is set aside for a missing url; refuse it as invalid input rather
  // than read through the null pointer.
  if (entry->url == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  if ((node->url = ZVA_ST_Text_Copy(entry->url)) == nullptr) return ZVA_ST_ERR_MALLOC;
  ZVA_ST_DriverInfoSet *tail = nullptr;
  for (const ZVA_ST_DriverInfoSet *driver = entry->drivers; driver != nullptr;
       driver = driver->next) {
    ZVA_ST_DriverInfo view = DriverView(driver);
    int32_t code = ZVA_ST_DriverInfoSet_AddAfter(&node->drivers, &tail, &view);
    if (code != 0) return code;
  }
  return 0;
}

}  // namespace

// ---- Internal appenders ------------------------------------------------------------

int32_t ZVA_ST_DriverInfoSet_AddAfter(ZVA_ST_DriverInfoSet **set, ZVA_ST_DriverInfoSet **tail,
                                      const ZVA_ST_DriverInfo *info) {
  if (set == nullptr || info == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  ZVA_ST_DriverInfoSet **slot = ZVA_ST_EndSlot(set, tail != nullptr ? *tail : nullptr);
  // Linked before it is tested or filled: a failure leaves it on the list.
  ZVA_ST_DriverInfoSet *node = *slot = ZVA_ST_DriverInfoSet_New();
  if (tail != nullptr && node != nullptr) *tail = node;
  int32_t code = node != nullptr ? FillDriverNode(node, info) : ZVA_ST_ERR_MALLOC;
  return ZVA_ST_Traced("ZVA_ST_DriverInfoSet_Add", kSuiteStDist, __LINE__, code);
}

int32_t ZVA_ST_TokenDistURLSet_AddAfter(ZVA_ST_TokenDistURLSet **set,
                                        ZVA_ST_TokenDistURLSet **tail,
                                        const ZVA_ST_TokenDistURL *entry) {
  if (set == nullptr || entry == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  ZVA_ST_TokenDistURLSet **slot = ZVA_ST_EndSlot(set, tail != nullptr ? *tail : nullptr);
  ZVA_ST_TokenDistURLSet *node = *slot = ZVA_ST_TokenDistURLSet_New();
  if (tail != nullptr && node != nullptr) *tail = node;
  int32_t code = node != nullptr ? FillURLNode(node, entry) : ZVA_ST_ERR_MALLOC;
  return ZVA_ST_Traced("ZVA_ST_TokenDistURLSet_Add", kSuiteStDist, __LINE__, code);
}

extern "C" {

// ---- Driver information sets (exported) ----------------------------------------------

ZVA_ST_DriverInfoSet *ZVA_ST_DriverInfoSet_New(void) {
  return static_cast<ZVA_ST_DriverInfoSet *>(ZVA_calloc(1, sizeof(ZVA_ST_DriverInfoSet)));
}

void ZVA_ST_DriverInfo_Reset(ZVA_ST_DriverInfo *info) {
  if (info != nullptr) ReleaseDriverFields(info);
}

void ZVA_ST_DriverInfoSet_Reset(ZVA_ST_DriverInfoSet *first) {
  if (first == nullptr) return;
  ZVA_ST_ReleaseTail(first, [](ZVA_ST_DriverInfoSet *node) { ReleaseDriverFields(node); });
  ReleaseDriverFields(first);
}

void ZVA_ST_DriverInfoSet_Free(ZVA_ST_DriverInfoSet *first) {
  ZVA_ST_DriverInfoSet_Reset(first);
  ZVA_free(first);
}

int32_t ZVA_ST_DriverInfoSet_Add(ZVA_ST_DriverInfoSet **set, const ZVA_ST_DriverInfo *info) {
  return ZVA_ST_DriverInfoSet_AddAfter(set, nullptr, info);
}

// ---- Token distribution URL sets (exported) ------------------------------------------

ZVA_ST_TokenDistURLSet *ZVA_ST_TokenDistURLSet_New(void) {
  return static_cast<ZVA_ST_TokenDistURLSet *>(ZVA_calloc(1, sizeof(ZVA_ST_TokenDistURLSet)));
}

void ZVA_ST_TokenDistURL_Reset(ZVA_ST_TokenDistURL *entry) {
  if (entry != nullptr) ReleaseURLFields(entry);
}

void ZVA_ST_TokenDistURLSet_Reset(ZVA_ST_TokenDistURLSet *first) {
  if (first == nullptr) return;
  ZVA_ST_ReleaseTail(first, [](ZVA_ST_TokenDistURLSet *node) { ReleaseURLFields(node); });
  ReleaseURLFields(first);
}

void ZVA_ST_TokenDistURLSet_Free(ZVA_ST_TokenDistURLSet *first) {
  ZVA_ST_TokenDistURLSet_Reset(first);
  ZVA_free(first);
}

int32_t ZVA_ST_TokenDistURLSet_Add(ZVA_ST_TokenDistURLSet **set,
                                   const ZVA_ST_TokenDistURL *entry) {
  return ZVA_ST_TokenDistURLSet_AddAfter(set, nullptr, entry);
}

// ---- Reason lookup (exported) -------------------------------------------------------

const char *ZVA_ST_GetErrorReason(int32_t code) {
  for (const ReasonEntry *entry = kReasonTable; entry->text != nullptr; ++entry) {
    if (entry->code == code) return entry->text;
  }
  if (code >= 1000 && code <= 1999) return ZVA_ASN_GetErrorReason(code, 1);
  if (code >= 6000 && code < 6200) return ZVA_CSP_GetErrorReason(code, 1);
  if (code >= 8000 && code <= 8999) return ZVA_IO_GetErrorReason(code, 1);
  return kEmptyText;
}

}  // extern "C"

// ---- URL list codec -------------------------------------------------------------------
// CODEC-DIST: driver entry conversion, to-be-signed encoding, signing and decoding.

extern "C" {

int32_t ZVA_ST_EncodeTokenDistURL_ToBeSigned(ZVA_BIN *out, const ZVA_ST_TokenDistURLSet *set) {
  (void)out;
  (void)set;
  return ZVA_ST_ERR_INVALID_INPUT;  // not built yet
}

int32_t ZVA_ST_EncodeTokenDistURL_SignValue(ZVA_BIN *out, int32_t hash_id,
                                            const ZVA_BIN *certificate, const ZVA_BIN *signature,
                                            const ZVA_BIN *tbs) {
  (void)out;
  (void)hash_id;
  (void)certificate;
  (void)signature;
  (void)tbs;
  return ZVA_ST_ERR_INVALID_INPUT;  // not built yet
}

int32_t ZVA_ST_DecodeTokenDistURL_SignValue(ZVA_ST_TokenDistURLSet **set, int32_t *hash_id,
                                            const ZVA_BIN *signed_envelope,
                                            const ZVA_BIN *certificate) {
  (void)set;
  (void)hash_id;
  (void)signed_envelope;
  (void)certificate;
  return ZVA_ST_ERR_INVALID_INPUT;  // not built yet
}

}  // extern "C"
