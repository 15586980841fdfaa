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

// The URL appender's steps after its argument test: a new node linked at the
// end (found from *tail when set, and *tail moved to it) before fill(node)
// fills it, so a failure leaves the node on the list; one trace record under
// the appender's name. The decoder fills nodes its own way through it.
template <typename Fill>
int32_t ZVA_ST_AppendURLNode(ZVA_ST_TokenDistURLSet **set, ZVA_ST_TokenDistURLSet **tail,
                             Fill fill) {
  ZVA_ST_TokenDistURLSet **slot = ZVA_ST_EndSlot(set, tail != nullptr ? *tail : nullptr);
  ZVA_ST_TokenDistURLSet *node = *slot = ZVA_ST_TokenDistURLSet_New();
  if (tail != nullptr && node != nullptr) *tail = node;
  int32_t code = node != nullptr ? fill(node) : ZVA_ST_ERR_MALLOC;
  return ZVA_ST_Traced("ZVA_ST_TokenDistURLSet_Add", kSuiteStDist, __LINE__, code);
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

int32_t ZVA_ST_TokenDistURLSet_AddAfter(ZVA_ST_TokenDistURLSet **set, ZVA_ST_TokenDistURLSet **tail,
                                        const ZVA_ST_TokenDistURL *entry) {
  if (set == nullptr || entry == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  return ZVA_ST_AppendURLNode(
      set, tail, [entry](ZVA_ST_TokenDistURLSet *node) { return FillURLNode(node, entry); });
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

int32_t ZVA_ST_TokenDistURLSet_Add(ZVA_ST_TokenDistURLSet **set, const ZVA_ST_TokenDistURL *entry) {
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

namespace {

constexpr char kToAsnName[] = "ZVA_ST_DriverInfoSetToAsnDriverInfo";
constexpr char kToPublicName[] = "ZVA_ST_AsnDriverInfoToDriverInfoSet";
constexpr char kEncodeTbsName[] = "ZVA_ST_EncodeTokenDistURL_ToBeSigned";
constexpr char kSignValueName[] = "ZVA_ST_EncodeTokenDistURL_SignValue";
constexpr char kDecodeName[] = "ZVA_ST_DecodeTokenDistURL_SignValue";

// ---- Driver entry conversion ------------------------------------------------------

// Releases a choice's value by its selector alone, so a choice whose selector
// is set but whose value is not yet filled, or one never set (0), is safe.
void ReleaseTextChoice(ZVA_ASN_TextChoice *choice) {
  if (choice->selector == ZVA_ASN_TEXT_CHOICE_BYTES) {
    ZVA_BIN_Reset(&choice->value.bytes);
  } else if (choice->selector == ZVA_ASN_TEXT_CHOICE_TEXT) {
    ZVA_free(choice->value.text);
  }
  std::memset(choice, 0, sizeof *choice);
}

// Releases what one ASN driver record owns and zeroes it, next excepted.
void ReleaseAsnDriverFields(ZVA_ASN_DriverInfo *record) {
  ZVA_ASN_DriverInfo *next = record->next;
  ZVA_free(record->text_a);
  ZVA_free(record->text_b);
  ReleaseTextChoice(&record->text_c);
  ReleaseTextChoice(&record->text_d);
  ZVA_free(record->text_e);
  std::memset(record, 0, sizeof *record);
  record->next = next;
}

// A required text of a caller's record. The record sets refuse entries
// without one, so only a hand-built list gets here: invalid input.
int32_t CopyRequiredText(char **copy, const char *text) {
  if (text == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  *copy = ZVA_ST_Text_Copy(text);
  return *copy != nullptr ? 0 : ZVA_ST_ERR_MALLOC;
}

int32_t CopyOptionalText(char **copy, const char *text) {
  if (text == nullptr) return 0;
  *copy = ZVA_ST_Text_Copy(text);
  return *copy != nullptr ? 0 : ZVA_ST_ERR_MALLOC;
}

// The byte-string alternative carries the text and its terminating zero; the
// text alternative a copy of the text.
int32_t SetTextChoice(ZVA_ASN_TextChoice *choice, const char *text, bool as_bytes) {
  if (text == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  if (as_bytes) {
    choice->selector = ZVA_ASN_TEXT_CHOICE_BYTES;
    return ZVA_BIN_Set(&choice->value.bytes, text, static_cast<uint32_t>(std::strlen(text) + 1));
  }
  choice->selector = ZVA_ASN_TEXT_CHOICE_TEXT;
  return CopyRequiredText(&choice->value.text, text);
}

// token_id 1 and 2 travel as the ASN token numbers 0 and 1.
int32_t ToAsnTokenId(int32_t *asn_token_id, int32_t token_id) {
  if (token_id != 1 && token_id != 2) return ZVA_ST_ERR_UNKNOWN_TOKEN_ID;
  *asn_token_id = token_id - 1;
  return 0;
}

int32_t FromAsnTokenId(int32_t *token_id, int32_t asn_token_id) {
  if (asn_token_id != 0 && asn_token_id != 1) return ZVA_ST_ERR_UNKNOWN_TOKEN_ID;
  *token_id = asn_token_id + 1;
  return 0;
}

// One public entry into a zeroed ASN record, in the order that decides which
// fault is reported: the token number before the form of text_c.
int32_t FillAsnDriver(ZVA_ASN_DriverInfo *record, const ZVA_ST_DriverInfoSet *entry) {
  int32_t code = CopyRequiredText(&record->text_a, entry->text_a);
  if (code == 0) code = CopyRequiredText(&record->text_b, entry->text_b);
  if (code == 0) code = ToAsnTokenId(&record->asn_token_id, entry->token_id);
  if (code != 0) return code;
  if (entry->text_c_form != ZVA_ST_TEXT_FORM_BYTES && entry->text_c_form != ZVA_ST_TEXT_FORM_TEXT) {
    return ZVA_ST_ERR_BAD_TEXT_FORM;
  }
  code =
      SetTextChoice(&record->text_c, entry->text_c, entry->text_c_form == ZVA_ST_TEXT_FORM_BYTES);
  // text_d travels as a byte string for form 1 and as text for any other.
  if (code == 0) {
    code =
        SetTextChoice(&record->text_d, entry->text_d, entry->text_d_form == ZVA_ST_TEXT_FORM_BYTES);
  }
  if (code == 0) code = CopyOptionalText(&record->text_e, entry->text_e);
  return code;
}

// One ASN record per public entry, linked from *out as they are made, so a
// failure leaves what was built for the caller to release.
int32_t BuildAsnDrivers(ZVA_ASN_DriverInfo **out, const ZVA_ST_DriverInfoSet *set) {
  ZVA_ASN_DriverInfo **slot = out;
  for (const ZVA_ST_DriverInfoSet *entry = set; entry != nullptr; entry = entry->next) {
    ZVA_ASN_DriverInfo *record = ZVA_ST_AsnDriverInfo_New();
    if (record == nullptr) return ZVA_ST_ERR_MALLOC;
    *slot = record;
    int32_t code = FillAsnDriver(record, entry);
    if (code != 0) return code;
    slot = &record->next;
  }
  return 0;
}

// A decoded record lacking a text that the structure requires is a bad list,
// as is a choice of neither alternative. The byte-string alternative gives
// its bytes up to the first zero byte, or all of them.
int32_t ReadTextChoice(char **text, int32_t *form, const ZVA_ASN_TextChoice &choice,
                       int32_t text_form) {
  if (choice.selector == ZVA_ASN_TEXT_CHOICE_BYTES) {
    const ZVA_BIN &bytes = choice.value.bytes;
    if (bytes.length > 0 && bytes.data == nullptr) return ZVA_ST_ERR_BAD_TOKEN_DIST_URL;
    const void *zero = bytes.length > 0 ? std::memchr(bytes.data, 0, bytes.length) : nullptr;
    const size_t length = zero != nullptr
                              ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - bytes.data)
                              : bytes.length;
    char *copy = static_cast<char *>(ZVA_calloc(length + 1, 1));
    if (copy == nullptr) return ZVA_ST_ERR_MALLOC;
    if (length > 0) std::memcpy(copy, bytes.data, length);
    *text = copy;
    *form = ZVA_ST_TEXT_FORM_BYTES;
    return 0;
  }
  if (choice.selector == ZVA_ASN_TEXT_CHOICE_TEXT) {
    if (choice.value.text == nullptr) return ZVA_ST_ERR_BAD_TOKEN_DIST_URL;
    *form = text_form;
    return CopyRequiredText(text, choice.value.text);
  }
  return ZVA_ST_ERR_BAD_TOKEN_DIST_URL;
}

int32_t CopyDecodedText(char **copy, const char *text) {
  if (text == nullptr) return ZVA_ST_ERR_BAD_TOKEN_DIST_URL;
  return CopyRequiredText(copy, text);
}

// One decoded record into the zeroed working entry. A decoded text_d in the
// text alternative comes back as form 3, so it encodes again the same way.
int32_t ReadAsnDriver(ZVA_ST_DriverInfo *work, const ZVA_ASN_DriverInfo *record) {
  int32_t code = CopyDecodedText(&work->text_a, record->text_a);
  if (code == 0) code = CopyDecodedText(&work->text_b, record->text_b);
  if (code == 0) {
    code = ReadTextChoice(&work->text_c, &work->text_c_form, record->text_c, ZVA_ST_TEXT_FORM_TEXT);
  }
  if (code == 0) code = FromAsnTokenId(&work->token_id, record->asn_token_id);
  if (code == 0) {
    code = ReadTextChoice(&work->text_d, &work->text_d_form, record->text_d,
                          ZVA_ST_TEXT_FORM_DECODED_TEXT);
  }
  if (code == 0) code = CopyOptionalText(&work->text_e, record->text_e);
  return code;
}

// A working public record of one call, emptied however the call ends.
using WorkingDriver = ZVA_ST_Scoped<ZVA_ST_DriverInfo, ZVA_ST_DriverInfo_Reset>;

// Appends through a remembered last node, so n records cost n steps; the
// appender itself reports its failures.
int32_t AppendPublicDrivers(ZVA_ST_DriverInfoSet **set, const ZVA_ASN_DriverInfo *records) {
  WorkingDriver work;
  ZVA_ST_DriverInfoSet *tail = nullptr;
  for (const ZVA_ASN_DriverInfo *record = records; record != nullptr; record = record->next) {
    int32_t code = ReadAsnDriver(work.get(), record);
    if (code == 0) code = ZVA_ST_DriverInfoSet_AddAfter(set, &tail, work.get());
    if (code != 0) return code;
    ZVA_ST_DriverInfo_Reset(work.get());
  }
  return 0;
}

// ---- To-be-signed encoding ---------------------------------------------------------

// The ASN records of the list live only for the call and are only read by
// the encoder, so they point at the caller's texts instead of holding copies
// (a byte-string alternative at the text with its terminating zero byte, the
// bytes a copy would hold), and the nodes and driver records of the whole
// list share one block. The entries are first checked as the copying
// conversion checks them, in its order, with its codes and trace records.

// The conversion's checks of one public entry, in its order: texts a and b,
// the token number, the form of text_c, then texts c and d.
int32_t CheckPublicDriver(const ZVA_ST_DriverInfoSet &entry) {
  if (entry.text_a == nullptr || entry.text_b == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  if (entry.token_id != 1 && entry.token_id != 2) return ZVA_ST_ERR_UNKNOWN_TOKEN_ID;
  if (entry.text_c_form != ZVA_ST_TEXT_FORM_BYTES && entry.text_c_form != ZVA_ST_TEXT_FORM_TEXT) {
    return ZVA_ST_ERR_BAD_TEXT_FORM;
  }
  if (entry.text_c == nullptr || entry.text_d == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  return 0;
}

// Checks every entry and counts the records the list needs.
int32_t CheckPublicURLs(const ZVA_ST_TokenDistURLSet *set, size_t *urls, size_t *drivers) {
  for (const ZVA_ST_TokenDistURLSet *entry = set; entry != nullptr; entry = entry->next) {
    // An entry without a url never comes out of the URL appender: invalid input.
    if (entry->url == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
    // No drivers at all is refused by the conversion with 45001, untraced.
    if (entry->drivers == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
    for (const ZVA_ST_DriverInfoSet *driver = entry->drivers; driver != nullptr;
         driver = driver->next) {
      int32_t code = CheckPublicDriver(*driver);
      if (code != 0) return ZVA_ST_Traced(kToAsnName, kSuiteStDist, __LINE__, code);
      ++*drivers;
    }
    ++*urls;
  }
  return 0;
}

void ViewTextChoice(ZVA_ASN_TextChoice *choice, char *text, bool as_bytes) {
  if (as_bytes) {
    choice->selector = ZVA_ASN_TEXT_CHOICE_BYTES;
    choice->value.bytes.length = static_cast<uint32_t>(std::strlen(text) + 1);
    choice->value.bytes.data = reinterpret_cast<uint8_t *>(text);
  } else {
    choice->selector = ZVA_ASN_TEXT_CHOICE_TEXT;
    choice->value.text = text;
  }
}

void ViewPublicDriver(ZVA_ASN_DriverInfo *record, const ZVA_ST_DriverInfoSet &entry) {
  record->text_a = entry.text_a;
  record->text_b = entry.text_b;
  record->asn_token_id = entry.token_id - 1;
  ViewTextChoice(&record->text_c, entry.text_c, entry.text_c_form == ZVA_ST_TEXT_FORM_BYTES);
  ViewTextChoice(&record->text_d, entry.text_d, entry.text_d_form == ZVA_ST_TEXT_FORM_BYTES);
  record->text_e = entry.text_e;
}

// The records of a checked list, in one zeroed block: the URL nodes first,
// then the driver records, linked in the list's order.
void FreeBlock(void **block) {
  ZVA_free(*block);
}
using ViewBlock = ZVA_ST_Scoped<void *, FreeBlock>;

int32_t ViewPublicURLs(ViewBlock *views, ZVA_ASN_TokenDistURL **first,
                       const ZVA_ST_TokenDistURLSet *set, size_t urls, size_t drivers) {
  constexpr size_t kUrlSize = sizeof(ZVA_ASN_TokenDistURL);
  constexpr size_t kDriverSize = sizeof(ZVA_ASN_DriverInfo);
  static_assert(kUrlSize % alignof(ZVA_ASN_DriverInfo) == 0, "driver records stay aligned");
  if (urls > SIZE_MAX / kUrlSize || drivers > (SIZE_MAX - urls * kUrlSize) / kDriverSize) {
    return ZVA_ST_ERR_MALLOC;
  }
  void *block = *views->get() = ZVA_calloc(1, urls * kUrlSize + drivers * kDriverSize);
  if (block == nullptr) return ZVA_ST_ERR_MALLOC;
  auto *nodes = static_cast<ZVA_ASN_TokenDistURL *>(block);
  auto *records = reinterpret_cast<ZVA_ASN_DriverInfo *>(nodes + urls);
  ZVA_ASN_TokenDistURL **node_slot = first;
  for (const ZVA_ST_TokenDistURLSet *entry = set; entry != nullptr; entry = entry->next) {
    ZVA_ASN_TokenDistURL *node = nodes++;
    *node_slot = node;
    node_slot = &node->next;
    node->url = entry->url;
    ZVA_ASN_DriverInfo **record_slot = &node->drivers;
    for (const ZVA_ST_DriverInfoSet *driver = entry->drivers; driver != nullptr;
         driver = driver->next) {
      ZVA_ASN_DriverInfo *record = records++;
      *record_slot = record;
      record_slot = &record->next;
      ViewPublicDriver(record, *driver);
    }
  }
  return 0;
}

int32_t EncodeURLsToBeSigned(ZVA_BIN *out, const ZVA_ST_TokenDistURLSet *set) {
  size_t urls = 0, drivers = 0;
  int32_t code = CheckPublicURLs(set, &urls, &drivers);
  if (code != 0) return code;
  ViewBlock views;
  ZVA_ASN_TokenDistURLList record{nullptr};
  code = ViewPublicURLs(&views, &record.first, set, urls, drivers);
  if (code != 0) return code;
  if (ZVA_ASN_EncodePDU(out, &record, PDU_TOKEN_DIST_URL_TBS) != 0) return ZVA_ST_ERR_ASN_ENCODING;
  return 0;
}

// ---- Decoding ------------------------------------------------------------------------

using WorkingURL = ZVA_ST_Scoped<ZVA_ST_TokenDistURL, ZVA_ST_TokenDistURL_Reset>;

// The general path for one decoded node: it becomes the working entry, then
// a deep copy of it is appended through the remembered last node.
int32_t AppendCopiedURL(ZVA_ST_TokenDistURLSet **set, ZVA_ST_TokenDistURLSet **tail,
                        const ZVA_ASN_TokenDistURL &decoded, WorkingURL &work) {
  int32_t code = CopyDecodedText(&work->url, decoded.url);
  if (code == 0) code = ZVA_ST_AsnDriverInfoToDriverInfoSet(&work->drivers, decoded.drivers);
  if (code == 0) code = ZVA_ST_TokenDistURLSet_AddAfter(set, tail, work.get());
  if (code == 0) ZVA_ST_TokenDistURL_Reset(work.get());
  return code;
}

// The working entry's texts would only be copied again and released, so the
// decoder hands the appenders views of the decoded texts instead: the
// decoded envelope outlives the appends, and the copies the appenders make
// are the list's. The result, the codes and the trace records are those of
// the general path. A byte-string text is viewed in place when it holds its
// terminating zero byte, as every encoded one does; a node with one that does
// not takes the general path.
constexpr int32_t kNotViewable = -1;

// A choice's text in place and the form the general conversion gives it, or
// the code it gives for the choice, or kNotViewable.
int32_t ViewTextChoice(char **text, int32_t *form, const ZVA_ASN_TextChoice &choice,
                       int32_t text_form) {
  static char empty_text[] = "";  // only ever read
  if (choice.selector == ZVA_ASN_TEXT_CHOICE_BYTES) {
    const ZVA_BIN &bytes = choice.value.bytes;
    if (bytes.length > 0 && bytes.data == nullptr) return ZVA_ST_ERR_BAD_TOKEN_DIST_URL;
    if (bytes.length > 0 && std::memchr(bytes.data, 0, bytes.length) == nullptr) {
      return kNotViewable;
    }
    *text = bytes.length > 0 ? reinterpret_cast<char *>(bytes.data) : empty_text;
    *form = ZVA_ST_TEXT_FORM_BYTES;
    return 0;
  }
  if (choice.selector == ZVA_ASN_TEXT_CHOICE_TEXT) {
    if (choice.value.text == nullptr) return ZVA_ST_ERR_BAD_TOKEN_DIST_URL;
    *text = choice.value.text;
    *form = text_form;
    return 0;
  }
  return ZVA_ST_ERR_BAD_TOKEN_DIST_URL;
}

// ReadAsnDriver's checks, in its order, giving a view instead of copies.
int32_t ViewAsnDriver(ZVA_ST_DriverInfo *view, const ZVA_ASN_DriverInfo &record) {
  *view = ZVA_ST_DriverInfo{};
  if (record.text_a == nullptr || record.text_b == nullptr) return ZVA_ST_ERR_BAD_TOKEN_DIST_URL;
  view->text_a = record.text_a;
  view->text_b = record.text_b;
  int32_t code =
      ViewTextChoice(&view->text_c, &view->text_c_form, record.text_c, ZVA_ST_TEXT_FORM_TEXT);
  if (code == 0) code = FromAsnTokenId(&view->token_id, record.asn_token_id);
  if (code == 0) {
    code = ViewTextChoice(&view->text_d, &view->text_d_form, record.text_d,
                          ZVA_ST_TEXT_FORM_DECODED_TEXT);
  }
  view->text_e = record.text_e;
  return code;
}

int32_t CheckViewableDrivers(const ZVA_ASN_DriverInfo *records) {
  for (const ZVA_ASN_DriverInfo *record = records; record != nullptr; record = record->next) {
    ZVA_ST_DriverInfo view;
    int32_t code = ViewAsnDriver(&view, *record);
    if (code != 0) return code;
  }
  return 0;
}

// Fills a linked node from a decoded node whose drivers have been checked.
int32_t FillDecodedURLNode(ZVA_ST_TokenDistURLSet *node, const ZVA_ASN_TokenDistURL &decoded) {
  if ((node->url = ZVA_ST_Text_Copy(decoded.url)) == nullptr) return ZVA_ST_ERR_MALLOC;
  ZVA_ST_DriverInfoSet *tail = nullptr;
  for (const ZVA_ASN_DriverInfo *record = decoded.drivers; record != nullptr;
       record = record->next) {
    ZVA_ST_DriverInfo view;
    ViewAsnDriver(&view, *record);
    int32_t code = ZVA_ST_DriverInfoSet_AddAfter(&node->drivers, &tail, &view);
    if (code != 0) return code;
  }
  return 0;
}

// One decoded node onto the caller's list; the tests and their order are the
// general path's: url, drivers present, each driver record, then set.
int32_t AppendDecodedURL(ZVA_ST_TokenDistURLSet **set, ZVA_ST_TokenDistURLSet **tail,
                         const ZVA_ASN_TokenDistURL &decoded, WorkingURL &work) {
  if (decoded.url == nullptr) return ZVA_ST_ERR_BAD_TOKEN_DIST_URL;
  if (decoded.drivers == nullptr) return ZVA_ST_ERR_INVALID_INPUT;  // as the conversion
  int32_t code = CheckViewableDrivers(decoded.drivers);
  if (code == kNotViewable) return AppendCopiedURL(set, tail, decoded, work);
  if (code != 0) return ZVA_ST_Traced(kToPublicName, kSuiteStDist, __LINE__, code);
  if (set == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  return ZVA_ST_AppendURLNode(set, tail, [&decoded](ZVA_ST_TokenDistURLSet *node) {
    return FillDecodedURLNode(node, decoded);
  });
}

// Each decoded node is appended through a remembered last node.
int32_t AppendDecodedURLs(ZVA_ST_TokenDistURLSet **set, const ZVA_ASN_TokenDistURL *first) {
  WorkingURL work;
  ZVA_ST_TokenDistURLSet *tail = nullptr;
  for (const ZVA_ASN_TokenDistURL *node = first; node != nullptr; node = node->next) {
    int32_t code = AppendDecodedURL(set, &tail, *node, work);
    if (code != 0) return code;
  }
  return 0;
}

int32_t DecodeURLs(ZVA_ST_TokenDistURLSet **set, int32_t *hash_id, const ZVA_BIN *signed_envelope,
                   const ZVA_BIN *certificate) {
  ZVA_ST_Decoded<ZVA_ASN_SignedEnvelope> envelope({nullptr, PDU_TOKEN_DIST_URL_SIGNED});
  int32_t signed_hash_id = 0;
  int32_t code = ZVA_ST_SignedEnvelope_Check(&envelope->record, &signed_hash_id, signed_envelope,
                                             certificate, &ZVA_ST_TokenDistURLKind);
  if (code != 0) return code;
  code = AppendDecodedURLs(set, envelope->record->to_be_signed.url_list.first);
  if (code != 0) return code;
  *hash_id = signed_hash_id;
  return 0;
}

}  // namespace

// ---- Driver entry conversion (internal) ------------------------------------------------

ZVA_ASN_DriverInfo *ZVA_ST_AsnDriverInfo_New(void) {
  return static_cast<ZVA_ASN_DriverInfo *>(ZVA_calloc(1, sizeof(ZVA_ASN_DriverInfo)));
}

void ZVA_ST_AsnDriverInfo_Reset(ZVA_ASN_DriverInfo *record) {
  if (record != nullptr) ReleaseAsnDriverFields(record);
}

void ZVA_ST_AsnDriverInfoSet_Reset(ZVA_ASN_DriverInfo *first) {
  if (first == nullptr) return;
  ZVA_ST_ReleaseTail(first, ReleaseAsnDriverFields);
  ReleaseAsnDriverFields(first);
  std::memset(first, 0, sizeof *first);
}

int32_t ZVA_ST_DriverInfoSetToAsnDriverInfo(ZVA_ASN_DriverInfo **out,
                                            const ZVA_ST_DriverInfoSet *set) {
  if (out == nullptr || set == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  return ZVA_ST_Traced(kToAsnName, kSuiteStDist, __LINE__, BuildAsnDrivers(out, set));
}

int32_t ZVA_ST_AsnDriverInfoToDriverInfoSet(ZVA_ST_DriverInfoSet **set,
                                            const ZVA_ASN_DriverInfo *records) {
  if (set == nullptr || records == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  return ZVA_ST_Traced(kToPublicName, kSuiteStDist, __LINE__, AppendPublicDrivers(set, records));
}

// ---- ASN list release (internal) ----------------------------------------------------------

void ZVA_ST_AsnTokenDistURL_Reset(ZVA_ASN_TokenDistURL *node) {
  if (node == nullptr) return;
  ZVA_free(node->url);
  ZVA_ST_AsnDriverInfoSet_Reset(node->drivers);
  ZVA_free(node->drivers);
  node->url = nullptr;
  node->drivers = nullptr;
}

void ZVA_ST_AsnTokenDistURLSet_Reset(ZVA_ASN_TokenDistURL *record) {
  if (record == nullptr) return;
  ZVA_ST_ReleaseTail(record, ZVA_ST_AsnTokenDistURL_Reset);
  ZVA_ST_AsnTokenDistURL_Reset(record);
}

extern "C" {

// ---- URL list codec (exported) ----------------------------------------------------------

int32_t ZVA_ST_EncodeTokenDistURL_ToBeSigned(ZVA_BIN *out, const ZVA_ST_TokenDistURLSet *set) {
  if (out == nullptr || set == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  return ZVA_ST_Traced(kEncodeTbsName, kSuiteStDist, __LINE__, EncodeURLsToBeSigned(out, set));
}

int32_t ZVA_ST_EncodeTokenDistURL_SignValue(ZVA_BIN *out, int32_t hash_id,
                                            const ZVA_BIN *certificate, const ZVA_BIN *signature,
                                            const ZVA_BIN *tbs) {
  if (out == nullptr || tbs == nullptr || signature == nullptr || certificate == nullptr ||
      certificate->data == nullptr) {
    return ZVA_ST_ERR_INVALID_INPUT;
  }
  return ZVA_ST_Traced(kSignValueName, kSuiteStDist, __LINE__,
                       ZVA_ST_SignedEnvelope_Build(out, hash_id, certificate, signature, tbs,
                                                   &ZVA_ST_TokenDistURLKind));
}

int32_t ZVA_ST_DecodeTokenDistURL_SignValue(ZVA_ST_TokenDistURLSet **set, int32_t *hash_id,
                                            const ZVA_BIN *signed_envelope,
                                            const ZVA_BIN *certificate) {
  // set is not tested here: an envelope with an empty list needs none. The
  // hash_id is always written on success, so it is required.
  if (hash_id == nullptr || signed_envelope == nullptr || certificate == nullptr ||
      certificate->data == nullptr) {
    return ZVA_ST_ERR_INVALID_INPUT;
  }
  return ZVA_ST_Traced(kDecodeName, kSuiteStDist, __LINE__,
                       DecodeURLs(set, hash_id, signed_envelope, certificate));
}

}  // extern "C"
