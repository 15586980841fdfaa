#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""`tokens verify --all --strict` accounts for every entry of a tree: the
README's release tree (with lib/libcard.so.2 -> libcard.so) signed with
`sign --all` passes, and each way of tampering with it fails alone, on
both open paths (openat2 and the walk) and with -j 1 and -j 16. The signed
list inside the tree is left out by the descriptor it was read from.

usage: zvst_strict_test.py PATH_TO_ZVST [unittest options]
"""
import json
import os
import shutil
import socket
import stat
import subprocess

import zvst_support
from zvst_files_test import open_writer_when_read
from zvst_support import ZvstTestCase, signer, zvst

WALK = {"ZVST_TEST_HOOK_NO_OPENAT2": "1"}
OPENERS = {"openat2": {}, "walk": WALK}
JOBS = ("1", "16")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def add_socket(path):
    bound = socket.socket(socket.AF_UNIX)
    bound.bind(path)
    bound.close()


def add_device(path):
    try:
        os.mknod(path, stat.S_IFCHR | 0o600, os.makedev(1, 3))
    except PermissionError:
        zvst_support.skip_or_fail("no device file can be made here (mknod needs CAP_MKNOD)")


def move_bin_behind_a_link(tree):
    """bin moved into the excluded cache, beside an added helper, and a link
    bin -> cache/bin in its place: every listed file still proves."""
    os.rename(f"{tree}/bin", f"{tree}/cache/bin")
    write(f"{tree}/cache/bin/evil-helper", b"#!/bin/sh\n")
    os.symlink("cache/bin", f"{tree}/bin")


# (what, change of tree/, the lines that differ from the untampered run)
TAMPERINGS = [
    ("libcard.so.2 re-pointed out of the tree",
     lambda t: (os.remove(f"{t}/lib/libcard.so.2"),
                os.symlink("/etc/hostname", f"{t}/lib/libcard.so.2")),
     ["lib/libcard.so.2: FAILED outside tree, not opened"]),
    ("a link added",
     lambda t: os.symlink("/elsewhere/libplugin.so", f"{t}/lib/libplugin.so"),
     ["lib/libplugin.so: UNLISTED symlink"]),
    ("a FIFO added", lambda t: os.mkfifo(f"{t}/lib/fifo"), ["lib/fifo: UNLISTED FIFO"]),
    ("a socket added", lambda t: add_socket(f"{t}/lib/socket"), ["lib/socket: UNLISTED socket"]),
    ("a device added", lambda t: add_device(f"{t}/lib/null"), ["lib/null: UNLISTED device"]),
    ("a folder with a file added", lambda t: write(f"{t}/plugins.d/hook.so", b"hook"),
     ["plugins.d/hook.so: UNLISTED regular file"]),
    ("bin behind a link into an excluded folder", move_bin_behind_a_link,
     ["bin: UNLISTED symlink"]),
    ("a regular file added", lambda t: write(f"{t}/bin/extra", b"x\n"),
     ["bin/extra: UNLISTED regular file"]),
]

LISTED = ["VERSION: OK", "bin/cardtool: OK", "lib/libcard.so: OK", "lib/libcard.so.2: OK"]


class ReleaseTree(ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        signer("ec", "/CN=Release signer/O=Example").copy(cls.dir, "release.key", "release.pem")

    def make_tree(self, out):
        self.make_files()
        self.assertRun(0, ["tokens", "sign", "--all", "-C", "tree", "--exclude", "cache",
                           "--key", "release.key", "--cert", "release.pem", "-o", out])

    def make_files(self):
        """The README's tree: a version, a tool, a library with a versioned
        link to it, and a cache left out of the list."""
        shutil.rmtree(self.path("tree"), ignore_errors=True)
        write(self.path("tree/VERSION"), b"card 2.4\n")
        write(self.path("tree/bin/cardtool"), os.urandom(4096))
        write(self.path("tree/lib/libcard.so"), os.urandom(8192))
        write(self.path("tree/cache/build.log"), b"scratch\n")
        os.symlink("libcard.so", self.path("tree/lib/libcard.so.2"))

    def verify(self, *extra, env=None, signed="tree.signed"):
        return zvst("tokens", "verify", signed, "-C", "tree", "--all", "--strict",
                    "--exclude", "cache", "--cert", "release.pem", *extra, env=env)



class StrictTest(ReleaseTree):
    def setUp(self):
        super().setUp()
        self.make_tree("tree.signed")

    def test_the_untampered_tree_passes(self):
        for opener, env in OPENERS.items():
            for jobs in JOBS:
                with self.subTest(opener=opener, jobs=jobs):
                    result = self.verify("-j", jobs, env=env)
                    self.assertEqual((result.status, result.out.splitlines()), (0, LISTED),
                                     result.err)

    def test_each_tampering_alone_fails(self):
        for what, change, lines in TAMPERINGS:
            self.setUp()
            change(self.path("tree"))
            for opener, env in OPENERS.items():
                for jobs in JOBS:
                    with self.subTest(what=what, opener=opener, jobs=jobs):
                        result = self.verify("-j", jobs, env=env)
                        self.assertEqual(result.status, 1, result.out + result.err)
                        differ = [line for line in result.out.splitlines() if line not in LISTED]
                        self.assertEqual(differ, lines, result.out)

    def test_an_empty_folder_signs_nothing(self):
        os.makedirs(self.path("tree/plugins.d"))
        result = self.verify()
        self.assertEqual((result.status, result.out.splitlines()), (0, LISTED), result.err)

    def test_json_names_each_unlisted_entry_losslessly(self):
        write(os.fsencode(self.path("tree/lib")) + b"/bad\xff.so", b"x")
        os.symlink("libcard.so", self.path("tree/lib/plugin.so"))
        out = self.verify("--json").out
        self.assertEqual(json.loads(out)["unlisted"],
                         [{"name": "lib/bad\ufffd.so", "name_hex": "6c69622f626164ff2e736f",
                           "kind": "regular file"},
                          {"name": "lib/plugin.so", "kind": "symlink"}])

    def test_a_folder_swapped_for_a_link_after_the_walk_fails_as_replaced(self):
        # After the walk found bin/ a folder, bin becomes a link to a copy
        # of it in the excluded cache: the same bytes, but not the file the
        # walk accounted for.
        def swap():
            shutil.copytree(self.path("tree/bin"), self.path("tree/cache/bin"))
            os.rename(self.path("tree/bin"), self.path("old-bin"))
            os.symlink("cache/bin", self.path("tree/bin"))

        for opener, env in OPENERS.items():
            with self.subTest(opener=opener):
                self.setUp()
                shutil.rmtree(self.path("old-bin"), ignore_errors=True)
                result = run_paused(self, "ZVST_TEST_HOOK_BEFORE_OPEN", swap,
                                    ["tokens", "verify", "tree.signed", "-C", "tree", "--all",
                                     "--strict", "--exclude", "cache", "--cert", "release.pem",
                                     "-j", "1"], env)
                self.assertEqual(result[0], 1, result[1] + result[2])
                self.assertIn("bin/cardtool: FAILED replaced by another file since it was "
                              "checked", result[1].splitlines())


def run_paused(test, hook, change, args, env=None):
    """(status, out, err) of zvst_seams run with args, paused at the seam of
    hook while change() runs."""
    fifo = test.path("hook.fifo")
    if os.path.exists(fifo):
        os.remove(fifo)
    os.mkfifo(fifo)
    env = {hook: fifo, **(env or {})}
    process = subprocess.Popen([zvst_support.binary_for(env), *args], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=dict(os.environ, **env))
    writer = open_writer_when_read(fifo, process)
    if writer is None:
        process.kill()
        test.fail(f"zvst did not stop at {hook}: " + "".join(process.communicate()))
    try:
        change()
    finally:
        os.close(writer)
    out, err = process.communicate(timeout=60)
    return process.returncode, out, err


class SignedListInTheTreeTest(ReleaseTree):
    """The signed list inside the tree is no entry of it: the very file it
    was read from, by device and inode, not whatever bears its name later."""

    def setUp(self):
        super().setUp()
        self.make_tree("tree/l.signed")

    def test_the_list_read_is_left_out(self):
        result = self.verify(signed="tree/l.signed")
        self.assertEqual((result.status, result.out.splitlines()), (0, LISTED), result.err)

    def test_a_list_replaced_after_it_was_read_is_unlisted(self):
        def replace():
            shutil.copy(self.path("tree/l.signed"), self.path("l.copy"))
            os.replace(self.path("l.copy"), self.path("tree/l.signed"))

        status, out, err = run_paused(
            self, "ZVST_TEST_HOOK_BEFORE_WALK", replace,
            ["tokens", "verify", "tree/l.signed", "-C", "tree", "--all", "--strict", "--exclude",
             "cache", "--cert", "release.pem"])
        self.assertEqual(status, 1, out + err)
        self.assertEqual(out.splitlines(), LISTED + ["l.signed: UNLISTED regular file"])

if __name__ == "__main__":
    zvst_support.main()
