#!/usr/bin/env python3
"""Trees as sign token lists: `tokens sign --all` over nested folders with
excluded names, symbolic links and a FIFO; `tokens verify` reporting each
file the way `sha256sum -c` does (OK and FAILED lines, -q, --status,
--ignore-missing, --strict); named files checked one by one.

usage: zvst_tree_test.py PATH_TO_ZVST [unittest options]
"""
import os
import shutil

import zvst_support
from zvst_support import ZvstTestCase, signer, zvst

# The regular files of the tree, in byte order of their names ("a-c" sorts
# before "a/..." since "-" is below "/"; "Z" before "a"; "é" after "z").
LISTED = [".hidden", "Z", "a-c", "a/b/deep.bin", "a/b/x.bin", "c/y.bin", "\u00e9t\u00e9.txt"]


class TreeCase(ZvstTestCase):
    """A tree in tree/: the LISTED files, two excluded by --exclude (a *.tmp
    file deep down and a folder "cache"), two symbolic links and a FIFO."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.signer = signer("rsa", "/CN=zvst tree test").copy(cls.dir, "k.pem", "c.pem")

    def setUp(self):
        super().setUp()
        shutil.rmtree(self.path("tree"), ignore_errors=True)
        for name in LISTED + ["a/b/scratch.tmp", "cache/blob", "cache/sub/more"]:
            path = self.path("tree/" + name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("data of " + name)
        os.symlink("x.bin", self.path("tree/a/b/link-to-file"))
        os.symlink("../c", self.path("tree/a/link-to-dir"))
        os.mkfifo(self.path("tree/a/pipe"))

    EXCLUDES = ["--exclude", "*.tmp", "--exclude", "cache"]
    KEY = ["--key", "k.pem", "--cert", "c.pem"]

    def sign_tree(self, *extra, out="tree.signed"):
        return self.assertRun(0, ["tokens", "sign", "--all", "-C", "tree", *self.EXCLUDES,
                                  *self.KEY, "-o", out, *extra])


class SignAllTest(TreeCase):
    def test_lists_regular_files_in_byte_order_and_counts_the_rest(self):
        _, err = self.sign_tree()
        self.assertEqual(err, "zvst: 7 files listed; 2 symlinks and 1 FIFO not listed\n")
        # The same to-be-signed bytes as the names given in byte order.
        with open(self.path("names"), "w") as f:
            f.write("\n".join(LISTED) + "\n")
        walked, _ = self.assertRun(0, ["tokens", "encode", "--all", "-C", "tree",
                                       *self.EXCLUDES], binary=True)
        given, _ = self.assertRun(0, ["tokens", "encode", "-C", "tree", "--files-from",
                                      "names"], binary=True)
        self.assertEqual(walked, given)

    def test_output_inside_the_tree_is_never_listed(self):
        self.sign_tree(out="tree/a/list.signed")
        with open(self.path("tree/a/list.signed"), "rb") as f:
            first = f.read()
        # Signed again over its own earlier output: still not listed, same list.
        _, err = self.sign_tree(out="tree/a/list.signed")
        self.assertIn("7 files listed", err)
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
        os.symlink("/etc/passwd", self.path("empty/sub/link"))
        bad = os.fsencode(self.path("tree")) + b"/bad\xff.bin"
        with open(bad, "w") as f:
            f.write("x")
        cases = [
            (["tokens", "sign", "--all", "-C", "empty", *self.KEY, "-o", "e.signed"],
             "zvst: empty: no regular file to list (0 files listed; 1 symlink not listed)"),
            (["tokens", "encode", "--all", "-C", "tree"],
             "zvst: bad\\xff.bin: the name is not valid UTF-8, and a sign token list holds "
             "names as UTF-8 text"),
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

    def test_unreadable_folder_is_an_error_naming_it(self):
        if os.geteuid() == 0:
            self.skipTest("root reads every folder")
        os.chmod(self.path("tree/c"), 0)
        try:
            status, _, err = zvst("tokens", "encode", "--all", "-C", "tree", *self.EXCLUDES)
        finally:
            os.chmod(self.path("tree/c"), 0o755)
        self.assertEqual((status, err), (2, "zvst: tree/c: Permission denied\n"))


if __name__ == "__main__":
    zvst_support.main()
