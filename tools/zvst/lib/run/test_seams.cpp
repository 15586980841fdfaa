// SPDX-License-Identifier: Apache-2.0
#include "lib/run/test_seams.h"

#include <utility>

namespace zvst {

namespace {

// Made on first use, so that a hook installed by a static initializer of
// the test build finds it made, whatever the order of initialization.
TestSeamHook &Hook() {
  static TestSeamHook hook;
  return hook;
}

}  // namespace

TestSeamHook InstallTestSeamHook(TestSeamHook hook) {
  return std::exchange(Hook(), std::move(hook));
}

void PassTestSeam(std::string_view seam) {
  if (const TestSeamHook &hook = Hook()) hook(seam);
}

bool TestSeamSwitchedOn(std::string_view seam) {
  const TestSeamHook &hook = Hook();
  return hook && hook(seam);
}

}  // namespace zvst
