#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Trees as sign token lists: `tokens sign --all` over nested folders with
excluded names, symbolic links and a FIFO (refused unless excluded); `tokens verify` reporting each
file the way `sha256sum -c` does (OK and FAILED lines, -q, --status,
--ignore-missing, --strict); named files checked one by one.

usage: zvst_tree_test.py PATH_TO_ZVST [unittest options]
"""
import json
import os
import re
import shlex
import shutil

import zvst_support
from zvst_support import ZvstTestCase, signer, zvst

# The files of the tree, in byte order of their names ("a-c" sorts before
# "a/..." since "-" is below "/"; "Z" before "a"; "é" after "z"), with the
# symbolic link to a regular file beside them.
LISTED = [".hidden", "Z", "a-c", "a/b/deep.bin", "a/b/link-to-file", "a/b/x.bin", "c/y.bin",
          "\u00e9t\u00e9.txt"]
REGULAR = [name for name in LISTED if name != "a/b/link-to-file"]


class TreeCase(ZvstTestCase):
    """A tree in tree/: the LISTED files, and excluded by --exclude a *.tmp
    file deep down and a folder "cache" with a link to a folder and a FIFO,
    which sign --all cannot list."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.signer = signer("rsa", "/CN=zvst tree test").copy(cls.dir, "k.pem", "c.pem")

    def setUp(self):
        super().setUp()
        shutil.rmtree(self.path("tree"), ignore_errors=True)
        for name in REGULAR + ["a/b/scratch.tmp", "cache/blob", "cache/sub/more"]:
            path = self.path("tree/" + name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("data of " + name)
        os.symlink("x.bin", self.path("tree/a/b/link-to-file"))
        os.symlink("../c", self.path("tree/cache/link-to-dir"))
        os.mkfifo(self.path("tree/cache/pipe"))

    EXCLUDES = ["--exclude", "*.tmp", "--exclude", "cache"]
    KEY = ["--key", "k.pem", "--cert", "c.pem"]

    def sign_tree(self, *extra, out="tree.signed"):
        return self.assertRun(0, ["tokens", "sign", "--all", "-C", "tree", *self.EXCLUDES,
                                  *self.KEY, "-o", out, *extra])


class SignAllTest(TreeCase):
    def test_lists_regular_files_in_byte_order_and_counts_the_rest(self):
        _, err = self.sign_tree()
        self.assertEqual(err, "zvst: 7 files and 1 symlink listed\n")
        # The same to-be-signed bytes as the names given in byte order.
        with open(self.path("names"), "w") as f:
            f.write("\n".join(LISTED) + "\n")
        walked, _ = self.assertRun(0, ["tokens", "encode", "--all", "-C", "tree",
                                       *self.EXCLUDES], binary=True)
        given, _ = self.assertRun(0, ["tokens", "encode", "-C", "tree", "--files-from",
                                      "names"], binary=True)
        self.assertEqual(walked, given)

    def test_same_list_for_any_number_of_jobs(self):
        for i in range(30):  # folders enough for several threads at once
            os.makedirs(self.path(f"tree/many/m{i:02}/deep"))
            for name in (f"m{i:02}/one", f"m{i:02}/deep/two"):
                with open(self.path("tree/many/" + name), "w") as f:
                    f.write(name)
        runs = {jobs: zvst("tokens", "encode", "--all", "-C", "tree", "--exclude", "cache",
                           "-j", jobs, binary=True)
                for jobs in ("1", "3", "16")}
        self.assertEqual(runs["1"].status, 0, runs["1"].err)
        self.assertEqual(runs["1"].err, "zvst: 68 files and 1 symlink listed\n")
        self.assertEqual(runs["3"], runs["1"])
        self.assertEqual(runs["16"], runs["1"])

    def test_output_inside_the_tree_is_never_listed(self):
        self.sign_tree(out="tree/a/list.signed")
        with open(self.path("tree/a/list.signed"), "rb") as f:
            first = f.read()
        # Signed again over its own earlier output: still not listed, same list.
        _, err = self.sign_tree(out="tree/a/list.signed")
        self.assertIn("7 files and 1 symlink listed", err)
        self.assertRun(0, ["tokens", "verify", "tree/a/list.signed", "-C", "tree", "--all",
                           "--cert", "c.pem"])
        first_tbs = zvst("dump", "--json", "tree/a/list.signed").out
        self.assertEqual(first_tbs.count('"name"'), len(LISTED), first_tbs)
        self.assertNotIn("list.signed", first_tbs)
        self.assertTrue(first)

    def test_default_directory_is_the_current_one(self):
        os.chdir(self.path("tree/c"))
        out, err = self.assertRun(0, ["tokens", "encode", "--all"], binary=True)
        self.assertEqual(err, "zvst: 1 file listed\n")
        self.assertIn(b"y.bin", out)

    def test_refusals(self):
        os.makedirs(self.path("empty/sub"))
        os.makedirs(self.path("out/sub"))
        os.symlink("/etc/passwd", self.path("out/sub/link"))
        bad = os.fsencode(self.path("tree")) + b"/bad\xff.bin"
        with open(bad, "w") as f:
            f.write("x")
        cases = [
            (["tokens", "sign", "--all", "-C", "empty", *self.KEY, "-o", "e.signed"],
             "zvst: empty: no file to list"),
            (["tokens", "sign", "--all", "-C", "out", *self.KEY, "-o", "e.signed"],
             "zvst: out/sub/link: a symbolic link that cannot be listed: outside out, not "
             "opened; sign --all lists a link only when it leads to a regular file inside out; "
             "leave it out with --exclude"),
            (["tokens", "sign", "--all", "-C", "tree", "--exclude", "*.tmp", *self.KEY,
              "-o", "e.signed"],
             "zvst: tree/cache/link-to-dir: a symbolic link that cannot be listed: a directory, "
             "not a regular file; sign --all lists a link only when it leads to a regular file "
             "inside tree; leave it out with --exclude"),
            (["tokens", "sign", "--all", "-C", "tree", "--exclude", "link-to-dir", *self.KEY,
              "-o", "e.signed"],
             "zvst: tree/cache/pipe: a FIFO; sign --all lists regular files and symbolic links "
             "to them; leave it out with --exclude"),
            (["tokens", "encode", "--all", "-C", "tree", *self.EXCLUDES],
             "zvst: bad\\xff.bin: the name is not valid UTF-8, and a sign token list holds "
             "names as UTF-8 text; rename it, or leave it out with --exclude 'bad?.bin'"),
            (["tokens", "encode", "--all", "-C", "tree", "a-c"],
             "zvst: --all lists every file beneath the directory; name no files with it"),
            (["tokens", "encode", "--exclude", "*.tmp", "a-c"],
             "zvst: --exclude leaves names out of the walk of --all; give --all"),
            (["tokens", "sign", "-", *self.KEY, "-o", "x.signed"],
             "zvst: -: a sign token list names each file by its name, so a token cannot come "
             "from standard input; use --files-from - to read names from standard input"),
            (["tokens", "encode", "--all", "-C", "nosuch"],
             "zvst: nosuch: No such file or directory"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = zvst(*args, stdin="a-c\n")
                self.assertEqual((status, err), (2, message + "\n"), out)
        self.assertFalse(os.path.exists(self.path("e.signed")))

    def test_the_hint_of_a_name_not_utf8_leaves_it_out(self):
        # The glob the refusal offers, typed as shown, leaves out just that
        # name: deep in the tree, with fnmatch's own characters beside the
        # bytes that are not UTF-8.
        for name in (b"c/card\xff\xfe.bin", b"c/[x]*\xc3.bin", b"c/o'k\x80/deep.bin"):
            with self.subTest(name=name):
                bad = os.path.join(os.fsencode(self.path("tree")), name)
                os.makedirs(os.path.dirname(bad), exist_ok=True)
                with open(bad, "w") as f:
                    f.write("x")
                status, _, err = zvst("tokens", "encode", "--all", "-C", "tree", *self.EXCLUDES,
                                      "-o", "t.tbs")
                self.assertEqual(status, 2, err)
                glob = re.search(r"leave it out with --exclude (.*)\n", err).group(1)
                words = shlex.split(glob)
                self.assertEqual(len(words), 1, glob)
                status, _, err = zvst("tokens", "encode", "--all", "-C", "tree", *self.EXCLUDES,
                                      "--exclude", words[0], "-o", "t.tbs")
                self.assertEqual((status, err),
                                 (0, "zvst: 7 files and 1 symlink listed\n"))
                os.remove(bad)

    def test_unreadable_folder_is_an_error_naming_it(self):
        if os.geteuid() == 0:
            self.skipTest("root reads every folder")
        os.chmod(self.path("tree/c"), 0)
        try:
            status, _, err = zvst("tokens", "encode", "--all", "-C", "tree", *self.EXCLUDES)
        finally:
            os.chmod(self.path("tree/c"), 0o755)
        self.assertEqual((status, err), (2, "zvst: tree/c: Permission denied\n"))

    def test_a_file_of_4_gib_or_more_is_refused_before_it_is_read(self):
        # Sparse: no disk space, and zvst must refuse it without reading it.
        for size in (1 << 32, (1 << 32) + 1):
            with self.subTest(size=size):
                with open(self.path("tree/c/huge.img"), "wb") as f:
                    f.truncate(size)
                message = ("zvst: tree/c/huge.img: 4 GiB or larger; a sign token holds at most "
                           "4 GiB - 1 byte (4294967295 bytes)\n")
                for args in (["tokens", "sign", "-C", "tree", "a-c", "c/huge.img", *self.KEY,
                              "-o", "huge.signed"],
                             ["tokens", "sign", "--all", "-C", "tree", *self.EXCLUDES, *self.KEY,
                              "-o", "huge.signed"]):
                    result = zvst(*args)
                    self.assertEqual((result.status, result.err[-len(message):]), (2, message))
                    self.assertFalse(os.path.exists(self.path("huge.signed")))


class VerifyTest(TreeCase):
    """sign --all, then verify reports each file as sha256sum -c does."""

    def setUp(self):
        super().setUp()
        self.sign_tree()

    VERIFY = ["tokens", "verify", "tree.signed", "-C", "tree", "--all", "--cert", "c.pem"]
    STRICT = [*VERIFY, "--strict", *TreeCase.EXCLUDES]

    def tamper(self):
        """c/y.bin changed, Z removed, new.bin and a/b/new added."""
        with open(self.path("tree/c/y.bin"), "a") as f:
            f.write("more")
        os.remove(self.path("tree/Z"))
        for name in ("new.bin", "a/b/new"):
            with open(self.path("tree/" + name), "w") as f:
                f.write("added")

    def test_every_file_gets_an_ok_line(self):
        status, out, err = zvst(*self.VERIFY)
        self.assertEqual(status, 0, err)
        self.assertEqual(out, "".join(name + ": OK\n" for name in LISTED))
        self.assertEqual(err, "zvst: 8 of 8 listed files proven by tree.signed; "
                              "certificate not validated\n")
        status, out, err = zvst(*self.STRICT)
        self.assertEqual((status, err.count("proven")), (0, 1), out + err)

    def test_tampered_tree(self):
        self.tamper()
        failed = ["Z: FAILED No such file or directory", "c/y.bin: FAILED"]
        unlisted = ["a/b/new: UNLISTED regular file", "new.bin: UNLISTED regular file"]
        ok = [name + ": OK" for name in LISTED if name not in ("Z", "c/y.bin")]
        listed_lines = [line for name in LISTED for line in ok + failed
                        if line.startswith(name + ": ")]
        # (extra arguments, status, lines on standard output, summary)
        cases = [
            ([], 1, listed_lines,
             "zvst: 6 of 8 listed files proven by tree.signed: 1 differ, "
             "1 missing or unreadable; certificate not validated\n"),
            (["--strict", *self.EXCLUDES], 1, listed_lines + unlisted,
             "zvst: 6 of 8 listed files proven by tree.signed: 1 differ, "
             "1 missing or unreadable, 2 unlisted; certificate not validated\n"),
            (["-q", "--strict", *self.EXCLUDES], 1, failed + unlisted, ""),
            (["--status", "--strict", *self.EXCLUDES], 1, [], ""),
            (["--ignore-missing"], 1, [line for line in listed_lines if not line.startswith("Z:")],
             "zvst: 6 of 7 listed files proven by tree.signed: 1 differ; 1 missing, ignored; "
             "certificate not validated\n"),
        ]
        for extra, status, lines, summary in cases:
            with self.subTest(extra=extra):
                result = zvst(*self.VERIFY, *extra)
                self.assertEqual(result.status, status, result.err)
                self.assertEqual(result.out.splitlines(), lines)
                self.assertEqual(result.err, summary)

    def test_strict_without_the_same_excludes_names_the_excluded_files(self):
        out, _ = self.assertRun(1, [*self.VERIFY, "--strict"])
        self.assertEqual([line for line in out.splitlines() if "UNLISTED" in line],
                         ["a/b/scratch.tmp: UNLISTED regular file",
                          "cache/blob: UNLISTED regular file", "cache/link-to-dir: UNLISTED symlink",
                          "cache/pipe: UNLISTED FIFO", "cache/sub/more: UNLISTED regular file"])

    def test_strict_leaves_the_signed_list_in_the_tree_out(self):
        self.sign_tree(out="tree/a/list.signed")
        self.assertRun(0, ["tokens", "verify", "tree/a/list.signed", "-C", "tree", "--all",
                           "--strict", *self.EXCLUDES, "--cert", "c.pem"])

    def test_strict_json_names_the_unlisted_files(self):
        self.tamper()
        out, _ = self.assertRun(1, [*self.STRICT, "--json"])
        report = json.loads(out)
        self.assertEqual((report["status"], report["unlisted"]),
                         ("refused", [{"name": "a/b/new", "kind": "regular file"},
                                      {"name": "new.bin", "kind": "regular file"}]))
        self.assertEqual(report["proven"], 6)

    def test_ignore_missing_with_nothing_found_is_refused(self):
        shutil.rmtree(self.path("tree"))
        os.makedirs(self.path("tree"))
        result = zvst(*self.VERIFY, "--ignore-missing")
        self.assertEqual(result, (1, "", "zvst: tree.signed: no listed file was found\n"))

    def test_named_files_are_each_reported(self):
        os.chdir(self.path("tree"))
        # (names, extra arguments, status, lines)
        cases = [
            (["a-c", "nosuch", "c/y.bin"], [], 1,
             ["a-c: OK", "nosuch: FAILED No such file or directory", "c/y.bin: OK"]),
            (["a-c", "nosuch"], ["--ignore-missing"], 0, ["a-c: OK"]),
            (["nosuch", "a/b/scratch.tmp"], [], 1,
             ["nosuch: FAILED No such file or directory",
              "a/b/scratch.tmp: FAILED 45016 (not listed in the signed list)"]),
            (["cache/pipe", "a-c"], [], 1,
             ["cache/pipe: FAILED a FIFO, not a regular file", "a-c: OK"]),
        ]
        for names, extra, status, lines in cases:
            with self.subTest(names=names, extra=extra):
                result = zvst("tokens", "verify", "../tree.signed", *names, *extra,
                              "--cert", "../c.pem")
                self.assertEqual(result.status, status, result.err)
                self.assertEqual(result.out.splitlines(), lines)
        result = zvst("tokens", "verify", "../tree.signed", "nosuch", "--ignore-missing",
                      "--cert", "../c.pem")
        self.assertEqual(result, (1, "", "zvst: ../tree.signed: no listed file was found\n"))

    def test_usage_errors(self):
        cases = [
            (["--strict"], "zvst: --strict checks the tree of --all; give --all"),
            (["--all", "--exclude", "x"],
             "zvst: --exclude leaves names out of the walk of --strict; give --strict"),
            (["-"], "zvst: -: a sign token list names each file by its name, so a token cannot "
                    "come from standard input; use --files-from - to read names from standard "
                    "input"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                result = zvst("tokens", "verify", "tree.signed", "-C", "tree", *extra,
                              "--cert", "c.pem", stdin="x")
                self.assertEqual(result, (2, "", message + "\n"))
        result = zvst(*self.VERIFY, "--status", "--json")
        self.assertEqual(result.status, 2, result.err)
        self.assertIn("--json", result.err)


def make_chain(top, depth, files_at=()):
    """top/a/a/.../a, depth folders deep, with a file f at the bottom and at
    each level in files_at; made from each folder's descriptor, as the
    names soon pass what a path may hold."""
    os.makedirs(top)
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for level in range(1, depth + 1):
            os.mkdir("a", dir_fd=fd)
            below = os.open("a", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
            if level in files_at or level == depth:
                os.close(os.open("f", os.O_CREAT | os.O_WRONLY, 0o600, dir_fd=fd))
    finally:
        os.close(fd)


def remove_chain(top):
    """Removes what make_chain made, a level at a time: shutil.rmtree
    recurses once per level, past Python's limit."""
    while os.path.isdir(top + "/a"):
        os.rename(top + "/a", top + ".below")
        shutil.rmtree(top)
        os.rename(top + ".below", top)
    shutil.rmtree(top)


class DepthTest(ZvstTestCase):
    """A deep tree is walked once per folder: 2000 levels (names still under
    PATH_MAX) sign and verify strictly on both open paths; past PATH_MAX the
    walk refuses the first name that is too long, on both paths alike."""

    OPENERS = {"openat2": {}, "walk": {"ZVST_TEST_HOOK_NO_OPENAT2": "1"}}
    KEY = ["--key", "k.pem", "--cert", "c.pem"]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        signer("rsa", "/CN=zvst depth test").copy(cls.dir, "k.pem", "c.pem")
        make_chain(cls.path("deep"), 2000, files_at=(1, 1000))
        make_chain(cls.path("deeper"), 2100)

    @classmethod
    def tearDownClass(cls):
        remove_chain(cls.path("deep"))
        remove_chain(cls.path("deeper"))
        super().tearDownClass()

    def test_two_thousand_levels(self):
        bottom = "a/" * 2000 + "f"
        for opener, env in self.OPENERS.items():
            with self.subTest(opener=opener):
                result = zvst("tokens", "sign", "--all", "-C", "deep", *self.KEY,
                              "-o", "deep.signed", env=env)
                self.assertEqual(result, (0, "", "zvst: 3 files listed\n"))
                result = zvst("tokens", "verify", "deep.signed", "-C", "deep", "--all",
                              "--strict", "--cert", "c.pem", env=env)
                self.assertEqual(result.status, 0, result.err)
                # In byte order: "a/" sorts before "f".
                self.assertEqual(result.out.splitlines(),
                                 [f"{bottom}: OK", f"{'a/' * 1000}f: OK", "a/f: OK"])

    def test_past_path_max_the_first_long_name_is_refused(self):
        # The name of the entry at level 2049, "a/" * 2048 + "a", is 4097 bytes.
        message = (f"zvst: deeper/{'a/' * 2048}a: a name of 4097 bytes; no system call takes "
                   "a name of 4096 bytes or more\n")
        for opener, env in self.OPENERS.items():
            for command in (["sign", "--all", "-C", "deeper", *self.KEY, "-o", "x.signed"],
                            ["encode", "--all", "-C", "deeper", "-o", "x.tbs"]):
                with self.subTest(opener=opener, command=command[0]):
                    self.assertEqual(zvst("tokens", *command, env=env), (2, "", message))
                    self.assertFalse(os.path.exists(self.path("x.signed")))


if __name__ == "__main__":
    zvst_support.main()
