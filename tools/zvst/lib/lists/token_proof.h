/* SPDX-License-Identifier: Apache-2.0 */
// Proving files against a signed sign token list through the library, on
// several threads and within a bounded amount of memory: files are read
// into blocks that the library's call views directly, a batch of them per
// call, and the batches in flight at once never hold more than a fixed
// budget (a single file larger than it runs alone).
#ifndef ZVST_LIB_LISTS_TOKEN_PROOF_H
#define ZVST_LIB_LISTS_TOKEN_PROOF_H

#include <cstdint>
#include <string>
#include <vector>

#include "lib/io/beneath.h"
#include "lib/run/errors.h"

namespace zvst {

// The bytes of file data and decoded lists that proofs running at once may
// hold; with a file larger than this, that file alone. The rest of the
// 64 MiB a verification may take beyond its largest file is the program
// itself (about 9 MiB resident: code, OpenSSL, the envelope, the names).
constexpr uint64_t kProofMemoryBudget = 48ull << 20;

// Refuses (exit 1, naming signed_name) an envelope that does not match the
// certificate or whose signature does not verify, before any file is opened.
void CheckTokenEnvelope(const Bytes &envelope, const Bytes &certificate,
                        const std::string &signed_name);

// The names the signed list holds, in list order; a node without a name
// gives "". The envelope must have passed CheckTokenEnvelope.
std::vector<std::string> ListedTokenNames(const Bytes &envelope, const std::string &signed_name);

// A warning (not with -q) when files proven are listed with SHA-1 digests,
// whose collisions can be made: the list then proves less than it seems.
void WarnOfSha1Proofs(const Bytes &envelope, const std::vector<NamedFile> &files,
                      const std::string &signed_name);

enum class ItemOutcome {
  kPending,     // to be proven
  kProven,      // listed, with the digest of its data
  kRefused,     // the library's code says why
  kUnreadable,  // could not be opened or read; why says why
  kUnsafe,      // a listed name not resolved against the directory
  kDuplicate,   // a later entry of a listed name; only the first is proven
  kOutside,     // the name leads out of the directory (a link); not opened
  kIgnored,     // missing, and missing files are not failures (--ignore-missing)
};

struct ItemResult {
  ItemOutcome outcome = ItemOutcome::kPending;
  int32_t code = 0;
  std::string why;
  bool missing = false;  // kUnreadable: there is no such file
};

// The result of a file that could not be opened or read.
inline ItemResult ItemResultOf(const FileError &error) {
  return ItemResult{error.outside ? ItemOutcome::kOutside : ItemOutcome::kUnreadable, 0, error.why,
                    error.missing};
}

struct TokenProof {
  const Bytes &envelope;
  const Bytes &certificate;
  const std::string &signed_name;
  const BaseDirectory &dir;
  unsigned jobs;
  bool ignore_missing = false;  // a missing file is kIgnored, no failure
};

// Proves every file whose result is kPending and sets its result; the
// others are left as they are. Each file is opened once (OpenTokenFile),
// judged on its descriptor and read on it by the size fstat gave. A refusal
// of the envelope itself throws.
void ProveTokenFiles(const TokenProof &proof, const std::vector<NamedFile> &files,
                     std::vector<ItemResult> *results);

}  // namespace zvst

#endif  // ZVST_LIB_LISTS_TOKEN_PROOF_H
