/*
 * Turns command line text into digest ids, moves whole files in and out, and words the errors that
 * end a run. Failures leave as ToolError: ThrowInputError gives the usage exit status for bad
 * options and file trouble, ThrowRefusal gives the refused status together with a library code.
 * The option helpers only register a string with CLI11; the digest text still has to go through
 * ParseHashOption, and the output path through WriteOutput, where "-" means standard output.
 */
#include "cli_common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "zva_st.h"

namespace zvst {

void ThrowInputError(const std::string &input, const std::string &message) {
  throw ToolError(kExitUsage, input + ": " + message);
}

// The parts are the code, the library's reason and the hint in brackets. For code 7 without a
// reason, the hint "x" gives "7 (x)" and no hint gives "7 (no reason text)", so the number never
// stands alone.
std::string DescribeCode(int32_t code, const std::string &hint) {
  std::string text = std::to_string(code);
  const char *reason = ZVA_ST_GetErrorReason(code);
  if (reason[0] != '\0') text += std::string(" ") + reason;
  if (!hint.empty()) {
    text += " (" + hint + ")";
  } else if (reason[0] == '\0') {
    text += " (no reason text)";
  }
  return text;
}

void ThrowRefusal(const std::string &input, int32_t code, const std::string &hint) {
  throw ToolError(kExitRefused, input + ": " + DescribeCode(code, hint));
}

// ---- --hash ---------------------------------------------------------------

namespace {

struct HashEntry {
  const char *name;  // as shown
  int32_t hash_id;
};

// ParseHashOption and HashName both search this table. The digest names are also spelled out in
// the --hash error and in the option's help, so a new entry has to be added there as well.
constexpr HashEntry kHashes[] = {
    {"sha1", ZVA_ST_HASH_SHA1},         {"sha224", ZVA_ST_HASH_SHA224},
    {"sha256", ZVA_ST_HASH_SHA256},     {"sha384", ZVA_ST_HASH_SHA384},
    {"sha512", ZVA_ST_HASH_SHA512},     {"sha512-256", ZVA_ST_HASH_SHA512_256},
    {"sha3-256", ZVA_ST_HASH_SHA3_256},
};

// Lower case without '-', '_' and '/', so "SHA-512/256" finds "sha512-256".
std::string NormalizedName(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '-' || c == '_' || c == '/') continue;
    // The cast matters: std::tolower is undefined for the negative values a plain char can have.
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// At most 9 digits, so the largest value, 999999999, fits an int32_t and std::stol can't overflow.
// Ten digits or more are treated as a name and end as an unknown digest.
bool AllDigits(const std::string &text) {
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int32_t ParseHashOption(const std::string &text) {
  // A number is returned without a look at kHashes: "42" gives 42, which HashName then shows as
  // "hash_id 42".
  if (AllDigits(text)) return static_cast<int32_t>(std::stol(text));
  const std::string wanted = NormalizedName(text);
  for (const HashEntry &entry : kHashes) {
    // Both sides are normalized, since the table's own names contain '-': "sha512-256" and
    // "SHA-512/256" both become "sha512256".
    if (NormalizedName(entry.name) == wanted) return entry.hash_id;
  }
  throw ToolError(kExitUsage, "--hash " + text +
                                  ": unknown digest (sha1, sha224, sha256, sha384, sha512, "
                                  "sha512-256, sha3-256 or a hash_id number)");
}

std::string HashName(int32_t hash_id) {
  for (const HashEntry &entry : kHashes) {
    if (entry.hash_id == hash_id) return entry.name;
  }
  return "hash_id " + std::to_string(hash_id);
}

// CLI11 writes to *text when it parses, so the string must outlive this call and the parse.
void AddHashOption(CLI::App &command, std::string *text, const std::string &what) {
  command
      .add_option("--hash", *text,
                  what +
                      ": a digest name (sha1, sha224, sha256, sha384, sha512, sha512-256, "
                      "sha3-256) or its hash_id number (1, 2, 3, 5, 7, 8, 9)")
      ->default_val("sha256");
}

// ---- Files ----------------------------------------------------------------

Bytes ReadInputFile(const std::string &path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) ThrowInputError(path, std::strerror(errno));
  // Checked before opening, because on some systems a directory opens without an error and fails
  // only when it is read.
  if (S_ISDIR(info.st_mode)) ThrowInputError(path, "is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) ThrowInputError(path, std::strerror(errno));
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) ThrowInputError(path, "read error");
  return bytes;
}

namespace {

void WriteAll(std::FILE *file, const std::string &path, std::span<const uint8_t> bytes) {
  // Empty output skips fwrite, as the data pointer of an empty span may be null.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    ThrowInputError(path, std::strerror(errno));
  }
}

}  // namespace

void WriteOutput(const std::string &path, std::span<const uint8_t> bytes, bool binary) {
  if (path == "-") {
    // Refused before a byte is written. Binary output to a pipe or a redirected file is let
    // through.
    if (binary && isatty(STDOUT_FILENO)) {
      ThrowInputError("standard output", "is a terminal; write the DER to a file with -o FILE");
    }
    WriteAll(stdout, "standard output", bytes);
    // stdout is buffered, so an error such as a full disk may show only when it is flushed.
    if (std::fflush(stdout) != 0) ThrowInputError("standard output", std::strerror(errno));
    return;
  }
  std::FILE *file = std::fopen(path.c_str(), binary ? "wb" : "w");
  if (file == nullptr) ThrowInputError(path, std::strerror(errno));
  try {
    WriteAll(file, path, bytes);
  } catch (...) {
    // The exception already holds its message, so closing the file can't disturb the errno text in
    // it.
    std::fclose(file);
    throw;
  }
  // Closing writes out what is still buffered, so a failure here means the file is incomplete.
  if (std::fclose(file) != 0) ThrowInputError(path, std::strerror(errno));
}

void WriteOutput(const std::string &path, const std::string &text) {
  // The span views the string's own bytes without a copy. Passing false for binary lets text go to
  // a terminal.
  WriteOutput(path,
              std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()),
              false);
}

void AddOutputOption(CLI::App &command, std::string *path, const std::string &what) {
  command.add_option("-o,--out", *path, what + " (default: standard output)")->default_val("-");
}

}  // namespace zvst
