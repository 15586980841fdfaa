#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The Debian symbols file (debian/libzelvanst-v20.symbols) lists, for each
library, exactly the names of its exports.txt, so that an export added or
removed shows in the suite and not only when the package is built (where
dpkg-gensymbols fails on the difference).

usage: symbols_file_test.py SOURCE_DIR
"""
import os
import re
import sys

# SONAME of each library and the folder of its exports.txt.
LIBRARIES = {
    "libZelvanIO_v20.so": "components/io",
    "libZelvanASN_v20.so": "components/asn",
    "libZelvanCSP_v20.so": "components/csp",
    "libZelvanST_v20.so": "service/st",
}


def symbols_by_library(path):
    libraries, current = {}, None
    with open(path) as f:
        for line in f:
            header = re.match(r"^(\S+\.so) libzelvanst-v20 #MINVER#$", line)
            if header:
                current = libraries.setdefault(header.group(1), [])
            elif line.startswith(" ") and current is not None:
                current.append(line.split()[0].split("@")[0])
    return libraries


def main():
    source = sys.argv[1]
    listed = symbols_by_library(os.path.join(source, "debian", "libzelvanst-v20.symbols"))
    failures = []
    if sorted(listed) != sorted(LIBRARIES):
        failures.append(f"libraries in the symbols file: {sorted(listed)}")
    for soname, folder in LIBRARIES.items():
        with open(os.path.join(source, folder, "exports.txt")) as f:
            exports = {line.strip() for line in f if line.strip()}
        symbols = set(listed.get(soname, []))
        for name in sorted(exports - symbols):
            failures.append(f"{soname}: {name} is exported but not in the symbols file")
        for name in sorted(symbols - exports):
            failures.append(f"{soname}: {name} is in the symbols file but not exported")
    if failures:
        sys.exit("\n".join(failures) + "\n(debian/libzelvanst-v20.symbols: one line per export, "
                 "with the version that introduced it)")
    print(f"symbols file: {sum(len(v) for v in listed.values())} exports of 4 libraries")


if __name__ == "__main__":
    main()
