/* SPDX-License-Identifier: Apache-2.0 */
/* Links the installed list library from C99: builds a driver list, reads a
 * reason text and the version, and releases everything it was given. */
#include <stdio.h>
#include <string.h>

#include "zva_st.h"

int main(void) {
  char name[] = "ZelvanCard", version[] = "3.2.1", file[] = "libzvcard.so", os[] = "linux";
  ZVA_ST_DriverInfo info = {name, version, file, ZVA_ST_TEXT_FORM_TEXT, 1, os, 2, NULL};
  ZVA_ST_DriverInfoSet *list = NULL;
  int32_t code = ZVA_ST_DriverInfoSet_Add(&list, &info);
  int ok = code == 0 && list != NULL && strcmp(list->text_a, "ZelvanCard") == 0;
  ZVA_ST_DriverInfoSet_Free(list);
  ok = ok && ZVA_IO_LiveBlocks() == 0;
  ok = ok && strcmp(ZVA_ST_GetErrorReason(45035), "mismatch issuer") == 0;
  ok = ok && strcmp(ZVA_ST_GetVersion(), "1.7.0.0") == 0;
  printf("consumer_c: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
