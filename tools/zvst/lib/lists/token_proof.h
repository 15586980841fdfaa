/* SPDX-License-Identifier: Apache-2.0 */
// Proving files against a signed sign token list: the list is checked once
// (the library's internal proof, lib zva_st_internal), then reader threads
// take the files in list order, open each once, stream it through a fixed
// buffer into the digest of its entry and prove it; memory does not grow
// with the files' sizes, and no library call is made per file or per batch.
#ifndef ZVST_LIB_LISTS_TOKEN_PROOF_H
#define ZVST_LIB_LISTS_TOKEN_PROOF_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/io/beneath.h"
#include "lib/io/bytes.h"

struct ZVA_ST_CheckedTokenList;

namespace zvst {

// The bytes each reader streams a file through.
constexpr size_t kProofReadChunk = 256 << 10;

// The default of -j for the proof: every core up to this many. More
// threads opening and closing files at once spend their time in the
// kernel's lock of the process's descriptor table, not in reading.
constexpr unsigned kMaxDefaultProofJobs = 8;

// A signed sign token list that matched the certificate and whose signature
// verified: the decoded list and its index, read by every reader at once.
class CheckedTokenList {
 public:
  // Refuses (exit 1, naming signed_name) an envelope that does not match
  // the certificate or whose signature does not verify, with the trace
  // records of ZVA_ST_VerifySignToken_SignValue, before any file is opened.
  CheckedTokenList(const Bytes &envelope, const Bytes &certificate, const std::string &signed_name);
  ~CheckedTokenList();
  CheckedTokenList(const CheckedTokenList &) = delete;
  CheckedTokenList &operator=(const CheckedTokenList &) = delete;

  size_t size() const;
  // The name of entry i; an entry without one gives "".
  const char *NameOf(size_t i) const;
  // Whether entry i repeats the name of an entry before it: a file proven
  // only against the first entry of its name.
  bool IsLaterEntryOfItsName(size_t i) const;
  const ZVA_ST_CheckedTokenList *get() const { return list_.get(); }

 private:
  std::unique_ptr<ZVA_ST_CheckedTokenList> list_;
};

// A warning (not with -q) when files proven are listed with SHA-1 digests,
// whose collisions can be made: the list then proves less than it seems.
void WarnOfSha1Proofs(const CheckedTokenList &list, const std::vector<NamedFile> &files,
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
  const CheckedTokenList &list;
  const std::string &signed_name;
  const BaseDirectory &dir;
  unsigned jobs;
  bool ignore_missing = false;  // a missing file is kIgnored, no failure
  bool listed = false;          // files[i] is entry i of the list (--all)
};

// Proves every file whose result is kPending and sets its result; the
// others are left as they are. Each file is opened once (OpenTokenFile,
// pinned to what a check or walk found where one did), judged on its
// descriptor and read on it by the size fstat gave, chunk by chunk into the
// digest of its entry; a file changed while read is refused as such. A
// progress bar of the files proven is drawn on a terminal. A failure of the
// library itself (not a refusal of a file) throws.
void ProveTokenFiles(const TokenProof &proof, const std::vector<NamedFile> &files,
                     std::vector<ItemResult> *results);

}  // namespace zvst

#endif  // ZVST_LIB_LISTS_TOKEN_PROOF_H
