"""What the zvst tests share: running the built zvst (optionally with a
pseudo-terminal as standard error), the openssl command, and a test case
base class that works in a temporary directory of its own.

A test file imports this module and ends with `zvst_support.main()`, which
takes the path of zvst from the command line:

    usage: TEST.py PATH_TO_ZVST [unittest options]
"""
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ZVST = None


def skip_or_fail(reason):
    """A test that cannot run here (a package or a device missing) skips with
    the reason, except under CI, whose machine must have everything."""
    if os.environ.get("CI"):
        raise AssertionError(reason)
    raise unittest.SkipTest(reason)


def open_pty():
    """(master, slave) of a new pseudo-terminal; skips (fails under CI) where
    there is none, as in a build chroot without /dev/pts."""
    try:
        return pty.openpty()
    except OSError as error:
        skip_or_fail(f"no pseudo-terminal can be opened here ({error})")


def zvst(*args, stderr_tty=False):
    """Runs zvst; returns (exit status, stdout, stderr)."""
    if not stderr_tty:
        result = subprocess.run([ZVST, *args], capture_output=True, text=True, timeout=120)
        return result.returncode, result.stdout, result.stderr
    master, slave = open_pty()
    process = subprocess.Popen([ZVST, *args], stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    chunks = []
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the other side closed
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(master)
    stdout, _ = process.communicate(timeout=120)
    return process.returncode, stdout.decode(), b"".join(chunks).decode(errors="replace")


def elf_architecture(path):
    """(class, machine) of an ELF file: (2, 62) for x86-64, (1, 3) for i386."""
    with open(path, "rb") as f:
        header = f.read(20)
    return header[4], int.from_bytes(header[18:20], "little")


def softhsm_module():
    """(path, None) of the SoftHSM2 PKCS #11 module zvst can load, or (None,
    why not): not installed, or built for another architecture than zvst
    (the 32-bit build's zvst cannot load the 64-bit module, and Debian's
    SoftHSM2 cannot be installed for both)."""
    multiarch = subprocess.run(["gcc", "-print-multiarch"], capture_output=True,
                               text=True).stdout.strip() if shutil.which("gcc") else ""
    candidates = ["/usr/lib/softhsm/libsofthsm2.so",
                  f"/usr/lib/{multiarch}/softhsm/libsofthsm2.so",
                  "/usr/local/lib/softhsm/libsofthsm2.so"]
    found = [path for path in candidates if os.path.exists(path)]
    if not found:
        return None, "softhsm2 is not installed (./dev test installs it)"
    for path in found:
        if elf_architecture(os.path.realpath(path)) == elf_architecture(ZVST):
            return path, None
    return None, (f"SoftHSM2's module {found[0]} is for another architecture than {ZVST}, "
                  "which cannot load it")


def pkcs11_engine():
    """The path of OpenSSL's pkcs11 engine (libengine-pkcs11-openssl), or None."""
    out = subprocess.run(["openssl", "version", "-e"], capture_output=True, text=True).stdout
    match = re.search(r'ENGINESDIR: "([^"]*)"', out)
    path = os.path.join(match.group(1), "pkcs11.so") if match else ""
    return path if os.path.exists(path) else None


def require_pkcs11_tools():
    """(SoftHSM2 module, pkcs11 engine) for a test that makes keys in a
    SoftHSM2 token; skips where one of the packages is missing (fails under
    CI), and where no SoftHSM2 of zvst's architecture can be installed beside
    the system's (the 32-bit build) even under CI."""
    module, why_not = softhsm_module()
    if why_not is not None and "architecture" in why_not:
        raise unittest.SkipTest(why_not)
    engine = pkcs11_engine()
    missing = [name for name, found in (("softhsm2 (libsofthsm2.so)", module),
                                        ("softhsm2-util", shutil.which("softhsm2-util")),
                                        ("opensc (pkcs11-tool)", shutil.which("pkcs11-tool")),
                                        ("libengine-pkcs11-openssl", engine))
               if not found]
    if missing:
        skip_or_fail("missing " + ", ".join(missing) + " (./dev test installs them)")
    return module, engine


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)



class ZvstTestCase(unittest.TestCase):
    """Runs each test class in a temporary directory of its own, made in
    setUpClass (call super().setUpClass() first) and removed afterwards."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zvst-test-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    @classmethod
    def write(cls, name, content):
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(cls.path(name), mode) as f:
            f.write(content)

    def setUp(self):
        os.chdir(self.dir)  # sign tokens are named by the paths as given

    def assertRun(self, expected_status, args, *messages, stderr_tty=False):
        status, out, err = zvst(*args, stderr_tty=stderr_tty)
        self.assertEqual(status, expected_status, f"zvst {' '.join(args)}\n{out}{err}")
        for message in messages:
            self.assertIn(message, out + err)
        return out, err

    def assertJsonRefused(self, text, message):
        """`urls encode` of the JSON text exits 2 with one error line naming
        the file and holding message."""
        self.write("bad.json", text)
        _, err = self.assertRun(2, ["urls", "encode", "bad.json", "-o", "x.tbs"],
                                "bad.json: " + message)
        self.assertEqual(len(err.strip().splitlines()), 1, err)


def main():
    global ZVST
    ZVST = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
