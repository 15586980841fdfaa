/* SPDX-License-Identifier: Apache-2.0 */
// Outputs that never leave a half-written file, never replace an input, and
// are written only through a descriptor of the file that was checked.
//
// The -o path is resolved here as the kernel resolves it (a non-final
// component must be a folder, "FILE/." and "new/" fail as open(2) fails),
// one component at a time from held folder descriptors, following a
// symbolic link only where the kernel's protected-symlinks rule would. A
// regular (or new) target is written to a temporary file in its folder,
// flushed to the disk and renamed over it, so an interrupted or failed run
// leaves the old file as it was. Any other target (/dev/null, a FIFO) is
// opened in place with O_NOFOLLOW and O_NONBLOCK and must be the device and
// inode that were checked. An output that is the same file as a recorded
// input (lib/io/input_record.h) is refused before anything is written.
#ifndef ZVST_LIB_IO_OUTPUT_H
#define ZVST_LIB_IO_OUTPUT_H

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zvst {

// Where and how a command writes its result (-o, --pem, --json); the one
// default of each.
struct OutputOptions {
  std::string out = "-";  // "-": standard output
  bool pem = false;       // a signed list as PEM text instead of DER
  bool json = false;      // a JSON result object (or JSON instead of text)
};

// The test seam passed between the check of a target that is written in
// place and its opening (lib/run/test_seams.h), where a test swaps it.
constexpr char kSeamBeforeOutputOpen[] = "before-output-open";

// Writes bytes to path as described above. A target that exists and is not
// a regular file is written in place, as renaming over it would replace
// the device node or pipe; one in a folder that another user may write to
// (/tmp) is refused, as that user may have put it there. A FIFO without a
// reader is refused ("no reader"), never waited on. A new file gets the
// usual permissions (0666 less the umask), a replaced one keeps its own.
void WriteFileAtomically(const std::string &path, std::span<const uint8_t> bytes);

// How a file that holds a secret (a new private key) is made.
struct NewFileRules {
  mode_t mode = 0666;       // the file's permissions, less the umask unless exact_mode;
  bool exact_mode = false;  // whatever a replaced file's were
  bool replace = false;     // false: a file (or link) already at path is an output error
};
// The same with rules: written to a temporary file of mode rules.mode and
// renamed to path; without rules.replace the rename fails, leaving
// nothing written, when something is at path (even if it came after a
// look beforehand), and a link at path is not followed.
void WriteFileAtomically(const std::string &path, std::span<const uint8_t> bytes,
                         const NewFileRules &rules);

// Writes bytes to path, "-" being standard output. Binary output is refused
// when standard output is a terminal. A file is written whole or not at all
// and never over an input of the command (see above).
void WriteOutput(const std::string &path, std::span<const uint8_t> bytes, bool binary);
void WriteOutput(const std::string &path, const std::string &text);

// The bytes of the regular file an -o of path would replace, resolved as
// WriteFileAtomically resolves it, read without recording it as an input:
// nothing for "-", a new file, a file of another kind or larger than most,
// or a path that cannot be resolved (the write reports why).
std::optional<std::vector<uint8_t>> ReadOutputTarget(const std::string &path, uint64_t most);

// Whether the folder that holds the target of path is the folder
// `folder` (device and inode) or lies beneath it.
bool OutputLiesBeneath(const std::string &path, const struct stat &folder);

}  // namespace zvst

#endif  // ZVST_LIB_IO_OUTPUT_H
