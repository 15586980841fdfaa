// Sign tokens are files: a token's name is the path as given on the command
// line and its data the file's bytes.
#ifndef ZVST_TOKEN_FILES_H
#define ZVST_TOKEN_FILES_H

#include <string>
#include <vector>

#include "progress.h"
#include "st_lists.h"

namespace zvst {

struct TokenFile {
  std::string path;
  uint64_t size = 0;
};

// Checks every path before any work starts: each must be a readable regular
// file of less than 4 GiB (a token's data is counted in 32 bits).
std::vector<TokenFile> CheckTokenFiles(const std::vector<std::string> &paths);

uint64_t TotalSize(const std::vector<TokenFile> &files);

// The file's bytes, advancing progress as they are read.
Bytes ReadTokenFile(const TokenFile &file, Progress *progress);

// The token list of the files, each digested with hash_id.
TokenList ReadTokenList(const std::vector<TokenFile> &files, int32_t hash_id);

}  // namespace zvst

#endif  // ZVST_TOKEN_FILES_H
