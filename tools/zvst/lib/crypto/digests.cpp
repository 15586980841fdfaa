// SPDX-License-Identifier: Apache-2.0
#include "lib/crypto/digests.h"

#include <openssl/evp.h>

#include <cctype>

#include "lib/run/errors.h"
#include "lib/text/escape.h"
#include "zva_st.h"

namespace zvst {

namespace {

// Looks up digests by linear search in one constant table, whose row order is also the order of
// every listing. ParseHashOption goes from text to a hash_id, HashName and DigestOfHashId go back
// from the number. A number without a row is no error here: it passes through ParseHashOption,
// gets a generic text from HashName and nullptr from DigestOfHashId, which callers have to check
// for.
constexpr Digest kDigests[] = {
    {"sha1", ZVA_ST_HASH_SHA1, EVP_sha1},
    {"sha224", ZVA_ST_HASH_SHA224, EVP_sha224},
    {"sha256", ZVA_ST_HASH_SHA256, EVP_sha256},
    {"sha384", ZVA_ST_HASH_SHA384, EVP_sha384},
    {"sha512", ZVA_ST_HASH_SHA512, EVP_sha512},
    {"sha512-256", ZVA_ST_HASH_SHA512_256, EVP_sha512_256},
    {"sha3-256", ZVA_ST_HASH_SHA3_256, EVP_sha3_256},
};

// Lower case without '-', '_' and '/', so "SHA-512/256" finds "sha512-256".
std::string NormalizedName(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '-' || c == '_' || c == '/') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

std::span<const Digest> Digests() {
  return kDigests;
}

int32_t ParseHashOption(const std::string &text) {
  // Nine digits give at most 999999999, which fits int32_t, so std::stol cannot overflow. A longer
  // number goes on to the name search, matches no row and ends in the usage error.
  if (text.size() <= 9 && AllDigits(text)) return static_cast<int32_t>(std::stol(text));
  const std::string wanted = NormalizedName(text);
  for (const Digest &digest : kDigests) {
    if (NormalizedName(digest.name) == wanted) return digest.hash_id;
  }
  throw ToolError(ErrorKind::kUsage, "--hash " + text + ": unknown digest (" + DigestNamesText() +
                                         " or a hash_id number)");
}

std::string HashName(int32_t hash_id) {
  for (const Digest &digest : kDigests) {
    if (digest.hash_id == hash_id) return digest.name;
  }
  return "hash_id " + std::to_string(hash_id);
}

const EVP_MD *DigestOfHashId(int32_t hash_id) {
  for (const Digest &digest : kDigests) {
    if (digest.hash_id == hash_id) return digest.md();
  }
  return nullptr;
}

std::string DigestNamesText() {
  std::string text;
  for (const Digest &digest : kDigests)
    text += (text.empty() ? "" : ", ") + std::string(digest.name);
  return text;
}

std::string HashIdsText(bool or_last) {
  std::string text;
  const size_t count = std::size(kDigests);
  for (size_t i = 0; i < count; ++i) {
    // The first row is tested first, so a table of one row would get no separator even with
    // or_last.
    const char *separator = i == 0 ? "" : (or_last && i + 1 == count ? " or " : ", ");
    text += separator + std::to_string(kDigests[i].hash_id);
  }
  return text;
}

}  // namespace zvst
