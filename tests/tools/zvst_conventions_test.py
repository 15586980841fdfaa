#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The conventions users rely on: outputs that never destroy an input,
texts from lists and file names escaped before they reach a terminal,
standard input, quiet runs, machine-readable results, exit statuses, PEM
armour (version, help and unknown commands: zvst_usage_test.py).

usage: zvst_conventions_test.py PATH_TO_ZVST [unittest options]
"""
import base64
import json
import os
import shutil
import stat

import zvst_support
from zvst_support import ZvstTestCase, fixtures, openssl, signer, zvst

# (text in the list, how dump shows it)
AWKWARD_TEXTS = [
    ("https://x/\x1b[31mRED\x1b[0m\x07", "https://x/\\x1b[31mRED\\x1b[0m\\x07"),
    ("over\rwrite", "over\\rwrite"),
    ("two\nlines\tand tab", "two\\nlines\\tand tab"),
    ("\u202eevil.exe", "\\u202eevil.exe"),
    ("zero\u200bwidth", "zero\\u200bwidth"),
    ("c1 \u009b31m", "c1 \\u009b31m"),
    ("back\\slash", "back\\\\slash"),
    ("caf\u00e9 \u65e5\u672c", "caf\u00e9 \u65e5\u672c"),
]


def read(name):
    with open(name, "rb") as f:
        return f.read()


def url_list(url, text_a="ZelvanCard"):
    return [{"url": url, "drivers": [{"text_a": text_a, "text_b": "1.0", "text_c": "lib.so",
                                      "token_id": 1, "text_d": "linux"}]}]


class ConventionsTest(ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        d = cls.path
        rsa = signer("rsa", "/CN=zvst conventions/O=ZelvanST").copy(cls.dir, "rsa.key", "rsa.pem")
        cls.write("urls.json", json.dumps(url_list("https://tokens.example.org/dist")))
        cls.write("a.bin", b"first file\n")
        cls.write("b.bin", b"second file\n")
        shutil.copyfile(fixtures().encrypted(rsa.key, "secret"), d("encrypted.key"))
        setup = [["urls", "encode", "urls.json", "-o", "urls.tbs"],
                 ["urls", "sign", "urls.json", "--key", "rsa.key", "--cert", "rsa.pem",
                  "-o", "urls.signed"],
                 ["tokens", "encode", "a.bin", "-o", "tokens.tbs"],
                 ["tokens", "sign", "a.bin", "--key", "rsa.key", "--cert", "rsa.pem",
                  "-o", "tokens.signed"]]
        for args in setup:  # token names are the paths as given: run in the directory
            status, out, err = zvst(*args, cwd=cls.dir)
            assert status == 0, f"{args}: {out}{err}"
        for name in ("urls", "tokens"):
            openssl("dgst", "-sha256", "-sign", d("rsa.key"), "-out", d(name + ".sig"),
                    d(name + ".tbs"))

    def sign_urls(self, name, urls):
        self.write(name + ".json", json.dumps(urls))
        self.assertRun(0, ["urls", "sign", name + ".json", "--key", "rsa.key", "--cert",
                           "rsa.pem", "-o", name + ".signed"])
        return name + ".signed"

    # ---- Outputs never replace an input and are written whole ---------------

    def test_output_replaces_the_old_file_whole(self):
        self.write("out.signed", b"old contents")
        os.chmod("out.signed", 0o640)
        if os.path.exists("out.other-name"):
            os.remove("out.other-name")
        os.link("out.signed", "out.other-name")
        self.assertRun(0, ["urls", "sign", "urls.json", "--key", "rsa.key", "--cert", "rsa.pem",
                           "-o", "out.signed"])
        self.assertRun(0, ["urls", "verify", "out.signed", "--cert", "rsa.pem", "-o", "out.json"])
        # A new file was renamed into place: the old one, seen through its
        # other name, was never written to.
        self.assertEqual(read("out.other-name"), b"old contents")
        self.assertEqual(stat.S_IMODE(os.stat("out.signed").st_mode), 0o640)
        self.assertEqual([n for n in os.listdir(".") if n.startswith(".")], [])
        # Through a symbolic link the file it names is replaced; the link stays.
        if os.path.lexists("out.link"):
            os.remove("out.link")
        os.symlink("out.signed", "out.link")
        self.assertRun(0, ["urls", "encode", "urls.json", "-o", "out.link"])
        self.assertTrue(os.path.islink("out.link"))
        self.assertEqual(read("out.signed"), read("urls.tbs"))
        # Device files are written in place, never replaced.
        self.assertRun(0, ["urls", "encode", "urls.json", "-o", os.devnull])
        self.assertTrue(stat.S_ISCHR(os.stat(os.devnull).st_mode))

    def test_failed_run_leaves_the_old_output(self):
        self.write("keep.signed", b"old contents")
        self.write("broken.json", "[{")
        cases = [["urls", "sign", "broken.json", "--key", "rsa.key", "--cert", "rsa.pem"],
                 ["urls", "verify", "tokens.signed", "--cert", "rsa.pem"],
                 ["urls", "wrap", "--tbs", "urls.tbs", "--sig", "missing.sig", "--cert",
                  "rsa.pem"]]
        for args in cases:
            with self.subTest(args=args):
                status, _, _ = zvst(*args, "-o", "keep.signed")
                self.assertNotEqual(status, 0)
                self.assertEqual(read("keep.signed"), b"old contents")
        self.assertEqual([n for n in os.listdir(".") if n.startswith(".")], [])

    # ---- "-" is standard input for every input file --------------------------

    def test_dash_reads_each_input_from_standard_input(self):
        out = ["-o", "from-stdin.out"]
        cases = [  # (arguments, the file given on standard input)
            (["urls", "encode", "-", *out], "urls.json"),
            (["urls", "sign", "-", "--key", "rsa.key", "--cert", "rsa.pem", *out], "urls.json"),
            (["urls", "sign", "urls.json", "--key", "-", "--cert", "rsa.pem", *out], "rsa.key"),
            (["urls", "sign", "urls.json", "--key", "rsa.key", "--cert", "-", *out], "rsa.pem"),
            (["urls", "sign", "urls.json", "--key", "encrypted.key", "--passin", "stdin",
              "--cert", "rsa.pem", *out], None),
            (["urls", "wrap", "--tbs", "-", "--sig", "urls.sig", "--cert", "rsa.pem", *out],
             "urls.tbs"),
            (["urls", "wrap", "--tbs", "urls.tbs", "--sig", "-", "--cert", "rsa.pem", *out],
             "urls.sig"),
            (["urls", "verify", "-", "--cert", "rsa.pem", *out], "urls.signed"),
            (["urls", "verify", "urls.signed", "--cert", "-", *out], "rsa.pem"),
            (["tokens", "verify", "-", "a.bin", "--cert", "rsa.pem"], "tokens.signed"),
            (["tokens", "wrap", "--tbs", "-", "--sig", "tokens.sig", "--cert", "rsa.pem", *out],
             "tokens.tbs"),
            (["dump", "-"], "rsa.pem"),
        ]
        for args, stdin_file in cases:
            with self.subTest(args=args):
                data = read(stdin_file) if stdin_file else b"secret\n"
                status, _, err = zvst(*args, stdin=data, binary=True)
                self.assertEqual(status, 0, err)
        # What standard input gave is what the file gives.
        zvst("urls", "verify", "-", "--cert", "rsa.pem", "-o", "a.json",
             stdin=read("urls.signed"))
        self.assertRun(0, ["urls", "verify", "urls.signed", "--cert", "rsa.pem", "-o", "b.json"])
        self.assertEqual(read("a.json"), read("b.json"))

    # ---- Quiet runs and exit statuses -----------------------------------------

    def test_summaries_go_to_standard_error_and_quiet_drops_them(self):
        verify_urls = ["urls", "verify", "urls.signed", "--cert", "rsa.pem"]
        verify_tokens = ["tokens", "verify", "tokens.signed", "a.bin", "--cert", "rsa.pem"]
        out, err = self.assertRun(0, verify_urls)
        self.assertEqual(json.loads(out)[0]["url"], "https://tokens.example.org/dist")
        self.assertIn("urls.signed: verified: 1 URL, 1 driver", err)
        out, err = self.assertRun(0, verify_tokens)
        self.assertEqual(out, "a.bin: OK\n")  # as sha256sum -c reports a file
        self.assertIn("1 of 1 files proven by tokens.signed", err)
        for args in (verify_urls, verify_tokens):
            with self.subTest(args=args):
                for quiet in ("-q", "--quiet"):
                    _, err = self.assertRun(0, [*args, quiet])
                    self.assertEqual(err, "")
        # Errors are still printed.
        self.write("changed.bin", b"other bytes")
        out, err = self.assertRun(1, ["-q", "tokens", "verify", "tokens.signed", "changed.bin",
                                      "a.bin", "--cert", "rsa.pem"])
        self.assertEqual(out, "changed.bin: FAILED 45016 (not listed in the signed list)\n")
        self.assertEqual(err, "")

    def test_input_errors_exit_2_and_refusals_exit_1(self):
        def driver(**change):
            d = {"text_a": "a", "text_b": "b", "text_c": "c", "token_id": 1, "text_d": "d"}
            d.update(change)
            return d
        lists = [([], "the list is empty"),
                 ([{"url": "https://x.example", "drivers": []}], "every URL needs a"),
                 ([{"url": "https://x.example", "drivers": [driver(token_id=3)]}], "45010"),
                 ([{"url": "https://x.example", "drivers": [driver(text_c_form=5)]}],
                  "text_c_form: 5 is not a form")]
        for urls, message in lists:
            with self.subTest(urls=urls):
                self.write("input.json", json.dumps(urls))
                for command in (["urls", "encode", "input.json", "-o", "x.tbs"],
                                ["urls", "sign", "input.json", "--key", "rsa.key", "--cert",
                                 "rsa.pem", "-o", "x.signed"]):
                    self.assertRun(2, command, "input.json: ", message)
        self.assertRun(2, ["tokens", "encode", "a.bin", "--hash", "4", "-o", "x.tbs"], "45011")
        # What the library refuses of a signed list is a refusal, status 1.
        signer("other", "/CN=someone else").copy(self.dir, "other.key", "other.pem")
        self.assertRun(1, ["urls", "verify", "urls.signed", "--cert", "other.pem"], "45035")
        self.assertRun(1, ["tokens", "verify", "tokens.signed", "a.bin", "--cert", "other.pem"],
                       "45035")

    # ---- Machine-readable results of the verify commands --------------------

    def test_verify_json_reports_the_outcome(self):
        signer("other", "/CN=stranger").copy(self.dir, "stranger.key", "stranger.pem")
        self.write("changed.bin", b"not what was signed")
        cases = [  # (arguments, status, report status, code)
            (["urls", "verify", "urls.signed", "--cert", "rsa.pem"], 0, "verified", None),
            (["urls", "verify", "urls.signed", "--cert", "stranger.pem"], 1, "refused", 45035),
            (["urls", "verify", "missing.signed", "--cert", "rsa.pem"], 2, "error", None),
            (["tokens", "verify", "tokens.signed", "a.bin", "--cert", "rsa.pem"], 0, "verified",
             None),
            (["tokens", "verify", "tokens.signed", "a.bin", "--cert", "stranger.pem"], 1,
             "refused", 45035),
        ]
        for args, status, report_status, code in cases:
            with self.subTest(args=args):
                out, _ = self.assertRun(status, [*args, "--json"])
                report = json.loads(out)
                self.assertEqual(report["status"], report_status)
                self.assertEqual(report.get("code"), code)
                if status != 2:
                    self.assertEqual(report["signer"]["issuer"], "CN=zvst conventions, O=ZelvanST")
                    self.assertRegex(report["signer"]["serial"], "^[0-9a-f]{2}(:[0-9a-f]{2})+$")
                    self.assertEqual(report["signature_algorithm"],
                                     {"name": "sha256WithRSAEncryption",
                                      "oid": "1.2.840.113549.1.1.11"})
        out, _ = self.assertRun(0, ["urls", "verify", "urls.signed", "--cert", "rsa.pem",
                                    "--json"])
        self.assertEqual(json.loads(out)["list"][0]["url"], "https://tokens.example.org/dist")
        # Each file with its own outcome, in the order given.
        self.assertRun(0, ["tokens", "sign", "a.bin", "changed.bin", "--key", "rsa.key",
                           "--cert", "rsa.pem", "-o", "two.signed"])
        self.write("changed.bin", b"changed after signing")
        out, _ = self.assertRun(1, ["tokens", "verify", "two.signed", "a.bin", "changed.bin",
                                    "--cert", "rsa.pem", "--json"])
        report = json.loads(out)
        self.assertEqual(report["status"], "refused")
        self.assertEqual((report["proven"], report["total"]), (1, 2))
        self.assertEqual([(f["name"], f["status"], f.get("code")) for f in report["files"]],
                         [("a.bin", "proven", None), ("changed.bin", "refused", 45017)])

    # ---- Signed lists in PEM armour and dump's signature check ---------------

    def test_pem_armour_on_sign_and_wrap_read_by_verify_and_dump(self):
        sign = ["--key", "rsa.key", "--cert", "rsa.pem", "--pem"]
        cases = [  # (command making it, label, verify command)
            (["urls", "sign", "urls.json", *sign], "ZVST SIGNED URL LIST",
             ["urls", "verify", "{}", "--cert", "rsa.pem"]),
            (["urls", "wrap", "--tbs", "urls.tbs", "--sig", "urls.sig", "--cert", "rsa.pem",
              "--pem"], "ZVST SIGNED URL LIST", ["urls", "verify", "{}", "--cert", "rsa.pem"]),
            (["tokens", "sign", "a.bin", *sign], "ZVST SIGNED SIGN TOKEN LIST",
             ["tokens", "verify", "{}", "a.bin", "--cert", "rsa.pem"]),
            (["tokens", "wrap", "--tbs", "tokens.tbs", "--sig", "tokens.sig", "--cert",
              "rsa.pem", "--pem"], "ZVST SIGNED SIGN TOKEN LIST",
             ["tokens", "verify", "{}", "a.bin", "--cert", "rsa.pem"]),
        ]
        for make, label, verify in cases:
            with self.subTest(make=make):
                self.assertRun(0, [*make, "-o", "armoured.pem"])
                with open("armoured.pem") as f:
                    lines = f.read().splitlines()
                self.assertEqual(lines[0], f"-----BEGIN {label}-----")
                self.assertEqual(lines[-1], f"-----END {label}-----")
                # The same DER inside as without --pem.
                der = read("urls.signed" if label.endswith("URL LIST") else "tokens.signed")
                self.assertEqual(base64.b64decode("".join(lines[1:-1])), der)
                self.assertRun(0, [a.replace("{}", "armoured.pem") for a in verify])
                out, _ = self.assertRun(0, ["dump", "armoured.pem", "--json"])
                self.assertIn("signed", json.loads(out)["structure"])
        # The armour of the other kind is not taken for this one.
        self.assertRun(0, ["tokens", "sign", "a.bin", *sign, "-o", "tokens.pem"])
        self.assertRun(2, ["urls", "verify", "tokens.pem", "--cert", "rsa.pem"],
                       "no ZVST SIGNED URL LIST block: it is a signed sign token list",
                       "use zvst tokens verify")

    def test_dump_says_whether_the_signature_was_checked(self):
        signer("other", "/CN=stranger").copy(self.dir, "stranger.key", "stranger.pem")
        broken = bytearray(read("urls.signed"))
        broken[-1] ^= 0x01  # the last byte of the signature
        self.write("broken.signed", bytes(broken))
        cases = [  # (file, certificate options, status, check, message)
            ("urls.signed", [], 0, "signature not checked", None),
            ("broken.signed", [], 0, "signature not checked", None),
            ("urls.signed", ["--cert", "rsa.pem"], 0, "signature verified", None),
            ("tokens.signed", ["--cert", "rsa.pem"], 0, "signature verified", None),
            ("broken.signed", ["--cert", "rsa.pem"], 1, "signature not verified",
             "broken.signed: 45015"),
            ("urls.signed", ["--cert", "stranger.pem"], 1, "signature not verified",
             "urls.signed: 45035 mismatch issuer"),
            ("tokens.signed", ["--cert", "stranger.pem"], 1, "signature not verified",
             "tokens.signed: 45035"),
        ]
        for name, cert, status, check, message in cases:
            with self.subTest(name=name, cert=cert):
                out, err = self.assertRun(status, ["dump", name, *cert])
                self.assertIn("check: " + check + "\n", out)
                if message:
                    self.assertIn(message, err)
                out, _ = self.assertRun(status, ["dump", name, *cert, "--json"])
                self.assertEqual(json.loads(out)["check"], check)
        self.assertRun(2, ["dump", "rsa.pem", "--cert", "rsa.pem"], "no signed list")

    # ---- Texts from lists and file names are escaped -------------------------

    def test_dump_escapes_texts_of_the_list(self):
        for text, shown in AWKWARD_TEXTS:
            with self.subTest(text=text):
                signed = self.sign_urls("awkward", url_list(text, text_a=text))
                out, _ = self.assertRun(0, ["dump", signed])
                self.assertIn("url: " + shown + "\n", out)
                self.assertIn("text_a: " + shown + "\n", out)
                out_json, _ = self.assertRun(0, ["dump", signed, "--json"])
                self.assertEqual(json.loads(out_json)["urls"][0]["url"], text)
                for raw in ("\x1b", "\r", "\x07", "\u202e", "\u200b", "\u009b"):
                    self.assertNotIn(raw, out)
                    self.assertNotIn(raw, out_json)

    def test_file_names_in_messages_are_escaped(self):
        name = "evil\x1b[2J\rname.signed"
        cases = [(["dump", name], "zvst: evil\\x1b[2J\\rname.signed: No such file"),
                 (["urls", "verify", name, "--cert", "rsa.pem"], "evil\\x1b[2J\\rname.signed")]
        for args, message in cases:
            with self.subTest(args=args):
                _, err = self.assertRun(2, args, message)
                self.assertNotIn("\x1b", err)
                self.assertNotIn("\r", err)
        # A summary names the signed list as well.
        shutil.copy(self.sign_urls("plain", url_list("https://x.example")), name)
        _, err = self.assertRun(0, ["urls", "verify", name, "--cert", "rsa.pem"],
                                "evil\\x1b[2J\\rname.signed: verified")
        self.assertNotIn("\x1b", err)


if __name__ == "__main__":
    zvst_support.main()
