// SPDX-License-Identifier: Apache-2.0
#include "lib/lists/code_meanings.h"

#include "zva_st.h"

namespace zvst {

namespace {

// One meaning, keyed by context and code together, since the same number can need different words
// depending on the call that returned it.
struct Row {
  CodeContext context;
  int32_t code;
  // A string literal, so the pointer CodeMeaning hands out stays valid for the whole run and is
  // not the caller's to free.
  const char *text;
};

using enum CodeContext;

// Keep each context and code pair unique by number, not by name: two names with one value in the
// same context would leave the later row unreachable. That is why the kReason row for 45014 covers
// both of its causes in one text, while kAddDriver and kEncodeUrls each word their own.
constexpr Row kRows[] = {
    // The library gives these codes no reason text.
    {kReason, ZVA_ST_ERR_SIGN_TOKEN_NO_NAME, "a sign token without a name"},
    {kReason, ZVA_ST_ERR_DRIVER_NO_TEXT_C_D,
     "a driver without text_c or text_d, or a text_c_form other than 1 and 2"},
    {kReason, ZVA_ST_ERR_DRIVER_NO_TEXT_A,
     "a driver without text_a, or a signature that does not verify"},
    {kReason, ZVA_ST_ERR_DRIVER_NO_TEXT_B,
     "a driver without text_b, or a sign token the signed list does not hold"},
    {kReason, ZVA_ST_ERR_DIGEST_MISMATCH,
     "a sign token whose digest differs from the signed digest"},
    {kReason, ZVA_ST_ERR_BAD_SIGN_TOKEN_LIST, "to-be-signed bytes that are not a sign token list"},

    {kAddDriver, ZVA_ST_ERR_DRIVER_NO_TEXT_C_D, "a driver without text_c or text_d"},
    {kAddDriver, ZVA_ST_ERR_DRIVER_NO_TEXT_A, "a driver without text_a"},
    {kAddDriver, ZVA_ST_ERR_DRIVER_NO_TEXT_B, "a driver without text_b"},

    {kEncodeUrls, ZVA_ST_ERR_INVALID_INPUT, "every URL needs at least one driver"},
    {kEncodeUrls, ZVA_ST_ERR_BAD_TEXT_FORM, "text_c_form must be 1 (bytes) or 2 (text)"},
    {kEncodeUrls, ZVA_ST_ERR_UNKNOWN_TOKEN_ID, "token_id must be 1 or 2"},
    {kEncodeUrls, ZVA_ST_ERR_ASN_ENCODING,
     "a text that travels as text is not valid UTF-8; bytes go in text_c or text_d with form 1"},

    {kEnvelope, ZVA_ST_ERR_SIGNATURE_INVALID, "the signature does not verify"},
    {kEnvelope, ZVA_ST_ERR_BAD_SIGNATURE_VALUE, "not a signed list of this kind"},
    {kEnvelope, ZVA_ST_ERR_MISMATCH_ISSUER, "the certificate is not the signer's"},
    {kEnvelope, ZVA_ST_ERR_MISMATCH_SERIAL, "the certificate is not the signer's"},
    {kEnvelope, ZVA_ST_ERR_BAD_CERTIFICATE,
     "the certificate does not decode or its key lacks parameters"},
    {kEnvelope, ZVA_ST_ERR_UNKNOWN_ALGORITHM_ID, "a signature algorithm the library does not know"},

    // Wrapping and proving also return the envelope's codes; their hints
    // fall back to kEnvelope.
    {kWrap, ZVA_ST_ERR_BAD_SIGN_TOKEN_LIST, "the to-be-signed bytes are not a sign token list"},
    {kWrap, ZVA_ST_ERR_BAD_TOKEN_DIST_URL, "the to-be-signed bytes are not a URL list"},

    {kTokenProof, ZVA_ST_ERR_TOKEN_NOT_LISTED, "not listed in the signed list"},
    {kTokenProof, ZVA_ST_ERR_DIGEST_MISMATCH, "the file's digest differs from the signed one"},
    {kTokenProof, ZVA_ST_ERR_UNKNOWN_HASH_ID,
     "the signed list names a digest the library does not know"},
};

}  // namespace

// Scans the table from the top and returns the first match. For example, 45014 under kEncodeUrls
// skips the kReason and kAddDriver rows and gives the text_c_form hint.
const char *CodeMeaning(CodeContext context, int32_t code) {
  for (const Row &row : kRows) {
    if (row.context == context && row.code == code) return row.text;
  }
  // No other context is tried here: kWrap with ZVA_ST_ERR_SIGNATURE_INVALID ends at nullptr, and a
  // caller wanting the envelope's hint must ask again with kEnvelope.
  return nullptr;
}

}  // namespace zvst
