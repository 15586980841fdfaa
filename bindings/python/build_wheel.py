#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Builds the zelvanst wheel offline into OUTDIR and prints its path.

usage: build_wheel.py OUTDIR

The package's files (pyproject.toml, README.md, LICENSE and the zelvanst/
modules with py.typed) are copied into a temporary folder and built there with
`python3 -m build --no-isolation --wheel`, with the interpreter running this
script: setuptools writes its build/ and .egg-info folders into the folder it
builds, so the source tree is left as it was and two builds can run at once.
Needs python3-build, python3-setuptools and python3-wheel; nothing is
downloaded.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FILES = ["pyproject.toml", "README.md", "LICENSE"]
PACKAGE_FILES = ["*.py", "py.typed"]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    outdir = os.path.abspath(sys.argv[1])
    os.makedirs(outdir, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="zelvanst-wheel-") as stage:
        for name in FILES:
            shutil.copyfile(os.path.join(HERE, name), os.path.join(stage, name))  # follows links
        os.mkdir(os.path.join(stage, "zelvanst"))
        for source in (path for pattern in PACKAGE_FILES
                       for path in glob.glob(os.path.join(HERE, "zelvanst", pattern))):
            shutil.copyfile(source, os.path.join(stage, "zelvanst", os.path.basename(source)))
        before = set(os.listdir(outdir))
        result = subprocess.run([sys.executable, "-m", "build", "--no-isolation", "--wheel",
                                 "--outdir", outdir, stage], capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit(f"building the wheel failed:\n{result.stdout}{result.stderr}")
    built = sorted(set(os.listdir(outdir)) - before) or [
        name for name in os.listdir(outdir) if name.endswith(".whl")]
    wheels = [name for name in built if name.endswith(".whl")]
    if len(wheels) != 1:
        sys.exit(f"expected one wheel in {outdir}, found {wheels}")
    print(os.path.join(outdir, wheels[0]))


if __name__ == "__main__":
    main()
