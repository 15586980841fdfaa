#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The EXAMPLE of every manual page of the C interface, as the reader sees it
in the built page, is a whole program: compiled as C and as C++ with
-Wall -Wextra -Wwrite-strings -Werror against this build's libraries, then
run, with the files it takes made here by openssl, and its output checked.

usage: man3_examples_test.py MAN3_DIR SOURCE_DIR LIB_DIR CC CXX [FLAGS] [unittest options]
(FLAGS: the build's compile and link flags, one argument.)
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

MAN3_DIR = SOURCE_DIR = LIB_DIR = CC = CXX = None
FLAGS = []
OVERVIEW = "zelvanst.3"
WARNINGS = ["-Wall", "-Wextra", "-Wwrite-strings", "-Werror"]
LANGUAGES = {"c": ["-x", "c", "-std=c99"], "c++": ["-x", "c++", "-std=c++17"]}
INCLUDES = [os.path.join("service", "st", "include")] + [
    os.path.join("components", name, "include") for name in ("io", "asn", "csp")]
LIBRARIES = ["-lZelvanST_v20", "-lZelvanASN_v20", "-lZelvanCSP_v20", "-lZelvanIO_v20"]
SHA256_OF_ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"


def read(path):
    with open(path) as f:
        return f.read()


def unescaped(roff):
    return (roff.replace("\\&", "").replace("\\(aq", "'").replace("\\e", "\\")
            .replace("\\\\", "\\"))


def example_programs(page_text):
    """The code blocks of the page's EXAMPLE section, as printed."""
    match = re.search(r"^\.SH EXAMPLE\n(.*?)(?=^\.SH |\Z)", page_text, re.M | re.S)
    if not match:
        return []
    blocks = re.findall(r"^\.nf\n\.RS 4\n(.*?)^\.fi\n", match.group(1), re.M | re.S)
    return [unescaped(block) for block in blocks]


def pages():
    return sorted(name for name in os.listdir(MAN3_DIR)
                  if name.endswith(".3") and not read(os.path.join(MAN3_DIR, name)).startswith(".so"))


def run(command, cwd, expect=0):
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=120,
                            env=dict(os.environ, LD_LIBRARY_PATH=LIB_DIR))
    if expect is not None and result.returncode != expect:
        raise AssertionError(f"{shlex.join(command)}: exit {result.returncode}, not {expect}\n"
                             f"{result.stdout}{result.stderr}")
    return result


def openssl(work, *args):
    run(["openssl", *args], work)


def rsa_signer(work, name):
    """name.key (RSA 2048), name.pem and name.der (self-signed)."""
    openssl(work, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
            "-out", name + ".pem", "-subj", "/CN=" + name, "-days", "2")
    openssl(work, "x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der")


def sign(work, key, data, signature):
    openssl(work, "dgst", "-sha256", "-sign", key, "-out", signature, data)


def write(work, name, data):
    with open(os.path.join(work, name), "wb") as f:
        f.write(data)


# What each page's program is given and must do: (arguments, exit status,
# text in its standard output) in turn; a page not named here runs once
# without arguments and exits 0.
def check_csp_verify(program, work):
    write(work, "data.bin", os.urandom(3000))
    openssl(work, "genrsa", "-out", "rsa.key", "2048")
    openssl(work, "rsa", "-in", "rsa.key", "-RSAPublicKey_out", "-outform", "DER",
            "-out", "rsa-pub.der")
    sign(work, "rsa.key", "data.bin", "data.sig")
    yield [program, "data.bin", "data.sig", "rsa-pub.der"], 0, "data.bin: verified"
    write(work, "other.bin", b"other bytes")
    yield [program, "other.bin", "data.sig", "rsa-pub.der"], 1, "refused: 6012"


def check_st_urls(program, work):
    rsa_signer(work, "signer")
    rsa_signer(work, "other")
    yield [program, "tbs", "urls.tbs"], 0, ""
    sign(work, "signer.key", "urls.tbs", "urls.sig")
    yield [program, "wrap", "urls.tbs", "urls.sig", "signer.der", "urls.signed"], 0, ""
    yield [program, "check", "urls.signed", "signer.der"], 0, \
        "https://tokens.example.org/dist/card"
    yield [program, "check", "urls.signed", "other.der"], 1, ""


def check_st_tokens(program, work):
    rsa_signer(work, "signer")
    write(work, "card.bin", os.urandom(5000))
    write(work, "policy.xml", b'<policy pin-min="6"/>\n')
    files = ["card.bin", "policy.xml"]
    yield [program, "tbs", "tokens.tbs", *files], 0, ""
    sign(work, "signer.key", "tokens.tbs", "tokens.sig")
    yield [program, "wrap", "tokens.tbs", "tokens.sig", "signer.der", "tokens.signed"], 0, ""
    yield [program, "check", "tokens.signed", "signer.der", *files], 0, "2 file(s) proven"
    write(work, "policy.xml", b'<policy pin-min="4"/>\n')
    yield [program, "check", "tokens.signed", "signer.der", "policy.xml"], 1, ""


def check_st_reason(program, _work):
    yield [program, "45035", "45015"], 0, "ZelvanST 1.7"


def plain(expected):
    def check(program, _work):
        yield [program], 0, expected
    return check


CHECKS = {
    "zva_csp_verify.3": check_csp_verify,
    "zva_st_urls.3": check_st_urls,
    "zva_st_tokens.3": check_st_tokens,
    "zva_st_reason.3": check_st_reason,
    "zva_csp_hash.3": plain(SHA256_OF_ABC),
    "zva_st_lists.3": plain("token 2: ExampleCard minidriver"),
    "zva_asn_pdu.3": plain("https://tokens.example.org/dist/card, driver ExampleCard"),
    "zva_asn_oid.3": plain(" 60 86 48 01 65 03 04 02 01"),
    "zva_io_buffers.3": plain("blocks left: 0"),
    "zva_io_trace.3": plain("trace: read_settings: 8001 io: invalid argument"),
}


class Man3ExamplesTest(unittest.TestCase):
    def compile(self, source, language, work, name):
        program = os.path.join(work, name)
        command = [CC if language == "c" else CXX, *LANGUAGES[language], *WARNINGS, *FLAGS,
                   *("-I" + os.path.join(SOURCE_DIR, path) for path in INCLUDES), source,
                   "-x", "none", "-L" + LIB_DIR, "-Wl,-rpath," + LIB_DIR, *LIBRARIES,
                   "-o", program]
        run(command, work)
        return program

    def test_every_page_has_a_whole_program(self):
        for page in pages():
            if page == OVERVIEW:
                continue
            with self.subTest(page=page):
                programs = example_programs(read(os.path.join(MAN3_DIR, page)))
                self.assertTrue(programs, f"{page}: no EXAMPLE")
                for program in programs:
                    self.assertIn("int main(", program, f"{page}: an example that is no program")
        self.assertEqual(sorted(set(CHECKS) - set(pages())), [], "checks of pages that are gone")

    def test_examples_compile_as_c_and_cxx_and_run(self):
        if not shutil.which("openssl"):
            raise AssertionError("the openssl command is needed (Debian package openssl)")
        for page in pages():
            for number, text in enumerate(example_programs(read(os.path.join(MAN3_DIR, page)))):
                for language in LANGUAGES:
                    with self.subTest(page=page, example=number, language=language), \
                            tempfile.TemporaryDirectory(prefix="man3-example-") as work:
                        source = os.path.join(work, "example.c")
                        with open(source, "w") as f:
                            f.write(text)
                        program = self.compile(source, language, work, "example")
                        check = CHECKS.get(page, plain(""))
                        for args, status, expected in check(program, work):
                            result = run(args, work, expect=status)
                            self.assertIn(expected, result.stdout, f"{page}: {shlex.join(args)}")


if __name__ == "__main__":
    MAN3_DIR, SOURCE_DIR, LIB_DIR = (os.path.abspath(path) for path in sys.argv[1:4])
    CC, CXX = sys.argv[4:6]
    FLAGS = shlex.split(sys.argv[6]) if len(sys.argv) > 6 else []
    del sys.argv[1:7]
    unittest.main(verbosity=2)
