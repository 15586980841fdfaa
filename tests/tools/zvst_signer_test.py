#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""`zvst signer new`: the key and self-signed certificate it makes sign and
verify lists (with --purpose codesign and the fingerprint it prints), OpenSSL
reads them as it should (extensions, the request's signature), the key is
mode 0600, nothing is replaced without --force, --passout encrypts the key
for --passin, and its usage errors.

usage: zvst_signer_test.py PATH_TO_ZVST [unittest options]
"""
import hashlib
import json
import os
import re
import stat
import subprocess

import zvst_support
from zvst_support import ZvstTestCase, zvst

URLS = [{"url": "https://tokens.example.org/", "drivers": [
    {"text_a": "A", "text_b": "1", "text_c": "c", "token_id": 1, "text_d": "d"}]}]

# --type -> (what `openssl x509 -text` shows of the key, the certificate's
# signature algorithm).
TYPES = {
    "p256": ("ASN1 OID: prime256v1", "ecdsa-with-SHA256"),
    "p384": ("ASN1 OID: secp384r1", "ecdsa-with-SHA384"),
    "p521": ("ASN1 OID: secp521r1", "ecdsa-with-SHA512"),
    "rsa3072": ("Public-Key: (3072 bit)", "sha256WithRSAEncryption"),
    "rsa4096": ("Public-Key: (4096 bit)", "sha256WithRSAEncryption"),
    "brainpoolP256r1": ("ASN1 OID: brainpoolP256r1", "ecdsa-with-SHA256"),
    "brainpoolP384r1": ("ASN1 OID: brainpoolP384r1", "ecdsa-with-SHA384"),
    "brainpoolP512r1": ("ASN1 OID: brainpoolP512r1", "ecdsa-with-SHA512"),
}


def openssl_out(*args, stdin=None):
    return subprocess.run(["openssl", *args], input=stdin, capture_output=True, check=True,
                          text=True).stdout


def fingerprint(pem_path):
    der = subprocess.run(["openssl", "x509", "-in", pem_path, "-outform", "DER"],
                         capture_output=True, check=True).stdout
    return "sha256:" + hashlib.sha256(der).hexdigest()


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class SignerNewTest(ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.write("urls.json", json.dumps(URLS))
        cls.write("a.bin", "the data of a")

    def new(self, *args, status=0, env=None, stdin=None):
        result = zvst("signer", "new", *args, env=env, stdin=stdin)
        self.assertEqual(result.status, status, result.err)
        return result

    def signs_and_verifies(self, key, cert, *passin):
        pin = ["--cert-fingerprint", fingerprint(cert)]
        trust = ["--ca", cert, "--purpose", "codesign"]
        self.assertRun(0, ["urls", "sign", "urls.json", "--key", key, "--cert", cert, *passin,
                           "-o", key + ".urls"])
        self.assertRun(0, ["urls", "verify", key + ".urls", "--cert", cert, *pin, *trust,
                           "-o", os.devnull])
        self.assertRun(0, ["tokens", "sign", "a.bin", "--key", key, "--cert", cert, *passin,
                           "-o", key + ".tokens"])
        out, _ = self.assertRun(0, ["tokens", "verify", key + ".tokens", "a.bin", "--cert", cert,
                                    *pin, *trust])
        self.assertEqual(out, "a.bin: OK\n")

    def test_each_type_makes_a_code_signing_signer(self):
        for name, (key_text, algorithm) in TYPES.items():
            with self.subTest(type=name):
                key, cert = f"{name}.key", f"{name}.pem"
                result = self.new("--key", key, "--cert", cert, "--type", name)
                # The fingerprint printed is the one --cert-fingerprint takes.
                self.assertEqual(result.out, fingerprint(cert) + "\n")
                self.assertIn(f"wrote {key} (", result.err)
                self.assertEqual(mode_of(key), 0o600)
                text = openssl_out("x509", "-in", cert, "-noout", "-text")
                self.assertIn(key_text, text)
                self.assertIn("Signature Algorithm: " + algorithm, text)
                self.assertIn("Version: 3 (0x2)", text)
                self.assertRegex(text, r"Subject: CN ?= ?" + name + r"\n")
                self.assertRegex(text, r"Key Usage: critical\n\s+Digital Signature\n")
                self.assertRegex(text, r"Extended Key Usage: ?\n\s+Code Signing\n")
                self.assertRegex(text, r"Basic Constraints: ?\n\s+CA:FALSE\n")
                self.assertIn("Subject Key Identifier", text)
                serial = re.search(r"Serial Number:\s*\n\s*([0-9a-f:]+)", text).group(1)
                self.assertLess(int(serial.replace(":", ""), 16), 2 ** 127)  # positive, 16 bytes
                self.assertGreaterEqual(int(serial.replace(":", ""), 16), 2 ** 126)
                # OpenSSL takes it as its own anchor, strictly.
                self.assertIn(": OK", openssl_out("verify", "-x509_strict", "-CAfile", cert, cert))
                self.signs_and_verifies(key, cert)

    def test_the_validity_is_days_from_now(self):
        self.new("--key", "days.key", "--cert", "days.pem", "--days", "30")
        dates = openssl_out("x509", "-in", "days.pem", "-noout", "-startdate", "-enddate")
        start = openssl_out("x509", "-in", "days.pem", "-noout", "-startdate").split("=")[1]
        self.assertNotEqual(start.strip(), "")
        # 30 days exactly: checkend says it is valid 29 days on, not 31.
        subprocess.run(["openssl", "x509", "-in", "days.pem", "-noout", "-checkend",
                        str(29 * 86400)], check=True, capture_output=True)
        self.assertNotEqual(subprocess.run(["openssl", "x509", "-in", "days.pem", "-noout",
                                            "-checkend", str(31 * 86400)],
                                           capture_output=True).returncode, 0, dates)

    def test_default_subject_and_given_subject(self):
        os.makedirs(self.path("keys"), exist_ok=True)
        result = self.new("--key", "keys/fw.release.key", "--cert", "keys/fw.pem")
        self.assertIn("certificate for CN=fw.release,", result.err)
        self.new("--key", "named.key", "--cert", "named.pem", "--subject",
                 "/CN=Firmware signer/O=Example\\/Org/C=DE")
        text = openssl_out("x509", "-in", "named.pem", "-noout", "-subject", "-issuer")
        self.assertIn("CN = Firmware signer, O = Example/Org, C = DE", text)
        self.assertEqual(text.count("Firmware signer"), 2)  # issuer too: self-signed

    def test_nothing_is_replaced_without_force(self):
        self.new("--key", "f.key", "--cert", "f.pem")
        with open("f.key") as k, open("f.pem") as c:
            before = k.read(), c.read()
        for args in (["--key", "f.key", "--cert", "other.pem"],
                     ["--key", "other.key", "--cert", "f.pem"]):
            with self.subTest(args=args):
                result = self.new(*args, status=2)
                self.assertRegex(result.err, r"exists already; give --force to replace it")
                self.assertFalse(os.path.exists("other.key") or os.path.exists("other.pem"))
        # A link counts as there, even one that leads nowhere.
        os.symlink("nowhere", "dangling.key")
        self.new("--key", "dangling.key", "--cert", "d.pem", status=2)
        self.assertFalse(os.path.exists("nowhere"))
        with open("f.key") as k, open("f.pem") as c:
            self.assertEqual((k.read(), c.read()), before)
        # --force replaces both, and the key is 0600 whatever the old one was.
        os.chmod("f.key", 0o644)
        result = self.new("--key", "f.key", "--cert", "f.pem", "--force")
        with open("f.key") as k, open("f.pem") as c:
            after = k.read(), c.read()
        self.assertNotEqual(after[0], before[0])
        self.assertNotEqual(after[1], before[1])
        self.assertEqual(mode_of("f.key"), 0o600)
        self.assertEqual(result.out, fingerprint("f.pem") + "\n")
        self.signs_and_verifies("f.key", "f.pem")

    def test_the_key_is_0600_whatever_the_umask(self):
        old = os.umask(0)
        try:
            self.new("--key", "u.key", "--cert", "u.pem")
        finally:
            os.umask(old)
        self.assertEqual(mode_of("u.key"), 0o600)
        self.assertEqual(mode_of("u.pem"), 0o666)
        old = os.umask(0o077)
        try:
            self.new("--key", "v.key", "--cert", "v.pem")
        finally:
            os.umask(old)
        self.assertEqual(mode_of("v.pem"), 0o600)

    def test_passout_encrypts_the_key_for_passin(self):
        sources = [("pass:s3cret word", None, {}), ("env:ZVST_NEW_PASS", None,
                                                    {"ZVST_NEW_PASS": "s3cret word"}),
                   ("stdin", "s3cret word\n", {})]
        for source, stdin, env in sources:
            with self.subTest(source=source):
                key, cert = f"e-{source[:3]}.key", f"e-{source[:3]}.pem"
                self.new("--key", key, "--cert", cert, "--passout", source, env=env, stdin=stdin)
                with open(key) as f:
                    self.assertTrue(f.read().startswith("-----BEGIN ENCRYPTED PRIVATE KEY-----"))
                self.assertEqual(mode_of(key), 0o600)
                # AES-256 in PBES2, as openssl reads it.
                info = subprocess.run(["openssl", "asn1parse", "-in", key],
                                      capture_output=True, text=True, check=True).stdout
                self.assertIn("aes-256-cbc", info)
                openssl_out("pkey", "-in", key, "-passin", "pass:s3cret word", "-noout")
                self.signs_and_verifies(key, cert, "--passin", "pass:s3cret word")
                _, err = self.assertRun(2, ["urls", "sign", "urls.json", "--key", key, "--cert",
                                            cert, "--passin", "pass:wrong", "-o", "never"])
                self.assertIn("wrong passphrase", err)
        result = self.new("--key", "empty.key", "--cert", "empty.pem", "--passout", "pass:",
                          status=2)
        self.assertIn("--passout: the passphrase is empty", result.err)
        result = self.new("--key", "env.key", "--cert", "env.pem", "--passout", "env:ZVST_UNSET_X",
                          status=2)
        self.assertIn("--passout: env:ZVST_UNSET_X: the environment variable is not set",
                      result.err)
        self.assertFalse(os.path.exists("empty.key") or os.path.exists("env.key"))

    def test_csr_is_a_request_openssl_verifies(self):
        result = self.new("--key", "r.key", "--csr", "r.csr", "--type", "p384",
                          "--subject", "/CN=Release signer/O=Example")
        self.assertEqual(result.out, "")
        self.assertIn("certificate request for CN=Release signer, O=Example", result.err)
        checked = subprocess.run(["openssl", "req", "-in", "r.csr", "-verify", "-noout", "-text"],
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn("verify OK", checked.stdout + checked.stderr)
        self.assertRegex(checked.stdout, r"Key Usage: critical\n\s+Digital Signature\n")
        self.assertRegex(checked.stdout, r"Extended Key Usage: ?\n\s+Code Signing\n")
        self.assertIn("ASN1 OID: secp384r1", checked.stdout)
        self.assertEqual(mode_of("r.key"), 0o600)
        # A CA that copies the requested extensions issues a certificate the
        # key signs with and --purpose codesign accepts.
        ca = zvst_support.fixtures().pki()
        self.write("copy.ext", "keyUsage = critical, digitalSignature\n"
                               "extendedKeyUsage = codeSigning\n")
        subprocess.run(["openssl", "x509", "-req", "-in", "r.csr", "-CA", ca.intermediate.cert,
                        "-CAkey", ca.intermediate.key, "-set_serial", "7", "-days", "2",
                        "-extfile", "copy.ext", "-out", "r.pem"], check=True, capture_output=True)
        self.assertRun(0, ["urls", "sign", "urls.json", "--key", "r.key", "--cert", "r.pem",
                           "-o", "r.urls"])
        self.assertRun(0, ["urls", "verify", "r.urls", "--cert", "r.pem", "--ca", ca.root.cert,
                           "--untrusted", ca.intermediate.cert, "--purpose", "codesign",
                           "-o", os.devnull])

    def test_usage_errors(self):
        cases = [
            (["--key", "x.key"], "give --cert FILE for a self-signed certificate, or --csr FILE"),
            (["--key", "x.key", "--cert", "x.pem", "--csr", "x.csr"], "give --cert FILE"),
            (["--key", "x.key", "--csr", "x.csr", "--days", "9"], "--days is the self-signed"),
            (["--key", "x.key", "--cert", "x.key"], "--key and --cert name the same file"),
            (["--key", "-", "--cert", "x.pem"], "--key -: signer new writes files"),
            (["--key", "x.key", "--cert", "x.pem", "--type", "ed25519"],
             "--type ed25519: not a key type zvst makes (p256, p384, p521, rsa3072, rsa4096, "
             "brainpoolP256r1, brainpoolP384r1, brainpoolP512r1)"),
            (["--key", "x.key", "--cert", "x.pem", "--days", "0"],
             "--days: expected a number of days, a whole number from 1 to 36500, not \"0\""),
            (["--key", "x.key", "--cert", "x.pem", "--days", "1y"], "--days: expected a number"),
            (["--cert", "x.pem"], "give the file to write the new private key to: --key FILE"),
            (["--key", "x.key", "--cert", "x.pem", "--subject", "CN=x"],
             "--subject CN=x: a name starts with /"),
            (["--key", "x.key", "--cert", "x.pem", "--subject", "/CN=x/Nonsense=y"],
             "unknown attribute Nonsense"),
            (["--key", "x.key", "--cert", "x.pem", "--subject", "/CN"],
             "\"CN\" is not TYPE=VALUE"),
            (["--key", "nosuchdir/x.key", "--cert", "x.pem"], "nosuchdir/x.key"),
            (["--key", "x.key", "--cert", "nosuchdir/x.pem"], "nosuchdir/x.pem"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.new(*args, status=2)
                self.assertIn(message, result.err)
                self.assertEqual(result.out, "")
                self.assertFalse(os.path.exists("x.key") or os.path.exists("x.pem"))
        # Case and dashes of a type do not matter.
        self.new("--key", "t.key", "--cert", "t.pem", "--type", "P-384")
        self.assertIn("secp384r1", openssl_out("x509", "-in", "t.pem", "-noout", "-text"))
        # Run alone, signer names its command.
        self.assertIn("new", zvst("signer").err)


zvst_support.main()
