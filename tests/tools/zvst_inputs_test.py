#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What zvst reads: DER or PEM decided by the bytes, one object where one is
expected, files of the wrong kind named; an option given an empty value
refused; a signed list that names no file proving nothing; the small limits
of the readers (token_id, --at offsets, reason codes, PIN values in URIs).

usage: zvst_inputs_test.py PATH_TO_ZVST [unittest options]
"""
import datetime
import json
import os
import re
import shutil
import subprocess

import zvst_support
from zvst_support import der_children, openssl, tlv


def driver(text_e=None):
    d = {"text_a": "Vendor", "text_b": "1.0", "text_c": "lib.so", "token_id": 1, "text_d": "d"}
    if text_e is not None:
        d["text_e"] = text_e
    return d


def url_list(url, text_e=None):
    return json.dumps([{"url": url, "drivers": [driver(text_e)]}])


def new_signer(test_class, name, subject, days=2, key="rsa"):
    """NAME.key and NAME.pem in the class's folder: one of the session's
    keys and a self-signed certificate of it."""
    zvst_support.signer(key, subject, days).copy(test_class.dir, name + ".key", name + ".pem")


def run_setup(*commands):
    """Runs the zvst commands a test class needs; each must succeed."""
    for args in commands:
        status, out, err = zvst_support.zvst(*args)
        assert status == 0, f"{args}: {out}{err}"


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


class InputFormatTest(zvst_support.ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.path
        new_signer(cls, "c", "/CN=inputs signer")
        openssl("x509", "-in", p("c.pem"), "-outform", "DER", "-out", p("c.der"))
        new_signer(cls, "other", "/CN=someone else", key="other")
        # A CRL of c.pem's own (a self-signed CA for the purpose), a CSR and
        # the public key, each in PEM and DER.
        ca_dir = p("ca")
        os.makedirs(os.path.join(ca_dir, "new"))
        cls.write("ca/index.txt", "")
        cls.write("ca/crlnumber", "01\n")
        cls.write("ca/ca.cnf", f"[ca]\ndefault_ca = c\n[c]\ndatabase = {ca_dir}/index.txt\n"
                  f"crlnumber = {ca_dir}/crlnumber\ndefault_md = sha256\n"
                  "default_crl_days = 30\n")
        openssl("ca", "-gencrl", "-config", p("ca/ca.cnf"), "-keyfile", p("c.key"), "-cert",
                p("c.pem"), "-out", p("crl.pem"))
        openssl("crl", "-in", p("crl.pem"), "-outform", "DER", "-out", p("crl.der"))
        openssl("req", "-new", "-key", p("c.key"), "-subj", "/CN=request", "-out", p("csr.pem"))
        openssl("req", "-in", p("csr.pem"), "-outform", "DER", "-out", p("csr.der"))
        openssl("pkey", "-in", p("c.key"), "-pubout", "-out", p("pub.pem"))
        openssl("pkey", "-in", p("c.key"), "-pubout", "-outform", "DER", "-out", p("pub.der"))
        # The key as `openssl pkcs12 -nodes` writes it: "Bag Attributes"
        # text before each block; and as PKCS #12 itself.
        openssl("pkcs12", "-export", "-inkey", p("c.key"), "-in", p("c.pem"), "-out",
                p("c.p12"), "-passout", "pass:")
        openssl("pkcs12", "-in", p("c.p12"), "-nodes", "-passin", "pass:", "-out",
                p("bag.pem"))
        os.chdir(cls.dir)
        cls.write("a.bin", b"a" * 100)
        cls.write("urls.json", url_list("https://a.example/new"))
        cls.write("old.json", url_list("https://a.example/old"))
        sign = ["--key", "c.key", "--cert", "c.pem"]
        run_setup(["urls", "sign", "urls.json", *sign, "-o", "urls.signed"],
                  ["urls", "sign", "urls.json", *sign, "--pem", "-o", "urls.pem"],
                  ["urls", "sign", "old.json", *sign, "--pem", "-o", "old.pem"],
                  ["tokens", "sign", "a.bin", *sign, "-o", "tokens.signed"],
                  ["tokens", "sign", "a.bin", *sign, "--pem", "-o", "tokens.pem"])

    def verified_url(self, signed):
        out, _ = self.assertRun(0, ["urls", "verify", signed, "--cert", "c.pem"])
        return json.loads(out)[0]["url"]

    def test_der_is_read_as_itself_whatever_text_it_quotes(self):
        # A newer DER list whose text_e holds the PEM of an older signed list
        # of the same signer verifies as the newer list, not as the older.
        self.write("new.json", url_list("https://a.example/new", read("old.pem", "r")))
        self.assertRun(0, ["urls", "sign", "new.json", "--key", "c.key", "--cert", "c.pem",
                           "-o", "new.der"])
        self.assertEqual(self.verified_url("new.der"), "https://a.example/new")
        out, _ = self.assertRun(0, ["dump", "new.der", "--json"])
        self.assertEqual(json.loads(out)["urls"][0]["url"], "https://a.example/new")
        # A certificate's DER quoting PEM text is still the certificate: a
        # subject with a BEGIN line in it.
        quoting = zvst_support.signer("rsa", "/CN=-----BEGIN CERTIFICATE-----", der=True).cert
        self.assertRun(0, ["dump", quoting], "certificate", "CN=-----BEGIN CERTIFICATE-----")

    def test_pem_text_around_blocks(self):
        openssl("x509", "-in", "c.pem", "-text", "-out", "c.text.pem")  # text, then the block
        self.write("bundle.pem", "first:\n" + read("other.pem", "r") + "\nsecond:\n" +
                   read("c.pem", "r") + "trailing words\n")
        self.write("crls.pem", "a note\n" + read("crl.pem", "r") * 2)
        self.write("urls.noted.pem", "Here is the list:\n" + read("urls.pem", "r"))
        self.write("urls.padded.pem", "\n\n  \n" + read("urls.pem", "r") + "\n\n")
        cases = [  # (arguments, status, messages)
            (["urls", "verify", "urls.signed", "--cert", "c.text.pem"], 0, []),
            (["urls", "verify", "urls.signed", "--certs", "bundle.pem"], 0, []),
            (["urls", "verify", "urls.signed", "--cert", "c.pem", "--ca", "bundle.pem",
              "--crl", "crls.pem", "--crl-check", "leaf"], 0, ["CRL checked"]),
            (["urls", "sign", "urls.json", "--key", "bag.pem", "--cert", "bag.pem", "-o",
              "bag.signed"], 0, []),
            (["urls", "verify", "urls.padded.pem", "--cert", "c.pem"], 0, []),
            # A signed list's armour that does not stand alone does not decode: refused.
            (["urls", "verify", "urls.noted.pem", "--cert", "c.pem"], 1,
             ["the ZVST SIGNED URL LIST block at line 2 must stand alone, but line 1 holds "
              "more"]),
        ]
        for args, status, messages in cases:
            with self.subTest(args=args):
                self.assertRun(status, args, *messages)

    def test_damaged_and_repeated_blocks_are_named(self):
        cert_lines = read("c.pem", "r").splitlines(keepends=True)
        bad = list(cert_lines)
        bad[3] = "!!" + bad[3][2:]
        self.write("bad64.pem", "note\n" + "".join(bad))
        self.write("cut.pem", "".join(cert_lines[:-1]))
        self.write("nested.pem", "".join(cert_lines[:-1]) + read("other.pem", "r"))
        self.write("two.pem", read("old.pem", "r") + read("urls.pem", "r"))
        self.write("two.key", read("c.key", "r") + read("other.key", "r"))
        self.write("two.certs.pem", read("c.pem", "r") + read("other.pem", "r"))
        self.write("c.der.nl", read("c.der") + b"\n")
        verify = ["urls", "verify", "urls.signed", "--cert"]
        cases = [  # (arguments, message); a signed list that does not decode is refused (1)
            ([*verify, "bad64.pem"],
             "bad64.pem: the CERTIFICATE block at line 2 is not valid base64 (line 5)"),
            ([*verify, "cut.pem"], "cut.pem: the CERTIFICATE block at line 1 is cut short"),
            ([*verify, "nested.pem"], "nested.pem: the CERTIFICATE block at line 1 is cut short: "
                                      f"line {len(cert_lines)} begins another block"),
            (["urls", "verify", "two.pem", "--cert", "c.pem"],
             "two.pem holds 2 PEM blocks of a signed URL list (at lines 1 and ", 1),
            (["urls", "sign", "urls.json", "--key", "two.key", "--cert", "c.pem", "-o", "x"],
             "two.key holds 2 PEM blocks of a private key"),
            ([*verify, "two.certs.pem"], "holds 2 certificates; give the signer's certificate"),
            (["dump", "two.certs.pem"], "two.certs.pem holds 2 PEM blocks"),
            ([*verify, "c.der.nl"], "c.der.nl: not a certificate: neither one DER element nor "
                                    "PEM text with a CERTIFICATE block"),
        ]
        for args, message, *status in cases:
            with self.subTest(args=args):
                _, err = self.assertRun(status[0] if status else 2, args, message)
                self.assertEqual(len(err.splitlines()), 1, err)

    def test_wrong_kind_of_file_is_named(self):
        self.write("id.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBcMFT8zY0Vf2tt8W4d9jHVr4Z9B6m"
                             "j1eWjS/Na5vbTZ user@host\n")
        verify = ["urls", "verify", "urls.signed", "--cert"]
        sign = ["urls", "sign", "urls.json", "--cert", "c.pem", "-o", "x.signed", "--key"]
        cases = [  # (arguments, message)
            ([*verify, "crl.pem"], "crl.pem: no CERTIFICATE block: it is a "
                                   "CRL (the X509 CRL block at line 1)"),
            ([*verify, "crl.der"], "crl.der is a CRL, not a certificate"),
            ([*verify, "csr.pem"], "it is a certificate signing request (CSR)"),
            ([*verify, "csr.der"], "csr.der is a certificate signing request (CSR), not a "
                                   "certificate"),
            ([*verify, "pub.pem"], "it is a public key"),
            ([*verify, "pub.der"], "pub.der is a public key, not a certificate"),
            ([*verify, "c.key"], "it is a private key"),
            ([*verify, "id.pub"], "id.pub is an OpenSSH public key, not a certificate"),
            ([*verify, "urls.signed"], "urls.signed is a signed URL list, not a certificate"),
            ([*sign, "c.pem"], "c.pem: no private key block: it is a certificate"),
            ([*sign, "c.der"], "c.der is a certificate, not a private key"),
            (["tokens", "verify", "urls.signed", "a.bin", "--cert", "c.pem"],
             "urls.signed is a signed URL list, not a signed sign token list; use zvst urls "
             "verify"),
            (["urls", "verify", "tokens.signed", "--cert", "c.pem"],
             "tokens.signed is a signed sign token list, not a signed URL list; use zvst "
             "tokens verify"),
            (["tokens", "verify", "urls.pem", "a.bin", "--cert", "c.pem"],
             "urls.pem: no ZVST SIGNED SIGN TOKEN LIST block: it is a signed URL list (the ZVST "
             "SIGNED URL LIST block at line 1); use zvst urls verify"),
            (["urls", "verify", "c.pem", "--cert", "c.pem"], "it is a certificate"),
            (["urls", "verify", "urls.signed", "--cert", "c.pem", "--ca", "c.pem", "--crl",
              "c.der"], "c.der is a certificate, not a CRL"),
            (["dump", "crl.pem"], "crl.pem: no CERTIFICATE or ZVST SIGNED ... LIST block: it is "
                                  "a CRL"),
        ]
        if shutil.which("ssh-keygen"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", "ssh.key"],
                           check=True, capture_output=True)
            cases.append(([*sign, "ssh.key"], "it is an OpenSSH private key"))
        elif os.environ.get("CI"):
            self.fail("ssh-keygen is missing (./dev test installs openssh-client)")
        for args, message in cases:
            with self.subTest(args=args):
                _, err = self.assertRun(2, args, message)
                self.assertEqual(len(err.splitlines()), 1, err)

    def test_pkcs12_and_der_keys_still_read(self):
        openssl("pkcs8", "-topk8", "-nocrypt", "-in", "c.key", "-outform", "DER", "-out",
                "c.key.der")
        for key in ("c.p12", "c.key.der", "bag.pem"):
            with self.subTest(key=key):
                cert = [] if key == "c.p12" else ["--cert", "c.pem"]
                self.assertRun(0, ["urls", "sign", "urls.json", "--key", key, *cert, "-o",
                                   "k.signed"])
                self.assertEqual(self.verified_url("k.signed"), "https://a.example/new")


class EmptyValueTest(zvst_support.ZvstTestCase):
    """An option given an empty value is a usage error naming it, for every
    command: `--ca "$UNSET"` must not read as no --ca."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.path
        new_signer(cls, "c", "/CN=empty values")
        cls.write("urls.json", url_list("https://a.example/"))
        cls.write("a.bin", b"a")
        os.chdir(cls.dir)
        sign = ["--key", "c.key", "--cert", "c.pem"]
        run_setup(["urls", "sign", "urls.json", *sign, "-o", "urls.signed"],
                  ["tokens", "sign", "a.bin", *sign, "-o", "tokens.signed"],
                  ["urls", "encode", "urls.json", "-o", "urls.tbs"])
        openssl("dgst", "-sha256", "-sign", p("c.key"), "-out", p("urls.sig"), p("urls.tbs"))

    def test_an_empty_value_is_refused_naming_its_option(self):
        urls = ["urls", "verify", "urls.signed", "--cert", "c.pem"]
        tokens = ["tokens", "verify", "tokens.signed", "a.bin", "--cert", "c.pem"]
        sign = ["urls", "sign", "urls.json", "--key", "c.key", "--cert", "c.pem", "-o", "x"]
        cases = [  # (arguments, the option named)
            # Each of these once verified, exit 0, with the check left out.
            ([*urls, "--ca", ""], "--ca"),
            ([*urls, "--cert-fingerprint", ""], "--cert-fingerprint"),
            ([*tokens, "--cert-fingerprint", ""], "--cert-fingerprint"),
            ([*urls, "--ca", "c.pem", "--at", ""], "--at"),
            ([*urls, "--ca", "", "--at", "2000-01-01"], "--ca"),
            ([*urls, "--ca", "", "--crl", "c.pem"], "--ca"),
            ([*urls, "--ca", "", "--purpose", "codesign"], "--ca"),
            ([*urls, "--ca", "c.pem", "--untrusted", ""], "--untrusted"),
            ([*tokens, "--ca", "c.pem", "--untrusted", ""], "--untrusted"),
            (["dump", "urls.signed", "--cert", "c.pem", "--cert-fingerprint", ""],
             "--cert-fingerprint"),
            # And every other option of every command.
            ([*urls, "--ca", "c.pem", "--crl", ""], "--crl"),
            ([*urls, "--ca", "c.pem", "--purpose", ""], "--purpose"),
            (["urls", "verify", "urls.signed", "--cert", ""], "--cert"),
            (["urls", "verify", "urls.signed", "--certs", ""], "--certs"),
            (["urls", "verify", "", "--cert", "c.pem"], "SIGNED"),
            ([*urls, "-o", ""], "--out"),
            ([*sign, "--hash", ""], "--hash"),
            ([*sign, "--passin", ""], "--passin"),
            ([*sign, "--pkcs11-module", ""], "--pkcs11-module"),
            (["urls", "sign", "urls.json", "--key", "", "--cert", "c.pem"], "--key"),
            (["urls", "wrap", "--tbs", "urls.tbs", "--sig", "", "--cert", "c.pem"], "--sig"),
            (["tokens", "sign", "a.bin", "-C", "", "--key", "c.key", "--cert", "c.pem"], "-C"),
            (["tokens", "encode", "a.bin", "--files-from", ""], "--files-from"),
            (["tokens", "verify", "tokens.signed", "--all", "-j", "", "--cert", "c.pem"], "-j"),
            (["dump", ""], "FILE"),
            (["reason", ""], "CODE"),
            (["pkcs11", "list", "--pkcs11-module", ""], "--pkcs11-module"),
        ]
        for args, option in cases:
            with self.subTest(args=args):
                _, err = self.assertRun(2, args, option)
                # The whole message, not the option's name alone: an option
                # shows its short and long names ("-o/--out"), an argument
                # its name ("FILE: empty name").
                self.assertRegex(err, rf"^zvst: (\S+/)?{re.escape(option)}(/\S+)?: empty "
                                      r"(value \(give a value, or leave the option out\)|name)\n")
                self.assertNotIn("verified", err)
        # A value that is not empty but holds nothing is the option's own
        # to judge: pass: is the empty passphrase, which a key without one
        # does not ask for.
        self.assertRun(0, [*sign, "--passin", "pass:"])


class EmptySignedListTest(zvst_support.ZvstTestCase):
    """A sign token list of no entry proves nothing: wrap refuses to make
    one, and verify refuses one made elsewhere."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.path
        new_signer(cls, "c", "/CN=empty list")
        cls.write("a.bin", b"a")
        os.chdir(cls.dir)
        run_setup(["tokens", "sign", "a.bin", "--key", "c.key", "--cert", "c.pem", "-o",
                   "one.signed"])
        # The empty list signed as a producer could: the envelope of a real
        # list with its list emptied and the signature made over 30 00.
        cls.write("empty.tbs", b"\x30\x00")
        openssl("dgst", "-sha256", "-sign", p("c.key"), "-out", p("empty.sig"), p("empty.tbs"))
        _, algorithm, signer, _ = der_children(read(p("one.signed")))
        cls.write("empty.signed", tlv(0x30, b"\x30\x00" + algorithm + signer +
                                      tlv(0x04, read(p("empty.sig")))))

    def test_wrap_refuses_an_empty_list(self):
        self.assertRun(2, ["tokens", "wrap", "--tbs", "empty.tbs", "--sig", "empty.sig",
                           "--cert", "c.pem", "-o", "made.signed"],
                       "empty.tbs: the sign token list names no files")
        self.assertFalse(os.path.exists("made.signed"))

    def test_verify_refuses_a_list_that_names_no_file(self):
        cases = [  # (arguments)
            ["tokens", "verify", "empty.signed", "--all", "--cert", "c.pem"],
            ["tokens", "verify", "empty.signed", "--all", "--cert", "c.pem", "--json"],
            ["tokens", "verify", "empty.signed", "a.bin", "--cert", "c.pem"],
        ]
        for args in cases:
            with self.subTest(args=args):
                out, _ = self.assertRun(1, args, "empty.signed: the signed list names no files")
                if "--json" in args:
                    self.assertEqual(json.loads(out)["status"], "refused")
        # A list of one file still proves it.
        self.assertRun(0, ["tokens", "verify", "one.signed", "--all", "--cert", "c.pem"],
                       "1 of 1 listed files proven")

    def test_verify_refuses_a_url_list_that_holds_no_url(self):
        # urls sign refuses the empty list; one wrapped from a signature
        # made elsewhere is refused by verify.
        openssl("dgst", "-sha256", "-sign", self.path("c.key"), "-out", "urls-empty.sig",
                "empty.tbs")
        self.assertRun(0, ["urls", "wrap", "--tbs", "empty.tbs", "--sig", "urls-empty.sig",
                           "--cert", "c.pem", "-o", "urls-empty.signed"])
        for extra in ([], ["--json"]):
            with self.subTest(extra=extra):
                out, err = self.assertRun(1, ["urls", "verify", "urls-empty.signed", "--cert",
                                              "c.pem", *extra],
                                          "urls-empty.signed: the signed list holds no URLs")
                self.assertNotIn("verified", err)
                if extra:
                    self.assertEqual(json.loads(out)["status"], "refused")
                else:
                    self.assertEqual(out, "")


class InputLimitTest(zvst_support.ZvstTestCase):
    """Every input is read within a limit, named when it is passed: a signed
    list up to the largest the library takes, from a regular file or
    standard input only (a FIFO or a device is refused, never waited on);
    keys, certificates, CRLs and signatures up to 8 MiB, from pipes too."""

    SMALL = 8 << 20

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        new_signer(cls, "c", "/CN=limits")
        cls.write("urls.json", url_list("https://a.example/"))
        os.chdir(cls.dir)
        run_setup(["urls", "sign", "urls.json", "--key", "c.key", "--cert", "c.pem", "-o",
                   "urls.signed"])
        # Sparse: their size is refused before a byte is read.
        with open(cls.path("huge.signed"), "wb") as f:
            f.truncate(4 << 30)
        with open(cls.path("big.pem"), "wb") as f:
            f.truncate(cls.SMALL + 1)
        os.mkfifo(cls.path("fifo.signed"))
        os.symlink("/dev/zero", cls.path("zero.signed"))
        os.symlink("/dev/zero", cls.path("zero.pem"))

    def test_a_signed_list_is_a_regular_file_of_bounded_size(self):
        verify = ["--cert", "c.pem"]
        cases = [  # (signed list, message)
            ("fifo.signed", "fifo.signed: a FIFO, not a regular file"),
            ("zero.signed", "zero.signed: a device, not a regular file"),
            (".", ".: a directory, not a regular file"),
            ("huge.signed", "huge.signed: 4 GiB or larger; a signed list holds at most 4 GiB - 1 "
                            "byte (4294967295 bytes)"),
        ]
        for command in ("urls", "tokens"):
            names = [] if command == "urls" else ["--all"]
            for signed, message in cases:
                with self.subTest(command=command, signed=signed):
                    _, err = self.assertRun(2, [command, "verify", signed, *names, *verify],
                                            message, timeout=20)
                    self.assertEqual(len(err.splitlines()), 1, err)
        self.assertRun(2, ["dump", "fifo.signed"], "fifo.signed: a FIFO", timeout=20)
        # Standard input is what the caller made it: a pipe is read.
        with open("urls.signed", "rb") as f:
            self.assertRun(0, ["urls", "verify", "-", *verify], stdin=f.read())

    def test_keys_and_certificates_are_read_up_to_8_mib(self):
        limit = ("larger than 8 MiB (8388608 bytes), the most read of a key, certificate, CRL "
                 "or signature file")
        sign = ["urls", "sign", "urls.json", "-o", "out.signed"]
        cases = [  # (arguments, standard input)
            (["urls", "verify", "urls.signed", "--cert", "big.pem"], None),
            (["urls", "verify", "urls.signed", "--cert", "zero.pem"], None),  # read, bounded
            (["urls", "verify", "urls.signed", "--cert", "-"], b"-" * (self.SMALL + 1)),
            (["urls", "verify", "urls.signed", "--cert", "c.pem", "--ca", "c.pem", "--crl",
              "zero.pem"], None),
            ([*sign, "--key", "zero.pem", "--cert", "c.pem"], None),
            ([*sign, "--key", "c.key", "--cert", "big.pem"], None),
            (["urls", "wrap", "--tbs", "urls.signed", "--sig", "zero.pem", "--cert", "c.pem",
              "-o", "out.signed"], None),
        ]
        for args, stdin in cases:
            with self.subTest(args=args):
                _, err = self.assertRun(2, args, limit, stdin=stdin, timeout=20)
                self.assertEqual(len(err.splitlines()), 1, err)
        self.assertFalse(os.path.exists("out.signed"))

    def test_keys_and_certificates_still_come_from_pipes(self):
        result = subprocess.run(
            ["bash", "-c", '"$0" urls sign urls.json --key <(cat c.key) --cert <(cat c.pem) '
             '-o piped.signed && "$0" urls verify piped.signed --cert <(cat c.pem)',
             zvst_support.ZVST], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("verified: 1 URL", result.stderr)



class ReaderLimitsTest(zvst_support.ZvstTestCase):
    """The small limits of the readers: numbers beyond 64 bits, --at offsets
    no place uses, unknown reason codes, PINs in echoed URIs, a full
    standard output."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.path
        new_signer(cls, "c", "/CN=limits", days=3650)
        cls.write("urls.json", url_list("https://a.example/"))
        os.chdir(cls.dir)
        run_setup(["urls", "sign", "urls.json", "--key", "c.key", "--cert", "c.pem", "-o",
                   "urls.signed"])

    def test_token_id_beyond_64_bits_is_out_of_range(self):
        cases = [  # (token_id as JSON, message)
            ("18446744073709551615", "token_id: out of range"),  # 2^64 - 1, once read as -1
            ("9223372036854775808", "token_id: out of range"),
            ("99999999999999999999", "token_id: out of range"),
            ("-99999999999999999999", "token_id: out of range"),
            ("4294967296", "token_id: out of range"),
            ("1.5", "token_id: expected an integer"),
            ('"1"', "token_id: expected an integer"),
            # Too large for a double: named by its place, not the JSON
            # library's own error text.
            ("1e999999", "token_id: number out of range"),
        ]
        for token_id, message in cases:
            with self.subTest(token_id=token_id):
                self.assertJsonRefused(url_list("https://a.example/").replace(
                    '"token_id": 1', '"token_id": ' + token_id), "[0].drivers[0]." + message)

    def test_at_offsets_are_those_of_real_zones(self):
        year = datetime.date.today().year + 1
        verify = ["urls", "verify", "urls.signed", "--cert", "c.pem", "--ca", "c.pem", "--at"]
        cases = [  # (--at, status)
            (f"{year}-06-01T12:00+14:00", 0),
            (f"{year}-06-01T12:00-14:00", 0),
            (f"{year}-06-01T12:00+05:45", 0),
            (f"{year}-06-01T12:00+14:01", 2),
            (f"{year}-06-01T12:00-14:59", 2),
            (f"{year}-06-01T12:00+23:59", 2),
        ]
        for at, status in cases:
            with self.subTest(at=at):
                self.assertRun(status, [*verify, at], *([] if status == 0 else [f"--at {at}"]))

    def test_at_past_the_last_certificate_time_says_so(self):
        verify = ["urls", "verify", "urls.signed", "--cert", "c.pem", "--ca", "c.pem", "--at"]
        _, err = self.assertRun(2, [*verify, "@253402300800"])  # 10000-01-01T00:00:00Z
        self.assertEqual(err, "zvst: --at @253402300800: later than 9999-12-31T23:59:59Z, the "
                              "last time a certificate can hold\n")
        # The last second itself is a time to check at: the certificate has expired by then.
        # A 32-bit time_t cannot hold it: refused, never cut short.
        if zvst_support.zvst_has_32_bit_time():
            self.assertRun(2, [*verify, "@253402300799"], "later than this build of zvst can check")
        else:
            self.assertRun(1, [*verify, "@253402300799"], "expired")

    def test_reason_of_an_unknown_code_is_a_usage_error(self):
        cases = [  # (code, status, text)
            ("99999", 2, "reason 99999: unknown code"),
            ("-1", 2, "unknown code"),
            ("45035", 0, "mismatch issuer"),
            ("45017", 0, "digest differs"),
            ("0", 0, "success"),
        ]
        for code, status, text in cases:
            with self.subTest(code=code):
                self.assertRun(status, ["reason", code], text)

    def test_pin_value_is_masked_wherever_it_stands(self):
        cases = [  # a URI with the PIN 918273 somewhere
            "pkcs11:token=t;pin-value=918273;object=k",
            "pkcs11:pin-value=918273",
            "PKCS11:token=t;PIN%2Dvalue=918273",
            "pkcs11:token=t?pin-value=918273&colour=red",
            "pkcs11:token=t;bogus=1?pin-value=918273",
        ]
        for uri in cases:
            with self.subTest(uri=uri):
                _, err = self.assertRun(2, ["urls", "sign", "urls.json", "--key", uri, "--cert",
                                            "c.pem", "--pkcs11-module", "/nonexistent.so",
                                            "-o", "x"], "=***")
                self.assertNotIn("918273", err)
        # Text that is no pkcs11: URI is shown masked too.
        _, err = self.assertRun(2, ["pkcs11", "list", "pkcs12:token=t;pin-value=918273"],
                                "pin-value=***", "is not a pkcs11: URI")
        self.assertNotIn("918273", err)

    def test_a_full_standard_output_is_one_error_line(self):
        cases = [["version"], ["dump", "urls.signed"], ["urls", "encode", "urls.json"],
                 ["urls", "verify", "urls.signed", "--cert", "c.pem", "--json"], ["help"]]
        for args in cases:
            with self.subTest(args=args), open("/dev/full", "w") as full:
                status, _, err = zvst_support.zvst(*args, stdout=full)
                self.assertEqual(status, 2, err)
                self.assertEqual(err.splitlines(),
                                 ["zvst: standard output: No space left on device"])


zvst_support.main()
