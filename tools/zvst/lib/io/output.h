// The record of a command's inputs, and outputs that never leave a half-written
// file and never replace an input.
//
// A file output is written to a temporary file beside the target, flushed to
// the disk and renamed over the target, so an interrupted or failed run
// leaves the old file as it was. Every input a command reads is recorded
// (its device and inode); an output that is the same file as one of them is
// refused before anything is written, so `-o` cannot replace the key, the
// certificate or the list being signed.
#ifndef ZVST_LIB_IO_OUTPUT_H
#define ZVST_LIB_IO_OUTPUT_H

#include <sys/stat.h>
#include <cstdint>
#include <span>

#include <string>

namespace zvst {

// ---- The inputs of the command ----------------------------------------------

// Records the file open as fd, read as the input called name ("-" for
// standard input, which is claimed for name as well).
void NoteInput(int fd, const std::string &name);
// Records every file of the directory at path (through symbolic links):
// for a directory whose files another reader opens as it needs them, such
// as a hashed --ca directory that OpenSSL looks certificates up in.
void NoteInputDirectory(const std::string &path);
// Records a file that the caller has already stat(2)ed, as the input called
// name: for commands that check many files before reading them.
void NoteInputStat(const struct stat &info, const std::string &name);
// Standard input can feed one input only: the first claim takes it, a second
// is a usage error naming both. what: "-" or an option such as
// "--passin stdin".
void ClaimStandardInput(const std::string &what);

// ---- Outputs ----------------------------------------------------------------

// Where and how a command writes its result (-o, --pem, --json); the one
// default of each.
struct OutputOptions {
  std::string out = "-";  // "-": standard output
  bool pem = false;       // a signed list as PEM text instead of DER
  bool json = false;      // a JSON result object (or JSON instead of text)
};

// Refuses (exit 2) a path that is the same file as a recorded input.
void CheckNotAnInput(const std::string &path);

// Writes bytes to path as described above, after CheckNotAnInput. A target
// that exists and is not a regular file (/dev/null, a FIFO) is written in
// place, as renaming over it would replace the device node or pipe. A new
// file gets the usual permissions (0666 less the umask), a replaced one
// keeps its own.
void WriteFileAtomically(const std::string &path, std::span<const uint8_t> bytes);

// Writes bytes to path, "-" being standard output. Binary output is refused
// when standard output is a terminal. A file is written whole or not at all
// and never over an input of the command (see above).
void WriteOutput(const std::string &path, std::span<const uint8_t> bytes, bool binary);
void WriteOutput(const std::string &path, const std::string &text);

}  // namespace zvst

#endif  // ZVST_LIB_IO_OUTPUT_H
