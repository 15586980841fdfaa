/* SPDX-License-Identifier: Apache-2.0 */
// The walk of a tree for `tokens sign --all` and `tokens verify --strict`:
// every regular file beneath a directory, named relative to it with "/"
// separators, in byte order of the names, so two walks of one tree give one
// list. Directories are opened from their parent's descriptor with
// O_NOFOLLOW, so the walk never leaves the tree through a link; symbolic
// links and special files are counted, never listed.
#ifndef ZVST_LIB_LISTS_TOKEN_TREE_H
#define ZVST_LIB_LISTS_TOKEN_TREE_H

#include <cstddef>
#include <string>
#include <vector>

#include "lib/io/beneath.h"

namespace zvst {

// What a walk found.
struct TokenTree {
  std::vector<std::string> files;  // the regular files, in byte order
  // Found and not listed.
  size_t symlinks = 0, fifos = 0, sockets = 0, devices = 0;
};

// Walks dir: every regular file beneath it but those excluded (a name is
// excluded when it, or any of its "/"-separated components, matches one of
// the fnmatch(3) patterns; an excluded directory is not entered) and the file left_out, when it is
// given and lies in the tree (the output of `sign`, the signed list of
// `verify`; it is found by device and inode, whatever its name). A
// folder that cannot be read is an input error naming it. Folders are
// listed on jobs threads; the result is the same for any number.
TokenTree WalkTokenTree(const BaseDirectory &dir, const std::vector<std::string> &excludes,
                        const std::string &left_out, unsigned jobs);

// "1204 files listed; 3 symlinks and 1 FIFO not listed".
std::string DescribeTokenTree(const TokenTree &tree);

}  // namespace zvst

#endif  // ZVST_LIB_LISTS_TOKEN_TREE_H
