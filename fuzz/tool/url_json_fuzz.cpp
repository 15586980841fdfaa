// SPDX-License-Identifier: Apache-2.0
// The URL list JSON reader: any text is read or refused with a ToolError;
// a list it reads, written as JSON and read again, gives the same JSON, as
// `zvst urls verify` and then `zvst urls sign` of its output rely on.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/lists/json_lists.h"
#include "lib/run/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  zvst::UrlList list;
  try {
    list = zvst::UrlListFromJson(text, "fuzz.json");
  } catch (const zvst::ToolError &) {
    return 0;  // refused, with a message
  }
  const nlohmann::ordered_json written = zvst::UrlListToJson(list.get());
  const zvst::UrlList again = zvst::UrlListFromJson(zvst::JsonText(written), "again.json");
  if (zvst::UrlListToJson(again.get()) != written) std::abort();
  return 0;
}
