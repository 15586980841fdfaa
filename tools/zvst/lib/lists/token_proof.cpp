// SPDX-License-Identifier: Apache-2.0
#include "lib/lists/token_proof.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "lib/lists/library_calls.h"
#include "lib/lists/token_files.h"
#include "lib/run/errors.h"
#include "lib/run/messages.h"
#include "lib/run/progress.h"
#include "lib/run/test_seams.h"
#include "lib/run/worker_pool.h"
#include "lib/text/escape.h"
#include "st_internal.h"

namespace zvst {

// ---- The checked list -----------------------------------------------------------

CheckedTokenList::CheckedTokenList(const Bytes &envelope, const Bytes &certificate,
                                   const std::string &signed_name)
    : list_(std::make_unique<ZVA_ST_CheckedTokenList>()) {
  const ZVA_BIN envelope_view = ViewOf(envelope);
  const ZVA_BIN certificate_view = ViewOf(certificate);
  int32_t code = 0;
  {
    // The check's own routines record why it failed; those records are
    // shown by the exported function's run below, which adds its own.
    const HeldTraceRecords dropped;
    code = ZVA_ST_CheckedTokenList_Check(list_.get(), &envelope_view, &certificate_view, true);
  }
  if (code == 0) return;
  // A refusal is rare and is reported as the exported function reports it,
  // trace records included; it refuses with the same code.
  const int32_t reported = CheckSignedList(ListKind::kTokens, envelope, certificate);
  if (reported != 0) code = reported;
  ThrowEnvelopeRefusal(code, envelope, ListKind::kTokens, signed_name, TokenProofHint(code));
}

CheckedTokenList::~CheckedTokenList() {
  ZVA_ST_CheckedTokenList_Reset(list_.get());
}

size_t CheckedTokenList::size() const {
  return list_->count;
}

const char *CheckedTokenList::NameOf(size_t i) const {
  const char *name = list_->entries[i].name;
  return name != nullptr ? name : "";
}

bool CheckedTokenList::IsLaterEntryOfItsName(size_t i) const {
  const ZVA_ST_ListedToken &entry = list_->entries[i];
  return entry.name != nullptr && !entry.first_of_name;
}

namespace {

// ---- Progress -----------------------------------------------------------------

// A bar of the files proven, advanced by every reader; drawn only on a
// terminal and only for work worth one, so otherwise nothing is locked.
class ProofProgress {
 public:
  explicit ProofProgress(size_t files)
      : progress_("proving", files, files, Progress::Units::kFiles) {}
  void FileDone() {
    if (!progress_.shown()) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    progress_.Advance(1);
  }

 private:
  std::mutex mutex_;
  Progress progress_;
};

// ---- One reader ------------------------------------------------------------------

// A reader's own item proof (the library's digest state) and read buffer,
// kept from file to file; released on the reader's thread.
class Reader {
 public:
  Reader(const TokenProof &proof, const std::vector<NamedFile> &files,
         std::vector<ItemResult> *results)
      : proof_(proof), files_(files), results_(*results), buffer_(new uint8_t[kProofReadChunk]) {
    ZVA_ST_ItemProof_Init(&item_proof_, proof.list.get());
  }
  ~Reader() { ZVA_ST_ItemProof_Reset(&item_proof_); }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  void Prove(size_t item) { results_[item] = ResultOf(item); }

 private:
  ItemResult ResultOf(size_t item) {
    const NamedFile &named = files_[item];
    PassTestSeam(kSeamBeforeOpen);
    const OpenedFile file = OpenTokenFile(proof_.dir, named.name, named.checked ? &named : nullptr);
    if (!file.error.none()) {
      ItemResult result = ItemResultOf(file.error);
      if (proof_.ignore_missing && file.error.missing) result.outcome = ItemOutcome::kIgnored;
      return result;
    }
    // A file of the list is expected at its own entry; a named one after
    // the entry proven last.
    const int32_t begun = proof_.listed
                              ? ZVA_ST_ItemProof_BeginAt(&item_proof_, named.name.c_str(), item)
                              : ZVA_ST_ItemProof_Begin(&item_proof_, named.name.c_str());
    if (begun != 0) return Refused(begun);
    int32_t code = 0;
    const FileError error = ReadOpenedFile(
        file, buffer_.get(), kProofReadChunk, [&](const uint8_t *bytes, size_t size) {
          if (code == 0) code = ZVA_ST_ItemProof_Update(&item_proof_, bytes, size);
        });
    const int32_t finished = code == 0 ? ZVA_ST_ItemProof_Finish(&item_proof_) : code;
    if (!error.none()) {
      if (finished != 0 && !IsTokenProofCode(finished)) return Refused(finished);
      return ItemResultOf(error);
    }
    return finished == 0 ? ItemResult{ItemOutcome::kProven, 0, "", false} : Refused(finished);
  }

  // A refusal of the file, or a failure of the library, which ends the run.
  ItemResult Refused(int32_t code) const {
    if (!IsTokenProofCode(code)) {
      ThrowLibraryError(LibraryStep::kChecking, proof_.signed_name, code, TokenProofHint(code));
    }
    return ItemResult{ItemOutcome::kRefused, code, "", false};
  }

  const TokenProof &proof_;
  const std::vector<NamedFile> &files_;
  std::vector<ItemResult> &results_;
  std::unique_ptr<uint8_t[]> buffer_;
  ZVA_ST_ItemProof item_proof_{};
};

// The files to prove, handed out in list order to every reader.
class PendingFiles {
 public:
  explicit PendingFiles(const std::vector<ItemResult> &results) {
    for (size_t i = 0; i < results.size(); ++i) {
      if (results[i].outcome == ItemOutcome::kPending) items_.push_back(i);
    }
  }
  size_t size() const { return items_.size(); }
  bool Next(size_t *item) {
    const size_t k = next_.fetch_add(1, std::memory_order_relaxed);
    if (k >= items_.size()) return false;
    *item = items_[k];
    return true;
  }

 private:
  std::vector<size_t> items_;
  std::atomic<size_t> next_{0};
};

}  // namespace

void WarnOfSha1Proofs(const CheckedTokenList &list, const std::vector<NamedFile> &files,
                      const std::string &signed_name) {
  const ZVA_ST_CheckedTokenList &checked = *list.get();
  const auto sha1 = [](const ZVA_ST_ListedToken &entry) {
    return entry.hash_id == ZVA_ST_HASH_SHA1;
  };
  if (std::none_of(checked.entries, checked.entries + checked.count, sha1)) return;
  std::unordered_set<std::string_view> proven;
  for (const NamedFile &file : files) proven.insert(file.name);
  size_t count = 0;
  std::string first;
  for (size_t i = 0; i < checked.count; ++i) {
    const ZVA_ST_ListedToken &entry = checked.entries[i];
    if (entry.name == nullptr || !sha1(entry) || proven.count(entry.name) == 0) {
      continue;
    }
    if (count++ == 0) first = entry.name;
  }
  if (count == 0) return;
  PrintWarning(signed_name + ": " + EscapeForDisplay(first) +
               (count > 1 ? " (and " + std::to_string(count - 1) + " more)" : "") +
               " proven with SHA-1, whose collisions can be made; sign the list again with "
               "--hash sha256");
}

void ProveTokenFiles(const TokenProof &proof, const std::vector<NamedFile> &files,
                     std::vector<ItemResult> *results) {
  PendingFiles pending(*results);
  const unsigned readers =
      static_cast<unsigned>(std::clamp<size_t>(pending.size(), 1, std::max(proof.jobs, 1u)));
  ProofProgress progress(pending.size());
  RunInParallel(readers, readers, [&](size_t) {
    Reader reader(proof, files, results);
    for (size_t item = 0; pending.Next(&item);) {
      reader.Prove(item);
      progress.FileDone();
    }
  });
}

}  // namespace zvst
