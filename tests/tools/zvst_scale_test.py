#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Sign token lists over many files: names from --files-from (lines,
NUL-separated, standard input) and relative to -C DIR; the refusal of two
files under one name; `tokens verify --all` reporting missing, changed and
unsafe names the way sha256sum -c does; output that is the same for any
-j. Small trees: this is behaviour, the speed is measured by ./dev bench.

usage: zvst_scale_test.py PATH_TO_ZVST [unittest options]
"""
import json
import os
import shutil

import zvst_support
from zvst_support import ZvstTestCase, openssl, signer, tlv, zvst


# ---- DER: enough to take a list apart and put it together again ----

def read_tlv(data, pos):
    tag, length = data[pos], data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    return tag, data[pos:pos + length], pos + length


def elements(content):
    items, pos = [], 0
    while pos < len(content):
        tag, value, pos = read_tlv(content, pos)
        items.append((tag, value))
    return items


def renamed(tbs, new_names):
    """The to-be-signed list with the name of entry i replaced by
    new_names[i] where given; names, digests and order otherwise kept."""
    _, content, _ = read_tlv(tbs, 0)
    entries = []
    for i, (tag, entry) in enumerate(elements(content)):
        fields = elements(entry)
        if i in new_names:
            fields[0] = (fields[0][0], new_names[i].encode())
        entries.append(tlv(tag, b"".join(tlv(t, v) for t, v in fields)))
    return tlv(0x30, b"".join(entries))


def first_element(der):
    _, content, _ = read_tlv(der, 0)
    tag, value, _ = read_tlv(content, 0)
    return tlv(tag, value)


class ZvstScaleTest(ZvstTestCase):
    NAMES = ["a.bin", "b.bin", "sub/c.bin", "sub/d.bin"]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        signer("rsa", "/CN=zvst scale test", days=30).copy(cls.dir, "k.pem", "c.pem")
        cls.tree = cls.path("tree")
        os.makedirs(os.path.join(cls.tree, "sub"))
        for name in cls.NAMES:
            cls.write(os.path.join("tree", name), ("the bytes of " + name).encode())
        cls.write("outside.bin", b"a file beside the tree")

    def fresh_tree(self, name):
        """A copy of the tree that a test may change."""
        copy = self.path(name)
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(self.tree, copy)
        return copy

    def sign_tbs(self, tbs, name):
        """The envelope of a to-be-signed list made by hand, through wrap."""
        self.write(name + ".tbs", tbs)
        openssl("dgst", "-sha256", "-sign", self.path("k.pem"), "-out", self.path(name + ".sig"),
                self.path(name + ".tbs"))
        self.assertRun(0, ["tokens", "wrap", "--tbs", name + ".tbs", "--sig", name + ".sig",
                           "--cert", "c.pem", "-o", name + ".signed"])
        return name + ".signed"

    def encode(self, *args, stdin=b""):
        out = self.path("encoded.tbs")
        status, _, err = zvst("tokens", "encode", "-C", "tree", *args, "-o", out, stdin=stdin)
        self.assertEqual(status, 0, err)
        with open(out, "rb") as f:
            return f.read()

    def test_names_from_every_source_give_the_same_list(self):
        expected = self.encode(*self.NAMES)
        self.write("names.txt", "\n".join(self.NAMES) + "\n")
        nul_separated = b"\0".join(n.encode() for n in self.NAMES) + b"\0"
        self.write("names0", nul_separated)
        lines = ("\n".join(self.NAMES)).encode()  # the last line unterminated
        cases = [("lines", ["--files-from", "names.txt"], b""),
                 ("lines on standard input", ["--files-from", "-"], lines),
                 ("NUL-separated", ["--files-from", "names0", "-0"], b""),
                 ("NUL-separated on standard input", ["--files-from", "-", "-0"],
                  nul_separated),
                 ("arguments, then the list", ["a.bin", "--files-from", "-"],
                  "\n".join(self.NAMES[1:]).encode())]
        for label, args, stdin in cases:
            with self.subTest(label):
                self.assertEqual(self.encode(*args, stdin=stdin), expected)

    def test_name_errors_are_usage_errors(self):
        self.write("gap.txt", "a.bin\n\nb.bin\n")
        self.write("twice.txt", "sub/c.bin\na.bin\n")
        cases = [(["a.bin", "b.bin", "a.bin"], "a.bin: given twice, as argument 1 and argument 3"),
                 (["a.bin", "--files-from", "twice.txt"],
                  "a.bin: given twice, as argument 1 and twice.txt line 2"),
                 (["--files-from", "gap.txt"], "gap.txt line 2: empty name"),
                 (["../outside.bin"], "../outside.bin: absolute or with a .. component"),
                 ([], "no files")]
        for args, message in cases:
            with self.subTest(args=args):
                if os.path.exists(self.path("x.signed")):
                    os.remove(self.path("x.signed"))
                status, out, err = zvst("tokens", "sign", "-C", "tree", *args, "--key", "k.pem",
                                        "--cert", "c.pem", "-o", "x.signed", stdin=b"")
                self.assertEqual(status, 2, out + err)
                self.assertIn(message, err)
                self.assertFalse(os.path.exists(self.path("x.signed")))

    def test_signed_list_holds_the_encoded_bytes_and_proves_relative_names(self):
        self.assertRun(0, ["tokens", "sign", "-C", "tree", *self.NAMES, "--key", "k.pem",
                           "--cert", "c.pem", "-o", "tree.signed"])
        with open(self.path("tree.signed"), "rb") as f:
            self.assertEqual(first_element(f.read()), self.encode(*self.NAMES))
        self.assertRun(0, ["tokens", "verify", "tree.signed", "-C", "tree", "sub/c.bin", "a.bin",
                           "--cert", "c.pem"], "2 of 2 files proven")
        self.assertRun(0, ["tokens", "verify", "tree.signed", "-C", "tree", "--all",
                           "--cert", "c.pem"], "4 of 4 listed files proven")
        # Without -C the names are looked up in the current directory.
        self.assertRun(1, ["tokens", "verify", "tree.signed", "a.bin", "--cert", "c.pem"],
                       "a.bin: FAILED No such file or directory")

    def crafted_list(self):
        """A signed list whose entries are a.bin, b.bin, sub/c.bin,
        sub/d.bin, then names that must never be opened though each names
        an existing file with the listed digest (../outside.bin, the
        absolute path of a.bin, the empty name), and a second a.bin."""
        craft = self.fresh_tree("craft")
        shutil.copy(self.path("outside.bin"), os.path.join(craft, "p1"))
        shutil.copy(os.path.join(craft, "a.bin"), os.path.join(craft, "p2"))
        with open(os.path.join(craft, "p3"), "wb"):
            pass  # the empty name's file: an empty one
        with open(os.path.join(craft, "p4"), "wb") as f:
            f.write(b"another a.bin")
        self.assertRun(0, ["tokens", "encode", "-C", craft, *self.NAMES, "p1", "p2", "p3", "p4",
                           "-o", "craft.tbs"])
        with open(self.path("craft.tbs"), "rb") as f:
            tbs = f.read()
        absolute = os.path.join(self.path("checked"), "a.bin")
        return self.sign_tbs(renamed(tbs, {4: "../outside.bin", 5: absolute, 6: "", 7: "a.bin"}),
                             "crafted"), absolute

    def test_all_reports_missing_changed_and_unsafe_names_in_list_order(self):
        signed, absolute = self.crafted_list()
        checked = self.fresh_tree("checked")
        with open(os.path.join(checked, "b.bin"), "ab") as f:
            f.write(b" changed")
        os.remove(os.path.join(checked, "sub", "d.bin"))
        status, out, err = zvst("tokens", "verify", signed, "-C", "checked", "--all",
                                "--cert", "c.pem")
        self.assertEqual(status, 1, out + err)
        self.assertEqual(out.splitlines(), [
            "a.bin: OK",
            "b.bin: FAILED",
            "sub/c.bin: OK",
            "sub/d.bin: FAILED No such file or directory",
            "../outside.bin: FAILED unsafe name, not opened",
            absolute + ": FAILED unsafe name, not opened",
            ": FAILED unsafe name, not opened",
            "a.bin: FAILED listed more than once; only its first entry is proven"])
        self.assertIn("2 of 8 listed files proven by crafted.signed: 1 differ, "
                      "1 missing or unreadable, 3 unsafe, 1 listed more than once", err)
        status, out, _ = zvst("tokens", "verify", signed, "-C", "checked", "--all", "--json",
                              "--cert", "c.pem")
        self.assertEqual(status, 1)
        self.assertEqual([f["status"] for f in json.loads(out)["files"]],
                         ["proven", "refused", "proven", "unreadable", "unsafe", "unsafe",
                          "unsafe", "duplicate"])
        self.assertRun(2, ["tokens", "verify", signed, "--all", "a.bin", "--cert", "c.pem"],
                       "--all proves the files the list names")

    def test_a_file_larger_than_a_batch_is_proven_alone(self):
        # With -j 16 a batch of a short list holds about 3 MiB, so the 5 MiB
        # file is proven alone between the small ones; with -j 1 all share one.
        tree = self.path("alone")
        os.makedirs(tree, exist_ok=True)
        contents = {"a.bin": b"a" * 1000, "huge.bin": b"h" * (5 << 20), "b.bin": b"b" * 1000}
        for name, data in contents.items():
            with open(os.path.join(tree, name), "wb") as f:
                f.write(data)
        self.assertRun(0, ["tokens", "sign", "-C", "alone", *contents, "--key", "k.pem",
                           "--cert", "c.pem", "-o", "alone.signed"])
        cases = [  # (changed file or None, status, lines)
            (None, 0, ["a.bin: OK", "huge.bin: OK", "b.bin: OK"]),
            ("huge.bin", 1, ["a.bin: OK", "huge.bin: FAILED", "b.bin: OK"]),
        ]
        for changed, status, lines in cases:
            if changed:
                with open(os.path.join(tree, changed), "r+b") as f:
                    f.seek(-1, os.SEEK_END)
                    f.write(b"X")
            for jobs in ["1", "16"]:
                with self.subTest(changed=changed, jobs=jobs):
                    got, out, err = zvst("tokens", "verify", "alone.signed", "-C", "alone",
                                         "--all", "-j", jobs, "--cert", "c.pem")
                    self.assertEqual(got, status, out + err)
                    self.assertEqual(out.splitlines(), lines)

    def test_output_is_the_same_for_any_number_of_jobs(self):
        # Enough data for several batches at once: 40 files of 1 MiB.
        big = self.path("big")
        os.makedirs(big, exist_ok=True)
        names = [f"f{i:02}" for i in range(40)]
        for i, name in enumerate(names):
            with open(os.path.join(big, name), "wb") as f:
                f.write(bytes([i]) * (1 << 20))
        signed = {}
        for jobs in ["1", "4"]:
            self.assertRun(0, ["tokens", "sign", "-C", "big", *names, "-j", jobs, "--key",
                               "k.pem", "--cert", "c.pem", "-o", f"big{jobs}.signed"])
            with open(self.path(f"big{jobs}.signed"), "rb") as f:
                signed[jobs] = f.read()
        self.assertEqual(signed["1"], signed["4"])
        for i in (3, 17, 35):
            with open(os.path.join(big, names[i]), "r+b") as f:
                f.write(b"\xff")
        os.remove(os.path.join(big, names[20]))
        runs = {}
        for jobs in ["1", "2", "7", "16"]:
            runs[jobs] = zvst("tokens", "verify", "big1.signed", "-C", "big", "--all", "-j", jobs,
                              "--cert", "c.pem")
            named = zvst("tokens", "verify", "big1.signed", "-C", "big", "-j", jobs,
                         "--cert", "c.pem", *(n for n in names if n != names[20]))
            runs[jobs + " named"] = named
        self.assertEqual(runs["1"][0], 1)
        self.assertEqual([line for line in runs["1"][1].splitlines() if not line.endswith(": OK")],
                         ["f03: FAILED", "f17: FAILED", "f20: FAILED No such file or directory",
                          "f35: FAILED"])
        self.assertEqual(runs["1"][1].count(": OK\n"), 36)
        self.assertEqual(runs["1 named"][0], 1)
        for jobs in ["2", "7", "16"]:
            with self.subTest(jobs=jobs):
                self.assertEqual(runs[jobs], runs["1"])
                self.assertEqual(runs[jobs + " named"], runs["1 named"])


if __name__ == "__main__":
    zvst_support.main()
