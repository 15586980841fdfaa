// Sign tokens are files: a token's name is the path as given (relative to
// -C DIR when given) and its data the file's bytes. Names come from the
// command line and from --files-from; files are hashed and read on several
// threads, and never more than a bounded amount of them is held at once.
#ifndef ZVST_TOKEN_FILES_H
#define ZVST_TOKEN_FILES_H

#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli_common.h"
#include "st_lists.h"

namespace CLI {
class App;
}

namespace zvst {

// ---- Names ------------------------------------------------------------------

// Where the names of a tokens command come from and how they are resolved.
struct TokenNameOptions {
  std::vector<std::string> files;  // on the command line
  std::string files_from;          // --files-from FILE ("-": standard input)
  bool null_separated = false;     // -0: --files-from is NUL-separated
  std::string directory;           // -C DIR; empty: the current directory
  unsigned jobs = 1;               // -j N
};
// Adds the files argument, --files-from, -0, -C and -j.
void AddTokenNameOptions(CLI::App &command, TokenNameOptions *options, const std::string &what);

// A name to look up and where it was given ("argument 2", "list.txt line 7").
struct TokenName {
  std::string name;
  std::string origin;
};
// The command line's names, then those of --files-from, in order. An empty
// name in the list is refused; none at all is refused unless allow_none.
std::vector<TokenName> CollectTokenNames(const TokenNameOptions &options, bool allow_none);

// True for a name that must not be resolved against a directory: empty,
// absolute, or with a ".." component. A signed list is not trusted to name
// files outside the directory it is checked against.
bool IsUnsafeName(const std::string &name);

// ---- Files --------------------------------------------------------------------

// The directory names are resolved against: -C DIR or the current one.
class TokenDirectory {
 public:
  explicit TokenDirectory(const std::string &path);

  int fd() const { return fd_.get(); }
  bool is_current() const { return path_.empty(); }
  // How a message names the file of name: "DIR/name", or name alone.
  std::string Shown(const std::string &name) const;

 private:
  std::string path_;
  ScopedFd fd_;  // AT_FDCWD, never closed, for the current directory
};

struct TokenFile {
  std::string name;  // as listed
  uint64_t size = 0;
};

// Why a file cannot be a token ("" when it can): a readable regular file of
// less than 4 GiB (a token's data is counted in 32 bits). *size gets its size.
std::string CheckTokenFile(const TokenDirectory &dir, const std::string &name, uint64_t *size,
                           struct stat *info = nullptr);
// Checks every name, on jobs threads, before any file is read; the first
// in order that fails is an input error.
std::vector<TokenFile> CheckTokenFiles(const TokenDirectory &dir,
                                       const std::vector<TokenName> &names, unsigned jobs);
// Refuses two files under one name in one list (exit 2, naming both): the
// library would accept them, but the second could never be proven.
void RefuseDuplicateNames(const std::vector<TokenName> &names);

uint64_t TotalSize(const std::vector<TokenFile> &files);

// Reads the file's file.size bytes into into; "" or why not (it vanished,
// changed size, could not be read).
std::string ReadTokenFile(const TokenDirectory &dir, const TokenFile &file, uint8_t *into);

// ---- The to-be-signed list ------------------------------------------------------

// The to-be-signed DER listing each file with its digest by hash_id, in
// order: the same bytes as ZVA_ST_EncodeSignToken_ToBeSigned gives for the
// files' contents, made from digests streamed on jobs threads, so only one
// read buffer per thread is held, whatever the files' number and sizes.
Bytes EncodeTokenFilesToBeSigned(const TokenDirectory &dir, const std::vector<TokenFile> &files,
                                 int32_t hash_id, unsigned jobs, const std::string &input);

}  // namespace zvst

#endif  // ZVST_TOKEN_FILES_H
