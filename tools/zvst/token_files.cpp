#include "token_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "output_file.h"

namespace zvst {

namespace {

constexpr size_t kReadChunk = 1 << 20;

// Closes a FILE on every path.
struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::vector<TokenFile> CheckTokenFiles(const std::vector<std::string> &paths) {
  std::vector<TokenFile> files;
  for (const std::string &path : paths) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) ThrowInputError(path, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) ThrowInputError(path, "not a regular file");
    NoteInputPath(path);
    const auto size = static_cast<uint64_t>(info.st_size);
    if (size > std::numeric_limits<uint32_t>::max()) {
      ThrowInputError(path, "larger than 4 GiB, the most a sign token can hold");
    }
    files.push_back(TokenFile{path, size});
  }
  return files;
}

uint64_t TotalSize(const std::vector<TokenFile> &files) {
  uint64_t total = 0;
  for (const TokenFile &file : files) total += file.size;
  return total;
}

Bytes ReadTokenFile(const TokenFile &file, Progress *progress) {
  FilePtr in(std::fopen(file.path.c_str(), "rb"));
  if (!in) ThrowInputError(file.path, std::strerror(errno));
  Bytes bytes;
  bytes.reserve(file.size);
  Bytes chunk(kReadChunk);
  size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), in.get())) > 0) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(got));
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
      ThrowInputError(file.path, "larger than 4 GiB, the most a sign token can hold");
    }
    progress->Advance(got);
  }
  if (std::ferror(in.get())) ThrowInputError(file.path, std::strerror(errno));
  return bytes;
}

TokenList ReadTokenList(const std::vector<TokenFile> &files, int32_t hash_id) {
  Progress progress("reading", TotalSize(files), files.size());
  TokenList list;
  for (const TokenFile &file : files) {
    const Bytes data = ReadTokenFile(file, &progress);
    AddToken(&list, file.path, hash_id, data, file.path);
  }
  return list;
}

}  // namespace zvst
