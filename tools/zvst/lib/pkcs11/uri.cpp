// SPDX-License-Identifier: Apache-2.0
#include "lib/pkcs11/uri.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "lib/crypto/asn_text.h"
#include "lib/run/errors.h"

namespace zvst {

namespace {

// Turns the text of a pkcs11: URI into a Pkcs11Uri and makes the percent-encoded pieces for
// writing such URIs. Parsing first builds the masked display form, which its errors quote, then
// cuts the text at the first '?' into path and query. ForEachAttribute splits and decodes both
// parts and hands each pair to SetPathAttribute or SetQueryAttribute, which fills one field.
constexpr std::string_view kScheme = "pkcs11:";

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// above 0x7f can have.
bool IsUnreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

// display has to be the masked form, as it goes into the message unchanged.
[[noreturn]] void ThrowBadUri(const std::string &option, const std::string &display,
                              const std::string &why) {
  ThrowInputError(option + " " + display, why);
}

// The bytes of a percent-encoded value; a '%' not followed by two hex
// digits is an error.
std::string PercentDecode(std::string_view text, const std::string &option,
                          const std::string &display) {
  std::string out;
  // Decoding never lengthens the text, so one allocation is enough: "a%2Fb" has 5 bytes and gives
  // 3, the middle one 2 * 16 + 15 = 47, '/'.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A '%' too near the end gets -1 as well, so "%4" is refused without reading past the text.
    const int h = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    const int l = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
    if (h < 0 || l < 0) ThrowBadUri(option, display, "a '%' must be followed by two hex digits");
    out.push_back(static_cast<char>(h * 16 + l));
    i += 2;
  }
  return out;
}

// Whether an attribute's name, percent-decoded and in any case, is
// pin-value: such a value is never printed, wherever in the URI it stands.
bool IsPinValueName(std::string_view name) {
  constexpr std::string_view kPinValue = "pin-value";
  std::string decoded;
  for (size_t i = 0; i < name.size(); ++i) {
    // A malformed escape is kept as written instead of raising an error, since this runs while the
    // text for error messages is still being made.
    const int h = name[i] == '%' && i + 2 < name.size() ? HexDigitValue(name[i + 1]) : -1;
    const int l = h >= 0 ? HexDigitValue(name[i + 2]) : -1;
    if (l >= 0) {
      decoded.push_back(static_cast<char>(h * 16 + l));
      i += 2;
    } else {
      decoded.push_back(name[i]);
    }
  }
  return decoded.size() == kPinValue.size() &&
         std::equal(decoded.begin(), decoded.end(), kPinValue.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// A list of name=value attributes split at separator, each pin-value's
// value replaced by ***.
std::string MaskedAttributes(std::string_view list, char separator) {
  std::string out;
  for (bool first = true; first || !list.empty(); first = false) {
    const size_t end = list.find(separator);
    const std::string_view pair = list.substr(0, end);
    // A trailing separator leaves the list empty and ends the loop, so "a=1;" comes out as "a=1";
    // an empty pair in the middle keeps its separator.
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (!first) out += separator;
    const size_t equals = pair.find('=');
    const bool secret = equals != std::string_view::npos && IsPinValueName(pair.substr(0, equals));
    out += secret ? std::string(pair.substr(0, equals)) + "=***" : std::string(pair);
    if (end == std::string_view::npos) break;
  }
  return out;
}

// The URI for messages, the path and the query with every pin-value's value
// replaced, so a PIN is never printed.
std::string DisplayForm(const std::string &text) {
  // The scheme, "pkcs11:" or whatever stands in its place in text that is
  // no such URI, is not an attribute.
  const size_t colon = text.find(':');
  // A colon ends the scheme only when it stands before the first ';', '?' or '='. In
  // "pin-value=12:34" the '=' at 9 precedes the colon at 12, so scheme is 0 and the text is masked
  // as an attribute.
  const size_t scheme =
      colon != std::string::npos && colon < text.find_first_of(";?=") ? colon + 1 : 0;
  const size_t query = text.find('?');
  const std::string_view path = std::string_view(text).substr(0, query).substr(scheme);
  std::string display = text.substr(0, scheme) + MaskedAttributes(path, ';');
  if (query != std::string::npos) {
    display += '?' + MaskedAttributes(std::string_view(text).substr(query + 1), '&');
  }
  return display;
}

struct PathAttribute {
  std::string_view name;
  std::string Pkcs11Uri::*field;
};

// Attributes kept as decoded text; id and slot-id need converting and are handled in
// SetPathAttribute. An empty value acts like an absent one when tokens and objects are matched.
constexpr PathAttribute kTextAttributes[] = {
    {"token", &Pkcs11Uri::token},
    {"manufacturer", &Pkcs11Uri::manufacturer},
    {"serial", &Pkcs11Uri::serial},
    {"model", &Pkcs11Uri::model},
    {"slot-description", &Pkcs11Uri::slot_description},
    {"slot-manufacturer", &Pkcs11Uri::slot_manufacturer},
    {"library-manufacturer", &Pkcs11Uri::library_manufacturer},
    {"library-description", &Pkcs11Uri::library_description},
    {"object", &Pkcs11Uri::object},
    {"type", &Pkcs11Uri::type},
};

// Types the parser accepts; FindPrivateKey and FindCertificate each narrow this to the one they
// can use.
constexpr std::string_view kObjectTypes[] = {"private", "public", "cert", "secret-key", "data"};

void SetPathAttribute(Pkcs11Uri *uri, std::string_view name, std::string value,
                      const std::string &option) {
  for (const PathAttribute &attribute : kTextAttributes) {
    if (attribute.name == name) {
      uri->*attribute.field = std::move(value);
      return;
    }
  }
  if (name == "id") {
    // The assignment makes the id present even when empty, so "id=" matches just objects whose id
    // has length 0, unlike an empty text attribute.
    uri->id = Bytes(value.begin(), value.end());
  } else if (name == "slot-id") {
    char *end = nullptr;
    const unsigned long number = std::strtoul(value.c_str(), &end, 10);
    // strtoul skips leading blanks and takes a sign, so the first character must be a digit, which
    // refuses "-1"; *end refuses trailing text, as in "12x".
    if (value.empty() || *end != '\0' || std::isdigit(static_cast<unsigned char>(value[0])) == 0) {
      ThrowBadUri(option, uri->display, "slot-id must be a decimal number");
    }
    uri->slot_id = number;
  } else {
    ThrowBadUri(option, uri->display,
                "the attribute '" + std::string(name) + "' is not one this tool matches");
  }
}

// Names are compared exactly and undecoded, so "PIN-VALUE" is masked in the display form but
// refused here as unknown.
void SetQueryAttribute(Pkcs11Uri *uri, std::string_view name, std::string value,
                       const std::string &option) {
  if (name == "module-path") {
    uri->module_path = std::move(value);
  } else if (name == "module-name") {
    uri->module_name = std::move(value);
  } else if (name == "pin-source") {
    uri->pin_source = std::move(value);
  } else if (name == "pin-value") {
    // The flag tells an empty pin-value from none: LogIn and PinFor test it, not the length.
    uri->has_pin_value = true;
    uri->pin_value = Secret(value.data(), value.size());
    // std::string frees its memory without clearing it, so these bytes are overwritten first.
    OPENSSL_cleanse(value.data(), value.size());
  } else {
    ThrowBadUri(option, uri->display,
                "the query attribute '" + std::string(name) + "' is not one this tool knows");
  }
}

// Calls set(name, value) for each name=value of a list split at separator.
template <typename Set>
void ForEachAttribute(std::string_view list, char separator, const std::string &option,
                      const std::string &display, Set set) {
  while (!list.empty()) {
    // Splitting comes before decoding, so an encoded separator stays in its value: "token=a%3Bb"
    // is one pair with the value "a;b".
    const size_t end = list.find(separator);
    const std::string_view pair = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (pair.empty()) continue;
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      ThrowBadUri(option, display, "'" + std::string(pair) + "' is not name=value");
    }
    set(pair.substr(0, equals), PercentDecode(pair.substr(equals + 1), option, display));
  }
}

}  // namespace

// The length check keeps the loop within text; case is ignored, so "PKCS11:" passes too.
bool IsPkcs11Uri(std::string_view text) {
  if (text.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i]) return false;
  }
  return true;
}

Pkcs11Uri ParsePkcs11Uri(const std::string &text, const std::string &option) {
  Pkcs11Uri uri;
  // Set before anything can fail, because the errors below and those of the setters quote it.
  uri.display = DisplayForm(text);
  if (!IsPkcs11Uri(text)) ThrowBadUri(option, uri.display, "is not a pkcs11: URI");
  std::string_view rest(text);
  rest.remove_prefix(kScheme.size());
  const size_t query = rest.find('?');
  const std::string_view path = rest.substr(0, query);
  const std::string_view query_part =
      query == std::string_view::npos ? std::string_view() : rest.substr(query + 1);
  ForEachAttribute(path, ';', option, uri.display, [&](std::string_view name, std::string value) {
    SetPathAttribute(&uri, name, std::move(value), option);
  });
  ForEachAttribute(query_part, '&', option, uri.display,
                   [&](std::string_view name, std::string value) {
                     SetQueryAttribute(&uri, name, std::move(value), option);
                   });
  if (!uri.type.empty()) {
    bool known = false;
    for (std::string_view type : kObjectTypes) known = known || type == uri.type;
    if (!known) {
      ThrowBadUri(option, uri.display,
                  "type must be private, public, cert, secret-key or data, not '" + uri.type + "'");
    }
  }
  return uri;
}

// Checks nothing, so text that is no valid URI can be shown as well.
std::string Pkcs11UriDisplay(const std::string &text) {
  return DisplayForm(text);
}

// PercentDecode turns the result back into the same bytes: "My key" becomes "My%20key".
std::string PercentEncode(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (IsUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out += PercentEncodeAll({&c, 1});
    }
  }
  return out;
}

// Letters and digits are encoded too, which suits binary ids: the bytes 0x41 0x01 become "%41%01".
std::string PercentEncodeAll(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) out += "%" + Hex({&b, 1});
  return out;
}

}  // namespace zvst
