#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The command line itself: for each set of arguments (and what standard
input gives), the exit status and the message, on the stream it belongs
to. Usage errors exit 2 with a line naming the mistake and write no
output file; version and help exit 0.

usage: zvst_usage_test.py PATH_TO_ZVST [unittest options]
"""
import json
import os
import re
import subprocess

import zvst_support
from zvst_support import ZvstTestCase, fixtures, signer, zvst

URLS = [{"url": "https://x.example/", "drivers": [
    {"text_a": "A", "text_b": "1", "text_c": "c", "token_id": 1, "text_d": "d"}]}]

# A file name that is not UTF-8, in the tree the token lists are made of.
NOT_UTF8 = os.fsdecode(b"tree/card\xff\xfe.bin")
ESCAPED_NOT_UTF8 = "zvst: tree/card\\xff\\xfe.bin: the name is not valid UTF-8"

# The options of the verify commands checked before anything is verified,
# for both kinds of list signed by good.pem's signer.
TRUST_OPTION_ERRORS = [
    (["--cert", "good.pem", "--certs", "good.pem"],
     "zvst: give one of --cert FILE and --certs FILE|DIR, not both"),
    ([], "zvst: give the signer's certificate: --cert FILE or --certs FILE|DIR"),
    (["--cert", "good.pem", "--crl", "root.crl"], "zvst: --crl needs --ca: give --ca FILE|DIR too"),
    (["--cert", "good.pem", "--at", "2020-01-01"], "--at needs --ca: give --ca FILE|DIR too"),
    (["--cert", "good.pem", "--untrusted", "intermediate.pem"],
     "zvst: --untrusted needs --ca: give --ca FILE|DIR too"),
    (["--cert", "good.pem", "--crl-check", "leaf"],
     "zvst: --crl-check needs --ca: give --ca FILE|DIR too"),
    (["--cert", "good.pem", "--purpose", "codesign"],
     "zvst: --purpose needs --ca: give --ca FILE|DIR too"),
    (["--cert", "good.pem", "--ca", "root.pem", "--at", "2020-02-30"],
     "--at 2020-02-30: expected an ISO 8601 time"),
    (["--cert", "good.pem", "--ca", "root.pem", "--at", "2020-01-01T10:00"],
     "zvst: --at 2020-01-01T10:00: expected an ISO 8601 time (2026-03-01, "
     "2026-03-01T12:00:00Z, 2026-03-01T14:00+02:00) or @SECONDS since 1970"),
    (["--cert", "good.pem", "--ca", "root.pem", "--purpose", "tls"],
     'zvst: --purpose: expected codesign, not "tls"'),
    (["--cert", "good.pem", "--ca", "root.pem", "--crl-check", "some"],
     'zvst: --crl-check: expected leaf or all, not "some"'),
    (["--cert", "good.pem", "--ca", "root.pem", "--crl", "root.pem"],
     "zvst: root.pem: no X509 CRL block: it is a certificate (the CERTIFICATE block at line 1)"),
    (["--cert", "good.pem", "--ca", "missing.pem"], "zvst: missing.pem: No such file or directory"),
    (["--certs", "urls.json"], "zvst: urls.json: not a certificate: neither one DER element nor "
                               "PEM text with a CERTIFICATE block"),
    (["--cert", "three.pem"], "holds 3 certificates; give the signer's certificate "
                              "alone, or the bundle with --certs"),
]


def verify_good(kind, options):
    if kind == "urls":
        return ["urls", "verify", "good.urls.signed", *options]
    return ["tokens", "verify", "good.tokens.signed", "driver.bin", *options]


# (arguments, exit status, the stream, text in it, what standard input gives)
CASES = [
    # Files that do not exist.
    (["urls", "verify", "missing.signed", "--cert", "rsa.pem"], 2, "err",
     "missing.signed: No such file or directory", None),
    (["urls", "sign", "urls.json", "--key", "missing.key", "--cert", "rsa.pem"], 2, "err",
     "missing.key: No such file or directory", None),
    (["tokens", "encode", "policy.xml", "missing.bin", "-o", "x.tbs"], 2, "err",
     "missing.bin: No such file or directory", None),
    (["dump", "missing.der"], 2, "err", "missing.der: No such file or directory", None),
    # Inputs that do not fit the command.
    (["urls", "sign", "urls.json", "--key", "other.key", "--cert", "rsa.pem"], 2, "err",
     "other.key: is not the private key of the certificate rsa.pem", None),
    (["urls", "sign", "urls.json", "--key", "rsa.key", "--cert", "rsa.pem", "--hash", "md5"],
     2, "err", "zvst: --hash md5: unknown digest (sha1, sha224, sha256, sha384, sha512, "
     "sha512-256, sha3-256 or a hash_id number)", None),
    (["urls", "verify", "urls.json", "--cert", "urls.json"], 2, "err",
     "zvst: urls.json: not a signed URL list: it is JSON text; a signed list is DER or its PEM "
     "armour", None),
    (["tokens", "verify", "x.signed", "--cert", "rsa.pem"], 2, "err", "no files: name them",
     None),
    (["reason", "many"], 2, "err", 'zvst: CODE: expected an error code, a whole number, not "many"',
     None),
    (["reason"], 2, "err", "zvst: give the error code, a number such as 45035", None),
    # What a command must be given, named with how to give it.
    (["urls", "sign"], 2, "err", "zvst: give the URL list, a JSON FILE", None),
    (["urls", "sign", "urls.json", "--cert", "rsa.pem"], 2, "err",
     "zvst: give the signer's private key: --key FILE|URI", None),
    (["urls", "wrap", "--tbs", "x.tbs", "--cert", "rsa.pem"], 2, "err",
     "zvst: give the signature to wrap: --sig FILE", None),
    (["urls", "verify", "--cert", "rsa.pem"], 2, "err", "zvst: give the signed URL list, a FILE",
     None),
    (["urls", "verify", "urls.signed", "--cert"], 2, "err",
     "zvst: --cert needs a value: --cert FILE", None),
    (["urls", "verify", "urls.signed", "--cert", "rsa.pem", "--cert", "ec.pem"], 2, "err",
     "zvst: --cert is given more than once: give it once, --cert FILE", None),
    (["dump", "urls.signed", "--cert", "rsa.pem", "--certs", "rsa.pem"], 2, "err",
     "zvst: give one of --cert FILE and --certs FILE|DIR, not both", None),
    # A number out of its range, or no number at all.
    *((["tokens", "sign", "tree/a.bin", "-j", jobs, "--key", "ec.key", "--cert", "ec.pem",
        "-o", "never.signed"], 2, "err",
       f'zvst: -j/--jobs: expected a number of threads, a whole number from 1 to 1024, not "{jobs}"',
       None) for jobs in ("0", "1025", "abc", "-1")),
    (["pkcs11"], 2, "err", 'zvst: give a command after "pkcs11" (pkcs11 commands: list)', None),
    (["pkcs11", "frob"], 2, "err", 'unknown command "pkcs11 frob" (pkcs11 commands: list)', None),
    # Commands, version and help.
    (["--version"], 0, "out", "zvst 1.", None),
    (["-V"], 0, "out", "zvst 1.", None),
    (["version"], 0, "out", "zvst 1.", None),
    (["help"], 0, "out", "Usage: zvst [OPTIONS]", None),
    (["help", "urls", "sign"], 0, "out", "Usage: zvst urls sign [OPTIONS] list", None),
    (["help", "urls", "frob"], 2, "err", 'unknown command "urls frob"', None),
    (["frobnicate"], 2, "err", 'zvst: unknown command "frobnicate" (commands: demo,', None),
    (["urls", "frobnicate"], 2, "err",
     'unknown command "urls frobnicate" (urls commands: encode, sign, wrap, verify)', None),
    (["tokens", "frobnicate", "a.bin"], 2, "err", 'unknown command "tokens frobnicate"', None),
    (["tokens"], 2, "err",
     'zvst: give a command after "tokens" (tokens commands: encode, sign, wrap, verify)', None),
    (["urls"], 2, "err",
     'zvst: give a command after "urls" (urls commands: encode, sign, wrap, verify)', None),
    ([], 2, "err", "zvst: give a command (commands: demo, urls, tokens,", None),
    # A word a command does not take is named as such (commands without
    # subcommands of their own once called it an "unknown command").
    (["tokens", "verify", "tree.signed", "-C", "tree", "a.bin", "--cert", "ec.pem",
      "-o", "out.json"], 2, "err", "not expected: -o", None),
    (["urls", "verify", "urls.signed", "--cert", "ec.pem", "--bogus"], 2, "err",
     "not expected: --bogus", None),
    (["urls", "verify", "urls.signed", "stray", "--cert", "ec.pem"], 2, "err",
     "not expected: stray", None),
    (["dump", "urls.signed", "stray"], 2, "err", "not expected: stray", None),
    (["help", "urls", "verify", "stray"], 2, "err",
     'unknown command "urls verify stray" ("urls verify" has no commands)', None),
    # Options that need another, or a file list.
    (["tokens", "sign", "tree/a.bin", "-0", "--key", "ec.key", "--cert", "ec.pem",
      "-o", "never.signed"], 2, "err", "-0/--null needs --files-from: give --files-from FILE too",
     None),
    (["tokens", "encode", "tree/a.bin", "-0", "-o", "never.signed"], 2, "err",
     "-0/--null needs --files-from: give --files-from FILE too", None),
    (["tokens", "verify", "tree.signed", "-C", "tree", "--cert", "ec.pem"], 2, "err",
     "or prove every file the list names with --all", None),
    # --all of verify takes no names; --status and --json exclude each
    # other; a token file has a name, so "-" is none (the other tree option
    # errors: zvst_tree_test.py).
    (["tokens", "verify", "tree.signed", "-C", "tree", "--all", "a.bin", "--cert", "ec.pem"], 2,
     "err", "--all proves the files the list names; name no files with it", None),
    (["tokens", "verify", "tree.signed", "-C", "tree", "--all", "--status", "--json", "--cert",
      "ec.pem"], 2, "err", "--status prints nothing and --json prints a report; give one", None),
    *((args, 2, "err", "-: a sign token list names each file by its name, so a token cannot "
       "come from standard input; use --files-from - to read names from standard input",
       "policy.xml")
      for args in (["tokens", "encode", "-", "-o", "never.tbs"],
                   ["tokens", "verify", "tree.signed", "-", "--cert", "ec.pem"])),
    # A file name that is not UTF-8 is named before any file is read (the
    # list's encoder once refused the whole list with 45020 and no name).
    (["tokens", "encode", "tree/a.bin", NOT_UTF8, "-o", "never.signed"], 2, "err",
     ESCAPED_NOT_UTF8, None),
    (["tokens", "sign", "--key", "ec.key", "--cert", "ec.pem", "tree/a.bin", NOT_UTF8,
      "-o", "never.signed"], 2, "err", ESCAPED_NOT_UTF8, None),
    # Standard input feeds one input only.
    *((args + ["-o", "never.out"], 2, "err", "only one input can come from standard input",
       "encrypted.key")
      for args in (["urls", "sign", "-", "--key", "-", "--cert", "rsa.pem"],
                   ["urls", "verify", "-", "--cert", "-"],
                   ["urls", "wrap", "--tbs", "-", "--sig", "-", "--cert", "rsa.pem"],
                   ["urls", "sign", "urls.json", "--key", "-", "--cert", "rsa.pem",
                    "--passin", "stdin"],
                   ["urls", "sign", "urls.json", "--key", "-", "--cert", "rsa.pem",
                    "--passin", "fd:0"])),
    # The trust options of both verify commands.
    *((verify_good(kind, options), 2, "err", message, None)
      for options, message in TRUST_OPTION_ERRORS for kind in ("urls", "tokens")),
]


# The texts of the command-line parser's own messages and help (CLI11's
# Error.hpp, Formatter.hpp and Validators.hpp): none may reach the user, who
# reads zvst's words only.
PARSER_WORDS = re.compile("|".join([
    r"is required", r"Exactly \d+ option", r"At least \d+ option", r"Requires at",
    r"A subcommand", r"Could not convert", r"is not an allowed value",
    r"not in range", r"not in \{", r"required but received", r"At Most", r"Expected exactly",
    r"Expected at least", r"\d+ required \S+ missing", r"\S requires \S", r"\S excludes \S",
    r"were not expected", r"was not expected", r"The following argument", r"Should be true/false",
    r"too many inputs for a flag", r"Run with --help", r"Too many positional", r"should not see",
    r"Validation failed", r"(File|Directory|Path) does not exist", r"[Nn]ot a number", r"Value \S+ not",
    r"\[Exactly", r"\[At most", r"\[At least", r"\[Between", r"Print this help message",
    r"REQUIRED", r"Needs:", r"Excludes:", r"[Ss]ubcommand", r"SUBCOMMAND",
    r" TEXT\b", r" INT\b", r" UINT\b", r":\{"]))


def parser_words(text):
    return [match.group(0) for match in PARSER_WORDS.finditer(text)]


def output_of(args):
    """The file -o names in args, or None."""
    return args[args.index("-o") + 1] if "-o" in args else None


class UsageTest(ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        rsa = signer("rsa", "/CN=zvst test RSA/O=ZelvanST").copy(cls.dir, "rsa.key", "rsa.pem")
        signer("other", "/CN=someone else").copy(cls.dir, "other.key", "other.pem")
        signer("ec", "/CN=qa signer", days=30).copy(cls.dir, "ec.key", "ec.pem")
        with open(fixtures().encrypted(rsa.key, "secret"), "rb") as f:
            cls.write("encrypted.key", f.read())
        pki = fixtures().pki()
        pki.copy(cls.dir)
        with open(cls.path("three.pem"), "w") as out:
            for name in ("good.pem", "root.pem", "intermediate.pem"):
                with open(pki.path(name)) as f:
                    out.write(f.read())
        cls.write("urls.json", json.dumps(URLS))
        cls.write("policy.xml", b"<policy/>")
        cls.write("driver.bin", os.urandom(100))
        os.makedirs(cls.path("tree"))
        for name in ("a.bin", "b.bin"):
            cls.write(os.path.join("tree", name), name * 100)
        cls.write(NOT_UTF8, "x")
        os.chdir(cls.dir)  # sign tokens are named by the paths as given
        ec = ["--key", "ec.key", "--cert", "ec.pem"]
        good = ["--key", "good.key", "--cert", "good.pem"]
        for args in (["urls", "sign", "urls.json", *ec, "-o", "urls.signed"],
                     ["tokens", "sign", "-C", "tree", "a.bin", "b.bin", *ec, "-o", "tree.signed"],
                     ["urls", "sign", "urls.json", *good, "-o", "good.urls.signed"],
                     ["tokens", "sign", "driver.bin", *good, "-o", "good.tokens.signed"]):
            status, out, err = zvst(*args)
            assert status == 0, f"{args}: {out}{err}"

    def test_arguments_give_their_status_and_message(self):
        for args, status, stream, text, stdin_file in CASES:
            with self.subTest(args=args):
                output = output_of(args)
                if output and os.path.exists(output):
                    os.remove(output)
                stdin = None
                if stdin_file:
                    with open(stdin_file, "rb") as f:
                        stdin = f.read()
                out, err = self.assertRun(status, args, stdin=stdin)
                self.assertIn(text, out if stream == "out" else err)
                if status == 2:
                    self.assertEqual(parser_words(err), [], "the parser's words")
                    self.assertEqual([line for line in err.splitlines()
                                      if not line.startswith("zvst: ")], [], "not zvst's voice")
                self.assertNotIn("A subcommand is required", err)
                self.assertNotIn("commands: )", err)
                if status != 0 and output:
                    self.assertFalse(os.path.exists(output), f"{output} was written")


class HelpVoiceTest(ZvstTestCase):
    def test_help_has_no_parser_boilerplate(self):
        """Every command's -h, in zvst's words: a type for each option that
        takes a value (FILE for files), no bracketed parser notes."""
        pending, seen = [[]], 0
        while pending:
            path = pending.pop()
            seen += 1
            with self.subTest(command=path):
                out, _ = self.assertRun(0, [*path, "-h"])
                self.assertEqual(parser_words(out), [], out)
                commands = re.search(r"^Commands:\n((?:  .*\n)+)", out, re.M)
                if commands:
                    pending.extend(path + [line.split()[0]]
                                   for line in commands.group(1).splitlines())
        self.assertGreater(seen, 10, "the walk missed the commands")


if __name__ == "__main__":
    zvst_support.main()
