/* SPDX-License-Identifier: Apache-2.0 */
// The walk of a tree for `tokens sign --all` and `tokens verify --strict`:
// every entry beneath a directory that is not a folder (regular files,
// symbolic links, FIFOs, sockets, devices), named relative to it with "/"
// separators, in byte order of the names, so two walks of one tree give one
// list. Each folder is opened from its parent's descriptor with O_NOFOLLOW,
// so the walk never leaves the tree through a link, and each is opened
// once: the walk is linear in the tree's size, whatever its depth.
#ifndef ZVST_LIB_LISTS_TOKEN_TREE_H
#define ZVST_LIB_LISTS_TOKEN_TREE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/io/beneath.h"

namespace zvst {

// What an entry of a tree is; folders are walked, never entries.
enum class EntryKind { kRegular, kSymlink, kFifo, kSocket, kDevice };

// "regular file", "symlink", "FIFO", "socket", "device".
const char *EntryKindName(EntryKind kind);

struct TreeEntry {
  std::string name;  // relative to the directory walked
  EntryKind kind = EntryKind::kRegular;
  FileIdentity identity;  // of the entry itself (a link's own, not its target's)
  uint64_t size = 0;
};

// What a walk found: every entry, in byte order of the names.
struct TokenTree {
  std::vector<TreeEntry> entries;
  size_t Count(EntryKind kind) const;
};

// Walks dir: every entry beneath it that is no folder, but those excluded
// (a name is excluded when it, or any of its "/"-separated components,
// matches one of the fnmatch(3) patterns; an excluded folder is not
// entered) and the regular file left_out, when given (the output of `sign`,
// the signed list `verify` read; found by device and inode, whatever its
// name). Input errors name the first in byte order of: a folder that cannot
// be read, a name of PATH_MAX bytes or more (no system call takes it, so no
// list could be checked with it), and a tree nested deeper than the
// descriptors the process may open. Folders are listed on jobs threads;
// the result is the same for any number.
TokenTree WalkTokenTree(const BaseDirectory &dir, const std::vector<std::string> &excludes,
                        const std::optional<FileIdentity> &left_out, unsigned jobs);

// The device and inode of the regular file at path, when there is one.
std::optional<FileIdentity> RegularFileAt(const std::string &path);

// "1204 files listed", "3 files and 1 symlink listed".
std::string DescribeListedTree(const TokenTree &tree);

}  // namespace zvst

#endif  // ZVST_LIB_LISTS_TOKEN_TREE_H
