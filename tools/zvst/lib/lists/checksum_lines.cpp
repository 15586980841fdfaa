// SPDX-License-Identifier: Apache-2.0
#include "lib/lists/checksum_lines.h"

#include <set>
#include <string_view>
#include <vector>

#include "lib/crypto/asn_text.h"
#include "lib/lists/token_files.h"
#include "lib/run/errors.h"
#include "lib/text/escape.h"

namespace zvst {

namespace {

// The digests of a sign token list, by identifier, with the tag the
// coreutils (and shasum) write for each and its length in bytes.
struct ChecksumDigest {
  const char *oid;  // dotted
  const char *tag;  // as `--tag` writes it
  size_t bytes;
};

constexpr ChecksumDigest kChecksumDigests[] = {
    {"1.3.14.3.2.26", "SHA1", 20},
    {"2.16.840.1.101.3.4.2.4", "SHA224", 28},
    {"2.16.840.1.101.3.4.2.1", "SHA256", 32},
    {"2.16.840.1.101.3.4.2.2", "SHA384", 48},
    {"2.16.840.1.101.3.4.2.3", "SHA512", 64},
    {"2.16.840.1.101.3.4.2.6", "SHA512/256", 32},  // shasum -a 512256
    {"2.16.840.1.101.3.4.2.8", "SHA3-256", 32},    // cksum -a sha3 -l 256 (coreutils 9.8)
};
constexpr std::string_view kSha256Tag = "SHA256";

const ChecksumDigest *DigestOf(const ZVA_ASN_AlgId &alg) {
  const std::string dotted = OidDotted(alg.algorithm);
  for (const ChecksumDigest &digest : kChecksumDigests) {
    if (dotted == digest.oid) return &digest;
  }
  return nullptr;
}

// Whether coreutils escapes the name: a backslash, newline or carriage
// return in it.
bool NeedsEscape(std::string_view name) {
  return name.find_first_of("\\\n\r") != std::string_view::npos;
}

std::string Escaped(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

struct Entry {
  std::string name;
  const ChecksumDigest *digest;
  std::string hex;
};

std::string Line(const Entry &entry, bool tagged) {
  const std::string mark = NeedsEscape(entry.name) ? "\\" : "";
  const std::string name = Escaped(entry.name);
  if (tagged) return mark + entry.digest->tag + " (" + name + ") = " + entry.hex + "\n";
  return mark + entry.hex + "  " + name + "\n";
}

}  // namespace

std::string ChecksumNameProblem(const std::string &name) {
  if (name.empty()) return "an empty name";
  if (IsUnsafeName(name)) {
    return "absolute or with a .. component, which sha256sum -c would read outside the "
           "directory";
  }
  if (!IsValidUtf8(name)) return "not valid UTF-8";
  // Backslashes, newlines and carriage returns are escaped on the line;
  // anything else a terminal would act on would be written raw.
  std::string rest;
  for (const char c : name) {
    if (c != '\\' && c != '\n' && c != '\r') rest += c;
  }
  if (EscapeForDisplay(rest) != rest) {
    return "a control or invisible character, which a checksum file carries raw";
  }
  return "";
}

std::string ChecksumFileText(const ZVA_ASN_SignToken *first, const std::string &list_name) {
  std::vector<Entry> entries;
  std::set<std::string> seen;
  bool all_sha256 = true;
  for (const ZVA_ASN_SignToken *token = first; token != nullptr; token = token->next) {
    const std::string name = token->name != nullptr ? token->name : "";
    const auto refuse = [&](const std::string &why) {
      ThrowInputError(list_name,
                      "the listed name " + name + " cannot be written as a checksum line: " + why);
    };
    if (const std::string problem = ChecksumNameProblem(name); !problem.empty()) refuse(problem);
    if (!seen.insert(name).second) refuse("it is listed more than once");
    const ChecksumDigest *digest = DigestOf(token->digest_alg);
    if (digest == nullptr) {
      refuse("its digest " + OidName(token->digest_alg.algorithm) + " has no checksum line");
    }
    if (token->digest.length != digest->bytes) {
      refuse("a " + std::string(digest->tag) + " digest of " +
             std::to_string(token->digest.length) + " bytes, not " + std::to_string(digest->bytes));
    }
    all_sha256 = all_sha256 && digest->tag == kSha256Tag;
    entries.push_back({name, digest, Hex({token->digest.data, token->digest.length})});
  }
  std::string text;
  for (const Entry &entry : entries) text += Line(entry, !all_sha256);
  return text;
}

}  // namespace zvst
