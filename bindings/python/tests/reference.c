/* SPDX-License-Identifier: Apache-2.0 */
/* The reference side of the Python module's tests: the to-be-signed bytes of
 * the sample lists (the same lists as SAMPLE_URLS and SAMPLE_TOKENS in
 * conftest.py) built through the C interface, and the size and field offsets
 * of every record as this compiler lays them out. Output, one item a line:
 *
 *   layout <record> <size> <field>=<offset> ...
 *   urls <hex of the URL list's to-be-signed bytes>
 *   tokens <hex of the sign token list's to-be-signed bytes>
 *
 * Exits 1 when a call fails or a block is left allocated. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "zva_st.h"

static void Field(const char *name, size_t offset) {
  printf(" %s=%zu", name, offset);
}

#define RECORD(type) printf("layout " #type " %zu", sizeof(type))
#define FIELD(type, field) Field(#field, offsetof(type, field))
#define DRIVER_FIELDS(type) \
  FIELD(type, text_a);      \
  FIELD(type, text_b);      \
  FIELD(type, text_c);      \
  FIELD(type, text_c_form); \
  FIELD(type, token_id);    \
  FIELD(type, text_d);      \
  FIELD(type, text_d_form); \
  FIELD(type, text_e)

static void PrintLayouts(void) {
  RECORD(ZVA_BIN);
  FIELD(ZVA_BIN, length);
  FIELD(ZVA_BIN, data);
  printf("\n");
  RECORD(ZVA_ST_DriverInfo);
  DRIVER_FIELDS(ZVA_ST_DriverInfo);
  printf("\n");
  RECORD(ZVA_ST_DriverInfoSet);
  DRIVER_FIELDS(ZVA_ST_DriverInfoSet);
  FIELD(ZVA_ST_DriverInfoSet, next);
  printf("\n");
  RECORD(ZVA_ST_TokenDistURL);
  FIELD(ZVA_ST_TokenDistURL, url);
  FIELD(ZVA_ST_TokenDistURL, drivers);
  printf("\n");
  RECORD(ZVA_ST_TokenDistURLSet);
  FIELD(ZVA_ST_TokenDistURLSet, url);
  FIELD(ZVA_ST_TokenDistURLSet, drivers);
  FIELD(ZVA_ST_TokenDistURLSet, next);
  printf("\n");
  RECORD(ZVA_ST_SignToken);
  FIELD(ZVA_ST_SignToken, name);
  FIELD(ZVA_ST_SignToken, hash_id);
  FIELD(ZVA_ST_SignToken, data);
  printf("\n");
  RECORD(ZVA_ST_SignTokenSet);
  FIELD(ZVA_ST_SignTokenSet, name);
  FIELD(ZVA_ST_SignTokenSet, hash_id);
  FIELD(ZVA_ST_SignTokenSet, data);
  FIELD(ZVA_ST_SignTokenSet, next);
  printf("\n");
}

/* Prints "label hex" and releases the buffer. */
static void PrintHex(const char *label, ZVA_BIN *bin) {
  printf("%s ", label);
  for (uint32_t i = 0; i < bin->length; ++i) printf("%02x", bin->data[i]);
  printf("\n");
  ZVA_BIN_Reset(bin);
}

static int EncodeSampleURLs(void) {
  ZVA_ST_DriverInfo drivers[] = {
      {"ExampleCard PKCS#11 module", "3.2.1", "libexcard.so", ZVA_ST_TEXT_FORM_TEXT, 1,
       "linux-x86_64", ZVA_ST_TEXT_FORM_TEXT, "needs pcscd"},
      {"Kartenleser Gr\xc3\xb6\xc3\x9f"
       "e",
       "1.0", "\xff\xfe\x01", ZVA_ST_TEXT_FORM_BYTES, 2, "windows-x64", ZVA_ST_TEXT_FORM_BYTES,
       NULL},
      {"Mirror driver", "0.9", "mirror.so", ZVA_ST_TEXT_FORM_TEXT, 1, "any", ZVA_ST_TEXT_FORM_TEXT,
       ""},
  };
  ZVA_ST_DriverInfoSet *first_drivers = NULL, *second_drivers = NULL;
  int32_t code = ZVA_ST_DriverInfoSet_Add(&first_drivers, &drivers[0]);
  if (code == 0) code = ZVA_ST_DriverInfoSet_Add(&first_drivers, &drivers[1]);
  if (code == 0) code = ZVA_ST_DriverInfoSet_Add(&second_drivers, &drivers[2]);
  ZVA_ST_TokenDistURL urls[] = {
      {"https://tokens.example.org/dist/card", first_drivers},
      {"https://mirror.example.net/\xc3\xbc", second_drivers},
  };
  ZVA_ST_TokenDistURLSet *list = NULL;
  for (size_t i = 0; code == 0 && i < sizeof urls / sizeof urls[0]; ++i) {
    code = ZVA_ST_TokenDistURLSet_Add(&list, &urls[i]);
  }
  ZVA_BIN tbs = {0, NULL};
  if (code == 0) code = ZVA_ST_EncodeTokenDistURL_ToBeSigned(&tbs, list);
  if (code == 0) PrintHex("urls", &tbs);
  ZVA_ST_TokenDistURLSet_Free(list);
  ZVA_ST_DriverInfoSet_Free(first_drivers);
  ZVA_ST_DriverInfoSet_Free(second_drivers);
  return code;
}

static int EncodeSampleTokens(void) {
  uint8_t all_bytes[256];
  for (size_t i = 0; i < sizeof all_bytes; ++i) all_bytes[i] = (uint8_t)i;
  static const char policy[] = "<policy pin-min=\"4\"/>\n";
  ZVA_ST_SignToken tokens[] = {
      {"firmware/card-2.4.bin", ZVA_ST_HASH_SHA256, {sizeof all_bytes, all_bytes}},
      {"policy.xml", ZVA_ST_HASH_SHA384, {sizeof policy - 1, (uint8_t *)policy}},
      {"empty", ZVA_ST_HASH_SHA3_256, {0, NULL}},
      {"\xc3\xbcnicode", ZVA_ST_HASH_SHA1, {1, (uint8_t *)"x"}},
  };
  ZVA_ST_SignTokenSet *list = NULL;
  int32_t code = 0;
  for (size_t i = 0; code == 0 && i < sizeof tokens / sizeof tokens[0]; ++i) {
    code = ZVA_ST_SignTokenSet_Add(&list, &tokens[i]);
  }
  ZVA_BIN tbs = {0, NULL};
  if (code == 0) code = ZVA_ST_EncodeSignToken_ToBeSigned(&tbs, list);
  if (code == 0) PrintHex("tokens", &tbs);
  ZVA_ST_SignTokenSet_Free(list);
  return code;
}

int main(void) {
  PrintLayouts();
  int32_t code = EncodeSampleURLs();
  if (code == 0) code = EncodeSampleTokens();
  if (code != 0) fprintf(stderr, "reference: %d %s\n", code, ZVA_ST_GetErrorReason(code));
  size_t live = ZVA_IO_LiveBlocks();
  if (live != 0) fprintf(stderr, "reference: %zu blocks left\n", live);
  return code == 0 && live == 0 ? 0 : 1;
}
