// The error trace: one record per failing routine, to a handler or stderr.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "zva_io.h"

namespace {

struct Sink {
  ZVA_TraceHandler handler = nullptr;
  void *context = nullptr;
};

std::mutex g_sink_mutex;
Sink g_sink;

Sink CurrentSink() {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  return g_sink;
}

bool StderrTraceEnabled() {
  const char *value = std::getenv("ZVA_TRACE");
  return value != nullptr && value[0] != '\0';
}

const char *OrEmpty(const char *text) {
  return text != nullptr ? text : "";
}

}  // namespace

extern "C" {

void ZVA_Trace_SetHandler(ZVA_TraceHandler handler, void *context) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_sink.handler = handler;
  g_sink.context = handler != nullptr ? context : nullptr;
}

int ZVA_Trace_PutError(const char *routine, int code, const char *reason, const char *file,
                       int line) {
  // The handler runs outside the lock, so it may itself set a new handler.
  Sink sink = CurrentSink();
  if (sink.handler != nullptr) {
    sink.handler(sink.context, routine, code, reason, file, line);
  } else if (StderrTraceEnabled()) {
    std::fprintf(stderr, "%s: %d %s (%s:%d)\n", OrEmpty(routine), code, OrEmpty(reason),
                 OrEmpty(file), line);
  }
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
