/* SPDX-License-Identifier: Apache-2.0 */
// PKCS #11 URIs (RFC 7512): "pkcs11:token=signer;object=fw-key?pin-source=file:pin.txt".
// The path names a token and an object on it; the query says where the
// module and the PIN come from.
#ifndef ZVST_LIB_PKCS11_URI_H
#define ZVST_LIB_PKCS11_URI_H

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/crypto/secrets.h"
#include "lib/io/bytes.h"

namespace zvst {

struct Pkcs11Uri {
  // Path attributes naming the token; an empty value matches any.
  std::string token, manufacturer, serial, model;
  std::string slot_description, slot_manufacturer;
  std::string library_manufacturer, library_description;
  std::optional<unsigned long> slot_id;
  // Path attributes naming the object.
  std::string object;       // CKA_LABEL
  std::optional<Bytes> id;  // CKA_ID
  std::string type;         // "private", "public", "cert", ... or empty
  // Query attributes.
  std::string module_path, module_name;
  std::string pin_source;
  bool has_pin_value = false;
  Secret pin_value;  // was on the command line, so visible in the process list

  // The URI as given, for messages, with any pin-value left out.
  std::string display;
};

// True when text is a PKCS #11 URI rather than a file name (scheme names are
// case-insensitive).
bool IsPkcs11Uri(std::string_view text);

// Parses a PKCS #11 URI; option names the option it came from in usage
// errors. An attribute this tool does not know is refused rather than
// ignored, so that a URI never matches more than its writer meant.
Pkcs11Uri ParsePkcs11Uri(const std::string &text, const std::string &option);
// How messages show text given as a URI: every pin-value's value, in the
// path or the query, replaced by ***.
std::string Pkcs11UriDisplay(const std::string &text);

// A percent-encoded attribute value: unreserved characters as they are,
// every other byte as %XX.
std::string PercentEncode(std::string_view bytes);
// Every byte as %XX: how an id= value, which is bytes, is written.
std::string PercentEncodeAll(std::span<const uint8_t> bytes);

}  // namespace zvst

#endif  // ZVST_LIB_PKCS11_URI_H
