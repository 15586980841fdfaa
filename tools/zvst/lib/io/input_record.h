/* SPDX-License-Identifier: Apache-2.0 */
// The record of a command's inputs, so that no output replaces one of them.
//
// Every input a command reads is recorded (its device and inode); an output
// that is the same file as one of them is refused before anything is
// written, so `-o` cannot replace the key, the certificate or the list being
// signed. Standard input is claimed by the one input that reads it: each
// reader is declared once the line is parsed, before anything is read, and
// the read itself is checked against the same record.
#ifndef ZVST_LIB_IO_INPUT_RECORD_H
#define ZVST_LIB_IO_INPUT_RECORD_H

#include <sys/stat.h>

#include <string>
#include <vector>

#include "lib/run/run_scoped.h"

namespace zvst {

// The record of one run (lib/run/run_scoped.h: main makes one, and a unit
// test its own): the record the functions below keep while it lives.
class InputRecord : public RunScoped<InputRecord> {
 public:
  struct Identity {
    dev_t device;
    ino_t inode;
    std::string name;
  };
  std::vector<Identity> inputs;
  // Who reads standard input: the reader declared before anything is read,
  // and the input that then read it.
  std::string stdin_declared;
  std::string stdin_claimed;
};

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
// Declares, before anything is read, that reader (an option and its value,
// such as "--cert -" or "--passin stdin") will read standard input; a second
// declaration is a usage error naming both.
void DeclareStandardInputReader(const std::string &reader);
// Standard input can feed one input only: the first read takes it, a second
// is a usage error naming both. what: "-" or an option such as
// "--passin stdin".
void ClaimStandardInput(const std::string &what);

// Refuses (exit 2) an output path whose file (info: its stat, or the
// fstat of its descriptor) is the same file as a recorded input.
void CheckNotAnInput(const struct stat &info, const std::string &path);

}  // namespace zvst

#endif  // ZVST_LIB_IO_INPUT_RECORD_H
