// SPDX-License-Identifier: Apache-2.0
#include "lib/run/messages.h"

#include <cstdio>
#include <utility>

#include "lib/text/escape.h"
#include "zva_io.h"

namespace zvst {

namespace {

// Writes messages to standard error, one prefixed line each. Summaries, notes and warnings check
// the current run's quiet flag on every call, while errors and hints skip that check. Trace
// records take a separate path: the registered handler appends them to the thread's innermost
// holder or, without one, writes them out at once. Holders link through a thread-local pointer, so
// they must be destroyed on the thread that made them, in reverse order.
constexpr char kPrefix[] = "zvst: ";

void PrintLine(const std::string &text) {
  // A newline inside text is escaped to a backslash and n, so one call yields one line.
  std::fprintf(stderr, "%s%s\n", kPrefix, EscapeForDisplay(text).c_str());
}

}  // namespace

void SetQuiet(bool quiet) {
  MessageSettings::Current().quiet = quiet;
}

bool IsQuiet() {
  return MessageSettings::Current().quiet;
}

void PrintSummary(const std::string &text) {
  if (!IsQuiet()) PrintLine(text);
}

void PrintNote(const std::string &text) {
  if (!IsQuiet()) PrintLine("note: " + text);
}

void PrintWarning(const std::string &text) {
  if (!IsQuiet()) PrintLine("warning: " + text);
}

void PrintError(const std::string &text) {
  PrintLine(text);
}

void PrintErrorWithHints(const std::string &text, const std::vector<std::string> &hints) {
  PrintLine(text);
  for (const std::string &hint : hints) PrintLine("hint: " + hint);
}

// ---- --trace -------------------------------------------------------------

namespace {

// Where this thread's records go while a HeldTraceRecords lives.
thread_local std::vector<std::string> *held_trace_records = nullptr;

// Records carry routine names, codes and reasons, never key material.
void PrintTraceRecord(void * /*context*/, const char *routine, int code, const char *reason,
                      const char *file, int line) {
  // A null or empty reason also drops its leading space: routine f, code 5 at a.c:10 gives "zvst:
  // trace: f: 5 (a.c:10)".
  const bool has_reason = reason != nullptr && reason[0] != '\0';
  std::string text = std::string(kPrefix) + "trace: " + (routine != nullptr ? routine : "?") +
                     ": " + std::to_string(code) + (has_reason ? " " : "") +
                     (has_reason ? reason : "") + " (" + (file != nullptr ? file : "?") + ":" +
                     std::to_string(line) + ")\n";
  if (held_trace_records != nullptr) {
    held_trace_records->push_back(std::move(text));
  } else {
    std::fputs(text.c_str(), stderr);
  }
}

}  // namespace

void PrintTraceRecords() {
  ZVA_Trace_SetHandler(PrintTraceRecord, nullptr);
}

HeldTraceRecords::HeldTraceRecords() : outer_(held_trace_records) {
  held_trace_records = &records_;
}

HeldTraceRecords::~HeldTraceRecords() {
  held_trace_records = outer_;
  if (!keep_) return;
  for (const std::string &record : records_) {
    // Kept records pass to the enclosing holder, which still decides whether they are printed.
    if (outer_ != nullptr) {
      outer_->push_back(record);
    } else {
      std::fputs(record.c_str(), stderr);
    }
  }
}

}  // namespace zvst
