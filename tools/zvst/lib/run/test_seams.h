/* SPDX-License-Identifier: Apache-2.0 */
// Test seams: named points in the code where a test may act (pause the
// tool while it swaps a file) and behaviours it may switch (the open walk
// served as on a kernel without openat2(2)). Only a test installs the hook
// that answers them: a unit test or fuzz target linking zvst_core, or
// zvst_seams, the tool's test build (ZVST_TEST_SEAMS, never installed),
// whose hook answers from its environment (tests/tools/zvst_seams.cpp). The
// shipped zvst installs none, so each seam there is one test of an empty
// hook and reads nothing.
//
// A seam is named where it is reached, in lower case with dashes
// ("pause-before-open"); the test build reads it from the variable
// ZVST_TEST_HOOK_ and the name in upper case with underscores.
#ifndef ZVST_LIB_RUN_TEST_SEAMS_H
#define ZVST_LIB_RUN_TEST_SEAMS_H

#include <functional>
#include <string_view>

namespace zvst {

// Called with the seam's name at each seam reached. Its answer matters
// to switches only: true takes the test's path.
using TestSeamHook = std::function<bool(std::string_view seam)>;

// Installs hook (an empty one: none) and gives back the one it replaces.
// Install it before any thread that may reach a seam is started.
TestSeamHook InstallTestSeamHook(TestSeamHook hook);

// A point where a test may act: the hook, if any, is called.
void PassTestSeam(std::string_view seam);

// A behaviour a test may switch: the hook's answer; false without one.
bool TestSeamSwitchedOn(std::string_view seam);

// A hook installed for the life of this object, the one before restored.
class ScopedTestSeamHook {
 public:
  explicit ScopedTestSeamHook(TestSeamHook hook)
      : previous_(InstallTestSeamHook(std::move(hook))) {}
  ~ScopedTestSeamHook() { InstallTestSeamHook(std::move(previous_)); }
  ScopedTestSeamHook(const ScopedTestSeamHook &) = delete;
  ScopedTestSeamHook &operator=(const ScopedTestSeamHook &) = delete;

 private:
  TestSeamHook previous_;
};

}  // namespace zvst

#endif  // ZVST_LIB_RUN_TEST_SEAMS_H
