// SPDX-License-Identifier: Apache-2.0
// Replacing the trace handler while other threads write records: once
// ZVA_Trace_SetHandler returns, the old handler must not be running and must
// never be called again, so an embedder may free its context. Built again
// under ThreadSanitizer (preset tsan), where it must run without a report.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zva_io.h"

namespace {

constexpr int kWriters = 6;
constexpr int kReplacements = 2000;
constexpr long kRecordsBetween = 10;  // written between two replacements, at least

// One installed handler's context. retired is written by the replacing
// thread after it has installed the next context, without atomics: a call of
// the old handler after that is both counted and, under ThreadSanitizer, a
// reported race.
struct Context {
  bool retired = false;
  std::atomic<long> calls{0};
  std::atomic<long> late_calls{0};
};

void CountingHandler(void *context, const char *, int, const char *, const char *, int) {
  auto *c = static_cast<Context *>(context);
  c->calls.fetch_add(1, std::memory_order_relaxed);
  if (c->retired) c->late_calls.fetch_add(1, std::memory_order_relaxed);
}

TEST(TraceHandlerTest, ReplacedHandlerIsNeverCalledAgain) {
  std::vector<std::unique_ptr<Context>> contexts;
  contexts.push_back(std::make_unique<Context>());
  ZVA_Trace_SetHandler(&CountingHandler, contexts.back().get());

  std::atomic<bool> stop{false};
  std::atomic<long> written{0};
  std::latch writing(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&] {
      ZVA_Trace_PutError("ZVA_Writer", 8001, "reason", "writer.cpp", 1);
      written.fetch_add(1, std::memory_order_relaxed);
      writing.count_down();
      while (!stop.load(std::memory_order_relaxed)) {
        ZVA_Trace_PutError("ZVA_Writer", 8001, "reason", "writer.cpp", 1);
        written.fetch_add(1, std::memory_order_relaxed);
        std::this_thread::yield();  // lets the replacing thread in between records
      }
    });
  }
  writing.wait();
  for (int i = 0; i < kReplacements; ++i) {
    // Records are being written through the current handler when it goes.
    for (const long start = written.load(); written.load() - start < kRecordsBetween;) {
      std::this_thread::yield();
    }
    Context *previous = contexts.back().get();
    contexts.push_back(std::make_unique<Context>());
    ZVA_Trace_SetHandler(&CountingHandler, contexts.back().get());
    previous->retired = true;
  }
  stop = true;
  for (std::thread &writer : writers) writer.join();
  ZVA_Trace_SetHandler(nullptr, nullptr);

  long calls = 0, late_calls = 0;
  for (const auto &c : contexts) {
    calls += c->calls.load();
    late_calls += c->late_calls.load();
  }
  EXPECT_EQ(late_calls, 0) << "calls of a handler after it was replaced";
  // Every record reached exactly one handler: a handler was set throughout.
  EXPECT_EQ(calls, written.load());
  EXPECT_GE(calls, kReplacements * kRecordsBetween);
}

// A handler whose own work writes a record (a failing library call) gets that
// record too, on its own thread, while another thread is replacing handlers.
struct NestingContext {
  std::atomic<long> outer{0};
  std::atomic<long> inner{0};
};

void NestingHandler(void *context, const char *routine, int, const char *, const char *, int) {
  auto *c = static_cast<NestingContext *>(context);
  if (std::string(routine) == "ZVA_Outer") {
    c->outer.fetch_add(1);
    ZVA_Trace_PutError("ZVA_Inner", 8002, "nested", "handler.cpp", 2);
  } else {
    c->inner.fetch_add(1);
  }
}

void IgnoringHandler(void *, const char *, int, const char *, const char *, int) {}

TEST(TraceHandlerTest, HandlerMayCauseRecordsOfItsOwn) {
  NestingContext nesting;
  ZVA_Trace_SetHandler(&NestingHandler, &nesting);
  std::atomic<bool> stop{false};
  std::thread replacer([&] {
    while (!stop.load()) {
      ZVA_Trace_SetHandler(&IgnoringHandler, nullptr);
      ZVA_Trace_SetHandler(&NestingHandler, &nesting);
    }
  });
  for (int i = 0; i < 2000; ++i) ZVA_Trace_PutError("ZVA_Outer", 8001, "outer", "test.cpp", 1);
  stop = true;
  replacer.join();
  ZVA_Trace_SetHandler(nullptr, nullptr);
  // A nested record goes to the handler that is running: the lock held by the
  // outer call keeps it installed.
  EXPECT_EQ(nesting.inner.load(), nesting.outer.load());
}

}  // namespace
