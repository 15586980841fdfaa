// SPDX-License-Identifier: Apache-2.0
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

// The URL appender after its argument test, with its one trace record; the
// decoder fills nodes its own way through it.
template <typename Fill>
int32_t ZVA_ST_AppendURLNode(ZVA_ST_TokenDistURLSet **set, ZVA_ST_TokenDistURLSet **tail,
                             Fill fill) {
  const int32_t code = ZVA_ST_AppendNode(set, tail, ZVA_ST_TokenDistURLSet_New, fill);
  return ZVA_ST_Traced("ZVA_ST_TokenDistURLSet_Add", kSuiteStDist, __LINE__, code);
}

}  // namespace

// ---- Internal appenders ------------------------------------------------------------

int32_t ZVA_ST_DriverInfoSet_AddAfter(ZVA_ST_DriverInfoSet **set, ZVA_ST_DriverInfoSet **tail,
                                      const ZVA_ST_DriverInfo *info) {
  if (set == nullptr || info == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  // Linked before it is tested or filled: a failure leaves it on the list.
  const int32_t code =
      ZVA_ST_AppendNode(set, tail, ZVA_ST_DriverInfoSet_New,
                        [info](ZVA_ST_DriverInfoSet *node) { return FillDriverNode(node, info); });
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

// Every record the two conversions write comes from these two lines, one per
// routine. Public to ASN: a missing argument or text (45001) writes none.
int32_t ReportToAsn(int32_t code) {
  if (code == ZVA_ST_ERR_INVALID_INPUT) return code;
  return ZVA_ST_Traced(kToAsnName, kSuiteStDist, __LINE__, code);
}

int32_t ReportToPublic(int32_t code) {
  return ZVA_ST_Traced(kToPublicName, kSuiteStDist, __LINE__, code);
}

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

// How a caller's text goes into an ASN record: as a copy the record owns
// (records handed to the caller), or as the caller's own text (records that
// live only for one encoding and are only read). The byte-string alternative
// holds the text and its terminating zero either way.
struct CopiedTexts {
  static int32_t Text(char **slot, char *text) {
    *slot = ZVA_ST_Text_Copy(text);
    return *slot != nullptr ? 0 : ZVA_ST_ERR_MALLOC;
  }
  static int32_t Bytes(ZVA_BIN *bytes, char *text) {
    return ZVA_BIN_Set(bytes, text, static_cast<uint32_t>(std::strlen(text) + 1));
  }
};

struct ViewedTexts {
  static int32_t Text(char **slot, char *text) {
    *slot = text;
    return 0;
  }
  static int32_t Bytes(ZVA_BIN *bytes, char *text) {
    bytes->length = static_cast<uint32_t>(std::strlen(text) + 1);
    bytes->data = reinterpret_cast<uint8_t *>(text);
    return 0;
  }
};

// A required text of a caller's record. The record sets refuse entries
// without one, so only a hand-built list gets here: invalid input.
template <typename Texts>
int32_t PutRequiredText(char **slot, char *text) {
  if (text == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  return Texts::Text(slot, text);
}

template <typename Texts>
int32_t PutTextChoice(ZVA_ASN_TextChoice *choice, char *text, bool as_bytes) {
  if (text == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  if (as_bytes) {
    choice->selector = ZVA_ASN_TEXT_CHOICE_BYTES;
    return Texts::Bytes(&choice->value.bytes, text);
  }
  choice->selector = ZVA_ASN_TEXT_CHOICE_TEXT;
  return Texts::Text(&choice->value.text, text);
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
// fault is reported: texts a and b, the token number, the form of text_c,
// then texts c, d and e. text_d travels as a byte string for form 1 and as
// text for any other.
template <typename Texts>
int32_t FillAsnDriver(ZVA_ASN_DriverInfo *record, const ZVA_ST_DriverInfoSet &entry) {
  int32_t code = PutRequiredText<Texts>(&record->text_a, entry.text_a);
  if (code == 0) code = PutRequiredText<Texts>(&record->text_b, entry.text_b);
  if (code == 0) code = ToAsnTokenId(&record->asn_token_id, entry.token_id);
  if (code != 0) return code;
  if (entry.text_c_form != ZVA_ST_TEXT_FORM_BYTES && entry.text_c_form != ZVA_ST_TEXT_FORM_TEXT) {
    return ZVA_ST_ERR_BAD_TEXT_FORM;
  }
  code = PutTextChoice<Texts>(&record->text_c, entry.text_c,
                              entry.text_c_form == ZVA_ST_TEXT_FORM_BYTES);
  if (code == 0) {
    code = PutTextChoice<Texts>(&record->text_d, entry.text_d,
                                entry.text_d_form == ZVA_ST_TEXT_FORM_BYTES);
  }
  if (code == 0 && entry.text_e != nullptr) code = Texts::Text(&record->text_e, entry.text_e);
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
    int32_t code = FillAsnDriver<CopiedTexts>(record, *entry);
    if (code != 0) return code;
    slot = &record->next;
  }
  return 0;
}

// Copies of decoded texts that the public entry cannot view in place.
struct TextCopies {
  char *text_c = nullptr;
  char *text_d = nullptr;
};

void ReleaseTextCopies(TextCopies *copies) {
  ZVA_free(copies->text_c);
  ZVA_free(copies->text_d);
  *copies = TextCopies{};
}

// A decoded choice's text as the public entry holds it, and the form it
// comes back with. The byte-string alternative gives its bytes up to the
// first zero byte, or all of them: in place when a zero byte ends them, as
// every one this library encodes does; otherwise in a terminated copy made
// into *copy. A choice of neither alternative is a bad list.
int32_t ViewTextChoice(char **text, int32_t *form, const ZVA_ASN_TextChoice &choice,
                       int32_t text_form, char **copy) {
  static char empty_text[] = "";  // only ever read
  if (choice.selector == ZVA_ASN_TEXT_CHOICE_BYTES) {
    const ZVA_BIN &bytes = choice.value.bytes;
    if (bytes.length > 0 && bytes.data == nullptr) return ZVA_ST_ERR_BAD_TOKEN_DIST_URL;
    *form = ZVA_ST_TEXT_FORM_BYTES;
    if (bytes.length == 0) {
      *text = empty_text;
    } else if (std::memchr(bytes.data, 0, bytes.length) != nullptr) {
      *text = reinterpret_cast<char *>(bytes.data);
    } else {
      if ((*copy = static_cast<char *>(ZVA_calloc(bytes.length + 1u, 1))) == nullptr) {
        return ZVA_ST_ERR_MALLOC;
      }
      std::memcpy(*copy, bytes.data, bytes.length);
      *text = *copy;
    }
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

// One decoded record as a public entry that views its texts, checked in the
// order that decides which fault is reported: texts a and b, text_c, the
// token number, text_d. A decoded record lacking a text that the structure
// requires is a bad list. A decoded text_d in the text alternative comes
// back as form 3, so it encodes again the same way.
int32_t ViewAsnDriver(ZVA_ST_DriverInfo *view, const ZVA_ASN_DriverInfo &record,
                      TextCopies *copies) {
  *view = ZVA_ST_DriverInfo{};
  if (record.text_a == nullptr || record.text_b == nullptr) return ZVA_ST_ERR_BAD_TOKEN_DIST_URL;
  view->text_a = record.text_a;
  view->text_b = record.text_b;
  int32_t code = ViewTextChoice(&view->text_c, &view->text_c_form, record.text_c,
                                ZVA_ST_TEXT_FORM_TEXT, &copies->text_c);
  if (code == 0) code = FromAsnTokenId(&view->token_id, record.asn_token_id);
  if (code == 0) {
    code = ViewTextChoice(&view->text_d, &view->text_d_form, record.text_d,
                          ZVA_ST_TEXT_FORM_DECODED_TEXT, &copies->text_d);
  }
  view->text_e = record.text_e;
  return code;
}

// Each decoded record is appended through a remembered last node, so n
// records cost n steps; the appender makes the list's own copies of the
// viewed texts and reports its own failures.
//
// The plain order of copies would copy each record's texts into a working
// entry and hand that to the appender. Viewing leaves out those copies only:
// the checks, their order and codes are the same, and under an allocation
// failure the code, the trace records and the caller's list afterwards are
// ones the plain order can give as well; only the number of allocations is
// smaller.
int32_t AppendPublicDrivers(ZVA_ST_DriverInfoSet **set, const ZVA_ASN_DriverInfo *records) {
  ZVA_ST_DriverInfoSet *tail = nullptr;
  for (const ZVA_ASN_DriverInfo *record = records; record != nullptr; record = record->next) {
    ZVA_ST_Scoped<TextCopies, ReleaseTextCopies> copies;
    ZVA_ST_DriverInfo view;
    int32_t code = ViewAsnDriver(&view, *record, copies.get());
    if (code == 0) code = ZVA_ST_DriverInfoSet_AddAfter(set, &tail, &view);
    if (code != 0) return code;
  }
  return 0;
}

// ---- To-be-signed encoding ---------------------------------------------------------

// The ASN records of the list live only for the call and are only read by
// the encoder, so they view the caller's texts, and the nodes and driver
// records of the whole list share one block. Every entry is checked first by
// the conversion's own fill, into a record that is thrown away, so the
// checks, their order, codes and trace records are the conversion's.

void FreeBlock(void **block) {
  ZVA_free(*block);
}
using ViewBlock = ZVA_ST_Scoped<void *, FreeBlock>;

// Checks every entry and counts the records the list needs.
int32_t CheckPublicURLs(const ZVA_ST_TokenDistURLSet *set, size_t *urls, size_t *drivers) {
  for (const ZVA_ST_TokenDistURLSet *entry = set; entry != nullptr; entry = entry->next) {
    // An entry without a url never comes out of the URL appender: invalid input.
    if (entry->url == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
    // No drivers at all is refused by the conversion's argument check.
    if (entry->drivers == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
    for (const ZVA_ST_DriverInfoSet *driver = entry->drivers; driver != nullptr;
         driver = driver->next) {
      ZVA_ASN_DriverInfo scratch{};
      int32_t code = FillAsnDriver<ViewedTexts>(&scratch, *driver);
      if (code != 0) return ReportToAsn(code);
      ++*drivers;
    }
    ++*urls;
  }
  return 0;
}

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
      FillAsnDriver<ViewedTexts>(record, *driver);  // checked above: cannot fail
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

void FreeDriverList(ZVA_ST_DriverInfoSet **first) {
  ZVA_ST_DriverInfoSet_Free(*first);
  *first = nullptr;
}
using WorkingDrivers = ZVA_ST_Scoped<ZVA_ST_DriverInfoSet *, FreeDriverList>;

// One decoded node onto the caller's list. As the plain order of copies
// would, the url is tested, the drivers are converted, then a node is
// appended holding a copy of the url; the converted drivers move into it
// instead of being copied once more. The url's copy comes first, so a node
// whose copy fails holds nothing, as the appender leaves it.
int32_t AppendDecodedURL(ZVA_ST_TokenDistURLSet **set, ZVA_ST_TokenDistURLSet **tail,
                         const ZVA_ASN_TokenDistURL &decoded) {
  if (decoded.url == nullptr) return ZVA_ST_ERR_BAD_TOKEN_DIST_URL;
  WorkingDrivers drivers;
  int32_t code = ZVA_ST_AsnDriverInfoToDriverInfoSet(drivers.get(), decoded.drivers);
  if (code != 0) return code;
  if (set == nullptr) return ZVA_ST_ERR_INVALID_INPUT;  // the appender's argument check
  return ZVA_ST_AppendURLNode(set, tail, [&decoded, &drivers](ZVA_ST_TokenDistURLSet *node) {
    if ((node->url = ZVA_ST_Text_Copy(decoded.url)) == nullptr) return ZVA_ST_ERR_MALLOC;
    node->drivers = drivers.Release();
    return 0;
  });
}

// Each decoded node is appended through a remembered last node.
int32_t AppendDecodedURLs(ZVA_ST_TokenDistURLSet **set, const ZVA_ASN_TokenDistURL *first) {
  ZVA_ST_TokenDistURLSet *tail = nullptr;
  for (const ZVA_ASN_TokenDistURL *node = first; node != nullptr; node = node->next) {
    int32_t code = AppendDecodedURL(set, &tail, *node);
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
  return ReportToAsn(BuildAsnDrivers(out, set));
}

int32_t ZVA_ST_AsnDriverInfoToDriverInfoSet(ZVA_ST_DriverInfoSet **set,
                                            const ZVA_ASN_DriverInfo *records) {
  if (set == nullptr || records == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  return ReportToPublic(AppendPublicDrivers(set, records));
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
