// SPDX-License-Identifier: Apache-2.0
// zvst_seams: zvst with a test seam hook (tools/zvst/lib/run/test_seams.h)
// that answers from the environment, for the tests that must act at a fixed
// point of a run; never installed. The seam "before-open" reads
// ZVST_TEST_HOOK_BEFORE_OPEN: unset or empty, the seam is passed by; set,
// a switch is on; and when it names a FIFO, the first thread to reach the
// seam opens the FIFO and reads it to its end while every other thread
// that reaches a seam waits, so the test learns where zvst is and decides
// when it goes on (once per seam and run).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "lib/run/test_seams.h"

namespace {

std::string VariableOf(std::string_view seam) {
  std::string variable = "ZVST_TEST_HOOK_";
  for (const char c : seam) {
    variable.push_back(c == '-' ? '_'
                                : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return variable;
}

bool IsFifo(const char *path) {
  struct stat info {};
  return stat(path, &info) == 0 && S_ISFIFO(info.st_mode);
}

// Opens fifo and reads it until its writer closes it.
void WaitOn(const char *fifo) {
  const int fd = open(fifo, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char byte = 0;
  for (;;) {
    const ssize_t got = read(fd, &byte, 1);
    if (got > 0 || (got < 0 && errno == EINTR)) continue;
    break;
  }
  close(fd);
}

bool AnswerFromEnvironment(std::string_view seam) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> paused;
  const std::lock_guard<std::mutex> lock(mutex);
  const char *value = std::getenv(VariableOf(seam).c_str());
  if (value == nullptr || value[0] == '\0') return false;
  if (IsFifo(value) && paused.emplace(seam).second) WaitOn(value);
  return true;
}

const bool installed = (zvst::InstallTestSeamHook(AnswerFromEnvironment), true);

}  // namespace
