#!/usr/bin/env python3
"""A --files-from list is an input like any other: no output may replace
it.

usage: zvst_name_list_test.py PATH_TO_ZVST [unittest options]
"""

import zvst_support
from zvst_support import ZvstTestCase, openssl


class NameListTest(ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        openssl("req", "-x509", "-newkey", "rsa:2048", "-keyout", cls.path("enc.key"),
                "-passout", "pass:secret", "-out", cls.path("c.pem"),
                "-subj", "/CN=zvst name list test", "-days", "2")
        cls.write("a.bin", b"first file\n")
        cls.write("names.txt", "a.bin\n")

    def test_output_cannot_replace_the_list(self):
        self.assertRun(2, ["tokens", "sign", "--files-from", "names.txt", "--key", "enc.key",
                           "--passin", "pass:secret", "--cert", "c.pem", "-o", "names.txt"],
                       "names.txt")
        with open(self.path("names.txt")) as f:
            self.assertEqual(f.read(), "a.bin\n")


if __name__ == "__main__":
    zvst_support.main()
