// SPDX-License-Identifier: Apache-2.0
// Calls on distinct records from several threads at once: full round trips of
// both list kinds (build, encode, sign with OpenSSL, wrap, decode or verify)
// on eight threads, RSA and EC signers, the trace handler set, and allocation
// failure injected on one thread only. Every other thread must get correct
// results and only the trace records of its own refused check. Built again
// under ThreadSanitizer (preset tsan), where it must run without a report.
#include <gtest/gtest.h>

#include <iostream>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pki.h"
#include "signed_lists.h"
#include "zva_io_testing.h"
#include "zva_st.h"

namespace {

using zva_hardening::Bin;
using zva_hardening::Signer;
using zva_hardening::TokenList;
using zva_hardening::UrlList;
using zva_test::Bytes;

constexpr int kThreads = 8;
constexpr int kIterations = 100;
constexpr int kInjectingThread = 0;

// The trace records of all threads, each tagged with the thread that wrote it.
// The handler is process-wide and runs on the failing thread.
class SharedTrace {
 public:
  struct Record {
    int thread;
    std::string routine;
    int code;
  };

  SharedTrace() { ZVA_Trace_SetHandler(&SharedTrace::Handler, this); }
  ~SharedTrace() { ZVA_Trace_SetHandler(nullptr, nullptr); }
  SharedTrace(const SharedTrace &) = delete;
  SharedTrace &operator=(const SharedTrace &) = delete;

  static void SetThreadIndex(int index) { thread_index_ = index; }

  std::vector<Record> RecordsOf(int thread) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Record> out;
    for (const Record &r : records_) {
      if (r.thread == thread) out.push_back(r);
    }
    return out;
  }

 private:
  static void Handler(void *context, const char *routine, int code, const char *, const char *,
                      int) {
    auto *self = static_cast<SharedTrace *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->records_.push_back(Record{thread_index_, routine != nullptr ? routine : "", code});
  }

  static thread_local int thread_index_;
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

thread_local int SharedTrace::thread_index_ = -1;

// What one thread saw: its problems, and on the injecting thread how many
// round trips an injected failure stopped.
struct ThreadResult {
  std::vector<std::string> problems;
  int refused_round_trips = 0;
  int completed_round_trips = 0;
};

class RoundTrips {
 public:
  RoundTrips(int thread, const Signer &signer, ThreadResult &result)
      : thread_(thread), signer_(signer), result_(result) {}

  // One URL and one token round trip. With inject, the allocation at index
  // inject_after fails somewhere in the URL trip or the token trip.
  void Run(int iteration, long inject_after) {
    std::string tag = std::to_string(thread_) + "-" + std::to_string(iteration);
    bool inject = inject_after >= 0;
    if (inject) ZVA_IO_FailAllocationAfter(inject_after);
    bool urls_done = UrlTrip(tag, inject);
    bool tokens_done = TokenTrip(tag, inject);
    ZVA_IO_FailAllocationAfter(-1);
    result_.completed_round_trips += urls_done && tokens_done ? 1 : 0;
    result_.refused_round_trips += urls_done && tokens_done ? 0 : 1;
  }

 private:
  // A failing step is a problem unless a failure was injected on this thread.
  bool Step(int32_t rc, const char *what, bool inject) {
    if (rc == 0) return true;
    if (!inject) Problem(std::string(what) + " returned " + std::to_string(rc));
    return false;
  }

  void Problem(const std::string &what) {
    result_.problems.push_back("thread " + std::to_string(thread_) + ": " + what);
  }

  bool UrlTrip(const std::string &tag, bool inject) {
    UrlList list, decoded;
    if (!Step(zva_hardening::BuildUrlList(list, tag), "BuildUrlList", inject)) return false;
    Bytes envelope;
    if (!Step(zva_hardening::SignUrlList(signer_, list, envelope), "SignUrlList", inject)) {
      return false;
    }
    ZVA_BIN signed_envelope = zva_test::View(envelope);
    ZVA_BIN certificate = zva_test::View(signer_.certificate);
    int32_t hash_id = 0;
    if (!Step(ZVA_ST_DecodeTokenDistURL_SignValue(&decoded.head, &hash_id, &signed_envelope,
                                                  &certificate),
              "ZVA_ST_DecodeTokenDistURL_SignValue", inject)) {
      return false;
    }
    std::string why;
    if (!zva_hardening::SameUrlLists(list.head, decoded.head, &why)) Problem(why);
    if (hash_id != signer_.hash_id) Problem("hash_id " + std::to_string(hash_id));
    return true;
  }

  bool TokenTrip(const std::string &tag, bool inject) {
    TokenList tokens;
    if (!Step(zva_hardening::BuildTokenList(tokens, tag), "BuildTokenList", inject)) return false;
    Bytes envelope;
    if (!Step(zva_hardening::SignTokenList(signer_, tokens, envelope), "SignTokenList", inject)) {
      return false;
    }
    ZVA_BIN signed_envelope = zva_test::View(envelope);
    ZVA_BIN certificate = zva_test::View(signer_.certificate);
    if (!Step(ZVA_ST_VerifySignToken_SignValue(tokens.head, &signed_envelope, &certificate),
              "ZVA_ST_VerifySignToken_SignValue", inject)) {
      return false;
    }
    // A token whose bytes changed must be refused with 45017 and one record.
    ZVA_ST_SignTokenSet *last = tokens.head;
    while (last->next != nullptr) last = last->next;
    last->data.data[0] ^= 0x01;
    int32_t rc = ZVA_ST_VerifySignToken_SignValue(tokens.head, &signed_envelope, &certificate);
    if (rc == ZVA_ST_ERR_DIGEST_MISMATCH) return true;
    if (rc == 0 || !inject) Problem("a changed token gave " + std::to_string(rc));
    return false;
  }

  int thread_;
  const Signer &signer_;
  ThreadResult &result_;
};

TEST(ConcurrencyTest, RoundTripsOnEightThreadsWithFailureInjectedOnOne) {
  // Keys and certificates are made before the threads start; each thread has
  // its own signer: RSA on even threads, EC P-256 on odd ones.
  std::vector<Signer> signers;
  for (int i = 0; i < kThreads; ++i) {
    zva_test::KeyType type = i % 2 == 0 ? zva_test::KeyType::kRsa2048 : zva_test::KeyType::kEcP256;
    signers.push_back(zva_hardening::MakeSigner(type, 100 + i, {0x10, static_cast<uint8_t>(i)}));
  }
  size_t blocks_at_start = ZVA_IO_LiveBlocks();
  std::vector<ThreadResult> results(kThreads);
  {
    SharedTrace trace;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        SharedTrace::SetThreadIndex(i);
        RoundTrips trips(i, signers[i], results[i]);
        start.arrive_and_wait();
        for (int iteration = 0; iteration < kIterations; ++iteration) {
          // On even iterations the injecting thread walks the failure through
          // the allocations of its round trips, four sites further each time;
          // on odd ones it runs clean and must succeed like the others.
          bool inject = i == kInjectingThread && iteration % 2 == 0;
          long inject_after = inject ? 4L * (iteration / 2) : -1;
          trips.Run(iteration, inject_after);
        }
      });
    }
    for (std::thread &t : threads) t.join();

    for (int i = 0; i < kThreads; ++i) {
      SCOPED_TRACE("thread " + std::to_string(i));
      for (const std::string &problem : results[i].problems) ADD_FAILURE() << problem;
      if (i == kInjectingThread) continue;
      EXPECT_EQ(results[i].completed_round_trips, kIterations);
      // Only the refused changed token of each iteration left a record.
      std::vector<SharedTrace::Record> records = trace.RecordsOf(i);
      EXPECT_EQ(records.size(), static_cast<size_t>(kIterations));
      for (const SharedTrace::Record &r : records) {
        EXPECT_EQ(r.routine, "ZVA_ST_VerifySignToken_SignValue");
        EXPECT_EQ(r.code, ZVA_ST_ERR_DIGEST_MISMATCH);
      }
    }
    const ThreadResult &injecting = results[kInjectingThread];
    EXPECT_GT(injecting.refused_round_trips, 0) << "no injected failure stopped a round trip";
    EXPECT_GE(injecting.completed_round_trips, kIterations / 2) << "clean round trips failed";
    size_t failure_records = 0;
    for (const SharedTrace::Record &r : trace.RecordsOf(kInjectingThread)) {
      failure_records += r.code != ZVA_ST_ERR_DIGEST_MISMATCH ? 1 : 0;
    }
    EXPECT_GT(failure_records, 0u) << "injected failures left no trace records";
  }
  EXPECT_EQ(ZVA_IO_LiveBlocks(), blocks_at_start) << "heap blocks leaked";
  std::cout << "[ threads  ] " << kThreads << " threads x " << kIterations
            << " iterations; injecting thread: " << results[kInjectingThread].refused_round_trips
            << " round trips refused, " << results[kInjectingThread].completed_round_trips
            << " completed\n";
}

}  // namespace
