#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks what may include what in zvst's sources.

usage: check_layers.py [TOOL_DIR]        (default: the folder of this script)

The layers, each using only those below it:

    main.cpp, cmd/     the commands: parse, dispatch, print
    options/           one Add() per option group (CLI11 is used here and above, never in lib/)
    lib/               zvst_core, which never includes CLI11, cmd/ or options/

Within lib/ the areas are in one order, from the bottom; a file may include its own
area and the areas before it, so no two areas can include each other:

    text               escaping for the terminal, times
    run                errors, messages, workers, progress, test seams
    io                 inputs, the DER-or-PEM decision, opening beneath a folder, outputs
    crypto             certificates, what a DER object is, ASN.1 text, keys, secrets,
                       digests, the signer, signature checks, signing fitness
    pkcs11             URIs, tokens, the token signer
    lists              the library calls, the signed-list decoder, JSON, token files,
                       proofs, signing (a key file's signer or a token's) and wrapping
    trust              bundles, validation, CRLs (the signer an envelope names)

There is no list of exceptions: a file that needs an area above its own belongs there.

Each finding is printed as FILE:LINE: what; the exit status is 1 when there is one.
A file outside main.cpp, cmd/, options/ and lib/ is reported as not placed.
"""
import os
import re
import sys

AREAS = ["text", "run", "io", "crypto", "pkcs11", "lists", "trust"]  # from the bottom

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
CLI_FORWARD = re.compile(r"^\s*namespace\s+CLI\b")


def layer_of(rel):
    """("main"|"cmd"|"options"|"lib"|None, lib area or None) of a path in the tool."""
    parts = rel.split("/")
    if rel == "main.cpp":
        return "main", None
    if parts[0] in ("cmd", "options"):
        return parts[0], None
    if parts[0] == "lib":
        return "lib", parts[1] if len(parts) > 2 else None
    return None, None


def resolve(tool, including, written):
    """The path in the tool of a quoted include, or None for a header from elsewhere."""
    for base in (os.path.dirname(os.path.join(tool, including)), tool):
        candidate = os.path.normpath(os.path.join(base, written))
        if os.path.isfile(candidate) and candidate.startswith(os.path.abspath(tool) + os.sep):
            return os.path.relpath(candidate, tool)
    return None


def check_file(tool, rel):
    findings = []
    layer, area = layer_of(rel)
    if layer is None or (layer == "lib" and area not in AREAS):
        return [f"{rel}:1: not placed: put it in cmd/, options/ or lib/AREA/ "
                f"(AREA one of {', '.join(AREAS)})"]
    with open(os.path.join(tool, rel), encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, 1):
        where = f"{rel}:{number}"
        if layer == "lib" and CLI_FORWARD.match(line):
            findings.append(f"{where}: lib/ declares namespace CLI; options/ holds what uses it")
        m = INCLUDE.match(line)
        if not m:
            continue
        bracket, written = m.groups()
        if written.startswith("CLI/"):
            if layer == "lib":
                findings.append(f"{where}: lib/ includes CLI11 ({written})")
            continue
        if bracket == "<":
            continue
        target = resolve(tool, rel, written)
        if target is None:
            continue
        to_layer, to_area = layer_of(target)
        if to_layer is None:
            findings.append(f"{where}: includes {written}, which is not placed in a layer")
        elif layer == "lib" and to_layer in ("cmd", "options", "main"):
            findings.append(f"{where}: lib/ includes {target} from {to_layer}/")
        elif layer == "options" and to_layer in ("cmd", "main"):
            findings.append(f"{where}: options/ includes {target} from cmd/")
        elif layer == "lib" and to_layer == "lib" and to_area in AREAS:
            if AREAS.index(to_area) > AREAS.index(area):
                findings.append(f"{where}: lib/{area} includes {target} of lib/{to_area}, "
                                f"which is not below it")
    return findings


def main():
    tool = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(__file__))
    findings = []
    for root, dirs, files in os.walk(tool):
        dirs[:] = sorted(d for d in dirs if d not in ("completion",) and not d.startswith("."))
        for name in sorted(files):
            if name.endswith((".cpp", ".h", ".cc", ".hpp")):
                findings += check_file(tool, os.path.relpath(os.path.join(root, name), tool))
    for finding in findings:
        print(finding)
    if findings:
        print(f"{len(findings)} layer findings in {tool} (see the docstring of {sys.argv[0]})",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
