/* SPDX-License-Identifier: Apache-2.0 */
// The digests zvst signs and lists files with: the one table of digest
// name, the library's hash_id and OpenSSL's digest, and everything read from
// it (parsing --hash, naming a hash_id, the OpenSSL digest of a hash_id,
// the texts that list the names).
#ifndef ZVST_LIB_CRYPTO_DIGESTS_H
#define ZVST_LIB_CRYPTO_DIGESTS_H

#include <openssl/types.h>

#include <cstdint>
#include <span>
#include <string>

namespace zvst {

// One row of the digest table.
struct Digest {
  const char *name;  // as shown and as --hash takes it ("sha512-256")
  int32_t hash_id;   // the library's number
  const EVP_MD *(*md)();
};

// Every digest, in hash_id order.
std::span<const Digest> Digests();

// The digest a command hashes or signs with (--hash); its one default.
struct HashOptions {
  std::string hash = "sha256";
};

// Parses a hash_id number or a digest name of the table (case, '-', '_' and
// '/' do not matter: "SHA-512/256" is sha512-256). Numbers pass unchanged,
// so the library judges them; a name outside the table is a usage error.
int32_t ParseHashOption(const std::string &text);
// The digest name of a hash_id ("sha256"), or "hash_id N" for any other.
std::string HashName(int32_t hash_id);
// The OpenSSL digest of a hash_id; nullptr for a number without one.
const EVP_MD *DigestOfHashId(int32_t hash_id);
// "sha1, sha224, ..., sha3-256" and "1, 2, ..., 9": the table as text, for
// help and messages. Numbers end with " or " + the last one when or_last.
std::string DigestNamesText();
std::string HashIdsText(bool or_last);

}  // namespace zvst

#endif  // ZVST_LIB_CRYPTO_DIGESTS_H
