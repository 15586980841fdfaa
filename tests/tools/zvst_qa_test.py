"""zvst as a new user meets it: the mistakes people make on the command line
get a message that names the mistake, and output that cannot be written is
an error, never a silent success."""
import os
import unittest

import zvst_support
from zvst_support import signer, zvst


class CommandLineMistakesTest(zvst_support.ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        signer("ec", "/CN=qa signer", days=30).copy(cls.dir, "ec.key", "ec.pem")
        os.makedirs(cls.path("tree"))
        for name in ("a.bin", "b.bin"):
            cls.write(os.path.join("tree", name), name * 100)
        cls.write("urls.json", '[{"url": "https://x.example/", "drivers": [{"text_a": "A", '
                  '"text_b": "1", "text_c": "c", "token_id": 1, "text_d": "d"}]}]')
        os.chdir(cls.dir)
        zvst("urls", "sign", "urls.json", "--key", "ec.key", "--cert", "ec.pem",
                          "-o", "urls.signed")
        zvst("tokens", "sign", "-C", "tree", "a.bin", "b.bin", "--key", "ec.key",
                          "--cert", "ec.pem", "-o", "tree.signed")

    def test_a_word_a_command_does_not_take_is_named_as_such(self):
        # Commands without subcommands of their own (but with option groups)
        # once called any stray word an "unknown command" with an empty list.
        cases = [  # (arguments, text in the error)
            (["tokens", "verify", "tree.signed", "-C", "tree", "a.bin", "--cert", "ec.pem",
              "-o", "out.json"], "not expected: -o"),
            (["urls", "verify", "urls.signed", "--cert", "ec.pem", "--bogus"],
             "not expected: --bogus"),
            (["urls", "verify", "urls.signed", "stray", "--cert", "ec.pem"],
             "not expected: stray"),
            (["dump", "urls.signed", "stray"], "not expected: stray"),
            (["help", "urls", "verify", "stray"],
             'unknown command "urls verify stray" ("urls verify" has no commands)'),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                _, err = self.assertRun(2, args, text)
                self.assertNotIn("commands: )", err)
        self.assertFalse(os.path.exists("out.json"))

    def test_options_that_need_another_or_a_file_list(self):
        cases = [  # (arguments, text in the error)
            (["tokens", "sign", "tree/a.bin", "-0", "--key", "ec.key", "--cert", "ec.pem",
              "-o", "never.signed"], "--null requires --files-from"),
            (["tokens", "encode", "tree/a.bin", "-0", "-o", "never.signed"],
             "--null requires --files-from"),
            (["tokens", "verify", "tree.signed", "-C", "tree", "--cert", "ec.pem"],
             "or prove every file the list names with --all"),
        ]
        # A file name that is not UTF-8 is named before any file is read (the
        # list's encoder once refused the whole list with 45020 and no name).
        not_utf8 = os.fsdecode(b"tree/card\xff\xfe.bin")
        with open(not_utf8, "w") as f:
            f.write("x")
        for command in (["encode"], ["sign", "--key", "ec.key", "--cert", "ec.pem"]):
            cases.append((["tokens", *command, "tree/a.bin", not_utf8, "-o", "never.signed"],
                          "zvst: tree/card\\xff\\xfe.bin: the name is not valid UTF-8"))
        for args, text in cases:
            with self.subTest(args=args):
                self.assertRun(2, args, text)
        self.assertFalse(os.path.exists("never.signed"))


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
