#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""zvst beside the coreutils checksum tools, run here on the same files:
`tokens verify` prints its result lines as `sha256sum -c` prints them,
escaped names included, and `dump --format sha256sum` writes a signed list
as a checksum file that `sha256sum -c` (and the other checkers) accept.

usage: zvst_checksum_test.py PATH_TO_ZVST [unittest options]
"""
import hashlib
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

    def test_counts_are_plain_digits_everywhere(self):
        # As sha256sum and find print numbers: the walk's summary and
        # verify's alike, past a thousand too.
        write_tree(self.path("many"), [f"d{i % 10}/f{i:04}" for i in range(1001)])
        _, err = self.assertRun(0, ["tokens", "sign", "--all", "-C", "many", *self.KEY, "-o",
                                    "many.signed"])
        self.assertEqual(err, "zvst: 1001 files listed\n")
        _, err = self.assertRun(0, ["tokens", "verify", "many.signed", "-C", "many", "--all",
                                    "--cert", "c.pem"])
        self.assertIn("zvst: 1001 of 1001 listed files proven by many.signed", err)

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


# --hash -> the checker that reads the lines dump writes, and how each
# line starts ("" for sha256sum's own form).
DIGEST_CHECKERS = [
    ("sha224", ["sha224sum", "-c"], "SHA224 (", "rsa"),
    ("sha256", ["sha256sum", "-c"], "", "ec"),
    ("sha384", ["sha384sum", "-c"], "SHA384 (", "ec"),
    ("sha384", ["cksum", "-c"], "SHA384 (", "ec"),
    ("sha512", ["sha512sum", "-c"], "SHA512 (", "rsa"),
    ("sha512-256", ["shasum", "-a", "512256", "-c"], "SHA512/256 (", "rsa"),
]


class DumpChecksumTest(ChecksumCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.rsa = signer("rsa", "/CN=zvst checksum rsa").copy(cls.dir, "rsa.key", "rsa.pem")

    def dump_sums(self, signed, cert="c.pem", status=0):
        result = zvst("dump", signed, "--cert", cert, "--format", "sha256sum", binary=True)
        self.assertEqual(result.status, status, result.err)
        return result.out, result.err

    def test_sha256_lines_are_sha256sums_own(self):
        write_tree(self.path("tree"), PARITY_NAMES)
        signed = self.sign_tree("tree")
        out, err = self.dump_sums(signed)
        self.assertIn("signature verified", err)
        names = sorted(PARITY_NAMES, key=os.fsencode)
        own = subprocess.run([checker("sha256sum"), "--", *names], cwd=self.path("tree"),
                             capture_output=True, check=True).stdout
        self.assertEqual(out, own)  # byte for byte, escapes included
        with open(self.path("tree.sha256"), "wb") as f:
            f.write(out)
        status, lines = check_lines("sha256sum", self.path("tree.sha256"), self.path("tree"))
        self.assertEqual(status, 0, lines)
        self.assertEqual(lines.count(": OK\n"), len(PARITY_NAMES))
        # The checksum file still catches a change.
        with open(self.path("tree/sub/n\nr\rz"), "a") as f:
            f.write("changed")
        status, lines = check_lines("sha256sum", self.path("tree.sha256"), self.path("tree"))
        self.assertEqual(status, 1)
        self.assertIn("\\sub/n\\nr\\rz: FAILED\n", lines)

    def test_other_digests_are_tagged_lines_their_checkers_accept(self):
        write_tree(self.path("tagged"), ["plain.bin", "back\\slash", "new\nline", "d/e.txt"])
        for hash_name, command, start, key in DIGEST_CHECKERS:
            with self.subTest(hash=hash_name, checker=command[0]):
                keys = ["--key", "rsa.key", "--cert", "rsa.pem"] if key == "rsa" else self.KEY
                out_name = f"tagged-{hash_name}.signed"
                self.assertRun(0, ["tokens", "sign", "--all", "-C", "tagged", *keys,
                                   "--hash", hash_name, "-o", out_name])
                out, _ = self.dump_sums(out_name, cert=keys[3])
                lines = out.decode().splitlines()
                self.assertEqual(len(lines), 4)
                for line in lines:
                    self.assertTrue(line.lstrip("\\").startswith(start), line)
                with open(self.path(out_name + ".sums"), "wb") as f:
                    f.write(out)
                result = subprocess.run([checker(command[0]), *command[1:],
                                         self.path(out_name + ".sums")],
                                        cwd=self.path("tagged"), capture_output=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(result.stdout.count(b": OK\n"), 4, result.stdout)

    def test_sha3_lines_hold_the_digests_of_the_files(self):
        # No checker here knows SHA3 (cksum -a sha3 came with coreutils
        # 9.8): the lines are checked against the digests themselves.
        write_tree(self.path("sha3"), ["a.bin", "b\\c"])
        self.assertRun(0, ["tokens", "sign", "--all", "-C", "sha3", "--key", "rsa.key",
                           "--cert", "rsa.pem", "--hash", "sha3-256", "-o", "sha3.signed"])
        out, _ = self.dump_sums("sha3.signed", cert="rsa.pem")
        expected = "".join(
            f"{mark}SHA3-256 ({shown}) = {hashlib.sha3_256(('data of ' + name).encode()).hexdigest()}\n"
            for name, shown, mark in (("a.bin", "a.bin", ""), ("b\\c", "b\\\\c", "\\")))
        self.assertEqual(out.decode(), expected)

    def test_lists_it_cannot_carry_are_refused_with_nothing_printed(self):
        cases = [
            (["tokens", "sign", "d/../inside.bin"], "d/../inside.bin cannot be written as a "
             "checksum line: absolute or with a .. component"),
            (["tokens", "sign", "esc\x1b[2J"], "esc\\x1b[2J cannot be written as a checksum "
             "line: a control or invisible character"),
            (["tokens", "sign", "rtl\u202e.txt"], "a control or invisible character"),
        ]
        os.makedirs(self.path("d"), exist_ok=True)
        for args, message in cases:
            with self.subTest(name=args[-1]):
                self.write(args[-1], "x")
                self.assertRun(0, [*args, *self.KEY, "-o", "bad.signed"])
                out, err = self.dump_sums("bad.signed", status=2)
                self.assertEqual(out, b"")
                self.assertIn(message, err)

    def test_only_a_verified_sign_token_list_is_printed(self):
        write_tree(self.path("v"), ["a.bin"])
        signed = self.sign_tree("v", out="v.signed")
        other = signer("other", "/CN=zvst checksum other").copy(self.dir, "o.key", "o.pem")
        out, err = self.dump_sums(signed, cert=other.cert, status=1)
        self.assertEqual(out, b"")
        with open(signed, "rb") as f:
            data = bytearray(f.read())
        data[-3] ^= 0x01  # a byte of the signature
        self.write("tampered.signed", bytes(data))
        out, err = self.dump_sums("tampered.signed", status=1)
        self.assertEqual(out, b"")
        self.write("urls.json", '[{"url": "https://x.example/", "drivers": [{"text_a": "A", '
                                '"text_b": "1", "text_c": "c", "token_id": 1, "text_d": "d"}]}]')
        self.assertRun(0, ["urls", "sign", "urls.json", *self.KEY, "-o", "urls.signed"])
        out, err = self.dump_sums("urls.signed", status=2)
        self.assertIn("--format sha256sum prints the files of a signed sign token list; this is "
                      "a signed URL list", err)
        for args, message in (
                ([signed, "--format", "sha256sum"], "--format sha256sum prints only a list that "
                 "verifies; give the signer's certificate"),
                ([signed, "--cert", "c.pem", "--format", "sha256sum", "--json"],
                 "--json is --format json"),
                ([signed, "--cert", "c.pem", "--format", "md5"], "--format: expected text, json "
                 "or sha256sum")):
            with self.subTest(args=args):
                status, out, err = zvst("dump", *args)
                self.assertEqual((status, out), (2, ""), err)
                self.assertIn(message, err)


zvst_support.main()
