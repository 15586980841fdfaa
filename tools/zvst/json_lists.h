// URL lists in JSON. The field names are the record fields:
//
//   [ { "url": "https://...",
//       "drivers": [ { "text_a": "...", "text_b": "...",
//                      "text_c": "...", "text_c_form": 2,
//                      "token_id": 1,
//                      "text_d": "...", "text_d_form": 2,
//                      "text_e": "..." } ] } ]
//
// text_e is optional; text_c_form and text_d_form default to 2 (text).
#ifndef ZVST_JSON_LISTS_H
#define ZVST_JSON_LISTS_H

#include <nlohmann/json.hpp>
#include <string>

#include "st_lists.h"

namespace zvst {

// Parses JSON text; bad JSON or a field of the wrong type is a usage error
// naming input and the place in the document. The library judges the values.
UrlList UrlListFromJson(const std::string &text, const std::string &input);

// In the record field order.
nlohmann::ordered_json UrlListToJson(const ZVA_ST_TokenDistURLSet *list);

// JSON text for output: indented, invalid UTF-8 replaced, ending in a newline.
std::string JsonText(const nlohmann::ordered_json &document);

}  // namespace zvst

#endif  // ZVST_JSON_LISTS_H
