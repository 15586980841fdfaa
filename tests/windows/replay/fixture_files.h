/* SPDX-License-Identifier: Apache-2.0 */
// The fixture files that the Linux side writes for the Windows tests, in the
// folder the build names (ZVA_WINDOWS_FIXTURES_DIR).
#ifndef ZVA_TEST_FIXTURE_FILES_H
#define ZVA_TEST_FIXTURE_FILES_H

#include <fstream>
#include <string>
#include <vector>

namespace zva_replay {

inline std::string FixturePath(const std::string &name) {
  return std::string(ZVA_WINDOWS_FIXTURES_DIR) + "/" + name;
}

// The file's lines; false when it cannot be read.
inline bool ReadFixtureLines(const std::string &name, std::vector<std::string> *lines) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines->push_back(line);
  }
  return true;
}

}  // namespace zva_replay

#endif  // ZVA_TEST_FIXTURE_FILES_H
