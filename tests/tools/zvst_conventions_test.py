#!/usr/bin/env python3
"""The conventions users rely on: outputs that never destroy an input,
texts from lists and file names escaped before they reach a terminal,
standard input, quiet runs, version and help, machine-readable results,
exit statuses, PEM armour.

usage: zvst_conventions_test.py PATH_TO_ZVST [unittest options]
"""
import json
import shutil

import zvst_support
from zvst_support import ZvstTestCase, openssl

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


def url_list(url, text_a="ZelvanCard"):
    return [{"url": url, "drivers": [{"text_a": text_a, "text_b": "1.0", "text_c": "lib.so",
                                      "token_id": 1, "text_d": "linux"}]}]


class ConventionsTest(ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        d = cls.path
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d("rsa.key"),
                "-out", d("rsa.pem"), "-subj", "/CN=zvst conventions/O=ZelvanST", "-days", "2")
        cls.write("urls.json", json.dumps(url_list("https://tokens.example.org/dist")))
        cls.write("a.bin", b"first file\n")

    def sign_urls(self, name, urls):
        self.write(name + ".json", json.dumps(urls))
        self.assertRun(0, ["urls", "sign", name + ".json", "--key", "rsa.key", "--cert",
                           "rsa.pem", "-o", name + ".signed"])
        return name + ".signed"

    # ---- Texts from lists and file names are escaped -------------------------

    def test_dump_escapes_texts_of_the_list(self):
        for text, shown in AWKWARD_TEXTS:
            with self.subTest(text=text):
                signed = self.sign_urls("awkward", url_list(text, text_a=text))
                out, _ = self.assertRun(0, ["dump", signed])
                self.assertIn("url: " + shown + "\n", out)
                self.assertIn("text_a: " + shown + "\n", out)
                for raw in ("\x1b", "\r", "\x07", "\u202e", "\u200b", "\u009b"):
                    self.assertNotIn(raw, out)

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
