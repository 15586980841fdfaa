#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""abi/abi.py check fails on each kind of interface change of a library built
with zva_add_library, and passes on the library as it was.

usage: abi_guard_test.py SOURCE_DIR [unittest options]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = None

HEADER = """#include <stdint.h>
#define FIX_API __attribute__((visibility("default")))
typedef struct FIX_Record {
  int32_t count;
  const char *name;
} FIX_Record;
FIX_API int32_t FIX_Count(const FIX_Record *record);
FIX_API int32_t FIX_Scale(int32_t value);
"""

SOURCE = """#include "fixture.h"
int32_t FIX_Count(const FIX_Record *record) { return record->count; }
int32_t FIX_Scale(int32_t value) { return value * 3; }
"""

EXPORTS = "FIX_Count\nFIX_Scale\n"

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(AbiFixture LANGUAGES C)
set(CMAKE_C_VISIBILITY_PRESET hidden)
include(@SOURCE@/cmake/ZvaLibrary.cmake)
zva_add_library(NAME Fixture SOURCES fixture.c EXPORTS ${CMAKE_CURRENT_SOURCE_DIR}/exports.txt)
"""

FILES = {"include/fixture.h": HEADER, "fixture.c": SOURCE, "exports.txt": EXPORTS}

# name, {file: (text, replacement)}, what the abidiff report must name
CHANGES = [
    ("field type", {"include/fixture.h": ("int32_t count;", "int64_t count;")}, "count"),
    ("parameter type",
     {"include/fixture.h": ("FIX_Scale(int32_t value)", "FIX_Scale(int64_t value)"),
      "fixture.c": ("FIX_Scale(int32_t value)", "FIX_Scale(int64_t value)")}, "FIX_Scale"),
    ("removed export", {"exports.txt": ("FIX_Scale\n", "")}, "FIX_Scale"),
]


def missing_tools():
    return [tool for tool in ("abidw", "abidiff", "cmake", "cc", "readelf", "nm")
            if not shutil.which(tool)]


class AbiGuardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = missing_tools()
        if missing:
            reason = "missing " + ", ".join(missing) + " (abigail-tools; ./dev installs it)"
            if os.environ.get("CI"):
                raise AssertionError(reason)
            raise unittest.SkipTest(reason)
        cls.work = tempfile.mkdtemp(prefix="zva-abi-test-")
        cls.src = os.path.join(cls.work, "src")
        cls.build = os.path.join(cls.work, "build")
        cls.baselines = os.path.join(cls.work, "baselines")
        os.makedirs(os.path.join(cls.src, "include"))
        cls.write_files(FILES)
        with open(os.path.join(cls.src, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT.replace("@SOURCE@", SOURCE_DIR))
        cls.run_checked(["cmake", "-S", cls.src, "-B", cls.build,
                         "-DCMAKE_BUILD_TYPE=RelWithDebInfo"])
        cls.compile()
        cls.run_checked([sys.executable, cls.abi_script(), "update", cls.baselines,
                         cls.library()])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    @staticmethod
    def abi_script():
        return os.path.join(SOURCE_DIR, "abi", "abi.py")

    @classmethod
    def library(cls):
        return os.path.join(cls.build, "libFixture.so")

    @staticmethod
    def run_checked(command):
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError(f"$ {' '.join(command)}\n{result.stdout}{result.stderr}")
        return result.stdout

    @classmethod
    def write_files(cls, files):
        for name, text in files.items():
            with open(os.path.join(cls.src, name), "w") as f:
                f.write(text)

    @classmethod
    def compile(cls):
        # The build alone: an edited exports.txt must re-run CMake by itself.
        cls.run_checked(["cmake", "--build", cls.build])

    def check(self, library):
        return subprocess.run([sys.executable, self.abi_script(), "check", self.baselines,
                               library], capture_output=True, text=True)

    def exported(self):
        out = self.run_checked(["nm", "-D", "--defined-only", self.library()])
        return sorted(line.split()[-1] for line in out.splitlines() if "FIX_" in line)

    def test_unchanged_library_passes(self):
        result = self.check(self.library())
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_each_interface_change_fails(self):
        for name, edits, named in CHANGES:
            with self.subTest(change=name):
                changed = {}
                for file, (text, replacement) in edits.items():
                    self.assertIn(text, FILES[file])
                    changed[file] = FILES[file].replace(text, replacement)
                try:
                    self.write_files(changed)
                    self.compile()
                    result = self.check(self.library())
                    if name == "removed export":
                        self.assertEqual(self.exported(), ["FIX_Count"],
                                         "the version script did not follow exports.txt")
                finally:
                    self.write_files(FILES)
                    self.compile()
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn("ABI check failed", result.stderr)
                self.assertIn(named, result.stdout)
        self.assertEqual(self.exported(), ["FIX_Count", "FIX_Scale"])

    def test_stripped_library_is_refused(self):
        stripped = os.path.join(self.work, "stripped", "libFixture.so")
        os.makedirs(os.path.dirname(stripped), exist_ok=True)
        self.run_checked(["strip", "--strip-debug", "-o", stripped, self.library()])
        result = self.check(stripped)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("no debugging information", result.stderr)


if __name__ == "__main__":
    SOURCE_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
