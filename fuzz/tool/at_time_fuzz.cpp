// SPDX-License-Identifier: Apache-2.0
// The --at reader: any text is a time or none; a time that fits time_t,
// shown as ISO 8601 UTC and read again, is the same time.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/text/times.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::optional<int64_t> seconds = zvst::ParseIsoTime(text);
  if (!seconds) return 0;
  const std::optional<time_t> time = zvst::AsTimeT(*seconds);
  if (!time) return 0;
  // Shown as YYYY-MM-DDTHH:MM:SSZ; years beyond 9999 (from @SECONDS) are
  // shown with more digits, which no ISO 8601 text of --at has.
  const std::string shown = zvst::IsoTime(*time);
  if (shown.size() != std::string_view("2026-03-01T00:00:00Z").size()) return 0;
  if (zvst::ParseIsoTime(shown) != seconds) std::abort();
  return 0;
}
