#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""zvst beside the coreutils checksum tools, run here on the same files:
`tokens verify` prints its result lines as `sha256sum -c` prints them,
escaped names included, and `dump --format sha256sum` writes a signed list
as a checksum file that `sha256sum -c` (and the other checkers) accept.

usage: zvst_checksum_test.py PATH_TO_ZVST [unittest options]
"""
import os
import shutil
import subprocess

import zvst_support
from zvst_support import ZvstTestCase, signer, skip_or_fail, zvst

# Names sha256sum -c shows escaped (a newline) or as they are (a
# backslash), with plain ones beside them.
PARITY_NAMES = ["plain.bin", "back\\slash", "new\nline", "a\\b\nc", "sub/n\nr\rz", "sp ace"]


def checker(name):
    """The path of a coreutils (or perl) checksum tool; skips (fails under
    CI) where it is missing."""
    path = shutil.which(name)
    if path is None:
        skip_or_fail(f"{name} is not installed (coreutils)")
    return path


def write_tree(root, names):
    shutil.rmtree(root, ignore_errors=True)
    for name in names:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("data of " + name)


def check_lines(tool, sums, cwd):
    """(status, stdout) of `tool -c sums` in cwd."""
    result = subprocess.run([checker(tool), "-c", sums], cwd=cwd, capture_output=True)
    return result.returncode, result.stdout.decode(errors="surrogateescape")


class ChecksumCase(ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.signer = signer("ec", "/CN=zvst checksum test").copy(cls.dir, "k.pem", "c.pem")

    KEY = ["--key", "k.pem", "--cert", "c.pem"]

    def sign_tree(self, root, *extra, out="tree.signed"):
        self.assertRun(0, ["tokens", "sign", "--all", "-C", root, *self.KEY, "-o", out, *extra])
        return self.path(out)


class ResultLinesTest(ChecksumCase):
    def test_result_lines_are_those_of_sha256sum_c(self):
        write_tree(self.path("tree"), PARITY_NAMES)
        signed = self.sign_tree("tree")
        # sha256sum's own checksum file of the same names, in the list's
        # (byte) order.
        names = sorted(PARITY_NAMES, key=os.fsencode)
        sums = subprocess.run([checker("sha256sum"), "--", *names], cwd=self.path("tree"),
                              capture_output=True, check=True).stdout
        with open(self.path("tree.sums"), "wb") as f:
            f.write(sums)
        with open(self.path("tree/new\nline"), "a") as f:
            f.write("changed")  # a FAILED line of an escaped name too
        expected_status, expected = check_lines("sha256sum", self.path("tree.sums"),
                                                self.path("tree"))
        status, out, err = zvst("tokens", "verify", signed, "-C", "tree", "--all",
                                "--cert", "c.pem")
        self.assertEqual((status, expected_status), (1, 1), err)
        self.assertIn("\\new\\nline: FAILED\n", expected)  # the escape is sha256sum's
        self.assertIn("back\\slash: OK\n", expected)
        self.assertEqual(out, expected)

    def test_names_sha256sum_prints_raw_are_escaped_and_marked(self):
        # A terminal would act on these: sha256sum -c prints them as they
        # are, zvst marks the line with a backslash and escapes them.
        names = {"tab\tx": "\\tab\\tx", "esc\x1b[31m": "\\esc\\x1b[31m", "cr\rx": "\\cr\\rx",
                 "rtl\u202ex": "\\rtl\\u202ex", "\u00e9t\u00e9": "\u00e9t\u00e9"}
        write_tree(self.path("raw"), names)
        signed = self.sign_tree("raw", out="raw.signed")
        out, _ = self.assertRun(0, ["tokens", "verify", signed, "-C", "raw", "--all",
                                    "--cert", "c.pem"])
        lines = sorted(out.splitlines())
        self.assertEqual(lines, sorted(shown + ": OK" for shown in names.values()))


zvst_support.main()
