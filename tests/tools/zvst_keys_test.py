#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Keys, certificates, wraps and JSON: what zvst signs with, what it
refuses before signing, how it opens encrypted keys, how `wrap` checks a
signature made elsewhere, and which certificate it takes. Every key,
encrypted key, PKCS #12 file and certificate is made by the openssl command.

usage: zvst_keys_test.py PATH_TO_ZVST [unittest options]
"""
import json
import os
import subprocess

import zvst_support
from zvst_support import Terminal, ZvstTestCase, openssl, zvst

URLS = [{"url": "https://tokens.example.org/dist",
         "drivers": [{"text_a": "ZelvanCard", "text_b": "3.2", "text_c": "libzv.so",
                      "token_id": 1, "text_d": "linux"}]}]

PASSPHRASE = "correct horse 42"


class KeysTestCase(ZvstTestCase):
    """Makes a key and a self-signed certificate per name, on demand."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.write("urls.json", json.dumps(URLS))
        cls.write("file.bin", b"\x00\x01 a file to sign\n")

    @classmethod
    def make_signer(cls, name, *pkeyopts, algorithm="RSA"):
        """name.key (PKCS #8 PEM, made by genpkey with the -pkeyopt values
        pkeyopts) and name.pem, a self-signed certificate; from the session's
        fixtures."""
        zvst_support.make_signer(name, algorithm, *pkeyopts).copy(cls.dir, name + ".key",
                                                                  name + ".pem")

    @classmethod
    def make_dsa_signer(cls, name, bits):
        cls.make_signer(name, f"dsa_paramgen_bits:{bits}", algorithm="DSA")

    def sign(self, status, key, cert, *extra):
        if os.path.exists("out.signed"):
            os.remove("out.signed")
        args = ["urls", "sign", "urls.json", "--key", key, *(["--cert", cert] if cert else []),
                *extra, "-o", "out.signed"]
        out, err = self.assertRun(status, args)
        self.assertEqual(os.path.exists("out.signed"), status == 0, err)
        return err


# ---- Case 2: wrap checks the signature before it writes ----------------------

class WrapChecksTheSignature(KeysTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.make_signer("rsa", "rsa_keygen_bits:2048")
        cls.make_signer("other", "rsa_keygen_bits:2048")
        cls.make_signer("ec", "ec_paramgen_curve:P-256", algorithm="EC")
        cls.make_signer("ec2", "ec_paramgen_curve:P-256", algorithm="EC")
        cls.make_dsa_signer("dsa", 2048)

    def signature(self, key, digest, tbs):
        openssl("dgst", "-" + digest, "-sign", key, "-out", "made.sig", tbs)
        with open("made.sig", "rb") as f:
            return f.read()

    def test_wrap_refuses_what_does_not_fit_and_writes_nothing(self):
        self.assertRun(0, ["urls", "encode", "urls.json", "-o", "urls.tbs"])
        self.assertRun(0, ["tokens", "encode", "file.bin", "-o", "tokens.tbs"])
        rsa = self.signature("rsa.key", "sha256", "urls.tbs")
        ec = self.signature("ec.key", "sha256", "urls.tbs")
        cases = [
            # kind, signature, certificate, --hash, status, message
            ("urls", rsa, "rsa.pem", "sha256", 0, "verified"),
            ("urls", self.signature("rsa.key", "sha384", "urls.tbs"), "rsa.pem", "sha256", 1,
             "the signature was made with sha384, not sha256 (give --hash sha384)"),
            ("urls", rsa, "rsa.pem", "sha512", 1, "made with sha256, not sha512"),
            ("urls", rsa, "other.pem", "sha256", 1,
             "not made with the key of the certificate other.pem"),
            ("urls", b"", "rsa.pem", "sha256", 1, "the signature file is empty"),
            ("urls", rsa[:100], "rsa.pem", "sha256", 1,
             "the signature is 100 bytes, but an RSA 2048 signature is 256"),
            ("urls", self.signature("rsa.key", "sha256", "tokens.tbs"), "rsa.pem", "sha256", 1,
             "by the certificate's key but over other bytes than urls.tbs"),
            ("urls", ec, "ec.pem", "sha256", 0, "verified"),
            ("urls", ec, "ec.pem", "sha384", 1, "made with sha256, not sha384"),
            ("urls", ec, "ec2.pem", "sha256", 1,
             "does not verify with the key of the certificate ec2.pem"),
            ("urls", ec[:-3], "ec.pem", "sha256", 1, "not a DER SEQUENCE of r and s"),
            ("urls", self.signature("dsa.key", "sha384", "urls.tbs"), "dsa.pem", "sha384", 1,
             "made with sha384, but a DSA key's signature algorithm is DSA with sha256"),
            ("tokens", self.signature("rsa.key", "sha256", "tokens.tbs"), "rsa.pem", "sha256",
             0, "proven"),
            ("tokens", self.signature("rsa.key", "sha256", "tokens.tbs"), "other.pem", "sha256",
             1, "not made with the key of the certificate other.pem"),
            ("tokens", self.signature("ec.key", "sha384", "tokens.tbs"), "ec.pem", "sha256", 1,
             "made with sha384, not sha256"),
        ]
        for kind, signature, cert, digest, status, message in cases:
            with self.subTest(kind=kind, cert=cert, digest=digest, message=message):
                self.write("wrap.sig", signature)
                if os.path.exists("wrapped.signed"):
                    os.remove("wrapped.signed")
                out, err = self.assertRun(status, [kind, "wrap", "--tbs", kind + ".tbs", "--sig",
                                                   "wrap.sig", "--cert", cert, "--hash", digest,
                                                   "-o", "wrapped.signed"])
                self.assertEqual(os.path.exists("wrapped.signed"), status == 0, err)
                if status != 0:
                    self.assertTrue(err.startswith("zvst: wrap.sig: "), err)
                    self.assertIn(message, err)
                    continue
                verify = (["urls", "verify", "wrapped.signed"] if kind == "urls" else
                          ["tokens", "verify", "wrapped.signed", "file.bin"])
                self.assertRun(0, [*verify, "--cert", cert], message)


# ---- Case 3: the keys the library verifies, and weak keys ---------------------

class KeyTypesAndSizes(KeysTestCase):
    SUPPORTED = "RSA, DSA, and EC on P-224, P-256, P-384, P-521, secp256k1, brainpoolP256r1"

    def test_keys_the_library_verifies_sign_and_verify(self):
        cases = [("rsa3072", "RSA", ["rsa_keygen_bits:3072"], "sha256"),
                 ("p224", "EC", ["ec_paramgen_curve:P-224"], "sha256"),
                 ("p384", "EC", ["ec_paramgen_curve:P-384"], "sha384"),
                 ("p521", "EC", ["ec_paramgen_curve:P-521"], "sha256"),
                 ("k256", "EC", ["ec_paramgen_curve:secp256k1"], "sha256")]
        for name, algorithm, options, digest in cases:
            with self.subTest(key=name):
                self.make_signer(name, *options, algorithm=algorithm)
                err = self.sign(0, name + ".key", name + ".pem", "--hash", digest)
                self.assertNotIn("warning", err)
                _, err = self.assertRun(0, ["urls", "verify", "out.signed", "--cert",
                                            name + ".pem"], "verified")
                self.assertNotIn("warning", err)

    def test_other_keys_are_refused_before_signing(self):
        cases = [("p192", "EC", ["ec_paramgen_curve:P-192"], "EC P-192"),
                 ("sect283", "EC", ["ec_paramgen_curve:sect283k1"], "EC K-283"),
                 ("ed25519", "ED25519", [], "ED25519"),
                 ("pss", "RSA-PSS", ["rsa_keygen_bits:2048"], "RSA-PSS")]
        for name, algorithm, options, shown in cases:
            with self.subTest(key=name):
                self.make_signer(name, *options, algorithm=algorithm)
                err = self.sign(2, name + ".key", name + ".pem")
                self.assertIn(f"{name}.key: the key is {shown}, which the library cannot verify",
                              err)
                self.assertIn(self.SUPPORTED, err)

    def test_weak_keys_need_allow_weak_key_and_verify_warns(self):
        self.make_signer("rsa1024", "rsa_keygen_bits:1024")
        self.make_signer("rsa512", "rsa_keygen_bits:512")
        self.make_dsa_signer("dsa1024", 1024)
        for name, shown in (("rsa1024", "RSA 1024"), ("rsa512", "RSA 512"),
                            ("dsa1024", "DSA 1024/")):
            with self.subTest(key=name):
                err = self.sign(2, name + ".key", name + ".pem")
                self.assertIn(f"{name}.key: the key is {shown}", err)
                self.assertIn("too weak (RSA and DSA keys need 2048 bits or more)", err)
                self.assertIn("--allow-weak-key", err)
                self.sign(0, name + ".key", name + ".pem", "--allow-weak-key")
                self.assertRun(0, ["urls", "verify", "out.signed", "--cert", name + ".pem"],
                               f"warning: {name}.pem: the signer's key is {shown}",
                               "weaker than 2048 bits")
        self.assertRun(0, ["tokens", "sign", "file.bin", "--key", "rsa1024.key", "--cert",
                           "rsa1024.pem", "--allow-weak-key", "-o", "tokens.signed"])
        self.assertRun(0, ["tokens", "verify", "tokens.signed", "file.bin", "--cert",
                           "rsa1024.pem"], "warning: rsa1024.pem: the signer's key is RSA 1024")


# ---- Case 6: encrypted keys and PKCS #12 ------------------------------------------

class EncryptedKeys(KeysTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.make_signer("plain", "rsa_keygen_bits:2048")
        p = cls.path
        secret = "pass:" + PASSPHRASE
        openssl("pkcs8", "-topk8", "-in", p("plain.key"), "-out", p("pkcs8.pem"),
                "-passout", secret)
        openssl("pkcs8", "-topk8", "-in", p("plain.key"), "-outform", "DER", "-out",
                p("pkcs8.der"), "-passout", secret)
        openssl("rsa", "-in", p("plain.key"), "-traditional", "-aes128", "-out",
                p("traditional.pem"), "-passout", secret)
        openssl("pkcs12", "-export", "-inkey", p("plain.key"), "-in", p("plain.pem"),
                "-out", p("bundle.p12"), "-passout", secret)
        openssl("pkcs12", "-export", "-inkey", p("plain.key"), "-in", p("plain.pem"),
                "-out", p("open.p12"), "-passout", "pass:")
        cls.write("pass.txt", PASSPHRASE + "\n")
        cls.make_signer("other", "rsa_keygen_bits:2048")

    ENCRYPTED = [("pkcs8.pem", "plain.pem"), ("pkcs8.der", "plain.pem"),
                 ("traditional.pem", "plain.pem"), ("bundle.p12", None)]

    def sign_with(self, key, cert, passin, **kwargs):
        args = ["urls", "sign", "urls.json", "--key", key, "-o", "out.signed"]
        if cert:
            args += ["--cert", cert]
        if passin is not None:
            args += ["--passin", passin]
        return zvst(*args, new_session=True, **kwargs)

    def test_every_passphrase_source_opens_every_encrypted_form(self):
        read_end, write_end = os.pipe()
        os.write(write_end, (PASSPHRASE + "\r\n").encode() * 8)
        os.close(write_end)
        sources = [("pass:" + PASSPHRASE, {}),
                   ("env:ZVST_TEST_PASS", {"env": {"ZVST_TEST_PASS": PASSPHRASE}}),
                   ("file:pass.txt", {}), (f"fd:{read_end}", {"pass_fds": (read_end,)}),
                   ("stdin", {"stdin": PASSPHRASE + "\n"})]
        try:
            for key, cert in self.ENCRYPTED:
                for passin, kwargs in sources:
                    with self.subTest(key=key, passin=passin):
                        status, out, err = self.sign_with(key, cert, passin, **kwargs)
                        self.assertEqual(status, 0, err)
                        self.assertRun(0, ["urls", "verify", "out.signed", "--cert",
                                           "plain.pem"], "verified")
        finally:
            os.close(read_end)

    def test_wrong_passphrase_says_so_and_never_shows_it(self):
        for key, cert in self.ENCRYPTED:
            with self.subTest(key=key):
                status, out, err = self.sign_with(key, cert, "pass:not-the-one")
                self.assertEqual(status, 2, err)
                self.assertIn(f"{key}: wrong passphrase", err)
                self.assertNotIn("not-the-one", out + err)
                status, out, err = zvst("urls", "sign", "urls.json", "--key", key, "--passin",
                                        "pass:" + PASSPHRASE, "--trace",
                                        *(["--cert", cert] if cert else []), "-o", "out.signed",
                                        new_session=True)
                self.assertEqual(status, 0, err)
                self.assertNotIn(PASSPHRASE, out + err)

    def test_passin_errors(self):
        cases = [("env:ZVST_NO_SUCH_VARIABLE", "env:ZVST_NO_SUCH_VARIABLE: the environment "
                  "variable is not set"),
                 ("file:missing.txt", "file:missing.txt: No such file or directory"),
                 ("fd:x", "fd:x: not a file descriptor number"),
                 (PASSPHRASE, "unknown passphrase source (pass:TEXT, env:VAR")]
        for passin, message in cases:
            with self.subTest(passin=passin):
                status, out, err = self.sign_with("pkcs8.pem", "plain.pem", passin)
                self.assertEqual(status, 2, err)
                self.assertIn("--passin: " + message, err)
                self.assertNotIn(PASSPHRASE, err)

    def test_terminal_prompt_when_no_passin(self):
        for key, cert in self.ENCRYPTED:
            with self.subTest(key=key):
                args = ["urls", "sign", "urls.json", "--key", key, "-o", "out.signed"]
                args += ["--cert", cert] if cert else []
                status, shown, err = zvst(*args, terminal=Terminal(PASSPHRASE))
                self.assertEqual(status, 0, shown + err)
                self.assertIn(f"Passphrase for {key}: ", shown)
                self.assertNotIn(PASSPHRASE, shown + err)  # echo was off
                status, shown, err = zvst(*args, terminal=Terminal("wrong"))
                self.assertEqual(status, 2, shown + err)
                self.assertIn("wrong passphrase", err)
        # No terminal and no --passin: said, not hung.
        status, out, err = zvst("urls", "sign", "urls.json", "--key", "pkcs8.der", "--cert",
                                "plain.pem", "-o", "out.signed", stdin="", new_session=True)
        self.assertEqual(status, 2, err)
        self.assertIn("no terminal to ask on (Passphrase for pkcs8.der); give it with --passin",
                      err)

    def test_pkcs12_gives_the_key_and_its_certificate(self):
        cases = [("open.p12", None, None, 0, ""),
                 ("bundle.p12", "plain.pem", "pass:" + PASSPHRASE, 0, ""),
                 ("bundle.p12", "other.pem", "pass:" + PASSPHRASE, 2,
                  "bundle.p12: is not the private key of the certificate other.pem")]
        for key, cert, passin, status, message in cases:
            with self.subTest(key=key, cert=cert):
                got, out, err = self.sign_with(key, cert, passin)
                self.assertEqual(got, status, err)
                self.assertIn(message, err)
                if status == 0:
                    self.assertRun(0, ["urls", "verify", "out.signed", "--cert", "plain.pem"],
                                   "verified")
        self.assertRun(2, ["urls", "sign", "urls.json", "--key", "plain.key", "-o", "x.signed"],
                       "plain.key: holds no certificate; give the signer's with --cert")



# ---- Case 8: which certificate, pinned by fingerprint, and what dump shows ----------

class Certificates(KeysTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.make_signer("rsa3072", "rsa_keygen_bits:3072")
        cls.make_signer("p256", "ec_paramgen_curve:P-256", algorithm="EC")
        cls.make_signer("other", "rsa_keygen_bits:2048")
        with open(cls.path("bundle.pem"), "w") as bundle:
            for name in ("other", "p256", "rsa3072"):
                with open(cls.path(name + ".pem")) as f:
                    bundle.write(f.read())

    @staticmethod
    def x509(cert, *options):
        return subprocess.run(["openssl", "x509", "-in", cert, "-noout", *options],
                              check=True, capture_output=True, text=True).stdout.strip()

    def fingerprint(self, cert):
        """openssl's form: "AB:CD:...", upper case with colons."""
        return self.x509(cert, "-fingerprint", "-sha256").split("=", 1)[1]

    def test_sign_takes_the_keys_certificate_of_several_and_verify_refuses_several(self):
        for key in ("rsa3072", "p256"):
            with self.subTest(key=key):
                self.sign(0, key + ".key", "bundle.pem")
                self.assertRun(0, ["urls", "verify", "out.signed", "--cert", key + ".pem"],
                               "verified")
                self.assertRun(2, ["urls", "verify", "out.signed", "--cert", "bundle.pem"],
                               "bundle.pem: holds 3 certificates; give the signer's "
                               "certificate alone")
        self.assertRun(0, ["tokens", "sign", "file.bin", "--key", "p256.key", "--cert",
                           "bundle.pem", "-o", "tokens.signed"])
        self.assertRun(2, ["tokens", "verify", "tokens.signed", "file.bin", "--cert",
                           "bundle.pem"], "holds 3 certificates")
        with open(self.path("other.pem")) as f:
            self.write("two-others.pem", f.read() * 2)
        self.assertIn("p256.key: is the private key of none of the 2 certificates in "
                      "two-others.pem", self.sign(2, "p256.key", "two-others.pem"))

    def test_cert_fingerprint_pins_the_certificate(self):
        self.sign(0, "p256.key", "p256.pem")
        self.assertRun(0, ["tokens", "sign", "file.bin", "--key", "p256.key", "--cert",
                           "p256.pem", "-o", "tokens.signed"])
        right = self.fingerprint("p256.pem")
        wrong = self.fingerprint("other.pem")
        cases = [("sha256:" + right, 0, "verified"),
                 ("SHA256:" + right.replace(":", "").lower(), 0, "verified"),
                 ("sha256:" + wrong, 1, "p256.pem: the certificate's fingerprint is sha256:" +
                  right.replace(":", "").lower() + ", not the pinned sha256:" +
                  wrong.replace(":", "").lower()),
                 ("sha1:" + right, 2, "expected sha256: and 64 hex digits"),
                 ("sha256:" + right[:-3], 2, "expected sha256: and 64 hex digits")]
        for pin, status, message in cases:
            for command in (["urls", "verify", "out.signed"],
                            ["tokens", "verify", "tokens.signed", "file.bin"]):
                with self.subTest(pin=pin, command=command[0]):
                    out, err = self.assertRun(status, [*command, "--cert", "p256.pem",
                                                       "--cert-fingerprint", pin])
                    if status != 0:
                        self.assertIn(message, err)
                        self.assertEqual(out, "")
                    elif command[0] == "urls":
                        self.assertIn(message, err)

    def test_dump_of_a_certificate(self):
        from datetime import datetime, timezone

        def iso(openssl_date):  # "Dec 24 05:22:01 2026 GMT"
            when = datetime.strptime(openssl_date, "%b %d %H:%M:%S %Y %Z")
            return when.replace(tzinfo=timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")

        for name, key, bits in (("rsa3072", "RSA 3072", 3072), ("p256", "EC P-256", 256)):
            with self.subTest(cert=name):
                out, _ = self.assertRun(0, ["dump", name + ".pem", "--json"])
                dump = json.loads(out)
                self.assertEqual(dump["sha256_fingerprint"],
                                 "sha256:" + self.fingerprint(name + ".pem").replace(":", "").lower())
                self.assertEqual(dump["public_key"], key)
                self.assertEqual(dump["public_key_bits"], bits)
                self.assertEqual(dump["not_before"],
                                 iso(self.x509(name + ".pem", "-startdate").split("=", 1)[1]))
                self.assertEqual(dump["not_after"],
                                 iso(self.x509(name + ".pem", "-enddate").split("=", 1)[1]))
                out, _ = self.assertRun(0, ["dump", name + ".pem"])
                self.assertIn(f"public_key: {key}\n", out)
                self.assertIn("sha256_fingerprint: " + dump["sha256_fingerprint"], out)


# ---- Case 4: lossless JSON ---------------------------------------------------------

# Texts as bytes: some not UTF-8 at all, some UTF-8 that is easy to damage.
AWKWARD = [
    b"\xff\xfe\x80",                       # not UTF-8
    b"caf\xe9",                              # Latin-1
    b"abc\xe2\x82",                          # truncated sequence
    b"\xc0\xaf",                             # overlong "/"
    b"\xed\xa0\x80",                         # an encoded surrogate
    b"\xf4\x90\x80\x80",                     # beyond U+10FFFF
    b"\x01\x1b[31mRED\x7f\t\r\n",            # control bytes, no NUL
    "e\u0301 \u212b \u00c5".encode(),        # not NFC, and its NFC neighbour
    "\ufeff\u2028\u202e\U0001f511".encode(),  # BOM, line separator, RLO, emoji
    b'quote " backslash \\ slash /',
    "\ufffd".encode(),                        # a real U+FFFD
]


def is_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


class LosslessJson(KeysTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.make_signer("rsa", "rsa_keygen_bits:2048")

    @staticmethod
    def text_fields(field, data):
        """The JSON fields that give data: the text when it is UTF-8, the
        hex form otherwise."""
        if is_utf8(data):
            return {field: data.decode("utf-8")}
        return {field + "_hex": data.hex()}

    def awkward_list(self):
        """One driver per awkward text and place: text_c and text_d as bytes
        (form 1) carry anything; every other text field travels as UTF-8
        text, so it gets the UTF-8 ones."""
        drivers = []
        for data in AWKWARD:
            driver = {"text_a": "a", "text_b": "b", "text_c": "c", "text_c_form": 1,
                      "token_id": 2, "text_d": "d", "text_d_form": 1}
            del driver["text_c"], driver["text_d"]
            driver.update(self.text_fields("text_c", data))
            driver.update(self.text_fields("text_d", data[::-1]))
            drivers.append(driver)
            if is_utf8(data):
                drivers.append({"text_a": data.decode(), "text_b": data.decode(),
                                "text_c": data.decode(), "token_id": 1,
                                "text_d": data.decode(), "text_e": data.decode()})
        return [{"url": "https://tokens.example.org/awkward", "drivers": drivers},
                {"url": "https://tokens.example.org/\u00e9\u0301\u001b",
                 "drivers": [{"text_a": "a", "text_b": "b", "text_c": "c", "token_id": 1,
                              "text_d": "d"}]}]

    def test_verify_then_sign_gives_the_same_to_be_signed_bytes(self):
        original = self.awkward_list()
        self.write("awkward.json", json.dumps(original))
        self.assertRun(0, ["urls", "encode", "awkward.json", "-o", "awkward.tbs"])
        with open("awkward.tbs", "rb") as f:
            tbs = f.read()
        for data in AWKWARD:  # the bytes themselves went into the list
            self.assertIn(data, tbs)
        self.assertRun(0, ["urls", "sign", "awkward.json", "--key", "rsa.key", "--cert",
                           "rsa.pem", "-o", "awkward.signed"])
        out, _ = self.assertRun(0, ["urls", "verify", "awkward.signed", "--cert", "rsa.pem",
                                    "-o", "verified.json"])
        with open("verified.json", "rb") as f:
            verified_bytes = f.read()
        verified_bytes.decode("utf-8")  # the JSON itself is valid UTF-8
        verified = json.loads(verified_bytes)
        for got, sent in zip(verified[0]["drivers"], original[0]["drivers"]):
            for field in ("text_c", "text_d"):
                with self.subTest(field=field, sent=sent):
                    if field + "_hex" in sent:
                        data = bytes.fromhex(sent[field + "_hex"])
                        self.assertEqual(got[field + "_hex"], data.hex())
                        self.assertEqual(got[field], data.decode("utf-8", errors="replace"))
                    else:
                        self.assertNotIn(field + "_hex", got)
                        self.assertEqual(got[field], sent[field])
        # Signed again from the verified JSON: the very same list.
        self.assertRun(0, ["urls", "sign", "verified.json", "--key", "rsa.key", "--cert",
                           "rsa.pem", "-o", "again.signed"])
        self.assertRun(0, ["urls", "encode", "verified.json", "-o", "again.tbs"])
        with open("again.tbs", "rb") as f:
            self.assertEqual(f.read(), tbs)
        out, _ = self.assertRun(0, ["urls", "verify", "again.signed", "--cert", "rsa.pem"])
        self.assertEqual(json.loads(out), verified)

    def test_json_the_reader_refuses_names_the_place(self):
        driver = ('{"text_a": "a", "text_b": "b", "text_c": "c", "token_id": 1, '
                  '"text_d": "d"%s}')
        one = '[{"url": "u", "drivers": [' + driver + ']}]'
        cases = [
            ('[{"url": "u", "url": "v", "drivers": []}]', '[0]: duplicate field "url"'),
            (one % ', "text_a": "again"', '[0].drivers[0]: duplicate field "text_a"'),
            ('[{"url": "u", "drivers": [' + driver % "" + ", " + driver % ', "token_id": 2' +
             ']}]', '[0].drivers[1]: duplicate field "token_id"'),
            ('[' + (one % "")[1:-1] + ', {"drivers": [' + driver % "" + '], "url": "u", "drivers": []}]',
             '[1]: duplicate field "drivers"'),
            (one % ', "text_d_form": -1', "[0].drivers[0].text_d_form: -1 is not a form; it "
             "must be 1 (bytes), 2 (text) or 3"),
            (one % ', "text_d_form": 0', "[0].drivers[0].text_d_form: 0 is not a form"),
            (one % ', "text_d_form": 7', "[0].drivers[0].text_d_form: 7 is not a form"),
            (one % ', "text_c_form": 3', "[0].drivers[0].text_c_form: 3 is not a form; it "
             "must be 1 (bytes) or 2 (text)"),
            (one % ', "text_c_hex": "fff"', "[0].drivers[0].text_c_hex: an odd number of hex"),
            (one % ', "text_c_hex": "zz"', "[0].drivers[0].text_c_hex: not hex digits"),
            (one % ', "text_c_hex": "6100"', "[0].drivers[0].text_c_hex: holds a zero byte"),
            (one % ', "text_c_hex": "ff"', "[0].drivers[0].text_c: differs from text_c_hex"),
            (one % ', "text_f_hex": "ff"', '[0].drivers[0]: unknown field "text_f_hex"'),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                self.assertJsonRefused(text, message)
        # Bytes that are not UTF-8 where the text travels as text: the library's
        # refusal of a value of the list, an input error, with what to do instead.
        self.write("bad.json", one.replace('"text_d": "d"', '"text_d_hex": "ff"') % "")
        self.assertRun(2, ["urls", "encode", "bad.json", "-o", "x.tbs"],
                       "bytes go in text_c or text_d with form 1")
        # Forms that are listed, and the text beside its hex as zvst writes it.
        for extra in (', "text_d_form": 3', ', "text_c_form": 1, "text_c_hex": "ff",'
                      ' "text_c": "\ufffd"'):
            with self.subTest(extra=extra):
                self.write("good.json", one.replace('"text_c": "c", ', "") % extra
                           if "text_c_hex" in extra else one % extra)
                self.assertRun(0, ["urls", "encode", "good.json", "-o", "x.tbs"])

if __name__ == "__main__":
    zvst_support.main()
