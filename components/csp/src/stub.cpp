// Placeholder until the OpenSSL backend lands.
#include "zva_csp.h"

extern "C" {
// Both entry points return a fixed code without reading their arguments; a hash call leaves its
// output untouched.
int ZVA_CSP_Hash(ZVA_BIN *, const ZVA_BIN *, int) { return ZVA_CSP_ERR_UNKNOWN_HASH; }
int ZVA_CSP_VerifySignature(const ZVA_BIN *, const ZVA_BIN *, const ZVA_BIN *, int,
                            const ZVA_CSP_VerifyParams *) {
  return ZVA_CSP_ERR_UNKNOWN_SIGN;
}
}
