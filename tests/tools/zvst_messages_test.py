#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What zvst says: the exact text of its messages where a user's mistake
needs clear words, the warnings of signing with a certificate verifiers
will refuse, and the exit status of each kind of failure.

usage: zvst_messages_test.py PATH_TO_ZVST [unittest options]
"""
import base64
import json
import os
import re
import subprocess

import zvst_support
from zvst_support import der_children, tlv


def url_list_json(token_id="1"):
    """A one-URL list as JSON text, token_id given as raw JSON."""
    return ('[{"url": "https://a.example/", "drivers": [{"text_a": "Vendor", "text_b": "1.0", '
            f'"text_c": "lib.so", "token_id": {token_id}, "text_d": "d"}}]}}]')


class JsonMessagesTest(zvst_support.ZvstTestCase):
    def test_a_number_beyond_a_double_is_named_by_its_place(self):
        driver = json.loads(url_list_json())[0]["drivers"][0]
        cases = [  # (JSON text, the message after the file's name)
            (url_list_json("1e400"), "[0].drivers[0].token_id: number out of range"),
            (url_list_json("-1e400"), "[0].drivers[0].token_id: number out of range"),
            (json.dumps([{"url": "https://a.example/", "drivers": [driver, driver]},
                         {"url": "https://b.example/",
                          "drivers": [driver, dict(driver, token_id=7)]}])
             .replace('"token_id": 7', '"token_id": 1e999'),
             "[1].drivers[1].token_id: number out of range"),
            (url_list_json().replace('"text_a": "Vendor"', '"text_a": [1, 2, 3e999]'),
             "[0].drivers[0].text_a[2]: number out of range"),
            ("1e400", "number out of range"),
        ]
        for text, message in cases:
            with self.subTest(message=message):
                self.write("urls.json", text)
                _, err = self.assertRun(2, ["urls", "encode", "urls.json", "-o", "x.tbs"])
                self.assertEqual(err, f"zvst: urls.json: {message}\n")


def read(path):
    with open(path) as f:
        return f.read()


class KeyFileTest(zvst_support.ZvstTestCase):
    """A PEM key file that holds the key's certificate too serves as both,
    as openssl takes such a file for -key and -cert."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        me = zvst_support.signer("rsa", "/CN=zvst messages").copy(cls.dir, "fw.key", "fw.pem")
        other = zvst_support.signer("other", "/CN=someone else")
        cls.write("other.pem", read(other.cert))
        key, cert, others_cert = read(me.key), read(me.cert), read(other.cert)
        cls.write("key-cert.pem", key + cert)
        cls.write("cert-key.pem", cert + key)
        cls.write("others-then-own.pem", others_cert + key + cert)
        cls.write("key-other.pem", key + others_cert)
        cls.write("urls.json", url_list_json())

    def test_a_key_file_holding_its_certificate_needs_no_cert(self):
        cases = [  # (--key, further options, status, error line)
            ("key-cert.pem", [], 0, None),
            ("cert-key.pem", [], 0, None),
            ("others-then-own.pem", [], 0, None),  # the key's own is picked
            ("key-other.pem", [], 2,
             "zvst: key-other.pem: is not the private key of the certificate key-other.pem\n"),
            ("fw.key", [], 2,
             "zvst: fw.key: holds no certificate; give the signer's with --cert\n"),
            # --cert, when given, is the certificate: the file's is not looked at.
            ("key-cert.pem", ["--cert", "other.pem"], 2,
             "zvst: key-cert.pem: is not the private key of the certificate other.pem\n"),
        ]
        for key, options, status, error in cases:
            with self.subTest(key=key, options=options):
                for command in (["urls", "sign", "urls.json"], ["tokens", "sign", "urls.json"]):
                    _, err = self.assertRun(status, [*command, "--key", key, *options, "-q",
                                                     "-o", "out.signed"])
                    if error is not None:
                        self.assertEqual(err, error)
                        continue
                    kind = command[0]
                    verify = ["urls", "verify", "out.signed"] if kind == "urls" else \
                        ["tokens", "verify", "out.signed", "urls.json"]
                    self.assertRun(0, [*verify, "--cert", "fw.pem"])


class EmptyNameTest(zvst_support.ZvstTestCase):
    """An empty file name is an empty name, not an unsafe one, and nothing
    is read or written."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        zvst_support.signer("rsa", "/CN=zvst messages").copy(cls.dir, "fw.key", "fw.pem")
        os.makedirs(cls.path("ff"))
        cls.write("ff/a.bin", b"a")

    def test_an_empty_file_name_is_an_empty_name(self):
        key = ["--key", "fw.key", "--cert", "fw.pem"]
        cases = [  # (arguments, the error line after "zvst: ")
            (["tokens", "sign", "-C", "ff", "", *key, "-o", "out"], "FILES argument 1: empty name"),
            (["tokens", "sign", "-C", "ff", "a.bin", "", *key, "-o", "out"],
             "FILES argument 2: empty name"),
            (["tokens", "encode", "", "-o", "out"], "FILES argument 1: empty name"),
            (["tokens", "verify", "signed", "-C", "ff", "", "--cert", "fw.pem"],
             "FILES argument 1: empty name"),
            (["tokens", "verify", "", "--all", "--cert", "fw.pem"], "SIGNED: empty name"),
            (["urls", "sign", "", *key, "-o", "out"], "LIST: empty name"),
            (["dump", ""], "FILE: empty name"),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                _, err = self.assertRun(2, args)
                self.assertEqual(err, f"zvst: {error}\n")
                self.assertFalse(os.path.exists(self.path("out")))


class Pkcs11ModuleTest(zvst_support.ZvstTestCase):
    """A file that is no loadable module: the loader's own words come within
    zvst's one error line, never on a line of their own."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        zvst_support.signer("rsa", "/CN=zvst messages").copy(cls.dir, "fw.key", "fw.pem")
        cls.write("urls.json", url_list_json())
        cls.write("text.so", "root:x:0:0:root:/root:/bin/bash\n" * 4)
        cls.write("short.so", b"\0" * 10)

    def test_the_loader_error_is_within_the_one_line(self):
        cases = [  # (module, the loader's words)
            ("text.so", "invalid ELF header"),
            ("short.so", "file too short"),
        ]
        for module, words in cases:
            path = self.path(module)
            for args in (["pkcs11", "list"],
                         ["urls", "sign", "urls.json", "--key", "pkcs11:token=t;object=k",
                          "--cert", "fw.pem", "-o", "out"]):
                with self.subTest(module=module, command=args[0]):
                    _, err = self.assertRun(2, [*args, "--pkcs11-module", path])
                    self.assertEqual(err, f"zvst: {path}: could not be loaded as a PKCS #11 "
                                          f"module ({path}: {words})\n")


def help_lines(path):
    _, out, _ = zvst_support.zvst(*path, "--help")
    return out.splitlines()


class RepeatableOptionHelpTest(zvst_support.ZvstTestCase):
    """The help says how a repeatable option repeats: once per value."""

    REPEATABLE = [  # (command, the option's names and value as the help shows them)
        (("urls", "verify"), "--crl FILE (repeatable)"),
        (("tokens", "verify"), "--crl FILE (repeatable)"),
        (("dump",), "--crl FILE (repeatable)"),
        (("tokens", "verify"), "--exclude GLOB (repeatable)"),
        (("tokens", "sign"), "--exclude GLOB (repeatable)"),
        (("tokens", "encode"), "--exclude GLOB (repeatable)"),
    ]

    def test_repeatable_options_say_so(self):
        for path, shown in self.REPEATABLE:
            with self.subTest(command=path, option=shown):
                self.assertTrue(any(line.strip().startswith(shown) for line in help_lines(path)),
                                "\n".join(help_lines(path)))

    def test_no_option_reads_as_taking_several_values(self):
        # "--crl TEXT ..." would read as several CRLs after one --crl.
        for path in [p for p, _ in self.REPEATABLE] + [("urls", "sign"), ("tokens", "wrap")]:
            for line in help_lines(path):
                if line.lstrip().startswith("-"):
                    with self.subTest(command=path, line=line):
                        self.assertNotIn(" ...", line)


REFUSED = "; verifiers that validate the signer will refuse this list"


class SignerCertificateWarningsTest(zvst_support.ZvstTestCase):
    """Signing with a certificate that verifiers validating the signer will
    refuse is warned of; the list is written all the same."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        zvst_support.fixtures().pki().copy(cls.dir)
        cls.write("urls.json", url_list_json())
        cls.write("a.bin", b"a" * 10)

    def sign_commands(self):
        return [["urls", "sign", "urls.json"], ["tokens", "sign", "a.bin"]]

    def verify(self, command, cert):
        verify = ["urls", "verify", "out.signed"] if command[0] == "urls" else \
            ["tokens", "verify", "out.signed", "a.bin"]
        self.assertRun(0, [*verify, "--cert", cert, "-q"])

    def test_a_certificate_verifiers_refuse_is_warned_of(self):
        cases = [  # (signer, the warning's words after the certificate's name)
            ("expired", "expired on 2021-03-01T00:00:00Z"),
            ("future", "is not valid before 2090-01-01T00:00:00Z"),
            ("no_digital_signature", "has a keyUsage without digitalSignature or nonRepudiation"),
        ]
        for name, words in cases:
            for command in self.sign_commands():
                with self.subTest(signer=name, command=command[0]):
                    _, err = self.assertRun(0, [*command, "--key", name + ".key", "--cert",
                                                name + ".pem", "-o", "out.signed"])
                    self.assertIn(f"zvst: warning: {name}.pem {words}{REFUSED}\n", err)
                    self.verify(command, name + ".pem")

    def test_no_warning_for_a_fit_certificate_nor_with_quiet(self):
        cases = [  # (signer, options)
            ("good", []),
            ("expired", ["-q"]),
            ("future", ["--quiet"]),
            ("no_digital_signature", ["-q"]),
        ]
        for name, options in cases:
            for command in self.sign_commands():
                with self.subTest(signer=name, options=options, command=command[0]):
                    _, err = self.assertRun(0, [*command, "--key", name + ".key", "--cert",
                                                name + ".pem", *options, "-o", "out.signed"])
                    self.assertNotIn("warning", err)
                    self.verify(command, name + ".pem")

    def test_a_key_file_holding_the_certificate_is_named(self):
        self.write("expired-both.pem", read("expired.key") + read("expired.pem"))
        _, err = self.assertRun(0, ["urls", "sign", "urls.json", "--key", "expired-both.pem",
                                    "-o", "out.signed"])
        self.assertIn("zvst: warning: expired-both.pem expired on 2021-03-01T00:00:00Z" + REFUSED,
                      err)


class Sha1ProofWarningTest(zvst_support.ZvstTestCase):
    """Files proven with SHA-1 digests are proven all the same, with a
    warning on standard error (not with -q) naming the first of them."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        zvst_support.signer("ec", "/CN=sha1 lists").copy(cls.dir, "s.key", "s.pem")
        os.chdir(cls.dir)
        cls.write("a.bin", b"a")
        cls.write("b.bin", b"b")
        # SHA-1 item digests under a SHA-256 signature: encode, then wrap.
        for name, digest in (("sha1", "sha1"), ("sha256", "sha256")):
            status, _, err = zvst_support.zvst("tokens", "encode", "a.bin", "b.bin", "--hash",
                                               digest, "-o", name + ".tbs")
            assert status == 0, err
            zvst_support.openssl("dgst", "-sha256", "-sign", cls.path("s.key"), "-out",
                                 cls.path(name + ".sig"), cls.path(name + ".tbs"))
            status, _, err = zvst_support.zvst("tokens", "wrap", "--tbs", name + ".tbs", "--sig",
                                               name + ".sig", "--cert", "s.pem", "-o",
                                               name + ".signed")
            assert status == 0, err

    def test_files_proven_with_sha1_are_warned_of(self):
        warning = ("zvst: warning: sha1.signed: a.bin (and 1 more) proven with SHA-1, whose "
                   "collisions can be made; sign the list again with --hash sha256\n")
        cases = [  # (arguments, the warning or None)
            (["sha1.signed", "--all"], warning),
            (["sha1.signed", "b.bin"], warning.replace("a.bin (and 1 more)", "b.bin")),
            (["sha1.signed", "--all", "-q"], None),
            (["sha256.signed", "--all"], None),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                _, err = self.assertRun(0, ["tokens", "verify", *args, "--cert", "s.pem"])
                if expected is None:
                    self.assertNotIn("SHA-1", err)
                else:
                    self.assertEqual(err.count("warning"), 1, err)
                    self.assertIn(expected, err)


class DigestTest(zvst_support.ZvstTestCase):
    """A digest the key has no signature algorithm with is a usage error
    naming the digests it has, before anything is signed."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        zvst_support.signer("ec", "/CN=zvst ec").copy(cls.dir, "ec.key", "ec.pem")
        zvst_support.signer("rsa", "/CN=zvst rsa").copy(cls.dir, "rsa.key", "rsa.pem")
        cls.write("urls.json", url_list_json())
        cls.write("a.bin", b"a" * 10)
        zvst_support.make_signer("dsa2048", "DSA", "dsa_paramgen_bits:2048").copy(
            cls.dir, "dsa.key", "dsa.pem")

    def test_a_digest_without_signature_algorithm_is_a_usage_error(self):
        ec = "no signature algorithm with {}; give --hash sha256 or sha384 " \
             "(45012 unknown AlgorithmID)"
        rsa = "no signature algorithm with {}; give --hash sha224, sha256, sha512, " \
              "sha512-256 or sha3-256 (45012 unknown AlgorithmID)"
        cases = [  # (key, --hash, the error line after "zvst: ")
            ("ec", "sha512", "ec.key (EC P-256): " + ec.format("sha512")),
            ("ec", "sha3-256", "ec.key (EC P-256): " + ec.format("sha3-256")),
            ("ec", "1", "ec.key (EC P-256): " + ec.format("sha1")),
            ("rsa", "sha384", "rsa.key (RSA 2048): " + rsa.format("sha384")),
            ("rsa", "sha1", "rsa.key (RSA 2048): " + rsa.format("sha1")),
        ]
        for key, digest, error in cases:
            for command in (["urls", "sign", "urls.json"], ["tokens", "sign", "a.bin"]):
                with self.subTest(key=key, digest=digest, command=command[0]):
                    _, err = self.assertRun(2, [*command, "--key", key + ".key", "--cert",
                                                key + ".pem", "--hash", digest, "-o", "out"])
                    self.assertEqual(err, f"zvst: {error}\n")

    def test_a_digest_the_key_has_signs(self):
        cases = [("ec", "sha384"), ("rsa", "sha512"), ("rsa", "sha3-256"), ("ec", "sha256")]
        for key, digest in cases:
            with self.subTest(key=key, digest=digest):
                self.assertRun(0, ["urls", "sign", "urls.json", "--key", key + ".key", "--cert",
                                   key + ".pem", "--hash", digest, "-o", "out"])
                out, _ = self.assertRun(0, ["urls", "verify", "out", "--cert", key + ".pem"])
                self.assertEqual(json.loads(out)[0]["url"], "https://a.example/")
        # A DSA key signs with sha256 whatever is asked, and says so.
        self.assertRun(0, ["urls", "sign", "urls.json", "--key", "dsa.key", "--cert", "dsa.pem",
                           "--hash", "sha512", "-o", "out"],
                       "note: a DSA key signs with sha256 (hash_id 3), not sha512")

    def test_wrap_with_a_digest_the_certificate_has_none_for(self):
        self.assertRun(0, ["urls", "encode", "urls.json", "-o", "urls.tbs"])
        zvst_support.openssl("dgst", "-sha512", "-sign", self.path("ec.key"), "-out",
                             self.path("urls.sig"), self.path("urls.tbs"))
        _, err = self.assertRun(2, ["urls", "wrap", "--tbs", "urls.tbs", "--sig", "urls.sig",
                                    "--cert", "ec.pem", "--hash", "sha512", "-o", "out"])
        self.assertEqual(err, "zvst: ec.pem: no signature algorithm with sha512; give --hash "
                              "sha256 or sha384 (45012 unknown AlgorithmID)\n")


def resigned(envelope, tbs, key):
    """A signed sign token list holding tbs, signed with key (openssl), in
    the envelope of another: its signer and algorithm, a new signature."""
    parts = der_children(envelope)
    signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=tbs,
                               capture_output=True, check=True).stdout
    return tlv(0x30, tbs + parts[1] + parts[2] + tlv(0x04, signature))


def token_entry(name, digest_oid=bytes.fromhex("608648016503040201")):
    return tlv(0x30, tlv(0x0C, name) + tlv(0x30, tlv(0x06, digest_oid)) + tlv(0x04, b"\0" * 32))


class ExitStatusTest(zvst_support.ZvstTestCase):
    """The exit statuses as README, zvst(1) and the help give them: 0
    success, 1 the library or a check refused what was to be verified, 2 an
    error in what the user gave (usage, an input file, a key, a digest the
    key cannot sign with, an -o that is an input, a value of the list)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        zvst_support.fixtures().pki().copy(cls.dir)
        os.chdir(cls.dir)
        cls.write("urls.json", url_list_json())
        cls.write("token3.json", url_list_json("3"))
        cls.write("a.bin", b"a" * 10)
        cls.write("b.bin", b"b" * 10)
        cls.write("junk.der", b"\x30\x03\x02\x01\x01")  # DER, but no signed list
        cls.write("notamodule.so", "not a module\n")
        sign = ["--key", "good.key", "--cert", "good.pem"]
        for args in (["urls", "sign", "urls.json", *sign, "-o", "urls.signed"],
                     ["tokens", "sign", "a.bin", "b.bin", *sign, "-o", "tokens.signed"],
                     ["urls", "sign", "urls.json", "--key", "expired.key", "--cert",
                      "expired.pem", "-q", "-o", "expired.signed"]):
            status, out, err = zvst_support.zvst(*args)
            assert status == 0, f"{args}: {out}{err}"
        cls.write("b.bin", b"B" * 10)  # changed after signing
        cls.make_damaged_lists()

    @classmethod
    def make_damaged_lists(cls):
        """Signed lists that were read but do not decode or verify, each
        refused with exit status 1, and inputs of the wrong kind (2)."""
        with open(cls.path("urls.signed"), "rb") as f:
            urls = f.read()
        with open(cls.path("tokens.signed"), "rb") as f:
            tokens = f.read()
        flipped = bytearray(urls)
        flipped[-3] ^= 0x01
        body = urls[2:] if urls[1] < 0x80 else urls[2 + (urls[1] & 0x7F):]
        damaged = {
            "cut.signed": urls[:len(urls) // 2],
            "appended.signed": urls + b"x",
            "flipped.signed": bytes(flipped),
            "long-length.signed": b"\x30\x84" + len(body).to_bytes(4, "big") + body,
            "empty.signed": b"",
            "nul-name.signed": resigned(tokens, tlv(0x30, token_entry(b"a\0b")), "good.key"),
            "bad-oid.signed": resigned(tokens, tlv(0x30, token_entry(b"a.bin", b"\x60\x80")),
                                       "good.key"),
        }
        for name, der in damaged.items():
            cls.write(name, der)
        armour = "-----BEGIN ZVST SIGNED URL LIST-----\n{}-----END ZVST SIGNED URL LIST-----\n"
        cls.write("appended.pem", armour.format(base64_lines(urls + b"x")))
        cls.write("noted.pem", "a note\n" + armour.format(base64_lines(urls)))
        os.mkfifo(cls.path("fifo.signed"))
        os.mkfifo(cls.path("lonely.fifo"))
        os.symlink("/dev/zero", cls.path("zero.signed"))

    STATUSES = {
        0: [
            ["urls", "sign", "urls.json", "--key", "good.key", "--cert", "good.pem", "-o", "x"],
            ["urls", "sign", "urls.json", "--key", "expired.key", "--cert", "expired.pem",
             "-o", "x"],  # warned of, written all the same
            ["urls", "verify", "urls.signed", "--cert", "good.pem"],
            ["urls", "verify", "urls.signed", "--cert", "good.pem", "--ca", "root.pem",
             "--untrusted", "intermediate.pem"],
            ["tokens", "verify", "tokens.signed", "a.bin", "--cert", "good.pem"],
            ["dump", "urls.signed", "--cert", "good.pem"],
            ["reason", "45035"],
            ["version"],
            ["urls", "--help"],
        ],
        1: [
            ["urls", "verify", "urls.signed", "--cert", "second.pem"],  # 45035
            ["urls", "verify", "junk.der", "--cert", "good.pem"],  # 45033: does not decode
            ["tokens", "verify", "tokens.signed", "b.bin", "--cert", "good.pem"],  # changed
            ["tokens", "verify", "tokens.signed", "a.bin", "missing.bin", "--cert", "good.pem"],
            ["tokens", "verify", "tokens.signed", "--all", "--cert", "good.pem"],
            ["urls", "verify", "urls.signed", "--cert", "good.pem", "--cert-fingerprint",
             "sha256:" + "0" * 64],
            ["urls", "verify", "expired.signed", "--cert", "expired.pem", "--ca", "root.pem",
             "--untrusted", "intermediate.pem"],
            ["urls", "verify", "urls.signed", "--cert", "good.pem", "--ca", "root2.pem"],
            ["dump", "urls.signed", "--cert", "second.pem"],
            ["dump", "a.bin"],
            # A signed list that was read but does not decode or verify.
            ["urls", "verify", "cut.signed", "--cert", "good.pem"],
            ["urls", "verify", "appended.signed", "--cert", "good.pem"],
            ["urls", "verify", "appended.pem", "--cert", "good.pem"],
            ["urls", "verify", "noted.pem", "--cert", "good.pem"],
            ["urls", "verify", "flipped.signed", "--cert", "good.pem"],
            ["urls", "verify", "long-length.signed", "--cert", "good.pem"],
            ["urls", "verify", "empty.signed", "--cert", "good.pem"],
            ["tokens", "verify", "cut.signed", "a.bin", "--cert", "good.pem"],
            ["tokens", "verify", "nul-name.signed", "--all", "--cert", "good.pem"],
            ["tokens", "verify", "bad-oid.signed", "a.bin", "--cert", "good.pem"],
            ["dump", "appended.signed", "--cert", "good.pem"],
        ],
        2: [
            ["urls", "sign", "urls.json", "--frobnicate"],
            ["urls", "verify", "missing.signed", "--cert", "good.pem"],
            ["urls", "encode", "a.bin", "-o", "x"],  # bad JSON
            ["urls", "encode", "token3.json", "-o", "x"],  # a value the library refuses
            ["urls", "sign", "urls.json", "--key", "urls.json", "--cert", "good.pem"],
            ["urls", "sign", "urls.json", "--key", "second.key", "--cert", "good.pem"],
            ["urls", "sign", "urls.json", "--key", "good.key", "--cert", "good.pem", "--hash",
             "sha512", "-o", "x"],  # 45012: EC has no signature algorithm with sha512
            ["urls", "sign", "urls.json", "--key", "good.key", "--cert", "good.pem", "-o",
             "good.key"],  # -o is an input
            ["urls", "sign", "urls.json", "--key", "good.key", "--cert", "good.pem", "-o",
             "missing/../x"],  # an output that cannot be written (as open(2) has it)
            ["urls", "sign", "urls.json", "--key", "good.key", "--cert", "good.pem", "-o",
             "lonely.fifo"],  # a FIFO without a reader, never waited on
            ["urls", "verify", "tokens.signed", "--cert", "good.pem"],  # the other kind
            ["urls", "verify", "good.pem", "--cert", "good.pem"],  # a certificate
            ["urls", "verify", "urls.json", "--cert", "good.pem"],  # the list before signing
            ["urls", "verify", "fifo.signed", "--cert", "good.pem"],  # never waited on
            ["urls", "verify", "zero.signed", "--cert", "good.pem"],  # a device, never read
            ["urls", "verify", "urls.signed", "--cert", ""],
            ["tokens", "encode", "", "-o", "x"],
            ["pkcs11", "list", "--pkcs11-module", "notamodule.so"],
            ["reason", "12345678901"],
            ["frobnicate"],
        ],
    }

    def test_each_kind_of_outcome_has_its_status(self):
        for status, cases in self.STATUSES.items():
            for args in cases:
                with self.subTest(status=status, args=args):
                    # A FIFO or /dev/zero read as a signed list would never end.
                    self.assertRun(status, args, timeout=30)

    def test_a_damaged_signed_list_says_what_is_wrong(self):
        cases = [  # (arguments, what the one error line says)
            (["urls", "verify", "cut.signed"], "cut.signed: not a signed URL list: neither one "
             "DER element nor PEM text with a ZVST SIGNED URL LIST block (the element is cut "
             "short: its length says"),
            (["urls", "verify", "appended.signed"], "(1 byte follows the DER element of "),
            (["urls", "verify", "appended.pem"], "appended.pem: not a signed URL list: the ZVST "
             "SIGNED URL LIST block at line 1: 1 byte follows the DER element of "),
            (["urls", "verify", "long-length.signed"], "the element's length is in a form DER "
             "forbids"),
            (["urls", "verify", "empty.signed"], "empty.signed: not a signed URL list: the "
             "input is empty"),
            (["tokens", "verify", "nul-name.signed", "--all"], "nul-name.signed: the signed list "
             "does not decode: a text in it (a name, a URL) is not valid UTF-8 or holds a NUL "
             "byte (45033)"),
            (["tokens", "verify", "bad-oid.signed", "a.bin"], "bad-oid.signed: the signed list "
             "does not decode: an element in it is cut short or malformed (45033)"),
            (["urls", "verify", "fifo.signed"], "fifo.signed: a FIFO, not a regular file"),
            (["urls", "verify", "zero.signed"], "zero.signed: a device, not a regular file"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, _, err = zvst_support.zvst(*args, "--cert", "good.pem", timeout=20)
                self.assertIn(status, (1, 2), err)
                self.assertTrue(err.startswith("zvst: " + args[2] + ": "), err)
                self.assertIn(message, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertNotIn("bad signatureValue", err)

    def test_the_manual_readme_and_help_list_the_same_statuses(self):
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        man = read(os.path.join(root, "docs", "zvst.1.scd"))
        section = man.split("# EXIT STATUS", 1)[1].split("\n# ", 1)[0]
        self.assertEqual(set(map(int, re.findall(r"^\*(\d+)\*$", section, re.M))),
                         set(self.STATUSES))
        readme = read(os.path.join(root, "tools", "zvst", "README.md"))
        table = readme.split("## Errors and exit status", 1)[1].split("\n\n", 2)[1]
        self.assertEqual(set(map(int, re.findall(r"^\| (\d+) \|", table, re.M))),
                         set(self.STATUSES))
        _, out, _ = zvst_support.zvst("--help")
        footer = " ".join(out.split("Exit status:", 1)[1].split())
        self.assertEqual([int(n) for n in re.findall(r"(?:^|, )(\d) ", footer)],
                         sorted(self.STATUSES))


def base64_lines(der):
    """der in base64, 64 characters a line, as PEM has it."""
    text = base64.b64encode(der).decode()
    return "".join(text[i:i + 64] + "\n" for i in range(0, len(text), 64))


if __name__ == "__main__":
    zvst_support.main()
