/* SPDX-License-Identifier: Apache-2.0 */
// setenv and unsetenv for the tests that set environment variables, on top of
// the C runtime's _putenv_s (Windows has no POSIX environment calls). The
// libraries share the one msvcrt.dll with the test program, so they see what
// is set here.
#ifndef ZVA_TEST_POSIX_ENV_H
#define ZVA_TEST_POSIX_ENV_H

#if defined(_WIN32)
#include <stdlib.h>

inline int setenv(const char *name, const char *value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value);
}

inline int unsetenv(const char *name) {
  return _putenv_s(name, "");
}
#endif

#endif  // ZVA_TEST_POSIX_ENV_H
