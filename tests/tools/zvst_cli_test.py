#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Drives the built zvst as a user would: keys and self-signed certificates
made by the openssl command, lists signed and verified, files changed,
wrong certificates and bad JSON, each with its exit status and message
(usage errors and missing files: zvst_usage_test.py).

usage: zvst_cli_test.py PATH_TO_ZVST [unittest options]
"""
import json
import os

import zvst_support
from zvst_support import ZvstTestCase, openssl, signer

URLS = [
    {"url": "https://tokens.example.org/dist/card",
     "drivers": [
         {"text_a": "ZelvanCard", "text_b": "3.2.1", "text_c": "libzvcard.so",
          "text_c_form": 2, "token_id": 1, "text_d": "linux-x86_64", "text_d_form": 2,
          "text_e": "needs pcscd"},
         {"text_a": "ZelvanCard", "text_b": "3.2.1", "text_c": "zvcard.dll",
          "text_c_form": 1, "token_id": 2, "text_d": "windows", "text_d_form": 1}]},
    {"url": "https://mirror.example.net/usb",
     "drivers": [
         {"text_a": "ZelvanUSB", "text_b": "1.0", "text_c": "libzvusb.so",
          "token_id": 2, "text_d": "linux"}]},
]


def expected_after_round_trip(urls):
    """What verify prints for a list: every field present, the defaults
    filled in, and a text_d travelling as text coming back as form 3."""
    out = []
    for entry in urls:
        drivers = []
        for d in entry["drivers"]:
            e = {"text_a": d["text_a"], "text_b": d["text_b"], "text_c": d["text_c"],
                 "text_c_form": d.get("text_c_form", 2), "token_id": d["token_id"],
                 "text_d": d["text_d"], "text_d_form": 1 if d.get("text_d_form", 2) == 1 else 3}
            if "text_e" in d:
                e["text_e"] = d["text_e"]
            drivers.append(e)
        out.append({"url": entry["url"], "drivers": drivers})
    return out


class ZvstTest(ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # RSA signer, PEM certificate; EC P-256 signer, DER certificate;
        # another RSA signer to stand for the wrong certificate.
        signer("rsa", "/CN=zvst test RSA/O=ZelvanST").copy(cls.dir, "rsa.key", "rsa.pem")
        signer("ec", "/CN=zvst test EC/O=ZelvanST", der=True).copy(cls.dir, "ec.key", "ec.der")
        signer("other", "/CN=someone else").copy(cls.dir, "other.key", "other.pem")
        cls.write("urls.json", json.dumps(URLS))
        for name, size in (("driver.bin", 200000), ("policy.xml", 60), ("empty.txt", 0)):
            cls.write(name, os.urandom(size))

    # ---- The whole road, both list kinds ---------------------------------

    def test_url_list_signed_by_zvst_and_by_openssl_verifies(self):
        cases = [("rsa.key", "rsa.pem", "sha256"), ("rsa.key", "rsa.pem", "sha3-256"),
                 ("ec.key", "ec.der", "sha256"), ("ec.key", "ec.der", "sha384")]
        for key, cert, digest in cases:
            with self.subTest(key=key, digest=digest):
                self.assertRun(0, ["urls", "sign", "urls.json", "--key", key, "--cert", cert,
                                   "--hash", digest, "-o", "urls.signed"])
                out, err = self.assertRun(0, ["urls", "verify", "urls.signed", "--cert", cert],
                                          f"signed with {digest}")
                self.assertEqual(json.loads(out), expected_after_round_trip(URLS))

                # The same list signed by the openssl command and wrapped.
                self.assertRun(0, ["urls", "encode", "urls.json", "-o", "urls.tbs"])
                openssl("dgst", "-" + digest, "-sign", key, "-out", "urls.sig", "urls.tbs")
                self.assertRun(0, ["urls", "wrap", "--tbs", "urls.tbs", "--sig", "urls.sig",
                                   "--cert", cert, "--hash", digest, "-o", "wrapped.signed"])
                out, _ = self.assertRun(0, ["urls", "verify", "wrapped.signed", "--cert", cert])
                self.assertEqual(json.loads(out), expected_after_round_trip(URLS))

    def test_verified_url_list_signs_again_to_the_same_list(self):
        self.assertRun(0, ["urls", "sign", "urls.json", "--key", "rsa.key", "--cert", "rsa.pem",
                           "-o", "first.signed"])
        out, _ = self.assertRun(0, ["urls", "verify", "first.signed", "--cert", "rsa.pem",
                                    "-o", "verified.json"])
        self.assertRun(0, ["urls", "encode", "verified.json", "-o", "again.tbs"])
        self.assertRun(0, ["urls", "encode", "urls.json", "-o", "first.tbs"])
        with open("again.tbs", "rb") as a, open("first.tbs", "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_sign_token_list_signed_by_zvst_and_by_openssl_verifies(self):
        files = ["driver.bin", "policy.xml", "empty.txt"]
        for key, cert in (("rsa.key", "rsa.pem"), ("ec.key", "ec.der")):
            with self.subTest(key=key):
                self.assertRun(0, ["tokens", "sign", *files, "--key", key, "--cert", cert,
                                   "-o", "tokens.signed"])
                self.assertRun(0, ["tokens", "verify", "tokens.signed", *files, "--cert", cert],
                               "3 of 3 files proven")
                # Any subset, in any order, is proven too.
                self.assertRun(0, ["tokens", "verify", "tokens.signed", "policy.xml",
                                   "driver.bin", "--cert", cert], "2 of 2 files proven")

                self.assertRun(0, ["tokens", "encode", *files, "--hash", "sha512",
                                   "-o", "tokens.tbs"])
                openssl("dgst", "-sha256", "-sign", key, "-out", "tokens.sig", "tokens.tbs")
                self.assertRun(0, ["tokens", "wrap", "--tbs", "tokens.tbs", "--sig",
                                   "tokens.sig", "--cert", cert, "-o", "wrapped.signed"])
                self.assertRun(0, ["tokens", "verify", "wrapped.signed", *files, "--cert", cert],
                               "3 of 3 files proven")

    def test_demo_succeeds(self):
        self.assertRun(0, ["demo"], "RSA 2048", "EC P-256", "DSA 2048/256",
                       "Every signed list verified and every changed one was refused")

    # ---- Refusals: exit status 1 -----------------------------------------

    def test_changed_byte_in_signed_url_list_is_refused(self):
        self.assertRun(0, ["urls", "sign", "urls.json", "--key", "rsa.key", "--cert", "rsa.pem",
                           "-o", "urls.signed"])
        with open("urls.signed", "rb") as f:
            signed = bytearray(f.read())
        at = signed.find(b"mirror.example.net")
        signed[at] ^= 0x01  # "lirror": well-formed DER, wrong signature
        self.write("tampered.signed", bytes(signed))
        out, err = self.assertRun(1, ["urls", "verify", "tampered.signed", "--cert", "rsa.pem"],
                                  "tampered.signed: 45015", "the signature does not verify")
        self.assertEqual(out, "")  # nothing unverified reaches standard output

    def test_changed_file_is_refused_and_named(self):
        self.write("a.txt", "alpha\n")
        self.write("b.txt", "bravo\n")
        self.assertRun(0, ["tokens", "sign", "a.txt", "b.txt", "--key", "ec.key",
                           "--cert", "ec.der", "-o", "ab.signed"])
        self.write("b.txt", "bravO\n")
        self.write("c.txt", "charlie\n")
        self.assertRun(1, ["tokens", "verify", "ab.signed", "a.txt", "b.txt", "c.txt",
                           "--cert", "ec.der"],
                       "a.txt: OK\nb.txt: FAILED\nc.txt: FAILED 45016 (not listed",
                       "1 of 3 files proven")

    def test_wrong_certificate_is_refused(self):
        self.assertRun(0, ["urls", "sign", "urls.json", "--key", "rsa.key", "--cert", "rsa.pem",
                           "-o", "urls.signed"])
        self.assertRun(1, ["urls", "verify", "urls.signed", "--cert", "other.pem"],
                       "urls.signed: 45035 mismatch issuer")
        self.assertRun(0, ["tokens", "sign", "policy.xml", "--key", "rsa.key", "--cert",
                           "rsa.pem", "-o", "tokens.signed"])
        self.assertRun(1, ["tokens", "verify", "tokens.signed", "policy.xml", "--cert",
                           "ec.der"], "tokens.signed: 45035 mismatch issuer")

    def test_values_the_library_refuses(self):
        # Values of the user's list are input errors (exit 2): a form outside
        # those the README lists is refused by the JSON reader, naming the
        # place, before the library sees it; token_id 3 by the library.
        cases = [
            ({"token_id": 3}, 2, "45010 unknown tokenID"),
            ({"text_c_form": 5}, 2,
             "[1].drivers[0].text_c_form: 5 is not a form; it must be 1 (bytes) or 2 (text)"),
        ]
        for change, status, message in cases:
            with self.subTest(change=change):
                urls = json.loads(json.dumps(URLS))
                urls[1]["drivers"][0].update(change)
                self.write("bad.json", json.dumps(urls))
                self.assertRun(status, ["urls", "encode", "bad.json", "-o", "bad.tbs"],
                               "bad.json: " + message)
        self.write("nodrivers.json", json.dumps([{"url": "https://x.example", "drivers": []}]))
        self.assertRun(2, ["urls", "encode", "nodrivers.json", "-o", "x.tbs"],
                       "45001 invalid input (every URL needs at least one driver)")
        # A hash the key has no signature algorithm for: a usage error
        # naming the key and the digests it has.
        self.assertRun(2, ["urls", "sign", "urls.json", "--key", "ec.key", "--cert", "ec.der",
                           "--hash", "sha512", "-o", "x.signed"],
                       "ec.key (EC P-256): no signature algorithm with sha512; give --hash sha256 "
                       "or sha384 (45012")

    def test_dump_shows_each_structure(self):
        self.assertRun(0, ["urls", "sign", "urls.json", "--key", "ec.key", "--cert", "ec.der",
                           "-o", "urls.signed"])
        self.assertRun(0, ["tokens", "encode", "policy.xml", "-o", "tokens.tbs"])
        cases = [("urls.signed", "signed URL list (PDU 250)", "ecdsa-with-SHA256"),
                 ("tokens.tbs", "to-be-signed sign token list (PDU 247)", "sha256"),
                 ("rsa.pem", "certificate (PDU 136)", "CN=zvst test RSA, O=ZelvanST")]
        for name, structure, detail in cases:
            with self.subTest(name=name):
                self.assertRun(0, ["dump", name], structure, detail)
                out, _ = self.assertRun(0, ["dump", name, "--json"])
                self.assertEqual(json.loads(out)["structure"], structure)
        out, _ = self.assertRun(0, ["dump", "urls.signed", "--json"])
        self.assertEqual(json.loads(out)["urls"][1]["url"], "https://mirror.example.net/usb")
        self.assertRun(1, ["dump", "urls.json"], "urls.json: 10")

    # ---- Usage and file errors: exit status 2 ----------------------------

    def test_bad_json_is_a_usage_error(self):
        cases = [("{not json", "bad JSON"),
                 ('{"url": "x"}', "expected a JSON array of URL entries"),
                 ('[{"url": "x", "drivers": [{"text_a": 1}]}]',
                  "[0].drivers[0].text_a: expected a string"),
                 ('[{"url": "x", "drivers": [{"text_a": "a", "text_b": "b", "text_c": "c", '
                  '"text_d": "d"}]}]', "[0].drivers[0].token_id: missing"),
                 ('[{"url": "x", "drivers": [], "extra": 1}]', '[0]: unknown field "extra"')]
        for text, message in cases:
            with self.subTest(text=text):
                self.assertJsonRefused(text, message)

    # ---- Small commands, trace and progress ------------------------------

    def test_reason_and_version(self):
        self.assertRun(0, ["reason", "45035"], "mismatch issuer")
        self.assertRun(0, ["reason", "45017"], "digest differs from the signed digest")
        self.assertRun(0, ["version"], "1.7.0.0")
        self.assertRun(0, ["urls", "wrap", "--help"], "Example:", "--sig")

    def test_trace_prints_the_library_records(self):
        self.assertRun(0, ["urls", "sign", "urls.json", "--key", "rsa.key", "--cert", "rsa.pem",
                           "-o", "urls.signed"])
        _, err = self.assertRun(1, ["urls", "verify", "urls.signed", "--cert", "other.pem",
                                    "--trace"], "trace: ZVA_ST_AsnName_Compare")
        self.assertIn("trace: ZVA_ST_DecodeTokenDistURL_SignValue: 45035", err)
        _, err = self.assertRun(1, ["urls", "verify", "urls.signed", "--cert", "other.pem"])
        self.assertNotIn("trace:", err)

        # Checking a sign token list first probes it with a token it does not
        # list; that expected refusal is no record of the user's run.
        self.assertRun(0, ["tokens", "sign", "policy.xml", "--key", "rsa.key", "--cert",
                           "rsa.pem", "-o", "tokens.signed"])
        _, err = self.assertRun(0, ["tokens", "verify", "tokens.signed", "policy.xml", "--cert",
                                    "rsa.pem", "--trace"])
        self.assertNotIn("trace:", err)
        _, err = self.assertRun(0, ["dump", "tokens.signed", "--cert", "rsa.pem", "--trace"])
        self.assertNotIn("trace:", err)
        _, err = self.assertRun(1, ["tokens", "verify", "tokens.signed", "policy.xml", "--cert",
                                    "other.pem", "--trace"], "trace: ZVA_ST_AsnName_Compare")
        self.assertIn("trace: ZVA_ST_VerifySignToken_SignValue: 45035", err)

    def test_progress_bar_only_on_a_terminal(self):
        names = []
        for i in range(40):
            names.append(f"many/{i:02}.txt")
        os.makedirs("many", exist_ok=True)
        for name in names:
            self.write(name, name)
        _, err = self.assertRun(0, ["tokens", "encode", *names, "-o", "many.tbs"],
                                stderr_tty=True)
        self.assertIn("reading [", err)
        self.assertIn("%", err)
        _, err = self.assertRun(0, ["tokens", "encode", *names, "-o", "many.tbs"])
        self.assertEqual(err, "")
        _, err = self.assertRun(0, ["tokens", "encode", "policy.xml", "-o", "one.tbs"],
                                stderr_tty=True)
        self.assertEqual(err, "")

        # tokens verify draws a bar of the files proven, on a terminal only.
        self.assertRun(0, ["tokens", "sign", *names, "--key", "rsa.key", "--cert", "rsa.pem",
                           "-o", "many.signed"])
        verify = ["tokens", "verify", "many.signed", *names, "--cert", "rsa.pem"]
        _, err = self.assertRun(0, verify, stderr_tty=True)
        self.assertIn("proving [", err)
        self.assertIn("of 40 files", err)
        _, err = self.assertRun(0, verify)
        self.assertNotIn("proving [", err)
        _, err = self.assertRun(0, ["tokens", "verify", "many.signed", names[0], "--cert",
                                    "rsa.pem"], stderr_tty=True)
        self.assertNotIn("proving [", err)


if __name__ == "__main__":
    zvst_support.main()
