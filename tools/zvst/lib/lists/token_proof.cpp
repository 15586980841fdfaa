// SPDX-License-Identifier: Apache-2.0
#include "lib/lists/token_proof.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "der_input.h"
#include "lib/lists/signed_list.h"
#include "lib/lists/token_files.h"
#include "lib/run/messages.h"
#include "lib/run/test_seams.h"
#include "lib/run/worker_pool.h"
#include "lib/text/escape.h"

namespace zvst {

namespace {

constexpr uint64_t kMinBatchBytes = 256 << 10;
// Files larger than a batch held open at once, each waiting to run alone.
constexpr size_t kMaxAloneFiles = 8;

// The entries of an envelope's to-be-signed list, counted on its DER
// without decoding it; 0 when it is no envelope (the check refuses it).
uint64_t ListedEntries(const Bytes &envelope) {
  zva_der::Input in(envelope.data(), envelope.size());
  zva_der::Element outer, list, entry;
  if (zva_der::ReadElement(&in, &outer) != zva_der::Fault::kNone) return 0;
  zva_der::Input fields(outer.contents, outer.length);
  if (zva_der::ReadElement(&fields, &list) != zva_der::Fault::kNone) return 0;
  zva_der::Input entries(list.contents, list.length);
  uint64_t count = 0;
  while (!entries.empty() && zva_der::ReadElement(&entries, &entry) == zva_der::Fault::kNone) {
    ++count;
  }
  return count;
}

// What one library call holds at its peak beside the files' bytes, from the
// list's own sizes rather than a multiple of the envelope: the decoded
// envelope (the DER's bytes again and each entry's record beyond its DER
// framing), and then the larger of the list encoded again for the
// signature (the DER's bytes) and the index of the names (16-byte slots, a
// power of two at least twice the entries), which the call holds one after
// the other. bench/heap_probe measures the peak of such a call at 3.27 and
// 3.17 times the envelope for 10,000 and 100,000 entries (2.34 and 22.97
// MiB); 104 bytes per entry over-estimates both by 3 to 6 %.
uint64_t ProofCallBytes(const Bytes &envelope) {
  constexpr uint64_t kRecordBytesPerEntry = 104;
  constexpr uint64_t kIndexSlotBytes = 16;
  const uint64_t der = envelope.size();
  const uint64_t entries = ListedEntries(envelope);
  uint64_t slots = 2;
  while (slots < 2 * entries) slots *= 2;
  return der + entries * kRecordBytesPerEntry + std::max(der, slots * kIndexSlotBytes);
}

// A block for one batch's files that grows without being cleared: every
// byte of it that a call views was read from a file just before.
class BatchBlock {
 public:
  uint8_t *Reserve(uint64_t bytes) {
    if (bytes > capacity_) {
      block_.reset(new uint8_t[static_cast<size_t>(bytes)]);
      capacity_ = bytes;
    }
    return block_.get();
  }
  void Release() {
    block_.reset();
    capacity_ = 0;
  }

 private:
  std::unique_ptr<uint8_t[]> block_;
  uint64_t capacity_ = 0;
};

int32_t VerifyNodes(const TokenProof &proof, const ZVA_ST_SignTokenSet *first) {
  const ZVA_BIN envelope = ViewOf(proof.envelope);
  const ZVA_BIN certificate = ViewOf(proof.certificate);
  return ZVA_ST_VerifySignToken_SignValue(first, &envelope, &certificate);
}

// A file read into a batch's block.
struct PlacedFile {
  size_t item;  // index into files
  uint64_t offset;
  uint64_t size;
};

// A file opened and judged on its descriptor that waits for room in a batch.
struct OpenedItem {
  size_t item;
  OpenedFile file;
  uint64_t size() const { return static_cast<uint64_t>(file.info.st_size); }
};

// Proves the files of one batch in one call, halving a range that fails
// until each failing file is found: a call names only its first failure.
class BatchProof {
 public:
  BatchProof(const TokenProof &proof, const std::vector<NamedFile> &files,
             std::vector<ItemResult> *results)
      : proof_(proof), files_(files), results_(*results) {}

  // placed in any order; the nodes follow the files' order.
  void Run(std::vector<PlacedFile> placed, const uint8_t *block) {
    std::sort(placed.begin(), placed.end(),
              [](const PlacedFile &a, const PlacedFile &b) { return a.item < b.item; });
    nodes_.clear();
    items_.clear();
    for (const PlacedFile &file : placed) {
      // The library reads these nodes; they view the names and the block.
      nodes_.push_back(ZVA_ST_SignTokenSet{
          const_cast<char *>(files_[file.item].name.c_str()), ZVA_ST_HASH_SHA256,
          ZVA_BIN{static_cast<uint32_t>(file.size),
                  file.size > 0 ? const_cast<uint8_t *>(block) + file.offset : nullptr},
          nullptr});
      items_.push_back(file.item);
    }
    Prove(0, nodes_.size());
  }

 private:
  void Prove(size_t first, size_t last) {
    if (first == last) return;
    for (size_t j = first; j + 1 < last; ++j) nodes_[j].next = &nodes_[j + 1];
    nodes_[last - 1].next = nullptr;
    const int32_t code = VerifyNodes(proof_, &nodes_[first]);
    if (code == 0) {
      for (size_t j = first; j < last; ++j) results_[items_[j]].outcome = ItemOutcome::kProven;
      return;
    }
    if (!IsTokenProofCode(code))
      ThrowLibraryError(LibraryStep::kChecking, proof_.signed_name, code, TokenProofHint(code));
    if (last - first == 1) {
      results_[items_[first]] = ItemResult{ItemOutcome::kRefused, code, ""};
      return;
    }
    const size_t middle = first + (last - first) / 2;
    Prove(first, middle);
    Prove(middle, last);
  }

  const TokenProof &proof_;
  const std::vector<NamedFile> &files_;
  std::vector<ItemResult> &results_;
  std::vector<ZVA_ST_SignTokenSet> nodes_;
  std::vector<size_t> items_;  // the file of each node
};

// The files to prove, handed out in order to every call running at once.
class PendingFiles {
 public:
  PendingFiles(const std::vector<ItemResult> &results) {
    for (size_t i = 0; i < results.size(); ++i) {
      if (results[i].outcome == ItemOutcome::kPending) items_.push_back(i);
    }
  }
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

// One call's worth of files at a time, each file opened once: readers
// threads take files in turn (first those opened for an earlier batch that
// had no room left), open each and judge it on its descriptor, claim room
// for it in the block by the size fstat gave, and read it there on that
// same descriptor. A file with no room left stays open for the next batch;
// a file larger than a whole batch is proven alone, after the batch.
class BatchFiller {
 public:
  BatchFiller(const TokenProof &proof, const std::vector<NamedFile> &files,
              std::vector<ItemResult> *results, PendingFiles *pending)
      : proof_(proof), files_(files), results_(*results), pending_(*pending) {}

  // Fills block (target bytes) on readers threads; the files read into it.
  std::vector<PlacedFile> Fill(uint8_t *block, uint64_t target, unsigned readers) {
    std::atomic<uint64_t> used{0};
    std::vector<OpenedItem> waiting = std::move(waiting_);
    waiting_.clear();
    std::atomic<size_t> next_waiting{0};
    std::vector<PlacedFile> placed;
    std::mutex mutex;
    RunInParallel(readers, readers, [&](size_t) {
      for (;;) {
        OpenedItem opened{0, OpenedFile()};
        const size_t w = next_waiting.fetch_add(1, std::memory_order_relaxed);
        if (w < waiting.size()) {
          opened = std::move(waiting[w]);
        } else if (!OpenNext(&opened)) {
          return;
        }
        const uint64_t size = opened.size();
        if (size > target) {
          const std::lock_guard<std::mutex> lock(mutex);
          alone_.push_back(std::move(opened));
          // Each waits open; a few are enough to go on with.
          if (alone_.size() >= kMaxAloneFiles) return;
          continue;
        }
        uint64_t offset = used.load(std::memory_order_relaxed);
        do {
          if (offset + size > target) {
            const std::lock_guard<std::mutex> lock(mutex);
            waiting_.push_back(std::move(opened));
            return;  // the batch is full
          }
        } while (!used.compare_exchange_weak(offset, offset + size, std::memory_order_relaxed));
        if (Read(opened, block + offset)) {
          const std::lock_guard<std::mutex> lock(mutex);
          placed.push_back(PlacedFile{opened.item, offset, size});
        }
      }
    });
    // Files taken from waiting after the batch filled up go on waiting.
    for (size_t w = next_waiting.load(); w < waiting.size(); ++w) {
      waiting_.push_back(std::move(waiting[w]));
    }
    return placed;
  }

  bool Done() const { return waiting_.empty() && alone_.empty() && exhausted_.load(); }

  // The files larger than a batch met so far, each to be proven alone.
  std::vector<OpenedItem> TakeAlone() { return std::move(alone_); }

  // Reads opened into into (its size bytes); false when it failed, with
  // the file's result set.
  bool Read(const OpenedItem &opened, uint8_t *into) {
    const FileError error = ReadOpenedFile(opened.file, into, static_cast<size_t>(opened.size()),
                                           [](const uint8_t *, size_t) {});
    if (error.none()) return true;
    results_[opened.item] = ItemResultOf(error);
    return false;
  }

 private:
  // The next pending file that opens as a token file; false when none is
  // left. Those that do not open get their results here.
  bool OpenNext(OpenedItem *opened) {
    size_t item = 0;
    while (pending_.Next(&item)) {
      PassTestSeam(kSeamBeforeOpen);
      const NamedFile &named = files_[item];
      OpenedFile file = OpenTokenFile(proof_.dir, named.name, named.checked ? &named : nullptr);
      if (file.error.none()) {
        *opened = OpenedItem{item, std::move(file)};
        return true;
      }
      ItemResult &result = results_[item];
      result = ItemResultOf(file.error);
      if (proof_.ignore_missing && file.error.missing) result.outcome = ItemOutcome::kIgnored;
    }
    exhausted_.store(true);
    return false;
  }

  const TokenProof &proof_;
  const std::vector<NamedFile> &files_;
  std::vector<ItemResult> &results_;
  PendingFiles &pending_;
  std::vector<OpenedItem> waiting_;  // opened, for the next batch
  std::vector<OpenedItem> alone_;    // opened, larger than a batch
  std::atomic<bool> exhausted_{false};
};

}  // namespace

void CheckTokenEnvelope(const Bytes &envelope, const Bytes &certificate,
                        const std::string &signed_name) {
  const int32_t code = CheckSignedList(ListKind::kTokens, envelope, certificate);
  if (code != 0) {
    ThrowEnvelopeRefusal(code, envelope, ListKind::kTokens, signed_name, TokenProofHint(code));
  }
}

void WarnOfSha1Proofs(const Bytes &envelope, const std::vector<NamedFile> &files,
                      const std::string &signed_name) {
  const std::optional<SignedListEnvelope> decoded =
      SignedListEnvelope::Decode(envelope, ListKind::kTokens);
  if (!decoded) return;
  std::unordered_set<std::string_view> proven;
  for (const NamedFile &file : files) proven.insert(file.name);
  const ZVA_OID *sha1 = ZVA_ASN_GetOID(ZVA_OID_SHA1);
  size_t count = 0;
  std::string first;
  for (const ZVA_ASN_SignToken *node = decoded->envelope().to_be_signed.token_list.first;
       node != nullptr; node = node->next) {
    if (node->name == nullptr || ZVA_ASN_CmpOID(&node->digest_alg.algorithm, sha1) != 0 ||
        proven.count(node->name) == 0) {
      continue;
    }
    if (count++ == 0) first = node->name;
  }
  if (count == 0) return;
  PrintWarning(signed_name + ": " + EscapeForDisplay(first) +
               (count > 1 ? " (and " + std::to_string(count - 1) + " more)" : "") +
               " proven with SHA-1, whose collisions can be made; sign the list again with "
               "--hash sha256");
}

std::vector<std::string> ListedTokenNames(const Bytes &envelope, const std::string &signed_name) {
  const std::optional<SignedListEnvelope> decoded =
      SignedListEnvelope::Decode(envelope, ListKind::kTokens);
  if (!decoded) {
    ThrowLibraryError(LibraryStep::kChecking, signed_name, ZVA_ST_ERR_BAD_SIGNATURE_VALUE,
                      "not a signed list of this kind");
  }
  return decoded->ListedNames();
}

void ProveTokenFiles(const TokenProof &proof, const std::vector<NamedFile> &files,
                     std::vector<ItemResult> *results) {
  // Calls at once: as many as the jobs, while two calls' own records fit
  // the budget each; the rest of the budget is split between them.
  const uint64_t per_call = ProofCallBytes(proof.envelope);
  const uint64_t fitting = kProofMemoryBudget / std::max<uint64_t>(2 * per_call, 1);
  const uint64_t calls = std::clamp<uint64_t>(fitting, 1, std::max(proof.jobs, 1u));
  const uint64_t share = kProofMemoryBudget / calls;
  const uint64_t target = std::max(share > per_call ? share - per_call : 0, kMinBatchBytes);
  // When the budget allows fewer calls at once than there are jobs, the
  // threads left over open and read the files of the calls that run.
  const unsigned readers = std::max(1u, proof.jobs / static_cast<unsigned>(calls));
  PendingFiles pending(*results);
  MemoryBudget budget(kProofMemoryBudget);
  RunInParallel(calls, static_cast<unsigned>(calls), [&](size_t) {
    BatchFiller filler(proof, files, results, &pending);
    BatchBlock block;
    BatchProof batch_proof(proof, files, results);
    while (!filler.Done()) {
      {
        const BudgetLease lease(&budget, per_call + target);
        uint8_t *bytes = block.Reserve(target);
        batch_proof.Run(filler.Fill(bytes, target, readers), bytes);
      }
      // A file larger than a batch runs alone, with a block of its own that
      // is given back with the file's lease.
      for (const OpenedItem &opened : filler.TakeAlone()) {
        const BudgetLease lease(&budget, per_call + opened.size());
        BatchBlock own;
        uint8_t *bytes = own.Reserve(opened.size());
        if (filler.Read(opened, bytes)) {
          batch_proof.Run({PlacedFile{opened.item, 0, opened.size()}}, bytes);
        }
      }
    }
  });
}

}  // namespace zvst
