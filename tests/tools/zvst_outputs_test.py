#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Where -o writes: paths resolved as open(2) resolves them, a FIFO never
waited on and never written when another user may have put it there, and
inside the tree being signed only a list of zvst's own replaced. The race
between the check of an in-place target and its opening is run at the
test seam before-output-open of zvst_seams, the tool's test build, here
and table by table in tests/zvst_core/output_test.cpp.

usage: zvst_outputs_test.py PATH_TO_ZVST [unittest options]
"""
import errno
import os
import pwd
import shutil
import subprocess
import tempfile
import time

import zvst_support
from zvst_support import zvst


class OutputTestCase(zvst_support.ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        zvst_support.signer("ec", "/CN=outputs").copy(cls.dir, "s.key", "s.pem")
        cls.key = ["--key", cls.path("s.key"), "--cert", cls.path("s.pem")]
        cls.write("a.bin", b"data\n")

    def sign(self, out, *extra, timeout=20):
        return zvst("tokens", "sign", "a.bin", *self.key, *extra, "-o", out, timeout=timeout)


class OutputPathTest(OutputTestCase):
    """Each -o fails as open(2) would fail on it, and nothing is replaced
    or made."""

    def test_paths_fail_as_open_fails(self):
        self.write("existing", "old\n")
        cases = [  # (path, error)
            ("existing/.", "Not a directory"),
            ("existing/", "Is a directory"),
            ("newfile/", "Is a directory"),
            ("missing/../made", "No such file or directory"),
            (".", "Is a directory"),
        ]
        for path, error in cases:
            with self.subTest(path=path):
                status, _, err = self.sign(path)
                self.assertEqual((status, err), (2, f"zvst: {path}: {error}\n"))
        with open("existing") as f:
            self.assertEqual(f.read(), "old\n")
        for made in ("newfile", "missing", "made"):
            self.assertFalse(os.path.lexists(made), made)
        self.assertEqual([n for n in os.listdir(".") if n.startswith(".")], [])

    def test_a_fifo_without_a_reader_is_refused_at_once(self):
        os.mkfifo("lonely")
        status, _, err = self.sign("lonely")
        self.assertEqual(status, 2, err)
        self.assertIn("lonely: no reader: a FIFO that no process reads", err)

    def test_a_fifo_with_a_reader_gets_the_list(self):
        os.mkfifo("pipe")
        with subprocess.Popen(["cat", "pipe"], stdout=subprocess.PIPE) as reader:
            deadline = time.monotonic() + 10
            while True:  # until cat has the FIFO open
                status, _, err = self.sign("pipe")
                if status == 0 or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            self.assertEqual(status, 0, err)
            self.assertEqual(reader.communicate(timeout=20)[0][:1], b"\x30")


class OutputRaceTest(OutputTestCase):
    """A FIFO checked as -o, swapped for a link to a victim while zvst waits
    between the check and the opening (the seam before-output-open): the
    link is not followed, nothing is written, the victim stays."""

    SEAM = "ZVST_TEST_HOOK_BEFORE_OUTPUT_OPEN"

    def writer_when_read(self, fifo, process):
        end = time.monotonic() + 60
        while time.monotonic() < end and process.poll() is None:
            try:
                return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as error:
                if error.errno != errno.ENXIO:
                    raise
            time.sleep(0.01)
        return None

    def test_a_swap_between_the_check_and_the_opening_is_refused(self):
        os.makedirs("private", mode=0o700)
        self.write("private/victim", "kept\n")
        os.mkfifo("private/t")
        os.mkfifo("hook.fifo")
        env = {self.SEAM: self.path("hook.fifo")}
        reader = os.open("private/t", os.O_RDONLY | os.O_NONBLOCK)  # zvst's open may succeed
        try:
            process = subprocess.Popen(
                [zvst_support.binary_for(env), "tokens", "sign", "a.bin", *self.key, "-o",
                 "private/t"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                env=dict(os.environ, **env))
            writer = self.writer_when_read(self.path("hook.fifo"), process)
            if writer is None:
                process.kill()
                self.fail("zvst did not stop at before-output-open: " + process.communicate()[1])
            os.symlink("victim", "private/next")
            os.rename("private/next", "private/t")
            os.close(writer)
            _, err = process.communicate(timeout=60)
        finally:
            os.close(reader)
        self.assertEqual(process.returncode, 2, err)
        self.assertEqual(err, "zvst: private/t: changed between its check and its opening (a "
                              "symbolic link is there now); nothing written\n")
        with open("private/victim") as f:
            self.assertEqual(f.read(), "kept\n")


class OtherUsersFifoTest(OutputTestCase):
    """Another user's FIFO in a sticky, world-writable folder, with that
    user reading it: root signing to it is refused at once, and the reader
    gets nothing (the folder rule, whatever the FIFO's owner says)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if os.geteuid() != 0:
            zvst_support.skip_or_fail("the FIFO test makes a FIFO as another user, which needs "
                                      "root")
        try:
            cls.other = pwd.getpwnam("nobody").pw_uid
        except KeyError:
            zvst_support.skip_or_fail("no user 'nobody' to make the FIFO as")
        cls.shared = tempfile.mkdtemp(prefix="zvst-shared-")
        os.chmod(cls.shared, 0o1777)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shared, ignore_errors=True)
        super().tearDownClass()

    def test_another_users_fifo_is_not_written(self):
        fifo = os.path.join(self.shared, "t.signed")
        subprocess.run(["mkfifo", fifo], check=True, user=self.other)
        with subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE, user=self.other) as reader:
            status, _, err = self.sign(fifo)
            self.assertEqual(status, 2, err)
            self.assertIn("a FIFO, not a regular file, in a folder other users may write to; "
                          "not written to", err)
            # The reader, still waiting, is let go: it has had nothing.
            with open(fifo, "wb"):
                pass
            self.assertEqual(reader.communicate(timeout=20)[0], b"")
        self.assertEqual(os.stat(fifo).st_uid, self.other)


class TreeOutputTest(OutputTestCase):
    """sign --all -C tree -o inside the tree: a signed list of zvst's own
    is replaced (signing a tree again in place), any other file of the tree
    is refused and left as it was."""

    def test_only_a_list_of_ours_is_replaced_in_the_tree(self):
        os.makedirs("tree/sub")
        self.write("tree/a", "a\n")
        self.write("tree/sub/b", "b\n")
        all_tree = ["--all", "-C", "tree"]
        for out in ("tree/a", "tree/sub/../a", "tree/sub/b"):
            with self.subTest(out=out):
                status, _, err = zvst("tokens", "sign", *all_tree, *self.key, "-o", out)
                self.assertEqual(status, 2, err)
                self.assertIn(f"{out}: a file of the tree being signed, not a sign token list",
                              err)
        with open("tree/a") as f:
            self.assertEqual(f.read(), "a\n")
        for run in (1, 2):  # made, then replaced: the second run signs the same two files
            with self.subTest(run=run):
                status, _, err = zvst("tokens", "sign", *all_tree, *self.key, "-o",
                                      "tree/t.signed")
                self.assertEqual((status, err), (0, "zvst: 2 files listed\n"))
        status, out, err = zvst("tokens", "verify", "tree/t.signed", *all_tree, "--strict",
                                "--cert", self.path("s.pem"))
        self.assertEqual((status, out), (0, "a: OK\nsub/b: OK\n"), err)
        # Outside the tree any file is replaced, as everywhere.
        self.write("outside", "x\n")
        status, _, err = zvst("tokens", "sign", *all_tree, *self.key, "-o", "outside")
        self.assertEqual(status, 0, err)


if __name__ == "__main__":
    zvst_support.main()
