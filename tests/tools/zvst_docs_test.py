# SPDX-License-Identifier: Apache-2.0
"""The manual page and the bash completion against zvst itself: every
command and option that `zvst ... --help` shows is described in
docs/zvst.1.scd, under its command, every option the page describes exists,
and the generated completion offers each command's subcommands and options.

The built files are named by the environment: ZVST_COMPLETION (required) and
ZVST_MANPAGE (when the build has the manual page).
"""
import os
import re
import subprocess
import sys

import zvst_support

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
MANPAGE_SOURCE = os.path.join(ROOT, "docs", "zvst.1.scd")
sys.path.insert(0, os.path.join(ROOT, "tools", "zvst", "completion"))
import make_completion  # noqa: E402  (the generator's reading of --help)


def documented_names(option_names):
    """The names the manual must show: the long ones, or the short ones of
    an option that has no long name."""
    long_names = [n for n in option_names if n.startswith("--")]
    return long_names or option_names


def man_sections(text):
    """{heading: body} for every "# " and "## " heading of the scdoc source."""
    parts = re.split(r"^(#{1,2} .*)$", text, flags=re.M)
    return {parts[i].lstrip("# ").strip(): parts[i + 1] for i in range(1, len(parts), 2)}


def complete(completion, words):
    """COMPREPLY of the completion for the command line `words` (the last is
    the word under the cursor)."""
    script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); '
              '_zvst; printf "%s\\n" "${COMPREPLY[@]}"')
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "bash", completion,
                             *words], capture_output=True, text=True, timeout=30, check=True)
    return set(result.stdout.split())


class DocsTest(zvst_support.ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tree = make_completion.command_tree(zvst_support.ZVST)
        with open(MANPAGE_SOURCE) as f:
            cls.man = f.read()
        cls.sections = man_sections(cls.man)

    def section_of(self, path):
        """The body of the manual's "## zvst PATH ..." section."""
        heading = "zvst " + " ".join(path)
        for title, body in self.sections.items():
            if title == heading or title.startswith(heading + " "):
                return body
        self.fail(f"docs/zvst.1.scd has no section '## {heading}'")

    def described_in(self, name, body):
        """name is described in body, or in a section that body refers to in
        bold (such as *KEY OPTIONS*)."""
        if f"*{name}*" in body:
            return True
        return any(f"*{title}*" in body and f"*{name}*" in other
                   for title, other in self.sections.items())

    def test_tree_is_read(self):
        # The walk must find the commands every user meets, or the other
        # checks would pass on an empty tree.
        for path in [("urls", "sign"), ("tokens", "verify"), ("dump",), ("demo",)]:
            self.assertIn(path, self.tree)
        self.assertIn("--key", [n for names, _ in self.tree[("urls", "sign")][1] for n in names])

    def test_every_command_and_option_is_in_the_manual(self):
        global_options = self.sections["GLOBAL OPTIONS"]
        for path, (children, options) in self.tree.items():
            for names, _ in options:
                for name in documented_names(names):
                    with self.subTest(command=" ".join(path), option=name):
                        if not path or name == "--help":
                            self.assertIn(f"*{name}*", global_options)
                        else:
                            self.assertTrue(self.described_in(name, self.section_of(path)),
                                            f"{name} of zvst {' '.join(path)} is not described "
                                            "in its section of docs/zvst.1.scd")
            if path and not children:
                with self.subTest(command=" ".join(path)):
                    self.section_of(path)

    def test_every_option_in_the_manual_exists(self):
        known = {n for _, options in self.tree.values() for names, _ in options for n in names}
        for name in set(re.findall(r"\*(--[a-z0-9][a-z0-9-]*)\*", self.man)):
            with self.subTest(option=name):
                self.assertIn(name, known, f"docs/zvst.1.scd describes {name}; zvst has none")

    def test_completion_offers_subcommands_and_options(self):
        completion = os.environ["ZVST_COMPLETION"]
        top = {n for names, _ in self.tree[()][1] for n in names if n.startswith("--")}
        for path, (children, options) in self.tree.items():
            words = ["zvst", *path]
            with self.subTest(command=" ".join(words)):
                if children:
                    self.assertEqual(complete(completion, words + [""]), set(children))
                long_names = {n for names, _ in options for n in names if n.startswith("--")}
                self.assertEqual(complete(completion, words + ["--"]), long_names | top)
        # A command is found behind options and their values, and values
        # are offered where they are fixed.
        self.assertEqual(complete(completion, ["zvst", "--trace", "urls", "v"]), {"verify"})
        self.assertEqual(complete(completion, ["zvst", "tokens", "sign", "--hash", "sha3"]),
                         {"sha384", "sha3-256"})
        self.assertEqual(complete(completion, ["zvst", "urls", "sign", "--al"]),
                         {"--allow-weak-key"})
        # signer new's key types, and its --passout sources as --passin's.
        self.assertEqual(complete(completion, ["zvst", "signer", "new", "--type", "brain"]),
                         {"brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1"})
        self.assertEqual(complete(completion, ["zvst", "signer", "new", "--passout", "e"]),
                         {"env:"})
        # Values listed in the help as TYPE:{a,b}.
        self.assertEqual(complete(completion, ["zvst", "urls", "verify", "--crl-check", ""]),
                         {"leaf", "all"})

    def test_manual_page_is_built(self):
        page = os.environ.get("ZVST_MANPAGE")
        if not page:
            self.skipTest("this build has no manual page (ZVA_BUILD_MANPAGE=OFF)")
        with open(page) as f:
            roff = f.read()
        self.assertRegex(roff, r'(?m)^\.TH "zvst" "1"')
        for heading in ("NAME", "SYNOPSIS", "COMMANDS", "KEY OPTIONS", "EXIT STATUS"):
            self.assertIn(f'.SH {heading}', roff)


zvst_support.main()
