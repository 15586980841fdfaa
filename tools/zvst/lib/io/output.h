/* SPDX-License-Identifier: Apache-2.0 */
// Outputs that never leave a half-written file and never replace an input.
//
// A file output is written to a temporary file beside the target, flushed to
// the disk and renamed over the target, so an interrupted or failed run
// leaves the old file as it was. An output that is the same file as a
// recorded input (lib/io/input_record.h) is refused before anything is
// written.
#ifndef ZVST_LIB_IO_OUTPUT_H
#define ZVST_LIB_IO_OUTPUT_H

#include <sys/types.h>

#include <cstdint>
#include <span>

#include <string>

namespace zvst {

// Where and how a command writes its result (-o, --pem, --json); the one
// default of each.
struct OutputOptions {
  std::string out = "-";  // "-": standard output
  bool pem = false;       // a signed list as PEM text instead of DER
  bool json = false;      // a JSON result object (or JSON instead of text)
};

// Writes bytes to path as described above, after CheckNotAnInput. A target
// that exists and is not a regular file (/dev/null, a FIFO) is written in
// place, as renaming over it would replace the device node or pipe. A new
// file gets the usual permissions (0666 less the umask), a replaced one
// keeps its own.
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
// look beforehand).
void WriteFileAtomically(const std::string &path, std::span<const uint8_t> bytes,
                         const NewFileRules &rules);

// Writes bytes to path, "-" being standard output. Binary output is refused
// when standard output is a terminal. A file is written whole or not at all
// and never over an input of the command (see above).
void WriteOutput(const std::string &path, std::span<const uint8_t> bytes, bool binary);
void WriteOutput(const std::string &path, const std::string &text);

}  // namespace zvst

#endif  // ZVST_LIB_IO_OUTPUT_H
