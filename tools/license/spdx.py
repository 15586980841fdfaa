#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Adds the license identifier line to every tracked source file that lacks
it, or with --check lists those files and fails.

usage: spdx.py [--check]   (run from anywhere inside the repository)

A source file is one in a programming or build language: C and C++, Python,
shell, CMake, scdoc, pkg-config templates, valgrind suppressions, the debian/
scripts. Data (DER, PEM, JSON, fuzz corpora, export lists, ABI baselines),
Markdown and the license texts themselves are left alone: LICENSE and
debian/copyright cover them. The line goes first, or right after a "#!" line
(and a Python coding line), in the file's own comment syntax.
"""
import os
import subprocess
import sys

IDENTIFIER = "SPDX-License-Identifier: Apache-2.0"

# Comment syntax by file name suffix; the first match wins.
SUFFIX_STYLES = [
    (".cpp", "// {}"),
    (".rc", "// {}"),
    (".c", "/* {} */"),
    (".h", "/* {} */"),
    (".py", "# {}"),
    (".py.in", "# {}"),
    (".cmake", "# {}"),
    (".cmake.in", "# {}"),
    (".pc.in", "# {}"),
    (".sh", "# {}"),
    (".supp", "# {}"),
    (".toml", "# {}"),
    (".scd", "; {}"),
    ("CMakeLists.txt", "# {}"),
]
# Whole paths of files without a telling suffix.
PATH_STYLES = {
    "dev": "# {}",
    ".ci/run": "# {}",
    "debian/rules": "# {}",
}
SKIPPED_FOLDERS = ("fuzz/corpus/", "abi/")


def style_of(path):
    if path.startswith(SKIPPED_FOLDERS):
        return None
    if path in PATH_STYLES:
        return PATH_STYLES[path]
    if path.startswith("debian/tests/") and "." not in os.path.basename(path):
        return "# {}"
    for suffix, style in SUFFIX_STYLES:
        if path.endswith(suffix):
            return style
    return None


def insertion_index(lines, style):
    """Where the identifier goes: after a #! line and a Python coding line;
    in a scdoc page after its title line, which scdoc wants first."""
    index = 0
    if style.startswith(";"):
        return 1 if lines else 0
    if lines and lines[0].startswith("#!"):
        index = 1
        if len(lines) > 1 and "coding" in lines[1] and lines[1].startswith("#"):
            index = 2
    return index


def tracked_sources(top):
    names = subprocess.run(["git", "-C", top, "ls-files", "-z"], check=True,
                           capture_output=True).stdout.decode().split("\0")
    for name in names:
        if name and style_of(name) and os.path.isfile(os.path.join(top, name)):
            yield name


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] not in ([], ["--check"]):
        sys.exit(__doc__)
    top = subprocess.run(["git", "rev-parse", "--show-toplevel"], check=True,
                         capture_output=True, text=True).stdout.strip()
    lacking = []
    for name in tracked_sources(top):
        path = os.path.join(top, name)
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines(keepends=True)
        if any(IDENTIFIER in line for line in lines[:5]):
            continue
        lacking.append(name)
        if check:
            continue
        style = style_of(name)
        lines.insert(insertion_index(lines, style), style.format(IDENTIFIER) + "\n")
        with open(path, "w", encoding="utf-8") as f:
            f.write("".join(lines))
    if check:
        for name in lacking:
            print(f"{name}: no '{IDENTIFIER}' line", file=sys.stderr)
        sys.exit(1 if lacking else 0)
    print(f"added the identifier to {len(lacking)} files")


if __name__ == "__main__":
    main()
