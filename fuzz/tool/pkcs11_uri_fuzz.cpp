// SPDX-License-Identifier: Apache-2.0
// The PKCS #11 URI parser: any text is parsed or refused with a ToolError
// that names it in its shown form; in that form, every pin-value attribute
// of a pkcs11: URI (in the path or the query, in any case) shows *** only.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/pkcs11/uri.h"
#include "lib/run/errors.h"

namespace {

bool IsPinValue(std::string_view name) {
  constexpr std::string_view kName = "pin-value";
  return std::equal(name.begin(), name.end(), kName.begin(), kName.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

// Each attribute of a list split at separator: a pin-value's value is ***.
bool Masked(std::string_view list, char separator) {
  while (!list.empty()) {
    const size_t end = list.find(separator);
    const std::string_view pair = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && IsPinValue(pair.substr(0, equals)) &&
        pair.substr(equals + 1) != "***") {
      return false;
    }
  }
  return true;
}

// The shown form split as the parser splits a URI: "pkcs11:", the path at
// ';', and after the first '?' the query at '&'.
bool PinValuesMasked(std::string_view shown) {
  constexpr size_t kScheme = std::string_view("pkcs11:").size();
  const size_t query = shown.find('?');
  const std::string_view path = shown.substr(0, query).substr(kScheme);
  return Masked(path, ';') &&
         (query == std::string_view::npos || Masked(shown.substr(query + 1), '&'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::string shown = zvst::Pkcs11UriDisplay(text);
  if (zvst::IsPkcs11Uri(text) && !PinValuesMasked(shown)) std::abort();
  try {
    if (zvst::ParsePkcs11Uri(text, "--key").display != shown) std::abort();
  } catch (const zvst::ToolError &error) {
    // The message names the URI as shown, never as given (what() ends at
    // the first NUL of the text).
    std::string named = "--key " + shown;
    named.resize(std::min(named.size(), named.find('\0')));
    if (!std::string_view(error.what()).starts_with(named)) std::abort();
  }
  return 0;
}
