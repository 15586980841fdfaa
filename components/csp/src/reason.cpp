// SPDX-License-Identifier: Apache-2.0
// Reason texts of the CSP component's codes.
#include "zva_csp.h"

// Maps a result code to a string literal by one switch, keeping no state, so threads may call it
// at once and the caller must never free or modify the text.
extern "C" const char *ZVA_CSP_GetErrorReason(int code, int language) {
  (void)language;  // English is the only language
  switch (code) {
    case ZVA_CSP_ERR_INVALID_ARGUMENT:
      return "csp: invalid argument";
    case ZVA_CSP_ERR_UNKNOWN_HASH:
      return "csp: unknown hash number";
    case ZVA_CSP_ERR_UNKNOWN_SIGN:
      return "csp: unknown signature mechanism";
    case ZVA_CSP_ERR_BAD_KEY:
      return "csp: public key or parameters unusable";
    case ZVA_CSP_ERR_DIGEST_LENGTH:
      return "csp: digest length wrong for the mechanism";
    case ZVA_CSP_ERR_SIGNATURE_INVALID:
      return "csp: signature does not verify";
    case ZVA_CSP_ERR_CRYPTO_LIBRARY:
      return "csp: crypto library failure";
    case ZVA_CSP_ERR_OUT_OF_MEMORY:
      return "csp: out of memory";
    // Never null: 0, the success code, has no case and also ends here.
    default:
      return "csp: unknown error";
  }
}
