#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A --files-from list is an input like any other: no output may replace
it.

usage: zvst_name_list_test.py PATH_TO_ZVST [unittest options]
"""

import shutil

import zvst_support
from zvst_support import ZvstTestCase, fixtures, signer


class NameListTest(ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        rsa = signer("rsa", "/CN=zvst name list test")
        shutil.copyfile(fixtures().encrypted(rsa.key, "secret"), cls.path("enc.key"))
        shutil.copyfile(rsa.cert, cls.path("c.pem"))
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
