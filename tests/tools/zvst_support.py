# SPDX-License-Identifier: Apache-2.0
"""What the zvst tests share: zvst() and its Result, the one way to run the
built zvst (standard input, environment, binary output, a terminal);
fixtures made once per test session (keys, self-signed certificates, a
small PKI: fixtures(), signer(), make_signer()); the openssl command; and a
test case base class that works in a temporary directory of its own.

A test file imports this module and ends with `zvst_support.main()`, which
takes the path of zvst from the command line:

    usage: TEST.py PATH_TO_ZVST [unittest options]
"""
import atexit
import collections
import fcntl
import functools
import hashlib
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import unittest

ZVST = None
# zvst_seams, the tool's test build whose test seams answer from
# ZVST_TEST_HOOK_* variables (tests/tools/zvst_seams.cpp); given by ctest.
SEAM_VARIABLE = "ZVST_TEST_HOOK_"


def binary_for(env):
    """The zvst to run with env: zvst_seams when env sets a test seam's
    variable (skipped, failing under CI, without it), else zvst."""
    if not env or not any(name.startswith(SEAM_VARIABLE) for name in env):
        return ZVST
    seams = os.environ.get("ZVST_SEAMS")
    if not seams or not os.path.exists(seams):
        skip_or_fail("this test needs zvst_seams (built with -DZVST_TEST_SEAMS=ON), "
                     "named by ZVST_SEAMS")
    return seams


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


class Result(collections.namedtuple("Result", "status out err")):
    """What a run of zvst gave: its exit status, its standard output (text,
    bytes with binary=True, what the terminal showed with terminal=, None
    with stdout=) and its standard error (text)."""


class Terminal:
    """A pseudo-terminal as zvst's controlling terminal (what /dev/tty
    opens) and standard input, answering the first prompt with answer once
    echo is off, as a person would; the run fails when echo never goes off."""

    def __init__(self, answer):
        self.answer = answer


def zvst(*args, stdin=None, env=None, binary=False, terminal=None, stderr_tty=False,
         stdout=None, pass_fds=(), cwd=None, new_session=False, timeout=120):
    """Runs zvst with args and returns Result(status, out, err).

    stdin: bytes or text given on standard input (None: the test's own);
    env: variables set over the inherited environment;
    binary: standard output as bytes;
    terminal: a Terminal (standard output is then what the terminal showed);
    stderr_tty: standard error on a pseudo-terminal;
    stdout: a file to give as standard output instead of a pipe;
    pass_fds, cwd: as subprocess gives them;
    new_session: a session of its own, so no controlling terminal.
    Outputs are taken as bytes and decoded without newline translation, so a
    carriage return zvst writes is seen as one."""
    command = [binary_for(env), *args]
    environment = dict(os.environ, **env) if env is not None else None
    if terminal is not None:
        return _run_on_terminal(command, terminal, environment, cwd, timeout)
    if stderr_tty:
        return _run_with_stderr_on_a_pty(command, environment, cwd, timeout)
    if isinstance(stdin, str):
        stdin = stdin.encode()
    result = subprocess.run(command, input=stdin,
                            stdout=subprocess.PIPE if stdout is None else stdout,
                            stderr=subprocess.PIPE, env=environment, cwd=cwd,
                            pass_fds=pass_fds, start_new_session=new_session, timeout=timeout)
    out = result.stdout
    if out is not None and not binary:
        out = out.decode()
    return Result(result.returncode, out, result.stderr.decode(errors="replace"))


def _read_until_closed(fd):
    chunks = []
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the other side closed
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


def _run_with_stderr_on_a_pty(command, env, cwd, timeout):
    master, slave = open_pty()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=slave, env=env, cwd=cwd)
    os.close(slave)
    err = _read_until_closed(master)
    os.close(master)
    out, _ = process.communicate(timeout=timeout)
    return Result(process.returncode, out.decode(), err.decode(errors="replace"))


def _run_on_terminal(command, terminal, env, cwd, timeout):
    master, slave = open_pty()

    def own_terminal():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

    process = subprocess.Popen(command, stdin=slave, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, preexec_fn=own_terminal, env=env, cwd=cwd)
    os.close(slave)
    shown = b""
    while b": " not in shown:
        chunk = os.read(master, 1024)
        if not chunk:
            break
        shown += chunk
    # The prompt is written before echo goes off: answer once it is off.
    deadline = time.monotonic() + 30
    while termios.tcgetattr(master)[3] & termios.ECHO:
        if time.monotonic() > deadline:
            process.kill()
            process.communicate()
            os.close(master)
            raise AssertionError("echo stayed on after the prompt: " + shown.decode())
        time.sleep(0.01)
    os.write(master, terminal.answer.encode() + b"\n")
    _, err = process.communicate(timeout=timeout)
    shown += _read_until_closed(master)
    os.close(master)
    return Result(process.returncode, shown.decode(errors="replace"), err.decode(errors="replace"))


def elf_architecture(path):
    """(class, machine) of an ELF file: (2, 62) for x86-64, (1, 3) for i386."""
    with open(path, "rb") as f:
        header = f.read(20)
    return header[4], int.from_bytes(header[18:20], "little")


def zvst_has_32_bit_time():
    """The 32-bit build's zvst has the 32-bit time_t of its OpenSSL."""
    return elf_architecture(ZVST)[0] == 1


def tlv(tag, contents):
    """One DER element: tag, the definite length in its shortest form, contents."""
    n = len(contents)
    if n < 0x80:
        return bytes([tag, n]) + contents
    octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(octets)]) + octets + contents


def der_children(der):
    """The elements (whole encodings) inside the SEQUENCE der."""
    def header(at):
        length = der[at + 1]
        if length < 0x80:
            return 2, length
        octets = length & 0x7F
        return 2 + octets, int.from_bytes(der[at + 2:at + 2 + octets], "big")
    at, _ = header(0)
    children = []
    while at < len(der):
        head, length = header(at)
        children.append(der[at:at + head + length])
        at += head + length
    return children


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


# ---- Fixtures made once per test session -------------------------------------
#
# Keys, self-signed certificates and a small PKI cost most of a test file's
# set-up, and the same ones serve every file. Each is made on first use into
# a directory of its own under the session's folder and kept there: under
# ctest that folder is ZVST_FIXTURES in the build tree, emptied once per ctest
# run (the zvst_fixtures test) and shared by the test processes, which take
# turns through a lock; a file run alone makes its own in a temporary folder.
# A fixture is named by its recipe, so a change of recipe makes a new one.
# Tests read fixtures in place or copy them (Signer.copy, SmallPki.copy) into
# their own directory, under the names their messages show; they never
# change them.


class Fixtures:
    def __init__(self, root):
        self.root = root
        os.makedirs(root, exist_ok=True)

    def made(self, recipe, make):
        """The directory of the fixture recipe (a tuple of strings), made by
        make(directory) unless this session has made it already."""
        digest = hashlib.sha256("\0".join(recipe).encode()).hexdigest()[:16]
        name = re.sub(r"[^A-Za-z0-9._-]", "_", recipe[0])[:40] + "-" + digest
        path = os.path.join(self.root, name)
        if os.path.isdir(path):
            return path
        with open(os.path.join(self.root, name + ".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not os.path.isdir(path):
                partial = tempfile.mkdtemp(prefix=".making-", dir=self.root)
                try:
                    make(partial)
                except BaseException:
                    shutil.rmtree(partial, ignore_errors=True)
                    raise
                os.rename(partial, path)
        return path

    def key(self, name, algorithm="RSA", *pkeyopts):
        """A PKCS #8 PEM private key made by `openssl genpkey -algorithm
        algorithm -pkeyopt ...`; a DSA key's pkeyopts make its parameters.
        Each name is a key of its own: "rsa" and "other" differ."""
        def make(directory):
            out = os.path.join(directory, "key.pem")
            options = [arg for opt in pkeyopts for arg in ("-pkeyopt", opt)]
            if algorithm == "DSA":
                params = os.path.join(directory, "params.pem")
                openssl("genpkey", "-genparam", "-algorithm", "DSA", *options, "-out", params)
                openssl("genpkey", "-paramfile", params, "-out", out)
            else:
                openssl("genpkey", "-algorithm", algorithm, *options, "-out", out)
        return os.path.join(self.made(("key", name, algorithm, *pkeyopts), make), "key.pem")

    def ec_key(self, name, curve):
        """An EC private key in the SEC 1 form ("EC PRIVATE KEY") that
        `openssl ecparam -genkey -noout` writes."""
        def make(directory):
            openssl("ecparam", "-name", curve, "-genkey", "-noout", "-out",
                    os.path.join(directory, "key.pem"))
        return os.path.join(self.made(("ec-key", name, curve), make), "key.pem")

    def certificate(self, key, subject, days=2, der=False):
        """A self-signed certificate of the key file key, PEM or DER."""
        def make(directory):
            openssl("req", "-x509", "-new", "-key", key, "-subj", subject, "-days", str(days),
                    "-outform", "DER" if der else "PEM", "-out", os.path.join(directory, name))
        name = "cert.der" if der else "cert.pem"
        return os.path.join(self.made(("cert", key, subject, str(days), name), make), name)

    def encrypted(self, key, passphrase):
        """key as an encrypted PKCS #8 PEM key (AES-256) under passphrase."""
        def make(directory):
            openssl("pkey", "-in", key, "-aes256", "-passout", "pass:" + passphrase,
                    "-out", os.path.join(directory, "key.pem"))
        return os.path.join(self.made(("encrypted", key, passphrase), make), "key.pem")

    def pki(self):
        """The SmallPki of the session."""
        return SmallPki(self.made(("pki", PKI_RECIPE_VERSION), SmallPki.make))


class Signer(collections.namedtuple("Signer", "key cert")):
    """The key file and the certificate file of a signer."""

    def copy(self, directory, key_name, cert_name):
        """Copies the pair into directory as key_name and cert_name; returns
        the copies' paths as a Signer."""
        copies = Signer(os.path.join(directory, key_name), os.path.join(directory, cert_name))
        shutil.copyfile(self.key, copies.key)
        shutil.copyfile(self.cert, copies.cert)
        return copies


_fixtures = None


def fixtures():
    """The session's Fixtures."""
    global _fixtures
    if _fixtures is None:
        root = os.environ.get("ZVST_FIXTURES")
        if not root:
            root = tempfile.mkdtemp(prefix="zvst-fixtures-")
            atexit.register(shutil.rmtree, root, True)
        _fixtures = Fixtures(root)
    return _fixtures


# The signers files share: name -> how its key is made.
KEYS = {
    "rsa": ("key", "RSA", "rsa_keygen_bits:2048"),
    "other": ("key", "RSA", "rsa_keygen_bits:2048"),  # someone else, an RSA signer too
    "ec": ("ec_key", "prime256v1"),  # P-256 in the SEC 1 form
}


def signer(name, subject, days=2, der=False):
    """Signer(key, certificate) of one of the shared KEYS: the key made once
    per session, its self-signed certificate with the subject given."""
    how, *recipe = KEYS[name]
    key = getattr(fixtures(), how)(name, *recipe)
    return Signer(key, fixtures().certificate(key, subject, days, der))


def make_signer(name, algorithm="RSA", *pkeyopts, subject=None, days=2):
    """Signer(key, certificate) of a key made by genpkey for this name
    (Fixtures.key), with a self-signed certificate of subject ("/CN=zvst
    name" unless given)."""
    key = fixtures().key(name, algorithm, *pkeyopts)
    return Signer(key, fixtures().certificate(key, subject or f"/CN=zvst {name}", days))


# ---- A small PKI, made with `openssl ca` -------------------------------------

CA_CONFIG = """\
[ca]
default_ca = this_ca

[this_ca]
dir = {dir}
database = $dir/index.txt
new_certs_dir = $dir/issued
serial = $dir/serial
crlnumber = $dir/crlnumber
certificate = $dir/ca.pem
private_key = $dir/ca.key
default_md = sha256
default_crl_days = 3650
policy = any_name
unique_subject = no
copy_extensions = none

[any_name]
commonName = supplied

[ca_cert]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[signer]
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning

[no_digital_signature]
keyUsage = critical, keyEncipherment
extendedKeyUsage = codeSigning

[no_code_signing]
keyUsage = critical, digitalSignature
extendedKeyUsage = emailProtection
"""

# The CAs are valid from 2019, so that --at can look back at a signer that
# expired in 2021 and find the rest of its chain valid.
CA_DATES = ("20190101000000Z", "20450101000000Z")
VALID = ("20200101000000Z", "20440101000000Z")
PKI_SIGNERS = [
    # name, CA, extensions, validity
    ("good", "intermediate", "signer", VALID),
    ("expired", "intermediate", "signer", ("20200101000000Z", "20210301000000Z")),
    ("future", "intermediate", "signer", ("20900101000000Z", "20910101000000Z")),
    ("revoked", "intermediate", "signer", VALID),
    ("no_digital_signature", "intermediate", "no_digital_signature", VALID),
    ("no_code_signing", "intermediate", "no_code_signing", VALID),
    ("second", "root2", "signer", VALID),
]
PKI_RECIPE_VERSION = "1"  # change it when the PKI changes


def new_ec_key(path):
    """A P-256 key (PKCS #8 PEM) at path, as every key of the PKI is."""
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path)


class Ca:
    """A CA run with `openssl ca`: its directory, key and certificate."""

    def __init__(self, base, name, subject=None, issuer=None, dates=CA_DATES):
        self.dir = os.path.join(base, name)
        self.cert = os.path.join(self.dir, "ca.pem")
        self.key = os.path.join(self.dir, "ca.key")
        self.config = os.path.join(self.dir, "ca.cnf")
        if subject is None:  # a CA made before
            return
        os.makedirs(os.path.join(self.dir, "issued"))
        with open(self.config, "w") as f:
            f.write(CA_CONFIG.format(dir=self.dir))
        open(os.path.join(self.dir, "index.txt"), "w").close()
        with open(os.path.join(self.dir, "serial"), "w") as f:
            f.write("1000\n")
        with open(os.path.join(self.dir, "crlnumber"), "w") as f:
            f.write("01\n")
        new_ec_key(self.key)
        csr = os.path.join(self.dir, "ca.csr")
        openssl("req", "-new", "-key", self.key, "-subj", subject, "-out", csr)
        if issuer is None:
            self.run("-selfsign", "-in", csr, "-out", self.cert, "-extensions", "ca_cert",
                     "-startdate", dates[0], "-enddate", dates[1])
        else:
            issuer.issue(csr, self.cert, "ca_cert", dates)

    def run(self, *args):
        openssl("ca", "-batch", "-notext", "-config", self.config, *args)

    def issue(self, csr, out, extensions, dates):
        self.run("-in", csr, "-out", out, "-extensions", extensions,
                 "-startdate", dates[0], "-enddate", dates[1])

    def revoke(self, cert):
        self.run("-revoke", cert)

    def crl(self, out):
        self.run("-gencrl", "-out", out, "-crl_lastupdate", "20200101000000Z",
                 "-crl_nextupdate", "20440101000000Z")


class SmallPki:
    """A root ("CN=ZV Test Root"), an intermediate CA under it ("CN=ZV Test
    Intermediate") and a second root ("CN=ZV Second Root"); the PKI_SIGNERS
    under them ("CN=ZV Signer NAME"), revoked revoked; a CRL of each of the
    first two CAs. Its files: root.pem, intermediate.pem, root2.pem,
    NAME.key and NAME.pem of each signer, root.crl, intermediate.crl."""

    FILES = ["root.pem", "intermediate.pem", "root2.pem", "root.crl", "intermediate.crl",
             *(f"{name}.{ext}" for name, *_ in PKI_SIGNERS for ext in ("key", "pem"))]

    def __init__(self, directory):
        self.dir = directory
        self.root = Ca(directory, "root")
        self.intermediate = Ca(directory, "intermediate")
        self.root2 = Ca(directory, "root2")

    def path(self, name):
        return os.path.join(self.dir, name)

    def copy(self, directory):
        """Copies FILES into directory."""
        for name in self.FILES:
            shutil.copyfile(self.path(name), os.path.join(directory, name))

    @staticmethod
    def make(directory):
        path = functools.partial(os.path.join, directory)
        cas = {"root": Ca(directory, "root", "/CN=ZV Test Root")}
        cas["intermediate"] = Ca(directory, "intermediate", "/CN=ZV Test Intermediate",
                                 cas["root"])
        cas["root2"] = Ca(directory, "root2", "/CN=ZV Second Root")
        for name, ca, extensions, dates in PKI_SIGNERS:
            new_ec_key(path(name + ".key"))
            openssl("req", "-new", "-key", path(name + ".key"), "-subj", "/CN=ZV Signer " + name,
                    "-out", path(name + ".csr"))
            cas[ca].issue(path(name + ".csr"), path(name + ".pem"), extensions, dates)
        cas["intermediate"].revoke(path("revoked.pem"))
        cas["intermediate"].crl(path("intermediate.crl"))
        cas["root"].crl(path("root.crl"))
        for name, ca in cas.items():
            shutil.copyfile(ca.cert, path(name + ".pem"))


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

    def assertRun(self, expected_status, args, *messages, **options):
        """Runs zvst with args and the options zvst() takes; asserts the exit
        status and that out or err holds each message; returns (out, err)."""
        status, out, err = zvst(*args, **options)
        shown = out if isinstance(out, str) else ""
        self.assertEqual(status, expected_status, f"zvst {' '.join(args)}\n{shown}{err}")
        for message in messages:
            self.assertIn(message, shown + err)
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
