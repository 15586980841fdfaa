# SPDX-License-Identifier: Apache-2.0
"""zvst whose standard output cannot be written: an error, never a silent
success. (The mistakes people make on the command line, each named by its
message, are the table of zvst_usage_test.py.)"""
import os
import unittest

import zvst_support
from zvst_support import signer, zvst


@unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full to fill standard output with")
class StandardOutputFullTest(zvst_support.ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        signer("ec", "/CN=qa signer", days=30).copy(cls.dir, "ec.key", "ec.pem")
        os.makedirs(cls.path("tree"))
        cls.write("tree/a.bin", "a")
        os.chdir(cls.dir)
        zvst("tokens", "sign", "-C", "tree", "a.bin", "--key", "ec.key", "--cert",
                          "ec.pem", "-o", "tree.signed")
        cls.write("tree/a.bin", "changed")  # so that --all has a line to print

    def test_output_that_cannot_be_written_is_an_error(self):
        cases = [  # arguments; each prints text with printf, once left unchecked
            ["reason", "45035"],
            ["version"],
            ["help", "urls", "sign"],
            ["urls", "sign", "--help"],
            ["dump", "ec.pem"],
            ["tokens", "verify", "tree.signed", "-C", "tree", "--all", "--cert", "ec.pem"],
        ]
        for args in cases:
            with self.subTest(args=args), open("/dev/full", "w") as full:
                status, _, err = zvst(*args, stdout=full)
                self.assertEqual(status, 2, err)
                self.assertIn("zvst: standard output: No space left on device", err)


zvst_support.main()
