/* SPDX-License-Identifier: Apache-2.0 */
// Sign tokens are files: a token's name is the path as given (relative to
// -C DIR when given) and its data the file's bytes. Names come from the
// command line and from --files-from; files are opened through
// lib/io/beneath.h, hashed and read on several threads, and never more than a
// bounded amount of them is held at once.
#ifndef ZVST_LIB_LISTS_TOKEN_FILES_H
#define ZVST_LIB_LISTS_TOKEN_FILES_H

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/io/beneath.h"
#include "lib/io/bytes.h"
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

// What is wrong with a name of a sign token list, the one check of every
// name: given (arguments, --files-from), walked, or decoded from a list.
enum class NameFault {
  kNone,
  // Never a name: refused wherever it is met.
  kEmpty,
  kNul,             // a name ends at its first NUL: it would be listed as another
  kEmptyComponent,  // "a//b", "a/": the name the system opens is another
  kDotComponent,    // "./a", "a/./b": two names for one file, a list would hold either
  // Names that leave a directory: signed without -C (with a warning),
  // refused beneath a directory, never opened from a list.
  kAbsolute,
  kDotDot,
};
NameFault CheckTokenName(std::string_view name);
// Why fault refuses name, in words, with what to give instead where it
// has one ("./a": "give it as a").
std::string NameFaultText(NameFault fault, std::string_view name);

// True for a name that must not be resolved against a directory: any
// fault. A signed list is not trusted to name files outside the directory
// it is checked against, nor one file under two names.
bool IsUnsafeName(std::string_view name);

// Checks names given or walked (CheckTokenName): a name that is never one
// is an input error naming where it was given; beneath is a directory, a
// name that leaves it is one too; else, when warn, such names are named
// in one warning, as `tokens verify --all` can never check them.
void CheckGivenNames(const std::vector<TokenName> &names, bool beneath, bool warn);

// ---- Files --------------------------------------------------------------------

// The file of name opened as a sign token (OpenFileIn): a token counts its
// data in 32 bits, so a file of 4 GiB or more is refused, on its
// descriptor's size, before it is read.
OpenedFile OpenTokenFile(const BaseDirectory &dir, const std::string &name,
                         const NamedFile *checked = nullptr);
// The test seam (lib/run/test_seams.h) before a file is opened for
// reading, after the check where one comes first: sign and verify pass it
// before each such open.
constexpr char kSeamBeforeOpen[] = "before-open";

// Checks the file of file->name (OpenTokenFile) and sets its size, device
// and inode; *info gets the whole fstat when asked for.
FileError CheckTokenFile(const BaseDirectory &dir, NamedFile *file, struct stat *info = nullptr);
// Checks every name, on jobs threads, before any file is read; the first
// in order that fails is an input error.
std::vector<NamedFile> CheckTokenFiles(const BaseDirectory &dir,
                                       const std::vector<TokenName> &names, unsigned jobs);
// Refuses two files under one name in one list (exit 2, naming both): the
// library would accept them, but the second could never be proven.
void RefuseDuplicateNames(const std::vector<TokenName> &names);

uint64_t TotalSize(const std::vector<NamedFile> &files);

// ---- The to-be-signed list ------------------------------------------------------

// The to-be-signed DER listing the file of each name with its digest by
// hash_id, in order: the same bytes as ZVA_ST_EncodeSignToken_ToBeSigned
// gives for the files' contents, made from digests streamed on jobs threads,
// so only one read buffer per thread is held, whatever the files' number and
// sizes. Each file is opened once, judged on its descriptor, hashed and
// recorded as an input; the first in order that fails is an input error.
// Only where a progress bar may be drawn are all files checked first, for
// the bar's total (the read then demands the file checked).
Bytes EncodeTokenFilesToBeSigned(const BaseDirectory &dir, const std::vector<TokenName> &names,
                                 int32_t hash_id, unsigned jobs, const std::string &input);

}  // namespace zvst

#endif  // ZVST_LIB_LISTS_TOKEN_FILES_H
