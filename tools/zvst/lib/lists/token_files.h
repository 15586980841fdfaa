// Sign tokens are files: a token's name is the path as given (relative to
// -C DIR when given) and its data the file's bytes. Names come from the
// command line and from --files-from; files are hashed and read on several
// threads, and never more than a bounded amount of them is held at once.
#ifndef ZVST_LIB_LISTS_TOKEN_FILES_H
#define ZVST_LIB_LISTS_TOKEN_FILES_H

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/io/input.h"
#include "lib/lists/library_calls.h"
#include "lib/run/errors.h"
#include "lib/run/worker_pool.h"

namespace zvst {

// ---- Names ------------------------------------------------------------------

// Where the names of a tokens command come from and how they are resolved.
struct TokenNameOptions {
  std::vector<std::string> files;  // on the command line
  std::string files_from;          // --files-from FILE ("-": standard input)
  bool null_separated = false;     // -0: --files-from is NUL-separated
  std::string directory;           // -C DIR; empty: the current directory
  unsigned jobs = 0;               // -j N; 0: every core the process may run on
  // The threads to run on: jobs, or every available core for 0.
  unsigned Jobs() const { return jobs != 0 ? jobs : AvailableCores(); }
};

// A name to look up and where it was given ("argument 2", "list.txt line 7").
struct TokenName {
  std::string name;
  std::string origin;
};
// The names of a --files-from text, separated by separator ('\n', or '\0'
// with -0; the last may be terminated too), each with its origin ("LIST line
// 7"). An empty name is an input error (ToolError). Needs no CLI11, so the
// fuzz target calls it directly.
std::vector<TokenName> ParseNameList(std::string_view text, char separator,
                                     const std::string &list_name);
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
  // beneath: every name is opened without leaving the directory (see
  // OpenTokenFile); otherwise a name is opened as the system resolves it.
  TokenDirectory(const std::string &path, bool beneath);

  int fd() const { return fd_.get(); }
  bool is_current() const { return path_.empty(); }
  bool beneath() const { return beneath_; }
  // How a message names the file of name: "DIR/name", or name alone.
  std::string Shown(const std::string &name) const;
  // How a message names the directory: "DIR" or "the current directory".
  std::string Described() const;

 private:
  std::string path_;
  bool beneath_;
  ScopedFd fd_;  // AT_FDCWD, never closed, for the current directory
};

struct TokenFile {
  std::string name;  // as listed
  uint64_t size = 0;
  // The file the check found, so that the one read later is the same.
  dev_t device = 0;
  ino_t inode = 0;
  bool checked = false;  // size, device and inode are known
};

// Why a token file cannot be used; none when why is empty.
struct TokenFileError {
  std::string why;
  bool outside = false;  // the name leads out of the directory: not opened
  bool missing = false;  // no file of that name (ENOENT)
  bool none() const { return why.empty(); }
};

// A token file open for reading, with what fstat(2) said of the descriptor.
struct OpenedTokenFile {
  ScopedFd fd;
  struct stat info {};
  TokenFileError error;  // when set, fd is closed
};

// The one opener of token files, for every command. The file is opened
// with O_NONBLOCK | O_NOCTTY, so a FIFO or a terminal is never waited on,
// and decided on the descriptor: a regular file of less than 4 GiB (a
// token's data is counted in 32 bits), and, when checked is given, the same
// device and inode as that check found. In a beneath directory the name
// never leaves it: openat2(2) with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS
// where the kernel has it, else a walk component by component with
// O_NOFOLLOW in which each symbolic link is resolved here; a link that
// stays inside is followed, one that leads out (or is absolute) is not.
OpenedTokenFile OpenTokenFile(const TokenDirectory &dir, const std::string &name,
                              const TokenFile *checked = nullptr);

// OpenTokenFile of a file about to be read (after a test hook that may
// pause before the first such open, see tools/zvst/README.md).
OpenedTokenFile OpenTokenFileToRead(const TokenDirectory &dir, const std::string &name,
                                    const TokenFile *checked = nullptr);

// Checks the file of file->name (OpenTokenFile) and sets its size, device
// and inode; *info gets the whole fstat when asked for.
TokenFileError CheckTokenFile(const TokenDirectory &dir, TokenFile *file,
                              struct stat *info = nullptr);
// Checks every name, on jobs threads, before any file is read; the first
// in order that fails is an input error.
std::vector<TokenFile> CheckTokenFiles(const TokenDirectory &dir,
                                       const std::vector<TokenName> &names, unsigned jobs);
// Refuses two files under one name in one list (exit 2, naming both): the
// library would accept them, but the second could never be proven.
void RefuseDuplicateNames(const std::vector<TokenName> &names);

uint64_t TotalSize(const std::vector<TokenFile> &files);

// Reads the whole of an opened file, size bytes (info.st_size), chunk by
// chunk into sink; the file is refused as "changed while it was read" when
// it ends early or when its size, change or modification time differ
// afterwards from those of the open.
TokenFileError ReadOpenedTokenFile(const OpenedTokenFile &file, uint8_t *buffer, size_t buffer_size,
                                   const std::function<void(const uint8_t *, size_t)> &sink);

// ---- The to-be-signed list ------------------------------------------------------

// The to-be-signed DER listing the file of each name with its digest by
// hash_id, in order: the same bytes as ZVA_ST_EncodeSignToken_ToBeSigned
// gives for the files' contents, made from digests streamed on jobs threads,
// so only one read buffer per thread is held, whatever the files' number and
// sizes. Each file is opened once, judged on its descriptor, hashed and
// recorded as an input; the first in order that fails is an input error.
// Only where a progress bar may be drawn are all files checked first, for
// the bar's total (the read then demands the file checked).
Bytes EncodeTokenFilesToBeSigned(const TokenDirectory &dir, const std::vector<TokenName> &names,
                                 int32_t hash_id, unsigned jobs, const std::string &input);

}  // namespace zvst

#endif  // ZVST_LIB_LISTS_TOKEN_FILES_H
