// SPDX-License-Identifier: Apache-2.0
#include "lib/lists/json_lists.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <vector>

#include "lib/crypto/asn_text.h"
#include "lib/run/errors.h"
#include "lib/text/escape.h"

namespace zvst {

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr const char kHexSuffix[] = "_hex";

// The place in the document, for messages: "[1].drivers[0].text_a".
std::string At(const std::string &path, const std::string &field) {
  return path.empty() ? field : path + "." + field;
}

[[noreturn]] void Invalid(const std::string &input, const std::string &where,
                          const std::string &message) {
  ThrowInputError(input, (where.empty() ? "" : where + ": ") + message);
}

// ---- Duplicate fields -----------------------------------------------------------

// Follows the document's events to name the place of a field that appears
// twice in one object (the parser itself would keep the last). A pass of its
// own: the DOM parser with a callback rescans the enclosing array at every
// object's end, quadratic in the number of URL entries.
class DuplicateFieldCheck : public nlohmann::json_sax<json> {
 public:
  explicit DuplicateFieldCheck(const std::string &input) : input_(input) {}

  bool null() override { return ElementDone(); }
  bool boolean(bool /*value*/) override { return ElementDone(); }
  bool number_integer(number_integer_t /*value*/) override { return ElementDone(); }
  bool number_unsigned(number_unsigned_t /*value*/) override { return ElementDone(); }
  bool number_float(number_float_t /*value*/, const string_t & /*text*/) override {
    return ElementDone();
  }
  bool string(string_t & /*value*/) override { return ElementDone(); }
  bool binary(binary_t & /*value*/) override { return ElementDone(); }
  bool start_object(std::size_t /*elements*/) override {
    frames_.emplace_back(false);
    return true;
  }
  bool key(string_t &key) override {
    Key(key);
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return ElementDone();
  }
  bool start_array(std::size_t /*elements*/) override {
    frames_.emplace_back(true);
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return ElementDone();
  }
  // A number beyond a double (1e400) is named by its place; the DOM parse
  // that follows reports any other error, with its line and column.
  bool parse_error(std::size_t /*position*/, const std::string & /*token*/,
                   const nlohmann::detail::exception &error) override {
    if (error.id == kNumberOverflow)
      Invalid(input_, PlaceOf(frames_.size()), "number out of range");
    return false;
  }

 private:
  struct Frame {
    explicit Frame(bool is_array) : array(is_array) {}
    bool array;
    size_t index = 0;  // an array's element being read
    std::string key;   // an object's member being read
    std::set<std::string> keys;
  };

  void Key(const std::string &key) {
    Frame &object = frames_.back();
    if (!object.keys.insert(key).second) {
      Invalid(input_, PlaceOfTop(), "duplicate field \"" + EscapeForDisplay(key) + "\"");
    }
    object.key = key;
  }

  bool ElementDone() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    return true;
  }

  // The place the outermost depth frames lead to: "[0].drivers[1]" for the
  // innermost object (all frames but its own), "[0].drivers[1].token_id"
  // for the value being read (all of them).
  std::string PlaceOf(size_t depth) const {
    std::string place;
    for (size_t i = 0; i < depth; ++i) {
      const Frame &frame = frames_[i];
      place = frame.array ? place + "[" + std::to_string(frame.index) + "]" : At(place, frame.key);
    }
    return place;
  }
  std::string PlaceOfTop() const { return PlaceOf(frames_.size() - 1); }

  static constexpr int kNumberOverflow = 406;  // the JSON library's out_of_range id

  const std::string &input_;
  std::vector<Frame> frames_;
};

// ---- Reading ----------------------------------------------------------------------

// The texts read from hex, kept until the list has copied them.
using TextStore = std::deque<std::string>;

void RequireObject(const json &value, const std::set<std::string> &fields, const std::string &input,
                   const std::string &where) {
  if (!value.is_object()) Invalid(input, where, "expected an object");
  for (const auto &item : value.items()) {
    if (fields.count(item.key()) == 0) {
      Invalid(input, where, "unknown field \"" + item.key() + "\"");
    }
  }
}

std::string BytesOfHex(const json &value, const std::string &input, const std::string &place) {
  if (!value.is_string()) Invalid(input, place, "expected a string of hex digits");
  const std::string &hex = value.get_ref<const std::string &>();
  if (hex.size() % 2 != 0) Invalid(input, place, "an odd number of hex digits");
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigitValue(hex[i]);
    const int low = HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) Invalid(input, place, "not hex digits");
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// A text field F or its F_hex; nullptr when neither is given (or F is null).
// Texts travel as NUL-terminated strings, so a zero byte is refused.
const char *TextField(const json &object, const std::string &field, bool required,
                      const std::string &input, const std::string &where, TextStore *store) {
  const std::string place = At(where, field);
  const std::string hex_field = field + kHexSuffix;
  auto text = object.find(field);
  auto hex = object.find(hex_field);
  const bool has_text = text != object.end() && !text->is_null();
  if (has_text && !text->is_string()) Invalid(input, place, "expected a string");
  if (hex != object.end()) {
    std::string bytes = BytesOfHex(*hex, input, At(where, hex_field));
    if (bytes.find('\0') != std::string::npos) {
      Invalid(input, At(where, hex_field), "holds a zero byte, which a text cannot carry");
    }
    if (has_text && text->get_ref<const std::string &>() != ReplaceInvalidUtf8(bytes)) {
      Invalid(input, place,
              "differs from " + hex_field +
                  " (give one of them, or both as zvst "
                  "writes them)");
    }
    return store->emplace_back(std::move(bytes)).c_str();
  }
  if (!has_text) {
    if (required) Invalid(input, place, "missing");
    return nullptr;
  }
  const std::string &value = text->get_ref<const std::string &>();
  if (value.find('\0') != std::string::npos) Invalid(input, place, "contains a NUL character");
  return value.c_str();
}

// An integer field, absent giving default_value (missing when there is
// none); allowed, when given, lists the values that may be given.
int32_t IntegerField(const json &object, const char *field, const int32_t *default_value,
                     const std::string &input, const std::string &where) {
  const std::string place = At(where, field);
  auto found = object.find(field);
  if (found == object.end()) {
    if (default_value == nullptr) Invalid(input, place, "missing");
    return *default_value;
  }
  // The JSON reader keeps integers of up to 64 bits, signed or not, and
  // reads longer ones as floating point: a whole number that is not an
  // integer here is out of range, not of the wrong type.
  if (found->is_number_float()) {
    const double number = found->get<double>();
    const bool whole = std::isfinite(number) && std::trunc(number) == number;
    Invalid(input, place,
            whole && std::fabs(number) > INT32_MAX ? "out of range" : "expected an integer");
  }
  if (!found->is_number_integer()) Invalid(input, place, "expected an integer");
  if (found->is_number_unsigned()) {
    if (found->get<uint64_t>() > INT32_MAX) Invalid(input, place, "out of range");
    return static_cast<int32_t>(found->get<uint64_t>());
  }
  const auto value = found->get<int64_t>();
  if (value < INT32_MIN || value > INT32_MAX) Invalid(input, place, "out of range");
  return static_cast<int32_t>(value);
}

// A form field: one of the values listed, or the default when absent.
struct FormRule {
  const char *field;
  std::vector<int32_t> values;
  const char *meaning;  // for the message
};

const FormRule kTextCForm = {"text_c_form", {1, 2}, "1 (bytes) or 2 (text)"};
const FormRule kTextDForm = {
    "text_d_form", {1, 2, 3}, "1 (bytes), 2 (text) or 3 (text, as a decoded list says it)"};

int32_t FormField(const json &object, const FormRule &rule, const std::string &input,
                  const std::string &where) {
  const int32_t text_form = ZVA_ST_TEXT_FORM_TEXT;
  const int32_t form = IntegerField(object, rule.field, &text_form, input, where);
  if (std::find(rule.values.begin(), rule.values.end(), form) == rule.values.end()) {
    Invalid(input, At(where, rule.field),
            std::to_string(form) + " is not a form; it must be " + rule.meaning);
  }
  return form;
}

// The fields of an object, each text field also with its _hex companion.
std::set<std::string> FieldSet(std::initializer_list<const char *> texts,
                               std::initializer_list<const char *> others) {
  std::set<std::string> fields(others.begin(), others.end());
  for (const char *text : texts) {
    fields.insert(text);
    fields.insert(std::string(text) + kHexSuffix);
  }
  return fields;
}

const std::set<std::string> kDriverFields = FieldSet(
    {"text_a", "text_b", "text_c", "text_d", "text_e"}, {"text_c_form", "token_id", "text_d_form"});
const std::set<std::string> kUrlFields = FieldSet({"url"}, {"drivers"});

ZVA_ST_DriverInfo DriverFromJson(const json &value, const std::string &input,
                                 const std::string &where, TextStore *store) {
  RequireObject(value, kDriverFields, input, where);
  ZVA_ST_DriverInfo driver{};
  driver.text_a = const_cast<char *>(TextField(value, "text_a", true, input, where, store));
  driver.text_b = const_cast<char *>(TextField(value, "text_b", true, input, where, store));
  driver.text_c = const_cast<char *>(TextField(value, "text_c", true, input, where, store));
  driver.text_c_form = FormField(value, kTextCForm, input, where);
  driver.token_id = IntegerField(value, "token_id", nullptr, input, where);
  driver.text_d = const_cast<char *>(TextField(value, "text_d", true, input, where, store));
  driver.text_d_form = FormField(value, kTextDForm, input, where);
  driver.text_e = const_cast<char *>(TextField(value, "text_e", false, input, where, store));
  return driver;
}

DriverList DriversFromJson(const json &entry, const std::string &input, const std::string &where,
                           TextStore *store) {
  const std::string place = At(where, "drivers");
  auto found = entry.find("drivers");
  if (found == entry.end()) Invalid(input, place, "missing");
  if (!found->is_array()) Invalid(input, place, "expected an array");
  DriverList drivers;
  for (size_t i = 0; i < found->size(); ++i) {
    const std::string driver_where = place + "[" + std::to_string(i) + "]";
    AddDriver(&drivers, DriverFromJson((*found)[i], input, driver_where, store),
              input + ": " + driver_where);
  }
  return drivers;
}

void AddUrlFromJson(UrlList *list, const json &entry, const std::string &input,
                    const std::string &where, TextStore *store) {
  RequireObject(entry, kUrlFields, input, where);
  const char *url = TextField(entry, "url", true, input, where, store);
  DriverList drivers = DriversFromJson(entry, input, where, store);
  ZVA_ST_TokenDistURL record{const_cast<char *>(url), drivers.get()};
  AddUrl(list, record, input + ": " + where);
}

// ---- Writing ----------------------------------------------------------------------

// Adds field (and field_hex when the bytes are not valid UTF-8) to out; a
// null text is written as null when written_when_null.
void PutText(ojson *out, const std::string &field, const char *text, bool written_when_null) {
  if (text == nullptr) {
    if (written_when_null) (*out)[field] = nullptr;
    return;
  }
  PutLosslessText(out, field, text);
}

ojson DriverToJson(const ZVA_ST_DriverInfoSet *driver) {
  ojson out = ojson::object();
  PutText(&out, "text_a", driver->text_a, true);
  PutText(&out, "text_b", driver->text_b, true);
  PutText(&out, "text_c", driver->text_c, true);
  out["text_c_form"] = driver->text_c_form;
  out["token_id"] = driver->token_id;
  PutText(&out, "text_d", driver->text_d, true);
  out["text_d_form"] = driver->text_d_form;
  PutText(&out, "text_e", driver->text_e, false);
  return out;
}

}  // namespace

void PutLosslessText(ojson *out, const std::string &field, std::string_view bytes) {
  if (IsValidUtf8(bytes)) {
    (*out)[field] = std::string(bytes);
    return;
  }
  (*out)[field] = ReplaceInvalidUtf8(bytes);
  (*out)[field + kHexSuffix] = Hex({reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()});
}

UrlList UrlListFromJson(const std::string &text, const std::string &input) {
  json document;
  try {
    DuplicateFieldCheck duplicates(input);
    json::sax_parse(text, &duplicates);
    document = json::parse(text);
  } catch (const json::exception &error) {  // a parse error; an overflow is named above
    ThrowInputError(input, std::string("bad JSON: ") + error.what());
  }
  if (!document.is_array()) Invalid(input, "", "expected a JSON array of URL entries");
  UrlList list;
  TextStore store;
  for (size_t i = 0; i < document.size(); ++i) {
    AddUrlFromJson(&list, document[i], input, "[" + std::to_string(i) + "]", &store);
  }
  return list;
}

ojson UrlListToJson(const ZVA_ST_TokenDistURLSet *list) {
  ojson out = ojson::array();
  for (const ZVA_ST_TokenDistURLSet *entry = list; entry != nullptr; entry = entry->next) {
    ojson drivers = ojson::array();
    for (const ZVA_ST_DriverInfoSet *d = entry->drivers; d != nullptr; d = d->next) {
      drivers.push_back(DriverToJson(d));
    }
    ojson url = ojson::object();
    PutText(&url, "url", entry->url, true);
    url["drivers"] = std::move(drivers);
    out.push_back(std::move(url));
  }
  return out;
}

std::string JsonText(const ojson &document) {
  // Every text written is valid UTF-8 (see PutText); the replacement only
  // guards texts of other documents (dump).
  return document.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
}

}  // namespace zvst
