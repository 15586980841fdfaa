#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The exported interface of the shared libraries against their committed
baselines (libabigail).

usage: abi.py check BASELINE_DIR LIBRARY...
       abi.py update BASELINE_DIR LIBRARY...

Each LIBRARY (libNAME.so, built with debugging information, not stripped)
has the baseline BASELINE_DIR/NAME.abi: its ABI as `abidw
--exported-interfaces-only --no-show-locs` writes it, with source paths
made relative to the repository so that the file is the same from any
checkout. `check` writes the library's ABI the same way and compares the two
with abidiff; any non-zero result (an added, changed or removed function or
variable, a changed type, an error) fails the check and prints the report.
`update` rewrites the baselines; an intended interface change commits them
with it.
"""
import os
import re
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ABIDW = ["abidw", "--exported-interfaces-only", "--no-show-locs", "--no-corpus-path",
         "--no-comp-dir-path"]
# abidiff's exit status is a bit field.
ABIDIFF_BITS = [(1, "abidiff error"), (2, "usage error"), (4, "ABI change"),
                (8, "incompatible ABI change")]


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


def baseline_name(library):
    name = os.path.basename(library)
    match = re.fullmatch(r"lib(.+)\.so", name)
    if not match:
        fail(f"{library}: not a libNAME.so file")
    return match.group(1) + ".abi"


def has_debug_info(library):
    """abidw reads types from DWARF: against a stripped library it sees only
    symbol names, and abidiff would miss every type change."""
    sections = subprocess.run(["readelf", "-S", "-W", library], check=True,
                              capture_output=True, text=True).stdout
    return ".debug_info" in sections


def write_abi(library, output):
    if not has_debug_info(library):
        fail(f"{library} has no debugging information (stripped?): build it with -g")
    result = subprocess.run(ABIDW + [library], capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"abidw {library} failed:\n{result.stderr}")
    # The translation units' paths, relative to the repository.
    text = result.stdout.replace(f"path='{TOP}/", "path='")
    with open(output, "w") as f:
        f.write(text)


def check(baseline_dir, libraries):
    failed = False
    with tempfile.TemporaryDirectory(prefix="zva-abi-") as work:
        for library in libraries:
            baseline = os.path.join(baseline_dir, baseline_name(library))
            if not os.path.isfile(baseline):
                print(f"{library}: no baseline {baseline} (./dev abi-update writes it)")
                failed = True
                continue
            current = os.path.join(work, baseline_name(library))
            write_abi(library, current)
            result = subprocess.run(["abidiff", baseline, current], capture_output=True,
                                    text=True)
            if result.returncode == 0:
                print(f"{os.path.basename(library)}: the ABI of {baseline}")
                continue
            failed = True
            what = ", ".join(text for bit, text in ABIDIFF_BITS if result.returncode & bit)
            print(f"{os.path.basename(library)}: differs from {baseline} "
                  f"(abidiff exit {result.returncode}: {what})\n{result.stdout}{result.stderr}")
    if failed:
        fail("ABI check failed: an intended change updates the baselines "
             "(./dev abi-update) in the same commit")


def update(baseline_dir, libraries):
    os.makedirs(baseline_dir, exist_ok=True)
    for library in libraries:
        baseline = os.path.join(baseline_dir, baseline_name(library))
        write_abi(library, baseline)
        print(f"wrote {baseline}")


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("check", "update"):
        sys.exit(__doc__)
    command, baseline_dir, libraries = sys.argv[1], sys.argv[2], sys.argv[3:]
    (check if command == "check" else update)(baseline_dir, libraries)


if __name__ == "__main__":
    main()
