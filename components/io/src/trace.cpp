// SPDX-License-Identifier: Apache-2.0
// The error trace: one record per failing routine, to a handler or stderr.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "zva_io.h"

namespace {

struct Sink {
  ZVA_TraceHandler handler = nullptr;
  void *context = nullptr;
};

// Calls of the handler hold the lock shared for as long as the handler runs;
// replacing it takes the lock exclusively, so the setter waits for every call
// under way to return, and no call starts with the old handler afterwards.
std::shared_mutex g_sink_mutex;
Sink g_sink;

// How many handler calls this thread is inside. A handler that causes a
// record of its own (a library call of its that fails) already holds the lock
// shared; taking it again could queue behind a waiting setter for ever.
thread_local int t_handler_depth = 0;

bool StderrTraceEnabled() {
  const char *value = std::getenv("ZVA_TRACE");
  return value != nullptr && value[0] != '\0';
}

const char *OrEmpty(const char *text) {
  return text != nullptr ? text : "";
}

// One record, with the lock held shared by this thread.
void PutLocked(const char *routine, int code, const char *reason, const char *file, int line) {
  if (g_sink.handler != nullptr) {
    ++t_handler_depth;
    g_sink.handler(g_sink.context, routine, code, reason, file, line);
    --t_handler_depth;
  } else if (StderrTraceEnabled()) {
    std::fprintf(stderr, "%s: %d %s (%s:%d)\n", OrEmpty(routine), code, OrEmpty(reason),
                 OrEmpty(file), line);
  }
}

}  // namespace

extern "C" {

void ZVA_Trace_SetHandler(ZVA_TraceHandler handler, void *context) {
  std::unique_lock<std::shared_mutex> lock(g_sink_mutex);
  g_sink.handler = handler;
  g_sink.context = handler != nullptr ? context : nullptr;
}

int ZVA_Trace_PutError(const char *routine, int code, const char *reason, const char *file,
                       int line) {
  if (t_handler_depth > 0) {
    PutLocked(routine, code, reason, file, line);  // the outer call holds the lock
    return 0;
  }
  std::shared_lock<std::shared_mutex> lock(g_sink_mutex);
  PutLocked(routine, code, reason, file, line);
  return 0;
}

const char *ZVA_IO_GetErrorReason(int code, int language) {
  (void)language;  // English is the only language
  switch (code) {
    case ZVA_IO_ERR_INVALID_ARGUMENT:
      return "io: invalid argument";
    case ZVA_IO_ERR_OUT_OF_MEMORY:
      return "io: out of memory";
    default:
      return "io: unknown error";
  }
}

}  // extern "C"
