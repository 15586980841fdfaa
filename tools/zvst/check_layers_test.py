#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Cases of check_layers.py: each small tree breaks the include rule once (or
not at all), and the check must name the file and line, or pass."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

# (name, {path: text}, the finding expected, or None for a clean tree)
CASES = [
    ("clean", {"main.cpp": '#include "cmd/c.h"\n', "cmd/c.h": '#include "options/o.h"\n',
               "options/o.h": '#include <CLI/CLI.hpp>\n#include "lib/run/r.h"\n',
               "lib/run/r.h": "", "lib/io/i.h": '#include "lib/run/r.h"\n'}, None),
    ("lib includes CLI11", {"lib/run/a.h": "#include <CLI/CLI.hpp>\n"},
     "lib/run/a.h:1: lib/ includes CLI11"),
    ("lib forward-declares CLI", {"lib/run/a.h": "namespace CLI {\nclass App;\n}\n"},
     "lib/run/a.h:1: lib/ declares namespace CLI"),
    ("lib includes a command", {"lib/io/b.h": '\n#include "cmd/c.h"\n', "cmd/c.h": ""},
     "lib/io/b.h:2: lib/ includes cmd/c.h from cmd/"),
    ("lib includes options", {"lib/io/b.h": '#include "options/o.h"\n', "options/o.h": ""},
     "lib/io/b.h:1: lib/ includes options/o.h from options/"),
    ("options include a command", {"options/d.h": '#include "cmd/c.h"\n', "cmd/c.h": ""},
     "options/d.h:1: options/ includes cmd/c.h from cmd/"),
    ("an area above", {"lib/io/e.h": '#include "lib/lists/f.h"\n', "lib/lists/f.h": ""},
     "lib/io/e.h:1: lib/io includes lib/lists/f.h of lib/lists, which is not below it"),
    ("a file not placed", {"stray.cpp": ""}, "stray.cpp:1: not placed"),
    ("an area not in the order", {"lib/misc/g.h": ""}, "lib/misc/g.h:1: not placed"),
    ("a file of lib/ outside the areas", {"lib/g.h": ""}, "lib/g.h:1: not placed"),
    ("each area on those before it",
     {"lib/text/t.h": "", "lib/run/r.h": '#include "lib/text/t.h"\n',
      "lib/io/i.h": '#include "lib/run/r.h"\n', "lib/crypto/c.h": '#include "lib/io/i.h"\n',
      "lib/pkcs11/p.h": '#include "lib/crypto/c.h"\n',
      "lib/lists/l.h": '#include "lib/pkcs11/p.h"\n',
      "lib/trust/u.h": '#include "lib/lists/l.h"\n#include "lib/text/t.h"\n'}, None),
    # The two areas that once included each other, and the area that once
    # reached a token's signer: each direction downwards only.
    ("text on run", {"lib/text/t.h": '#include "lib/run/r.h"\n', "lib/run/r.h": ""},
     "lib/text/t.h:1: lib/text includes lib/run/r.h of lib/run, which is not below it"),
    ("crypto on pkcs11", {"lib/crypto/s.cpp": '#include "lib/pkcs11/uri.h"\n',
                          "lib/pkcs11/uri.h": ""},
     "lib/crypto/s.cpp:1: lib/crypto includes lib/pkcs11/uri.h of lib/pkcs11, which is not "
     "below it"),
]


class LayerCheckTest(unittest.TestCase):
    def test_cases(self):
        for name, tree, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tool:
                for path, text in tree.items():
                    os.makedirs(os.path.dirname(os.path.join(tool, path)), exist_ok=True)
                    with open(os.path.join(tool, path), "w", encoding="utf-8") as f:
                        f.write(text)
                run = subprocess.run([sys.executable, CHECK, tool], capture_output=True,
                                     text=True, check=False)
                if expected is None:
                    self.assertEqual((run.returncode, run.stdout), (0, ""))
                else:
                    self.assertEqual(run.returncode, 1, run.stdout)
                    self.assertIn(expected, run.stdout)


if __name__ == "__main__":
    unittest.main()
