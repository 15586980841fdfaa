/* SPDX-License-Identifier: Apache-2.0 */
// What each library code means where it is returned: the one table behind
// `zvst reason` for codes the library gives no text, and behind the hints the
// library calls add to a refusal. Several names share a code (45014 is both
// ZVA_ST_ERR_DRIVER_NO_TEXT_C_D and ZVA_ST_ERR_BAD_TEXT_FORM), so a meaning is
// looked up by the code and the call that returned it.
#ifndef ZVST_LIB_LISTS_CODE_MEANINGS_H
#define ZVST_LIB_LISTS_CODE_MEANINGS_H

#include <cstdint>

namespace zvst {

// Where a code was returned, or kReason for the text `zvst reason` prints.
enum class CodeContext {
  kReason,      // what the code is returned for, told by `zvst reason`
  kAddDriver,   // adding a driver or a URL to a list
  kEncodeUrls,  // encoding a URL list to be signed
  kEnvelope,    // checking a signed list envelope and its signature
  kWrap,        // wrapping a signature into a signed list
  kTokenProof,  // proving a sign token against a signed list
};

// The meaning of code in context, or nullptr when the table has none.
const char *CodeMeaning(CodeContext context, int32_t code);

}  // namespace zvst

#endif  // ZVST_LIB_LISTS_CODE_MEANINGS_H
