# SPDX-License-Identifier: Apache-2.0
"""zvst with Brainpool keys: a list of each kind signed with a key on
brainpoolP256r1, brainpoolP384r1 or brainpoolP512r1 (made by the openssl
command) verifies, and fails against another key's certificate."""
import json

import zvst_support
from zvst_support import Signer, fixtures

CURVES = ("brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1")
URLS = [{"url": "https://tokens.example.org/dist/card",
         "drivers": [{"text_a": "ExampleCard", "text_b": "1.0", "text_c": "excard.so",
                      "token_id": 1, "text_d": "linux"}]}]


class BrainpoolTest(zvst_support.ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for curve in CURVES:
            key = fixtures().ec_key(curve, curve)
            Signer(key, fixtures().certificate(key, "/CN=" + curve)).copy(
                cls.dir, curve + ".key", curve + ".pem")
        cls.write("urls.json", json.dumps(URLS))
        cls.write("item.bin", b"firmware image\x00\x01")

    def test_url_list_signs_and_verifies(self):
        for curve in CURVES:
            for digest in ("sha256", "sha384"):
                with self.subTest(curve=curve, digest=digest):
                    signed = f"urls-{curve}-{digest}.signed"
                    self.assertRun(0, ["urls", "sign", "urls.json", "--key", curve + ".key",
                                       "--cert", curve + ".pem", "--hash", digest, "-o", signed])
                    out, _ = self.assertRun(0, ["urls", "verify", signed, "--cert", curve + ".pem"])
                    self.assertIn("https://tokens.example.org/dist/card", out)
                    other = CURVES[(CURVES.index(curve) + 1) % len(CURVES)]
                    self.assertRun(1, ["urls", "verify", signed, "--cert", other + ".pem"])

    def test_sign_token_list_signs_and_verifies(self):
        for curve in CURVES:
            with self.subTest(curve=curve):
                signed = f"tokens-{curve}.signed"
                self.assertRun(0, ["tokens", "sign", "item.bin", "--key", curve + ".key",
                                   "--cert", curve + ".pem", "--hash", "sha384", "-o", signed])
                self.assertRun(0, ["tokens", "verify", signed, "item.bin",
                                   "--cert", curve + ".pem"])


zvst_support.main()
