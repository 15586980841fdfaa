// SPDX-License-Identifier: Apache-2.0
// The --files-from reader, both separators: any text gives names or an
// error; each name is non-empty, holds no separator, and there is one per
// separated piece of the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/lists/token_files.h"
#include "lib/run/errors.h"

namespace {

void Check(std::string_view text, char separator) {
  std::vector<zvst::TokenName> names;
  try {
    names = zvst::ParseNameList(text, separator, "list");
  } catch (const zvst::ToolError &) {
    return;
  }
  size_t pieces = 0;
  for (char c : text) pieces += c == separator;
  if (!text.empty() && text.back() != separator) ++pieces;
  if (names.size() != pieces) std::abort();
  for (const zvst::TokenName &name : names) {
    if (name.name.empty() || name.name.find(separator) != std::string::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  Check(text, '\n');
  Check(text, '\0');
  return 0;
}
