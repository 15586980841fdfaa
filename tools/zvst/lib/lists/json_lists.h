/* SPDX-License-Identifier: Apache-2.0 */
// URL lists in JSON. The field names are the record fields:
//
//   [ { "url": "https://...",
//       "drivers": [ { "text_a": "...", "text_b": "...",
//                      "text_c": "...", "text_c_form": 2,
//                      "token_id": 1,
//                      "text_d": "...", "text_d_form": 2,
//                      "text_e": "..." } ] } ]
//
// text_e is optional; text_c_form is 1 (bytes) or 2 (text, the default),
// text_d_form 1, 2 (the default) or 3 (text, as a decoded list says it).
//
// Texts are bytes. Those that are not valid UTF-8 cannot travel as JSON
// strings, so each text field F has a companion F_hex holding its bytes in
// hex: written beside F whenever the bytes are not valid UTF-8 (F then holds
// them with U+FFFD for each byte that is not), and read instead of F when
// given (F, if also given, must be what would be written beside it). So a
// decoded list written as JSON and read back encodes to the same bytes.
#ifndef ZVST_LIB_LISTS_JSON_LISTS_H
#define ZVST_LIB_LISTS_JSON_LISTS_H

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/lists/library_calls.h"

namespace zvst {

// Parses JSON text; bad JSON, a duplicate field, a field of the wrong type
// or a form outside the lists above is an input error naming input and the
// place in the document. The library judges the other values.
UrlList UrlListFromJson(const std::string &text, const std::string &input);

// In the record field order.
nlohmann::ordered_json UrlListToJson(const ZVA_ST_TokenDistURLSet *list);

// Writes field as the text bytes, and field_hex beside it when they are
// not valid UTF-8 (as the list's texts above), so any bytes travel whole.
void PutLosslessText(nlohmann::ordered_json *out, const std::string &field, std::string_view bytes);

// JSON text for output: indented, ending in a newline.
std::string JsonText(const nlohmann::ordered_json &document);

}  // namespace zvst

#endif  // ZVST_LIB_LISTS_JSON_LISTS_H
