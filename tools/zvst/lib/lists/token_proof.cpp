#include "lib/lists/token_proof.h"

#include <algorithm>
#include <memory>

#include "der_input.h"
#include "lib/lists/signed_list.h"
#include "lib/run/worker_pool.h"
#include "zva_asn.h"

namespace zvst {

namespace {

constexpr uint64_t kMinBatchBytes = 256 << 10;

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
  uint64_t capacity() const { return capacity_; }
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

// Consecutive files proven by one call.
struct Batch {
  std::vector<size_t> items;  // indexes into files
  uint64_t bytes = 0;
};

class BatchProof {
 public:
  BatchProof(const TokenProof &proof, const std::vector<TokenFile> &files,
             std::vector<ItemResult> *results)
      : proof_(proof), files_(files), results_(*results) {}

  // Reads the batch's files into buffer, which holds them all, on readers
  // threads, and proves those that could be read in one call.
  void Run(const Batch &batch, unsigned readers, BatchBlock *block) {
    std::vector<uint8_t *> place(batch.items.size());
    uint8_t *next = block->Reserve(batch.bytes);
    for (size_t k = 0; k < batch.items.size(); ++k) {
      place[k] = next;
      next += files_[batch.items[k]].size;
    }
    std::vector<TokenFileError> errors(batch.items.size());
    RunInParallel(batch.items.size(), readers, [&](size_t k) {
      errors[k] = ReadTokenFile(proof_.dir, files_[batch.items[k]], place[k]);
    });
    for (size_t k = 0; k < batch.items.size(); ++k) {
      const size_t item = batch.items[k];
      const TokenFile &file = files_[item];
      if (!errors[k].none()) {
        results_[item] = ItemResultOf(errors[k]);
        continue;
      }
      // The library reads these nodes; they view the names and the buffer.
      nodes_.push_back(ZVA_ST_SignTokenSet{
          const_cast<char *>(file.name.c_str()), ZVA_ST_HASH_SHA256,
          ZVA_BIN{static_cast<uint32_t>(file.size), file.size > 0 ? place[k] : nullptr}, nullptr});
      items_.push_back(item);
    }
    Prove(0, nodes_.size());
  }

 private:
  // Proves the nodes [first, last), halving a range that fails until each
  // failing file is found: a call names only its first failure.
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
  const std::vector<TokenFile> &files_;
  std::vector<ItemResult> &results_;
  std::vector<ZVA_ST_SignTokenSet> nodes_;
  std::vector<size_t> items_;  // the file of each node
};

// Batches of the pending files in order, each of about target bytes.
std::vector<Batch> PlanBatches(const std::vector<TokenFile> &files,
                               const std::vector<ItemResult> &results, uint64_t target) {
  std::vector<Batch> batches;
  Batch batch;
  for (size_t i = 0; i < files.size(); ++i) {
    if (results[i].outcome != ItemOutcome::kPending) continue;
    if (!batch.items.empty() && batch.bytes + files[i].size > target) {
      batches.push_back(std::move(batch));
      batch = Batch();
    }
    batch.items.push_back(i);
    batch.bytes += files[i].size;
  }
  if (!batch.items.empty()) batches.push_back(std::move(batch));
  return batches;
}

}  // namespace

void CheckTokenEnvelope(const Bytes &envelope, const Bytes &certificate,
                        const std::string &signed_name) {
  const int32_t code = CheckSignedList(ListKind::kTokens, envelope, certificate);
  if (code != 0) ThrowLibraryError(LibraryStep::kChecking, signed_name, code, TokenProofHint(code));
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

void ProveTokenFiles(const TokenProof &proof, const std::vector<TokenFile> &files,
                     std::vector<ItemResult> *results) {
  // Calls at once: as many as the jobs, while two calls' own records fit
  // the budget each; the rest of the budget is split between them.
  const uint64_t per_call = ProofCallBytes(proof.envelope);
  const uint64_t fitting = kProofMemoryBudget / std::max<uint64_t>(2 * per_call, 1);
  const uint64_t calls = std::clamp<uint64_t>(fitting, 1, std::max(proof.jobs, 1u));
  const uint64_t share = kProofMemoryBudget / calls;
  const uint64_t target = std::max(share > per_call ? share - per_call : 0, kMinBatchBytes);
  const std::vector<Batch> batches = PlanBatches(files, *results, target);
  // When the budget allows fewer calls at once than there are jobs, the
  // threads left over read the files of the calls that run.
  const unsigned readers = std::max(1u, proof.jobs / static_cast<unsigned>(calls));
  MemoryBudget budget(kProofMemoryBudget);
  RunInParallel(batches.size(), static_cast<unsigned>(calls), [&](size_t b) {
    const BudgetLease lease(&budget, per_call + batches[b].bytes);
    // Each thread keeps its block for its next batch, as long as the block
    // is no larger than a batch should be: a block grown for one large
    // file is given back with the file's lease.
    thread_local BatchBlock block;
    BatchProof(proof, files, results).Run(batches[b], readers, &block);
    if (block.capacity() > target) block.Release();
  });
}

}  // namespace zvst
