/*
 * Converts URL lists between JSON text and the linked records of the library. Reading goes from
 * the array to its URL entries to their drivers, checking each object's field names before its
 * values and carrying along a place string, so that an error can name the exact spot. The records
 * built on the way borrow their texts from the parsed document, which therefore stays alive until
 * the whole list is built. Writing walks the two levels of next pointers into ordered JSON, which
 * JsonText then prints.
 */
#include "json_lists.h"

#include <set>

namespace zvst {

namespace {

using nlohmann::json;

// The place in the document, for messages: "[1].drivers[0].text_a".
std::string At(const std::string &path, const std::string &field) {
  // At("[1]", "drivers") gives "[1].drivers"; with an empty path the field stands alone, without a
  // leading dot.
  return path.empty() ? field : path + "." + field;
}

// An empty where stands for the document as a whole and leaves out the place and its colon.
[[noreturn]] void Invalid(const std::string &input, const std::string &where,
                          const std::string &message) {
  ThrowInputError(input, (where.empty() ? "" : where + ": ") + message);
}

// Runs before any field is read. Refusing unknown names means that a misspelled optional field,
// say "text_c_from", is reported instead of quietly leaving text_c_form at its default.
void RequireObject(const json &value, const std::set<std::string> &fields, const std::string &input,
                   const std::string &where) {
  if (!value.is_object()) Invalid(input, where, "expected an object");
  for (const auto &item : value.items()) {
    if (fields.count(item.key()) == 0)
      Invalid(input, where, "unknown field \"" + item.key() + "\"");
  }
}

// A required text, or an optional one (nullptr when absent or null). Texts
// travel as NUL-terminated strings, so a NUL character is refused.
const char *TextField(const json &object, const char *field, bool required,
                      const std::string &input, const std::string &where) {
  // The returned pointer leads into the string held by object, so it is valid only while the
  // document lives unchanged.
  const std::string place = At(where, field);
  auto found = object.find(field);
  if (found == object.end() || found->is_null()) {
    if (required) Invalid(input, place, "missing");
    return nullptr;
  }
  if (!found->is_string()) Invalid(input, place, "expected a string");
  const std::string &text = found->get_ref<const std::string &>();
  if (text.find('\0') != std::string::npos) Invalid(input, place, "contains a NUL character");
  return text.c_str();
}

// A null default_value marks the field as required. Unlike in TextField, a JSON null does not
// count as absent here: it fails the integer check.
int32_t IntegerField(const json &object, const char *field, const int32_t *default_value,
                     const std::string &input, const std::string &where) {
  const std::string place = At(where, field);
  auto found = object.find(field);
  if (found == object.end()) {
    if (default_value == nullptr) Invalid(input, place, "missing");
    return *default_value;
  }
  // A number written with a fraction, such as 2.0, is a float to the parser and is refused too.
  if (!found->is_number_integer()) Invalid(input, place, "expected an integer");
  const auto value = found->get<int64_t>();
  if (value < INT32_MIN || value > INT32_MAX) Invalid(input, place, "out of range");
  return static_cast<int32_t>(value);
}

// A field read by DriverFromJson has to be listed here as well, or RequireObject refuses the entry
// before the field is looked at.
const std::set<std::string> kDriverFields = {"text_a",   "text_b", "text_c",      "text_c_form",
                                             "token_id", "text_d", "text_d_form", "text_e"};
const std::set<std::string> kUrlFields = {"url", "drivers"};

ZVA_ST_DriverInfo DriverFromJson(const json &value, const std::string &input,
                                 const std::string &where) {
  RequireObject(value, kDriverFields, input, where);
  const int32_t text_form = ZVA_ST_TEXT_FORM_TEXT;
  // Value-initialized, so that a member not assigned below is zero or null. The casts only fit the
  // record's non-const pointers; the texts still belong to value.
  ZVA_ST_DriverInfo driver{};
  driver.text_a = const_cast<char *>(TextField(value, "text_a", true, input, where));
  driver.text_b = const_cast<char *>(TextField(value, "text_b", true, input, where));
  driver.text_c = const_cast<char *>(TextField(value, "text_c", true, input, where));
  driver.text_c_form = IntegerField(value, "text_c_form", &text_form, input, where);
  driver.token_id = IntegerField(value, "token_id", nullptr, input, where);
  driver.text_d = const_cast<char *>(TextField(value, "text_d", true, input, where));
  driver.text_d_form = IntegerField(value, "text_d_form", &text_form, input, where);
  driver.text_e = const_cast<char *>(TextField(value, "text_e", false, input, where));
  return driver;
}

// The array must be present but may be empty, which gives an empty list.
DriverList DriversFromJson(const json &entry, const std::string &input, const std::string &where) {
  const std::string place = At(where, "drivers");
  auto found = entry.find("drivers");
  if (found == entry.end()) Invalid(input, place, "missing");
  if (!found->is_array()) Invalid(input, place, "expected an array");
  DriverList drivers;
  for (size_t i = 0; i < found->size(); ++i) {
    // For the first driver of the second URL this is "[1].drivers[0]", and TextField extends it to
    // "[1].drivers[0].text_a".
    const std::string driver_where = place + "[" + std::to_string(i) + "]";
    AddDriver(&drivers, DriverFromJson((*found)[i], input, driver_where),
              input + ": " + driver_where);
  }
  return drivers;
}

void AddUrlFromJson(UrlList *list, const json &entry, const std::string &input,
                    const std::string &where) {
  RequireObject(entry, kUrlFields, input, where);
  const char *url = TextField(entry, "url", true, input, where);
  DriverList drivers = DriversFromJson(entry, input, where);
  // The record owns nothing: url points into the document and the drivers belong to the local
  // list, so both must last until AddUrl returns.
  ZVA_ST_TokenDistURL record{const_cast<char *>(url), drivers.get()};
  AddUrl(list, record, input + ": " + where);
}

using ojson = nlohmann::ordered_json;

// A null pointer must become a JSON null explicitly, since building a JSON string from it would
// read through the pointer.
ojson OptionalText(const char *text) {
  return text == nullptr ? ojson(nullptr) : ojson(text);
}

ojson DriverToJson(const ZVA_ST_DriverInfoSet *driver) {
  ojson out = {{"text_a", OptionalText(driver->text_a)}, {"text_b", OptionalText(driver->text_b)},
               {"text_c", OptionalText(driver->text_c)}, {"text_c_form", driver->text_c_form},
               {"token_id", driver->token_id},           {"text_d", OptionalText(driver->text_d)},
               {"text_d_form", driver->text_d_form}};
  // Left out when null, while the other texts are written as null. Reading such a null back is
  // refused as "missing", because those texts are required.
  if (driver->text_e != nullptr) out["text_e"] = driver->text_e;
  return out;
}

}  // namespace

UrlList UrlListFromJson(const std::string &text, const std::string &input) {
  // Declared outside the try block because the texts handed to the list builders point into it.
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error &error) {
    ThrowInputError(input, std::string("bad JSON: ") + error.what());
  }
  if (!document.is_array()) Invalid(input, "", "expected a JSON array of URL entries");
  UrlList list;
  for (size_t i = 0; i < document.size(); ++i) {
    AddUrlFromJson(&list, document[i], input, "[" + std::to_string(i) + "]");
  }
  return list;
}

// A null list is the empty list and gives [], and an entry without drivers likewise gets an empty
// array.
ojson UrlListToJson(const ZVA_ST_TokenDistURLSet *list) {
  ojson out = ojson::array();
  for (const ZVA_ST_TokenDistURLSet *entry = list; entry != nullptr; entry = entry->next) {
    ojson drivers = ojson::array();
    for (const ZVA_ST_DriverInfoSet *d = entry->drivers; d != nullptr; d = d->next) {
      drivers.push_back(DriverToJson(d));
    }
    // The braces make an object, not an array, because each inner pair starts with a string.
    out.push_back({{"url", OptionalText(entry->url)}, {"drivers", drivers}});
  }
  return out;
}

std::string JsonText(const ojson &document) {
  return document.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
}

}  // namespace zvst
