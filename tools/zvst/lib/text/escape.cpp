// SPDX-License-Identifier: Apache-2.0
#include "lib/text/escape.h"

#include <algorithm>

#include <cstdio>

namespace zvst {

namespace {

// One decoded character: its code point and how many bytes it took; size 0
// when the bytes at the start are not a valid UTF-8 sequence (truncated,
// overlong, a surrogate, beyond U+10FFFF, a stray continuation byte).
struct Decoded {
  char32_t code_point = 0;
  size_t size = 0;
};

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

Decoded DecodeUtf8(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  size_t size = 0;
  char32_t code_point = 0;
  char32_t smallest = 0;  // below it the sequence is overlong
  if ((lead & 0xE0) == 0xC0) {
    size = 2, code_point = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3, code_point = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4, code_point = lead & 0x07, smallest = 0x10000;
  } else {
    return {};
  }
  if (text.size() < size) return {};
  for (size_t i = 1; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!IsContinuation(byte)) return {};
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  if (code_point < smallest || code_point > 0x10FFFF) return {};
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return {};
  return {code_point, size};
}

struct Range {
  char32_t first;
  char32_t last;
};

// Characters that print nothing yet change what the reader sees: C1
// controls, bidirectional controls, zero-width characters, line and
// paragraph separators, the byte order mark, interlinear annotation marks,
// tag characters.
constexpr Range kInvisible[] = {
    {0x0080, 0x009F}, {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x180E, 0x180E}, {0x200B, 0x200F},
    {0x2028, 0x202E}, {0x2060, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE007F},
};

bool IsInvisible(char32_t code_point) {
  for (const Range &range : kInvisible) {
    if (code_point >= range.first && code_point <= range.last) return true;
  }
  return false;
}

// The short escapes of C: what a reader recognises at once.
const char *ShortEscape(unsigned char byte) {
  switch (byte) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\\':
      return "\\\\";
    default:
      return nullptr;
  }
}

void AppendHexByte(unsigned char byte, std::string *out) {
  char buffer[5];
  std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
  *out += buffer;
}

void AppendCodePoint(char32_t code_point, std::string *out) {
  char buffer[11];
  if (code_point <= 0xFFFF) {
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(code_point));
  } else {
    std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(code_point));
  }
  *out += buffer;
}

// An ASCII byte: printable ones pass, the others are escaped.
void AppendAscii(unsigned char byte, std::string *out) {
  if (const char *escape = ShortEscape(byte)) {
    *out += escape;
  } else if (byte < 0x20 || byte == 0x7F) {
    AppendHexByte(byte, out);
  } else {
    *out += static_cast<char>(byte);
  }
}

}  // namespace

std::string EscapeForDisplay(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Decoded decoded = DecodeUtf8(text);
    if (decoded.size == 0) {
      AppendHexByte(static_cast<unsigned char>(text[0]), &out);
      text.remove_prefix(1);
      continue;
    }
    if (decoded.size == 1) {
      AppendAscii(static_cast<unsigned char>(text[0]), &out);
    } else if (IsInvisible(decoded.code_point)) {
      AppendCodePoint(decoded.code_point, &out);
    } else {
      out.append(text.substr(0, decoded.size));
    }
    text.remove_prefix(decoded.size);
  }
  return out;
}

std::string EscapeChecksumResultName(std::string_view name) {
  std::string escaped = EscapeForDisplay(name);
  // Every escape makes the text longer: only the doubled backslashes
  // lengthen it when nothing else needed one.
  const auto backslashes = static_cast<size_t>(std::count(name.begin(), name.end(), '\\'));
  if (escaped.size() == name.size() + backslashes) return std::string(name);
  return "\\" + escaped;
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const size_t size = DecodeUtf8(text).size;
    if (size == 0) return false;
    text.remove_prefix(size);
  }
  return true;
}

namespace {

// The length of the ill-formed sequence at the start of text, as Unicode's
// recommended practice counts it (one U+FFFD per maximal subpart): the lead
// byte and the continuation bytes that could still have made a character.
size_t MaximalSubpart(std::string_view text) {
  struct Lead {
    unsigned char first, last;              // lead byte range
    unsigned char second_low, second_high;  // range of the byte after it
    size_t size;
  };
  constexpr Lead kLeads[] = {
      {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
      {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
      {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  const auto lead = static_cast<unsigned char>(text[0]);
  for (const Lead &entry : kLeads) {
    if (lead < entry.first || lead > entry.last) continue;
    size_t taken = 1;
    while (taken < entry.size && taken < text.size()) {
      const auto byte = static_cast<unsigned char>(text[taken]);
      const bool fits =
          taken == 1 ? byte >= entry.second_low && byte <= entry.second_high : IsContinuation(byte);
      if (!fits) break;
      ++taken;
    }
    return taken;
  }
  return 1;
}

}  // namespace

std::string ReplaceInvalidUtf8(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const size_t size = DecodeUtf8(text).size;
    if (size == 0) {
      out.append(kReplacement);
      text.remove_prefix(MaximalSubpart(text));
    } else {
      out.append(text.substr(0, size));
      text.remove_prefix(size);
    }
  }
  return out;
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace zvst
