#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The rules for the files zvst opens: token names stay beneath -C DIR
(through openat2 and through the walk that serves without it), token files
are decided on their descriptors (a FIFO, device or directory is refused at
once, a file swapped or changed between the check and the read is refused),
and no -o replaces any file the command reads.

Swaps are made at fixed points through the test seams of zvst_seams, the
tool's test build: with ZVST_TEST_HOOK_BEFORE_OPEN (or ..._BEFORE_READ)
naming a FIFO, it opens it and reads it to its end at that point, so the
test changes the file while zvst waits, then lets it go on by closing its
end.

usage: zvst_files_test.py PATH_TO_ZVST [unittest options]
"""
import datetime
import errno
import json
import os
import pwd
import shutil
import subprocess
import tempfile
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization

import zvst_support
from zvst_support import ZvstTestCase, openssl, signer, zvst

WALK = {"ZVST_TEST_HOOK_NO_OPENAT2": "1"}
OPENERS = {"openat2": {}, "walk": WALK}
BEFORE_OPEN = "ZVST_TEST_HOOK_BEFORE_OPEN"
BEFORE_READ = "ZVST_TEST_HOOK_BEFORE_READ"


def open_writer_when_read(fifo, process, deadline=60):
    """The write end of fifo, once process has opened it for reading; None
    when the process ends first or does not get there in time."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as error:
            if error.errno != errno.ENXIO:
                raise
        if process.poll() is not None:
            return None
        time.sleep(0.01)
    return None


def read_terminal(master):
    """What was written to the terminal of master, once its writer is gone."""
    chunks = []
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError as error:
            if error.errno != errno.EIO:
                raise
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks).decode(errors="replace")


class FilesTestCase(ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        signer("rsa", "/CN=zvst files test").copy(cls.dir, "k.pem", "c.pem")
        cls.key = ["--key", cls.path("k.pem"), "--cert", cls.path("c.pem")]

    def fresh_dir(self, name):
        path = self.path(name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def run_paused(self, hook, args, change, env=None, stderr_tty=False):
        """Runs zvst with the test hook hook, calls change() while zvst waits
        there, and returns (status, stdout, stderr). With stderr_tty standard
        error is a terminal, where tokens sign checks every file first."""
        fifo = self.path("hook.fifo")
        if os.path.exists(fifo):
            os.remove(fifo)
        os.mkfifo(fifo)
        master, slave = zvst_support.open_pty() if stderr_tty else (None, None)
        env = {hook: fifo, **(env or {})}
        process = subprocess.Popen([zvst_support.binary_for(env), *args],
                                   stdout=subprocess.PIPE,
                                   stderr=slave if stderr_tty else subprocess.PIPE, text=True,
                                   env=dict(os.environ, **env))
        if slave is not None:
            os.close(slave)
        try:
            writer = open_writer_when_read(fifo, process)
            if writer is None:
                process.kill()
                out, err = process.communicate()
                self.fail(f"zvst did not stop at {hook} (status {process.returncode}):\n"
                          f"{out}{err}")
            try:
                change()
            finally:
                os.close(writer)
            status, out, err = self.finish(process)
            return status, out, err if master is None else read_terminal(master)
        finally:
            if master is not None:
                os.close(master)

    def finish(self, process):
        try:
            out, err = process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            self.fail(f"zvst still waits after 60 seconds:\n{out}{err}")
        return process.returncode, out, err

    def sign(self, tree, names, out, env=None):
        return zvst("tokens", "sign", "-C", tree, *names, *self.key, "-o", out, env=env)


class BeneathTest(FilesTestCase):
    """Names stay beneath -C DIR: a symbolic link that stays inside is
    followed, one that leads out is not, for sign and verify alike."""

    # name in the tree, whether it stays inside
    NAMES = [
        ("a.txt", True),
        ("in", True),              # -> a.txt
        ("d/up", True),            # -> ../a.txt, still inside
        ("d/in_dir/b.txt", True),  # d/in_dir -> ../e
        ("link", False),           # -> ../outside.txt
        ("sub/x.txt", False),      # sub -> ../outdir
        ("abs/x.txt", False),      # abs -> the absolute path of outdir
        ("abs_in", False),         # an absolute link, even to a file inside
    ]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        d = cls.path
        # The tree and a twin made of plain files with the same contents, so
        # a list signed over the twin is one a link-following verifier would
        # prove against the tree.
        for top in ("tree", "twin"):
            os.makedirs(d(f"{top}/d"))
            os.makedirs(d(f"{top}/e"))
            cls.write(f"{top}/a.txt", "inside\n")
            cls.write(f"{top}/e/b.txt", "also inside\n")
        os.makedirs(d("outdir"))
        cls.write("outside.txt", "outside\n")
        cls.write("outdir/x.txt", "outside too\n")
        os.symlink("a.txt", d("tree/in"))
        os.symlink("../a.txt", d("tree/d/up"))
        os.symlink("../e", d("tree/d/in_dir"))
        os.symlink("../outside.txt", d("tree/link"))
        os.symlink("../outdir", d("tree/sub"))
        os.symlink(d("outdir"), d("tree/abs"))
        os.symlink(d("tree/a.txt"), d("tree/abs_in"))
        os.symlink("loop", d("tree/loop"))
        twin = {"in": "a.txt", "d/up": "a.txt", "d/in_dir/b.txt": "e/b.txt",
                "link": "../outside.txt", "sub/x.txt": "../outdir/x.txt",
                "abs/x.txt": "../outdir/x.txt", "abs_in": "a.txt"}
        for name, source in twin.items():
            os.makedirs(os.path.dirname(d(f"twin/{name}")), exist_ok=True)
            shutil.copyfile(d(f"tree/{source}"), d(f"twin/{name}"))
        names = [name for name, _ in cls.NAMES]
        status, _, err = zvst("tokens", "sign", "-C", d("twin"), *names, *cls.key, "-o",
                              d("twin.signed"))
        assert status == 0, err

    def test_sign_opens_only_names_inside(self):
        for opener, env in OPENERS.items():
            for name, inside in self.NAMES:
                with self.subTest(opener=opener, name=name):
                    out = self.path("one.signed")
                    if os.path.exists(out):
                        os.remove(out)
                    status, _, err = self.sign(self.path("tree"), [name], out, env)
                    if inside:
                        self.assertEqual(status, 0, err)
                    else:
                        self.assertEqual(status, 2, err)
                        self.assertIn(f"tree/{name}: outside {self.path('tree')}, not opened", err)
                        self.assertFalse(os.path.exists(out))

    def test_both_open_paths_give_the_kernel_s_answer(self):
        # Names the checks of names let through, whose links end in "/." or
        # "/", directly or through another link, and a name past PATH_MAX:
        # each refused alike (exit 2) by openat2 and by the walk.
        d = self.path
        for name, target in (("dot", "a.txt/."), ("slash", "a.txt/"),
                             ("deep_dot", "d/in_dir/b.txt/."), ("to_dot", "dot"), ("self", ".")):
            if not os.path.lexists(d(f"tree/{name}")):
                os.symlink(target, d(f"tree/{name}"))
        cases = [(name, "Not a directory") for name in ("dot", "slash", "deep_dot", "to_dot")]
        # 4105 bytes, through more links than a path may follow: too long first.
        cases.append(("self/" * 820 + "a.txt", "File name too long"))
        for opener, env in OPENERS.items():
            for name, why in cases:
                with self.subTest(opener=opener, name=name[:40]):
                    status, _, err = zvst("tokens", "encode", "-C", d("tree"), name,
                                          "-o", d("n.tbs"), env=env)
                    self.assertEqual((status, err), (2, f"zvst: {d('tree')}/{name}: {why}\n"))

    def test_a_link_loop_is_refused_by_both(self):
        for opener, env in OPENERS.items():
            with self.subTest(opener=opener):
                status, _, err = self.sign(self.path("tree"), ["loop"], self.path("l.signed"), env)
                self.assertEqual(status, 2, err)
                self.assertIn("Too many levels of symbolic links", err)

    def test_verify_all_reports_names_that_lead_out(self):
        for opener, env in OPENERS.items():
            with self.subTest(opener=opener):
                status, out, err = zvst("tokens", "verify", self.path("twin.signed"), "-C",
                                        self.path("tree"), "--all", "--cert", self.path("c.pem"),
                                        env=env)
                self.assertEqual(status, 1, out + err)
                failed = sorted(line.split(":")[0] for line in out.splitlines()
                                if not line.endswith(": OK"))
                self.assertEqual(failed, sorted(n for n, inside in self.NAMES if not inside))
                self.assertIn(f"link: FAILED outside {self.path('tree')}, not opened", out)
                self.assertIn("4 of 8 listed files proven", err)
                self.assertIn("4 outside the directory", err)

    def test_verify_all_in_the_current_directory_stays_in_it(self):
        os.chdir(self.path("tree"))
        status, out, err = zvst("tokens", "verify", self.path("twin.signed"), "--all", "--json",
                                "--cert", self.path("c.pem"))
        self.assertEqual(status, 1, out + err)
        files = {f["name"]: f for f in json.loads(out)["files"]}
        self.assertEqual(files["link"]["status"], "outside")
        self.assertEqual(files["link"]["error"],
                         "link: outside the current directory, not opened")
        self.assertEqual(files["in"]["status"], "proven")

    def test_verify_of_named_files_with_a_directory_keeps_them_inside(self):
        status, out, err = zvst("tokens", "verify", self.path("twin.signed"), "-C",
                              self.path("tree"), "link", "in", "--cert", self.path("c.pem"))
        self.assertEqual(status, 1, err)
        self.assertEqual(out, f"link: FAILED outside {self.path('tree')}, not opened\nin: OK\n")


class DescriptorTest(FilesTestCase):
    """A token file is judged on its opened descriptor: what is not a
    regular file is refused at once, and the file read must be the one
    checked, unchanged while it is read."""

    def setUp(self):
        super().setUp()
        self.tree = self.fresh_dir("tree")
        self.write("tree/a.txt", "the data\n")
        self.write("tree/b.txt", "other data\n")
        status, _, err = self.sign(self.tree, ["a.txt", "b.txt"], self.path("ab.signed"))
        self.assertEqual(status, 0, err)
        self.out = self.path("out.signed")
        if os.path.exists(self.out):
            os.remove(self.out)

    def verify_all(self):
        return ["tokens", "verify", self.path("ab.signed"), "-C", self.tree, "--all",
                "--cert", self.path("c.pem")]

    def sign_args(self):
        return ["tokens", "sign", "-C", self.tree, "a.txt", "b.txt", *self.key, "-o", self.out]

    def test_what_is_no_regular_file_is_refused_at_once(self):
        os.mkfifo(os.path.join(self.tree, "fifo"))
        os.makedirs(os.path.join(self.tree, "dir"))
        cases = [  # (directory, name, message)
            (self.tree, "fifo", "a FIFO, not a regular file"),
            (self.tree, "dir", "a directory, not a regular file"),
            ("", "/dev/null", "a device, not a regular file"),
        ]
        for directory, name, message in cases:
            with self.subTest(name=name):
                args = ["-C", directory] if directory else []
                status, _, err = zvst("tokens", "sign", *args, name, *self.key, "-o", self.out,
                                      timeout=30)
                self.assertEqual(status, 2, err)
                self.assertIn(message, err)
                self.assertFalse(os.path.exists(self.out))

    def swap_to_fifo(self):
        os.remove(os.path.join(self.tree, "a.txt"))
        os.mkfifo(os.path.join(self.tree, "a.txt"))

    def swap_to_link_out(self):
        self.write("elsewhere.txt", "the data\n")
        os.remove(os.path.join(self.tree, "a.txt"))
        os.symlink("../elsewhere.txt", os.path.join(self.tree, "a.txt"))

    def swap_to_other_file(self):
        self.write("tree/new.txt", "the data\n")
        os.rename(os.path.join(self.tree, "new.txt"), os.path.join(self.tree, "a.txt"))

    SWAPS = [  # (swap, message, whether a command that opens each file once refuses it)
        ("swap_to_fifo", "a FIFO, not a regular file", True),
        ("swap_to_link_out", "outside", True),
        # sign and verify open each file once, so the file there at the open
        # is the one signed or proven; where a check came first (sign with a
        # progress bar), the file read must be the one checked.
        ("swap_to_other_file", "replaced by another file since it was checked", False),
    ]

    def test_a_file_swapped_before_it_is_opened_is_refused(self):
        for swap, message, refused in self.SWAPS:
            for opener, env in OPENERS.items():
                with self.subTest(swap=swap, opener=opener, command="sign"):
                    self.setUp()
                    status, _, err = self.run_paused(BEFORE_OPEN, self.sign_args(),
                                                     getattr(self, swap), env)
                    self.assertEqual(status, 2 if refused else 0, err)
                    if refused:
                        self.assertIn(f"a.txt: {message}", err)
                    self.assertEqual(os.path.exists(self.out), not refused)
                with self.subTest(swap=swap, opener=opener, command="sign, checked first"):
                    self.setUp()
                    status, _, err = self.run_paused(BEFORE_OPEN, self.sign_args(),
                                                     getattr(self, swap), env, stderr_tty=True)
                    self.assertEqual(status, 2, err)
                    self.assertIn(f"a.txt: {message}", err)
                    self.assertFalse(os.path.exists(self.out))
                with self.subTest(swap=swap, opener=opener, command="verify --all"):
                    self.setUp()
                    status, out, err = self.run_paused(BEFORE_OPEN, self.verify_all(),
                                                       getattr(self, swap), env)
                    self.assertEqual(status, 1 if refused else 0, out + err)
                    if refused:
                        self.assertIn("a.txt: FAILED", out)
                        self.assertIn(message, out)
                    else:
                        self.assertIn("a.txt: OK", out)
                    self.assertIn("b.txt: OK", out)

    def test_a_named_file_swapped_for_a_fifo_while_the_certificate_is_read(self):
        # No hook: zvst waits on the certificate's FIFO, in which time a.txt
        # becomes a FIFO that no one will ever write; a.txt is opened after.
        fifo = self.path("cert.fifo")
        if os.path.exists(fifo):
            os.remove(fifo)
        os.mkfifo(fifo)
        process = subprocess.Popen([zvst_support.ZVST, "tokens", "verify", self.path("ab.signed"),
                                    "-C", self.tree, "a.txt", "--cert", fifo],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        writer = open_writer_when_read(fifo, process)
        self.assertIsNotNone(writer, "zvst never opened the certificate")
        self.swap_to_fifo()
        with open(self.path("c.pem"), "rb") as f:
            os.set_blocking(writer, True)
            os.write(writer, f.read())
        os.close(writer)
        status, out, err = self.finish(process)
        self.assertEqual(status, 1, err)
        self.assertEqual(out, "a.txt: FAILED a FIFO, not a regular file\n")

    def append(self):
        with open(os.path.join(self.tree, "a.txt"), "a") as f:
            f.write("more\n")

    def rewrite_same_size(self):
        with open(os.path.join(self.tree, "a.txt"), "r+") as f:
            f.write("THE")

    def truncate(self):
        os.truncate(os.path.join(self.tree, "a.txt"), 3)

    def age_a_txt(self):
        # Times an hour old: a rewrite of the same size is then sure to change
        # them, however coarse the file system's clock is.
        an_hour_ago = time.time() - 3600
        os.utime(os.path.join(self.tree, "a.txt"), (an_hour_ago, an_hour_ago))

    def test_a_file_changed_while_it_is_read_is_refused(self):
        # One thread (-j 1) reads a.txt first, so the pause before the first
        # read is in a.txt's read: it has been opened and its times taken.
        # With more threads the one of b.txt may pause first while a.txt is
        # not yet opened, and its change would come before the read.
        for change in ("append", "rewrite_same_size", "truncate"):
            with self.subTest(change=change, command="sign"):
                self.setUp()
                self.age_a_txt()
                status, _, err = self.run_paused(BEFORE_READ, [*self.sign_args(), "-j", "1"],
                                                 getattr(self, change))
                self.assertEqual(status, 2, err)
                self.assertIn("a.txt: changed while it was read", err)
                self.assertFalse(os.path.exists(self.out))
            with self.subTest(change=change, command="verify --all"):
                self.setUp()
                self.age_a_txt()
                status, out, err = self.run_paused(BEFORE_READ, [*self.verify_all(), "-j", "1"],
                                                   getattr(self, change))
                self.assertEqual(status, 1, out + err)
                self.assertIn("a.txt: FAILED changed while it was read", out)


class InputsTest(FilesTestCase):
    """Every file a command reads is an input that -o may not replace: the
    refusal (exit 2) comes before anything is written. (The PKCS #11
    pin-source file: zvst_pkcs11_test.py, which has the token.)"""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        d = cls.path
        openssl("pkcs8", "-topk8", "-in", d("k.pem"), "-out", d("enc.key"),
                "-passout", "pass:secret")
        cls.write("pass.txt", "secret\n")
        openssl("pkcs12", "-export", "-inkey", d("k.pem"), "-in", d("c.pem"), "-out", d("k.p12"),
                "-passout", "pass:secret")
        cls.write("urls.json", json.dumps([{"url": "https://tokens.example.org/a", "drivers": [
            {"text_a": "A", "text_b": "1", "text_c": "a.so", "token_id": 1, "text_d": "x"}]}]))
        status, _, err = zvst("urls", "sign", d("urls.json"), *cls.key, "-o", d("urls.signed"))
        assert status == 0, err
        cls.write("a.bin", b"token data\n")
        cls.write("b.bin", b"more token data\n")
        cls.write("names.txt", "a.bin\n")
        os.makedirs(d("tree"))
        cls.write("tree/t.bin", b"a file beneath -C\n")
        for name, args in (("urls", ["urls.json"]), ("tokens", ["a.bin"])):
            status, _, err = zvst(name, "encode", *args, "-o", name + ".tbs", cwd=cls.dir)
            assert status == 0, err
            openssl("dgst", "-sha256", "-sign", d("k.pem"), "-out", d(name + ".sig"),
                    d(name + ".tbs"))
        os.link(d("k.pem"), d("hardlink.key"))
        os.symlink("c.pem", d("symlink.pem"))
        # The self-signed signer is its own anchor, in a file and in a
        # directory named as OpenSSL's hashed lookup finds it; its CRL.
        for name in ("anchor.pem", "untrusted.pem", "bundle.pem"):
            shutil.copyfile(d("c.pem"), d(name))
        subject_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", d("c.pem")],
                                      capture_output=True, text=True, check=True).stdout.strip()
        for directory in ("cadir", "certsdir"):
            os.makedirs(d(directory))
            shutil.copyfile(d("c.pem"), d(f"{directory}/{subject_hash}.0"))
        cls.hashed = f"{subject_hash}.0"
        with open(d("k.pem"), "rb") as f:
            key = serialization.load_pem_private_key(f.read(), None)
        with open(d("c.pem"), "rb") as f:
            cert = x509.load_pem_x509_certificate(f.read())
        now = datetime.datetime.now(datetime.timezone.utc)
        crl = (x509.CertificateRevocationListBuilder().issuer_name(cert.subject)
               .last_update(now - datetime.timedelta(hours=1))
               .next_update(now + datetime.timedelta(days=1)).sign(key, hashes.SHA256()))
        cls.write("crl.pem", crl.public_bytes(serialization.Encoding.PEM))

    SIGN = ["urls", "sign", "urls.json", "--key", "k.pem", "--cert", "c.pem"]
    VERIFY = ["urls", "verify", "urls.signed", "--cert", "c.pem"]
    WRAP = ["--tbs", "urls.tbs", "--sig", "urls.sig", "--cert", "c.pem"]
    CASES = [  # (what, arguments, the -o that is an input)
        ("the list", SIGN, "urls.json"),
        ("the list of encode", ["urls", "encode", "urls.json"], "urls.json"),
        ("the key", SIGN, "k.pem"),
        ("a hard link to the key", SIGN, "hardlink.key"),
        ("the certificate", SIGN, "c.pem"),
        ("a symbolic link to the certificate", SIGN, "symlink.pem"),
        ("--files-from, an encrypted key", ["tokens", "sign", "--files-from", "names.txt",
                                            "--key", "enc.key", "--passin", "pass:secret",
                                            "--cert", "c.pem"], "names.txt"),
        ("the to-be-signed bytes", ["urls", "wrap", *WRAP], "urls.tbs"),
        ("the signature", ["urls", "wrap", *WRAP], "urls.sig"),
        ("the certificate of tokens wrap", ["tokens", "wrap", "--tbs", "tokens.tbs", "--sig",
                                            "tokens.sig", "--cert", "c.pem"], "c.pem"),
        ("the certificate of verify", VERIFY, "c.pem"),
        ("the second token file", ["tokens", "sign", "a.bin", "b.bin", *SIGN[3:]], "b.bin"),
        ("a token file of encode", ["tokens", "encode", "a.bin", "b.bin"], "a.bin"),
        ("a token file beneath -C", ["tokens", "sign", "-C", "tree", "t.bin", *SIGN[3:]],
         "tree/t.bin"),
        ("PKCS #12", ["urls", "sign", "urls.json", "--key", "k.p12", "--passin", "pass:secret"],
         "k.p12"),
        ("--passin file:", ["urls", "sign", "urls.json", "--key", "enc.key", "--cert", "c.pem",
                            "--passin", "file:pass.txt"], "pass.txt"),
        ("--files-from", ["tokens", "sign", "--files-from", "names.txt", *SIGN[3:]], "names.txt"),
        ("a token file", ["tokens", "sign", "a.bin", *SIGN[3:]], "a.bin"),
        ("the signed list", VERIFY, "urls.signed"),
        ("--certs file", [*VERIFY[:3], "--certs", "bundle.pem"], "bundle.pem"),
        ("--certs directory", [*VERIFY[:3], "--certs", "certsdir"], "certsdir/HASHED"),
        ("--ca file", [*VERIFY, "--ca", "anchor.pem"], "anchor.pem"),
        ("--ca directory", [*VERIFY, "--ca", "cadir"], "cadir/HASHED"),
        ("--untrusted", [*VERIFY, "--ca", "anchor.pem", "--untrusted", "untrusted.pem"],
         "untrusted.pem"),
        ("--crl", [*VERIFY, "--ca", "anchor.pem", "--crl", "crl.pem"], "crl.pem"),
    ]

    def test_no_output_replaces_an_input(self):
        for what, args, output in self.CASES:
            output = output.replace("HASHED", self.hashed)
            with self.subTest(input=what):
                with open(self.path(output), "rb") as f:
                    before = f.read()
                # The same command with another -o works: the refusal is -o's.
                self.assertRun(0, [*args, "-o", "elsewhere.out"])
                self.assertRun(2, [*args, "-o", output], output + ": is an input of this command")
                with open(self.path(output), "rb") as f:
                    self.assertEqual(f.read(), before)


class OutputLinkTest(FilesTestCase):
    """A symbolic link at -o (or on the way to it) is followed only where
    the kernel's protected-symlinks rule would follow it: in a sticky,
    world-writable directory only the caller's link or the directory
    owner's. Links are made by a second user, as an attacker would plant
    them in /tmp."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if os.geteuid() != 0:
            zvst_support.skip_or_fail("the -o link test makes files as another user, "
                                      "which needs root")
        try:
            cls.other = pwd.getpwnam("nobody").pw_uid
        except KeyError:
            zvst_support.skip_or_fail("no user 'nobody' to plant links as")
        cls.write("a.bin", b"data\n")
        # The shared directories must be reachable by the other user; the
        # files the links point at stay in the caller's private directory.
        cls.shared = tempfile.mkdtemp(prefix="zvst-shared-")
        os.chmod(cls.shared, 0o755)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shared, ignore_errors=True)
        super().tearDownClass()

    def shared_dir(self, name, mode, owner):
        path = os.path.join(self.shared, name)
        os.makedirs(path)
        os.chmod(path, mode)
        os.chown(path, owner, -1)
        return path

    def link_as(self, uid, target, link):
        subprocess.run(["ln", "-s", target, link], check=True, user=uid)

    CASES = [  # (case, directory mode, directory owner, link owner, link on the way, followed)
        ("another's link in a sticky, world-writable directory", 0o1777, "caller", "other",
         False, False),
        ("another's link to a directory on the way", 0o1777, "caller", "other", True, False),
        ("the caller's own link there", 0o1777, "caller", "caller", False, True),
        ("the directory owner's link", 0o1777, "other", "other", False, True),
        ("another's link without the sticky bit", 0o777, "caller", "other", False, True),
    ]

    def test_links_at_the_output(self):
        users = {"caller": os.geteuid(), "other": self.other}
        for number, (case, mode, dir_owner, link_owner, on_the_way, followed) in \
                enumerate(self.CASES):
            with self.subTest(case=case):
                shared = self.shared_dir(f"d{number}", mode, users[dir_owner])
                private = self.fresh_dir(f"private{number}")
                victim = os.path.join(private, "root-only.signed")
                self.write(victim, "kept\n")
                os.chmod(victim, 0o600)
                if on_the_way:
                    self.link_as(users[link_owner], private, os.path.join(shared, "dir"))
                    out = os.path.join(shared, "dir", "root-only.signed")
                else:
                    self.link_as(users[link_owner], victim, os.path.join(shared, "out.signed"))
                    out = os.path.join(shared, "out.signed")
                status, _, err = zvst("tokens", "sign", "a.bin", *self.key, "-o", out)
                with open(victim, "rb") as f:
                    written = f.read()
                if followed:
                    self.assertEqual(status, 0, err)
                    self.assertEqual(written[:1], b"\x30")  # the signed list's DER
                    self.assertTrue(os.path.islink(os.path.join(shared, "out.signed")) or
                                    on_the_way)
                else:
                    self.assertEqual(status, 2, err)
                    self.assertIn("protected-symlinks", err)
                    self.assertEqual(written, b"kept\n")
                    self.assertEqual([n for n in os.listdir(shared) if n.startswith(".")], [])


class UncheckableNamesTest(FilesTestCase):
    """Without -C, names are signed as given, but one that is absolute or
    climbs with .. can never be proven by verify --all: a warning says so,
    naming the first, unless -q."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.makedirs(cls.path("work"))
        cls.write("work/f.bin", b"inside\n")
        cls.write("up.bin", b"one level up\n")

    def setUp(self):
        os.chdir(self.path("work"))

    def test_warning_names_the_first_uncheckable_name(self):
        up, absolute = "../up.bin", self.path("up.bin")
        cases = [  # (command, names, extra, warning naming, or None)
            ("sign", ["f.bin", up], [], up),
            ("sign", [absolute], [], absolute),
            ("sign", ["f.bin", up, "../work/../up.bin"], [], f"{up} (and 1 more)"),
            ("encode", [up], [], up),
            ("sign", ["f.bin"], [], None),
            ("sign", [up], ["-q"], None),
        ]
        for command, names, extra, named in cases:
            with self.subTest(command=command, names=names, extra=extra):
                key = self.key if command == "sign" else []
                status, _, err = zvst("tokens", command, *names, *key, *extra,
                                      "-o", self.path("w.out"))
                self.assertEqual(status, 0, err)
                if named is None:
                    self.assertNotIn("warning", err)
                    continue
                self.assertIn(f"zvst: warning: {named}: absolute or with a .. component; "
                              "tokens verify --all cannot check such names", err)
                self.assertEqual(err.count("warning"), 1, err)



class NameCheckTest(FilesTestCase):
    """One check of a name wherever it is given: a NUL, an empty or a .
    component is refused (exit 2) before any file is read, naming where
    it was given; so no list holds a name under two spellings."""

    def setUp(self):
        self.tree = self.fresh_dir("named")
        for name in ("VERSION", "a", "b"):
            self.write(f"named/{name}", name.encode())
        self.sign(self.tree, ["VERSION", "a", "b"], self.path("named.signed"))
        os.chdir(self.tree)

    def test_faulty_names_are_refused_everywhere(self):
        self.write("names", b"VERSION\0evil\n")
        nul = self.path("names") + " line 1: a NUL byte in the name"
        dot = "./a: a . component; a list holds each name as given, and one file has one name " \
              "in it: give it as a"
        cases = [  # (names and options, message)
            (["--files-from", self.path("names")], nul),
            (["./a", "b"], dot),
            (["a", "./a"], "./a: a . component"),
            (["a//b"], "a//b: an empty component"),
            (["b/"], "b/: an empty component"),
        ]
        for command in ("encode", "sign", "verify"):
            for names, message in cases:
                with self.subTest(command=command, names=names):
                    out = self.path("n.out")
                    args = {"encode": ["-o", out], "sign": [*self.key, "-o", out],
                            "verify": ["--cert", self.path("c.pem")]}[command]
                    signed = [self.path("named.signed")] if command == "verify" else []
                    status, stdout, err = zvst("tokens", command, *signed, "-C", ".", *names,
                                               *args)
                    self.assertEqual(status, 2, stdout + err)
                    self.assertIn("zvst: " + message, err)
                    self.assertEqual(stdout, "")
                    self.assertFalse(os.path.exists(out))

    def test_a_list_naming_faulty_names_opens_none_of_them(self):
        # A list signed elsewhere (the library would encode it) naming ./a
        # and d//a: the same check makes both unsafe, never opened, though
        # each would open a file of the tree that proves.
        for copy in ("zza", "dz/a", "d/a"):
            os.makedirs(os.path.dirname(copy) or ".", exist_ok=True)
            shutil.copyfile("a", copy)
        self.assertRun(0, ["tokens", "encode", "-C", ".", "zza", "dz/a", "b",
                           "-o", self.path("faulty.tbs")])
        with open(self.path("faulty.tbs"), "rb") as f:
            tbs = f.read()
        # Names of the same lengths: the DER stays whole.
        tbs = tbs.replace(b"zza", b"./a").replace(b"dz/a", b"d//a")
        with open(self.path("faulty.tbs"), "wb") as f:
            f.write(tbs)
        openssl("dgst", "-sha256", "-sign", self.path("k.pem"), "-out", self.path("faulty.sig"),
                self.path("faulty.tbs"))
        self.assertRun(0, ["tokens", "wrap", "--tbs", self.path("faulty.tbs"), "--sig",
                           self.path("faulty.sig"), "--cert", self.path("c.pem"),
                           "-o", self.path("faulty.signed")])
        status, out, err = zvst("tokens", "verify", self.path("faulty.signed"), "--all",
                                "--cert", self.path("c.pem"))
        self.assertEqual((status, out.splitlines()),
                         (1, ["./a: FAILED unsafe name, not opened",
                              "d//a: FAILED unsafe name, not opened", "b: OK"]), err)


class TestSeamsTest(ZvstTestCase):
    """The zvst that is shipped has no test switch: only zvst_seams, the
    test build, reads the ZVST_TEST_HOOK_* variables."""

    def test_only_the_test_build_reads_seam_variables(self):
        with open(zvst_support.ZVST, "rb") as f:
            self.assertNotIn(zvst_support.SEAM_VARIABLE.encode(), f.read())
        with open(zvst_support.binary_for(WALK), "rb") as f:
            self.assertIn(zvst_support.SEAM_VARIABLE.encode(), f.read())


if __name__ == "__main__":
    zvst_support.main()
