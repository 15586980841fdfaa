// SPDX-License-Identifier: Apache-2.0
#include "lib/io/input_record.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "lib/run/errors.h"

namespace zvst {

namespace {

// Duplicates are kept: a file noted under two names gets two entries, and FindInput returns the
// earlier one, whose name a refusal then shows.
void Record(const struct stat &info, const std::string &name) {
  InputRecord::Current().inputs.push_back(InputRecord::Identity{info.st_dev, info.st_ino, name});
}

// Matching by device and inode catches hard links and other spellings of a path. The pointer leads
// into the inputs vector, so a later Record may invalidate it.
const InputRecord::Identity *FindInput(const struct stat &info) {
  for (const InputRecord::Identity &input : InputRecord::Current().inputs) {
    if (input.device == info.st_dev && input.inode == info.st_ino) return &input;
  }
  return nullptr;
}

}  // namespace

void NoteInput(int fd, const std::string &name) {
  if (name == "-") ClaimStandardInput(name);
  struct stat info {};
  if (fstat(fd, &info) == 0) Record(info, name);
}

void NoteInputDirectory(const std::string &path) {
  DIR *dir = opendir(path.c_str());
  if (dir == nullptr) return;  // its reader reports why
  while (const struct dirent *entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // path.back() is defined here because opendir fails on an empty path, which has returned
    // above.
    const std::string file = path + (path.back() == '/' ? "" : "/") + name;
    // stat follows links, so the identity recorded is the linked file's; subdirectories are
    // skipped, not descended into.
    if (stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) Record(info, file);
  }
  closedir(dir);
}

void NoteInputStat(const struct stat &info, const std::string &name) {
  Record(info, name);
}

// Kept apart from stdin_claimed, so a reader's declaration does not clash with its own later read.
void DeclareStandardInputReader(const std::string &reader) {
  std::string &declared = InputRecord::Current().stdin_declared;
  if (!declared.empty()) {
    throw ToolError(ErrorKind::kUsage,
                    declared + " and " + reader + ": only one input can come from standard input");
  }
  declared = reader;
}

void ClaimStandardInput(const std::string &what) {
  std::string &owner = InputRecord::Current().stdin_claimed;
  if (!owner.empty()) {
    const std::string first = owner == "-" ? "another input given as -" : owner;
    throw ToolError(ErrorKind::kUsage, what + ": standard input is already taken by " + first +
                                           "; only one input can come from standard input");
  }
  owner = what;
}

// ReplaceAtomically calls this before creating its temporary file, WriteInPlace before truncating,
// so a refused output leaves the input's contents intact.
void CheckNotAnInput(const struct stat &info, const std::string &path) {
  if (const InputRecord::Identity *input = FindInput(info)) {
    // Output "./k.pem" against input "k.pem" adds " (k.pem)"; identical spellings add nothing.
    const std::string which = input->name == path ? "" : " (" + input->name + ")";
    throw ToolError(ErrorKind::kUsage, path + ": is an input of this command" + which +
                                           "; write the output to another file");
  }
}

}  // namespace zvst
