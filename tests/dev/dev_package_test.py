#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""./dev package run by a user who is not root: with autopkgtest's null
runner asked for (or CI set), it is refused at once, before anything is
built, with a message that says why and what to run instead; the exit
status is 2 and its last line says that it stopped.

Run as root, the test runs ./dev as the user nobody (setpriv).

usage: dev_package_test.py SOURCE_DIR [unittest options]
"""
import os
import shutil
import subprocess
import sys
import unittest

SOURCE_DIR = None


def as_other_user(command, env):
    if os.geteuid() != 0:
        return command
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        raise unittest.SkipTest("root without setpriv (util-linux) cannot run ./dev as nobody")
    return [setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env",
            *(f"{key}={value}" for key, value in env.items()), *command]


class DevPackageTest(unittest.TestCase):
    def run_package(self, extra_env):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": "/nonexistent",
               "LC_ALL": "C.UTF-8", **extra_env}
        command = as_other_user([os.path.join(SOURCE_DIR, "dev"), "package"], env)
        return subprocess.run(command, cwd=SOURCE_DIR, env=env, capture_output=True, text=True,
                              timeout=60, stdin=subprocess.DEVNULL)

    def setUp(self):
        # As root, nobody must be able to reach the checkout (not so under a
        # home folder of mode 0700).
        probe = as_other_user(["test", "-x", os.path.join(SOURCE_DIR, "dev")], {})
        if probe[0] != "test" and subprocess.run(probe, cwd="/").returncode != 0:
            self.skipTest(f"the user nobody cannot run {SOURCE_DIR}/dev")

    def test_null_runner_refused_at_once_for_another_user(self):
        for extra_env in ({"ZVA_AUTOPKGTEST": "null"}, {"CI": "1"}):
            with self.subTest(env=extra_env):
                result = self.run_package(extra_env)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("needs root", result.stderr)
                for way in ("ZVA_AUTOPKGTEST='schroot CHROOT'", "ZVA_AUTOPKGTEST=skip"):
                    self.assertIn(way, result.stderr)
                self.assertNotIn("dpkg-buildpackage", result.stderr, "it built first")
                self.assertEqual(result.stderr.splitlines()[-1], "./dev package: stopped (exit 2)")


if __name__ == "__main__":
    SOURCE_DIR = os.path.abspath(sys.argv[1])
    del sys.argv[1]
    unittest.main(verbosity=2)
