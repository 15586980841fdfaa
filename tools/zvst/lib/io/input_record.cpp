// SPDX-License-Identifier: Apache-2.0
#include "lib/io/input_record.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "lib/run/errors.h"

namespace zvst {

namespace {

struct InputIdentity {
  dev_t device;
  ino_t inode;
  std::string name;
};

std::vector<InputIdentity> &Inputs() {
  static std::vector<InputIdentity> inputs;
  return inputs;
}

// Who reads standard input: the reader declared before anything is read,
// and the input that then read it.
struct StandardInputRecord {
  std::string declared;
  std::string claimed;
};

StandardInputRecord &StandardInput() {
  static StandardInputRecord record;
  return record;
}

void Record(const struct stat &info, const std::string &name) {
  Inputs().push_back(InputIdentity{info.st_dev, info.st_ino, name});
}

const InputIdentity *FindInput(const struct stat &info) {
  for (const InputIdentity &input : Inputs()) {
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
    const std::string file = path + (path.back() == '/' ? "" : "/") + name;
    if (stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) Record(info, file);
  }
  closedir(dir);
}

void NoteInputStat(const struct stat &info, const std::string &name) {
  Record(info, name);
}

void DeclareStandardInputReader(const std::string &reader) {
  std::string &declared = StandardInput().declared;
  if (!declared.empty()) {
    throw ToolError(ErrorKind::kUsage,
                    declared + " and " + reader + ": only one input can come from standard input");
  }
  declared = reader;
}

void ClaimStandardInput(const std::string &what) {
  std::string &owner = StandardInput().claimed;
  if (!owner.empty()) {
    const std::string first = owner == "-" ? "another input given as -" : owner;
    throw ToolError(ErrorKind::kUsage, what + ": standard input is already taken by " + first +
                                           "; only one input can come from standard input");
  }
  owner = what;
}

void CheckNotAnInput(const struct stat &info, const std::string &path) {
  if (const InputIdentity *input = FindInput(info)) {
    const std::string which = input->name == path ? "" : " (" + input->name + ")";
    throw ToolError(ErrorKind::kUsage, path + ": is an input of this command" + which +
                                           "; write the output to another file");
  }
}

}  // namespace zvst
