#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The C interface's manual pages as the build writes them: every exported
function of the four libraries (ST, IO, ASN, CSP) has a page by its own name
(man 3 NAME), the page it leads to lists it in NAME and gives it in SYNOPSIS
with its header's very prototype, no page names a function that is not
exported, and every page renders without a warning.

usage: man3_test.py MAN3_DIR SOURCE_DIR [unittest options]
"""
import os
import re
import shutil
import subprocess
import sys
import unittest

MAN3_DIR = SOURCE_DIR = None
OVERVIEW = "zelvanst.3"


def read(path):
    with open(path) as f:
        return f.read()


# Each library: its folder, its header, and the macro before its exports.
LIBRARIES = [
    (os.path.join("service", "st"), "zva_st.h", "ZVA_ST_API"),
    (os.path.join("components", "io"), "zva_io.h", "ZVA_IO_API"),
    (os.path.join("components", "asn"), "zva_asn.h", "ZVA_ASN_API"),
    (os.path.join("components", "csp"), "zva_csp.h", "ZVA_CSP_API"),
]


def library_exports(folder):
    text = read(os.path.join(SOURCE_DIR, folder, "exports.txt"))
    return [line.strip() for line in text.splitlines() if line.strip()]


def exported_functions():
    return [name for folder, _, _ in LIBRARIES for name in library_exports(folder)]


def normalized(prototype):
    """One space between words, none inside the parentheses' edges."""
    prototype = re.sub(r"\s+", " ", prototype).strip()
    return prototype.replace("( ", "(").replace(" )", ")")


def header_prototypes(folder, header, macro):
    text = read(os.path.join(SOURCE_DIR, folder, "include", header))
    prototypes = {}
    for match in re.finditer(r"^" + macro + r" (.*?;)", text, re.M | re.S):
        prototype = normalized(match.group(1))
        prototypes[re.search(r"(ZVA_\w+)\(", prototype).group(1)] = prototype
    return prototypes


def unescaped(roff):
    return (roff.replace("\\&", "").replace("\\(aq", "'").replace("\\e", "\\")
            .replace("\\\\", "\\"))


def section(page_text, title):
    match = re.search(r"^\.SH " + title + r"\n(.*?)(?=^\.SH |\Z)", page_text, re.M | re.S)
    return unescaped(match.group(1)) if match else ""


def resolve(name):
    """The page that `man 3 name` shows: NAME.3 itself, or the page its one
    `.so` line names. None when there is no NAME.3."""
    path = os.path.join(MAN3_DIR, name + ".3")
    if not os.path.isfile(path):
        return None
    text = read(path)
    link = re.fullmatch(r"\.so man3/([\w.]+\.3)\n", text)
    return link.group(1) if link else name + ".3"


def pages():
    return sorted(name for name in os.listdir(MAN3_DIR)
                  if name.endswith(".3") and not read(os.path.join(MAN3_DIR, name)).startswith(".so"))


class Man3Test(unittest.TestCase):
    def test_every_exported_function_has_its_page(self):
        prototypes = {}
        for folder, header, macro in LIBRARIES:
            declared = header_prototypes(folder, header, macro)
            self.assertEqual(sorted(declared), sorted(library_exports(folder)),
                             f"{header} and {folder}/exports.txt name different functions")
            prototypes.update(declared)
        self.assertGreater(len(prototypes), 40, "the libraries' exports were not all read")
        for function in exported_functions():
            with self.subTest(function=function):
                page = resolve(function)
                self.assertIsNotNone(page, f"no {function}.3 in {MAN3_DIR}")
                path = os.path.join(MAN3_DIR, page)
                self.assertTrue(os.path.isfile(path), f"{function}.3 sources a missing {page}")
                text = read(path)
                self.assertIn(function, re.findall(r"ZVA_\w+", section(text, "NAME")),
                              f"{page}: NAME does not list {function}")
                self.assertIn(prototypes[function], normalized(section(text, "SYNOPSIS")),
                              f"{page}: SYNOPSIS lacks the header's prototype")

    def test_pages_name_only_exported_functions(self):
        exported = set(exported_functions())
        self.assertIn(OVERVIEW, pages())
        for page in pages():
            if page == OVERVIEW:
                continue
            with self.subTest(page=page):
                named = re.findall(r"ZVA_\w+", section(read(os.path.join(MAN3_DIR, page)), "NAME"))
                self.assertTrue(named, f"{page}: NAME lists no function")
                self.assertEqual(sorted(set(named) - exported), [],
                                 f"{page} names functions that are not exported")

    def test_overview_leads_to_every_page(self):
        overview = section(read(os.path.join(MAN3_DIR, OVERVIEW)), "SEE ALSO")
        for page in pages():
            if page != OVERVIEW:
                self.assertIn(page[:-2], overview, f"{OVERVIEW}: SEE ALSO lacks {page}")

    def test_pages_render_without_warnings(self):
        if not shutil.which("groff"):
            reason = "groff is not installed (groff-base)"
            if os.environ.get("CI"):
                raise AssertionError(reason)
            self.skipTest(reason)
        for page in pages():
            with self.subTest(page=page):
                result = subprocess.run(
                    ["groff", "-man", "-Tutf8", "-ww", "-z", "-rLL=72n", "-rcR=1",
                     os.path.join(MAN3_DIR, page)], capture_output=True, text=True,
                    env=dict(os.environ, LC_ALL="C.UTF-8"))
                self.assertEqual((result.returncode, result.stderr), (0, ""), page)


if __name__ == "__main__":
    MAN3_DIR, SOURCE_DIR = (os.path.abspath(path) for path in sys.argv[1:3])
    del sys.argv[1:3]
    unittest.main(verbosity=2)
