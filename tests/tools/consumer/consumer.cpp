// SPDX-License-Identifier: Apache-2.0
// Links the installed list library and the DER codec from C++.
#include <cstdio>
#include <cstring>

#include "zva_asn.h"
#include "zva_st.h"

int main() {
  const ZVA_OID *sha256 = ZVA_ASN_GetOID(ZVA_OID_SHA256);
  bool ok = sha256 != nullptr && sha256->length == 9;
  ok = ok && std::strcmp(ZVA_ST_GetVersion(), "1.7.0.0") == 0;
  std::printf("consumer_cpp: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
