#!/usr/bin/env python3
"""What zvst says: the exact text of its messages where a user's mistake
needs clear words, the warnings of signing with a certificate verifiers
will refuse, and the exit status of each kind of failure.

usage: zvst_messages_test.py PATH_TO_ZVST [unittest options]
"""
import json

import zvst_support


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
                         {"url": "https://b.example/", "drivers": [driver, dict(driver, token_id=7)]}])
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


if __name__ == "__main__":
    zvst_support.main()
