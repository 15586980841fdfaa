#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Installs the build into a temporary prefix, then builds and runs a small
consumer project against it twice: found through find_package(ZelvanST),
and compiled by hand with the flags of `pkg-config zelvan-st`. Checks the
package's COMPONENTS, and builds the C program of README.md with the
README's own build line and runs it on a list signed by the installed zvst.
Given a Python interpreter, imports the installed zelvanst package, which
must find the installed libraries by itself, and runs a round trip of each
list kind.

usage: install_test.py BUILD_DIR CONSUMER_DIR --libdir LIBDIR --cc C_COMPILER
       [--cflags C_FLAGS] [--ldflags LINKER_FLAGS] [--toolchain FILE]
       [--python INTERPRETER] [--manpage ON|OFF] [--relocatable ON|OFF]
       [--install-prefix PREFIX] [--python-record ON|OFF]
(LIBDIR: the build's CMAKE_INSTALL_LIBDIR, e.g. lib or lib/x86_64-linux-gnu;
MANPAGE: ON when the build has the manual page; RELOCATABLE: the build's
ZVA_RELOCATABLE_INSTALL, OFF for a system install configured for PREFIX,
whose .pc files name PREFIX and whose files have no RUNPATH, so the test
points pkg-config and the loader at the temporary prefix; PYTHON_RECORD:
whether the Python package records where the libraries are)
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


def run(command, expect_status=0, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != expect_status:
        fail(f"$ {command}\nexit {result.returncode}, expected {expect_status}\n"
             + result.stdout + result.stderr)
    return result.stdout + result.stderr if expect_status else result.stdout


# find_package(ZelvanST REQUIRED COMPONENTS ...): whether it is found, and
# what the configure output must then say.
COMPONENT_CASES = [
    ("ST", True, "ZelvanST::ST"),
    ("IO ASN CSP ST", True, "ZelvanST::CSP"),
    ("ST Frobnicate", False, "unknown component(s) Frobnicate"),
    ("st", False, "unknown component(s) st"),
]


def check_components(work, prefix, toolchain):
    for index, (components, found, expected) in enumerate(COMPONENT_CASES):
        project = os.path.join(work, f"components{index}")
        os.makedirs(project)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(C LANGUAGES C)\n"
                    f"find_package(ZelvanST 1.7 REQUIRED COMPONENTS {components})\n"
                    "foreach(t IO ASN CSP ST)\n"
                    "  if(TARGET ZelvanST::${t})\n"
                    "    message(STATUS \"target ZelvanST::${t}\")\n"
                    "  endif()\n"
                    "endforeach()\n")
        configure = ["cmake", "-S", project, "-B", os.path.join(project, "build"),
                     "-DCMAKE_PREFIX_PATH=" + prefix]
        if toolchain:
            configure.append("-DCMAKE_TOOLCHAIN_FILE=" + toolchain)
        output = run(configure, expect_status=0 if found else 1)
        if expected not in output:
            fail(f"COMPONENTS {components}: no {expected!r} in\n{output}")
        print(f"COMPONENTS {components}: {'found' if found else 'refused'}")


def readme_blocks(language):
    with open(README) as f:
        return re.findall(r"^```" + language + r"\n(.*?)^```", f.read(), re.M | re.S)


def check_readme_program(work, prefix, libdir, c_compiler, c_flags, linker_flags, manpage,
                         tool_env):
    """The README's C program, built with the README's pkg-config line, run
    on a list signed with the installed zvst: verified, then refused."""
    programs = [b for b in readme_blocks("c") if "int main(" in b]
    builds = [b for b in readme_blocks("sh") if "pkg-config --cflags --libs zelvan-st" in b]
    if len(programs) != 1 or len(builds) != 1:
        fail(f"README.md: {len(programs)} C programs, {len(builds)} pkg-config build blocks")
    source = re.search(r"cc -std=c99 (\S+\.c) ", builds[0]).group(1)
    program = re.search(r"-o (\S+)", builds[0]).group(1)
    with open(os.path.join(work, source), "w") as f:
        f.write(programs[0])
    # The build block as it stands, with this build's prefix, compiler and
    # flags (sanitizer builds need theirs at link time too).
    build = builds[0].replace("/opt/zelvan/lib", os.path.join(prefix, libdir))
    build = build.replace("/opt/zelvan", prefix)
    if tool_env is not None:  # a system install's .pc files name their own prefix
        build = build.replace("$(pkg-config ", f"$(pkg-config --define-variable=prefix={prefix} ")
    build = build.replace("cc -std=c99 ", " ".join(
        [shlex.quote(c_compiler), c_flags, linker_flags, "-Wall -Wextra -Werror -std=c99 "]), 1)
    build = "\n".join(line for line in build.splitlines()
                      if not line.startswith(("openssl", "./")))
    run(["bash", "-euc", build], cwd=work)

    zvst = os.path.join(prefix, "bin", "zvst")
    if not os.path.exists(zvst):
        print("README program built; not run (this build has no zvst to sign a list)")
        return
    # zvst comes with its bash completion, and its manual page unless the
    # build was told to leave it out; so do the C interface's pages, with a
    # page by each function's name.
    for doc in ["share/bash-completion/completions/zvst"] + (
            ["share/man/man1/zvst.1", "share/man/man3/zelvanst.3", "share/man/man3/zva_st_urls.3",
             "share/man/man3/ZVA_ST_DecodeTokenDistURL_SignValue.3"] if manpage else []):
        if not os.path.isfile(os.path.join(prefix, doc)):
            fail(f"zvst is installed without {doc}")
    d = lambda name: os.path.join(work, name)
    for name in ("signer", "other"):
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d(name + ".key"),
             "-out", d(name + ".pem"), "-subj", "/CN=" + name, "-days", "2"])
        run(["openssl", "x509", "-in", d(name + ".pem"), "-outform", "DER", "-out", d(name + ".der")])
    with open(d("urls.json"), "w") as f:
        f.write('[{"url": "https://tokens.example.org/dist/card", "drivers": [{"text_a": "Card",'
                ' "text_b": "1", "text_c": "card.so", "token_id": 1, "text_d": "linux"}]}]')
    run([zvst, "urls", "sign", d("urls.json"), "--key", d("signer.key"), "--cert", d("signer.pem"),
         "-o", d("urls.signed")], env=tool_env)
    with open(d("urls.signed"), "rb") as f:
        tampered = bytearray(f.read())
    tampered[-1] ^= 1  # the signature's last byte
    with open(d("tampered.signed"), "wb") as f:
        f.write(tampered)
    cases = [  # signed list, certificate, exit status, expected output
        ("urls.signed", "signer.der", 0, "https://tokens.example.org/dist/card"),
        ("urls.signed", "other.der", 1, "refused: 45035 mismatch issuer"),
        ("tampered.signed", "signer.der", 1, "refused: 45015 the signature does not verify"),
        ("missing.signed", "signer.der", 2, "cannot read missing.signed"),
    ]
    for signed, cert, status, expected in cases:
        output = run(["./" + program, signed, cert], expect_status=status, cwd=work, env=tool_env)
        if expected not in output:
            fail(f"{program} {signed} {cert}: no {expected!r} in {output!r}")
    print(f"README program {program}: verified, refused with the codes")


# Run by the installed package's interpreter in an empty folder: signs with
# an EC key from the cryptography package, checks both lists and prints the
# library the package loaded.
PYTHON_ROUND_TRIP = """
import datetime
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID
import zelvanst
from zelvanst import DriverInfo, HashId, SignToken, TokenDistURL

key = ec.generate_private_key(ec.SECP256R1())
name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Install test")])
now = datetime.datetime.now(datetime.timezone.utc)
certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
               .public_key(key.public_key()).serial_number(7).not_valid_before(now)
               .not_valid_after(now + datetime.timedelta(days=1)).sign(key, hashes.SHA256())
               .public_bytes(serialization.Encoding.DER))
sign = lambda tbs: key.sign(tbs, ec.ECDSA(hashes.SHA256()))
urls = [TokenDistURL("https://example.org/t", [DriverInfo(
    text_a="a", text_b="b", text_c="c", token_id=2, text_d="d")])]
tbs = zelvanst.encode_urls_tbs(urls)
signed = zelvanst.wrap_urls(tbs, sign(tbs), certificate, HashId.SHA256)
decoded, hash_id = zelvanst.decode_urls(signed, certificate)
assert [u.url for u in decoded] == ["https://example.org/t"] and hash_id == HashId.SHA256
tokens = [SignToken("item", b"bytes")]
tbs = zelvanst.encode_tokens_tbs(tokens)
zelvanst.verify_tokens(zelvanst.wrap_tokens(tbs, sign(tbs), certificate, HashId.SHA256),
                       certificate, tokens)
# The file the loader mapped, whichever way the package found it.
print(zelvanst.version(), next(line.split()[-1] for line in open("/proc/self/maps")
                               if "libZelvanST_v20.so" in line))
"""


def check_python_package(python, prefix, libdir, record, work):
    """The installed package round-trips both lists with the installed
    libraries: found through its install record, or without one through the
    loader's search path, which a system install relies on."""
    packages = [root for root, _, files in os.walk(prefix)
                if os.path.basename(root) == "zelvanst" and "__init__.py" in files]
    if len(packages) != 1:
        fail(f"expected one installed zelvanst package under {prefix}, found {packages}")
    recorded = os.path.isfile(os.path.join(packages[0], "_install_location.py"))
    if recorded != record:
        fail(f"the install record is {'' if recorded else 'not '}installed; expected the opposite")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(packages[0]))
    for variable in ("ZELVANST_LIBRARY_PATH", "LD_LIBRARY_PATH"):
        env.pop(variable, None)
    if not record:
        env["LD_LIBRARY_PATH"] = libdir
    empty = os.path.join(work, "python")
    os.mkdir(empty)
    version, library = run([python, "-c", PYTHON_ROUND_TRIP], env=env, cwd=empty).split()
    if version != "1.7.0.0" or not os.path.realpath(library).startswith(os.path.realpath(prefix)):
        fail(f"the installed zelvanst package loaded {library} ({version})")
    print(f"python: zelvanst {version} with {os.path.relpath(library, prefix)}"
          f"{' (install record)' if record else ' (loader search path)'}: ok")


def runpaths(path):
    dynamic = run(["readelf", "-d", "-W", path])
    return re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", dynamic)


def check_install_kind(prefix, libdir, relocatable, install_prefix):
    """A relocatable install finds its libraries through $ORIGIN and names
    its prefix relative to the .pc file; a system install has no RUNPATH and
    names the configured prefix."""
    binaries = [os.path.join(libdir, name) for name in os.listdir(libdir) if name.endswith(".so")]
    zvst = os.path.join(prefix, "bin", "zvst")
    if os.path.exists(zvst):
        binaries.append(zvst)
    for binary in binaries:
        paths = runpaths(binary)
        if relocatable and not (len(paths) == 1 and paths[0].startswith("$ORIGIN")):
            fail(f"{binary}: RUNPATH {paths}, expected one from $ORIGIN")
        if not relocatable and paths:
            fail(f"{binary}: RUNPATH {paths} in a system install")
    with open(os.path.join(libdir, "pkgconfig", "zelvan-st.pc")) as f:
        prefix_line = next(line.strip() for line in f if line.startswith("prefix="))
    expected = "prefix=${pcfiledir}/" if relocatable else f"prefix={install_prefix}"
    if not (prefix_line.startswith(expected) if relocatable else prefix_line == expected):
        fail(f"zelvan-st.pc: {prefix_line!r}, expected {expected!r}")
    print(f"{'relocatable' if relocatable else 'system'} install: {len(binaries)} files' RUNPATH,"
          " the .pc prefix: ok")


def check_header_folder(prefix):
    """The headers lie in include/zelvanst/ and nowhere else under include/."""
    include = os.path.join(prefix, "include")
    found = sorted(os.path.relpath(os.path.join(root, name), include)
                   for root, _, files in os.walk(include) for name in files)
    expected = [f"zelvanst/zva_{part}.h" for part in ("asn", "csp", "io", "st")]
    if found != expected:
        fail(f"installed headers {found}, expected {expected}")


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("consumer_dir")
    parser.add_argument("--libdir", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--cflags", default="")
    parser.add_argument("--ldflags", default="")
    parser.add_argument("--toolchain", default="")
    parser.add_argument("--python", default="")
    parser.add_argument("--manpage", default="ON")
    parser.add_argument("--relocatable", default="ON")
    parser.add_argument("--install-prefix", default="")
    parser.add_argument("--python-record", default="ON")
    return parser.parse_args()


def main():
    args = arguments()
    c_flags, linker_flags = args.cflags, args.ldflags
    with tempfile.TemporaryDirectory(prefix="zva-install-") as work:
        prefix = os.path.join(work, "prefix")
        run(["cmake", "--install", args.build_dir, "--prefix", prefix])
        check_header_folder(prefix)
        relocatable = args.relocatable == "ON"
        libdir = os.path.join(prefix, args.libdir)
        if not os.path.isfile(os.path.join(libdir, "libZelvanST_v20.so")):
            fail(f"no libZelvanST_v20.so in {args.libdir} of the install")
        check_install_kind(prefix, libdir, relocatable, args.install_prefix)
        # Programs of a system install find the libraries in the system's
        # folders; here they are told where the temporary prefix has them
        # (the libraries' own dependencies on each other have no RUNPATH).
        tool_env = None if relocatable else dict(os.environ, LD_LIBRARY_PATH=libdir)

        # find_package(ZelvanST) and the imported targets.
        consumer_build = os.path.join(work, "consumer")
        configure = ["cmake", "-S", args.consumer_dir, "-B", consumer_build,
                     "-DCMAKE_PREFIX_PATH=" + prefix,
                     "-DCMAKE_C_FLAGS=" + c_flags, "-DCMAKE_CXX_FLAGS=" + c_flags,
                     "-DCMAKE_EXE_LINKER_FLAGS=" + linker_flags]
        if args.toolchain:
            configure.append("-DCMAKE_TOOLCHAIN_FILE=" + args.toolchain)
        run(configure)
        run(["cmake", "--build", consumer_build])
        for program in ("consumer_c", "consumer_cpp"):
            print(run([os.path.join(consumer_build, program)], env=tool_env), end="")

        # pkg-config, by hand, from the build's own library folder; the
        # installed libraries have no system path, so the program is told
        # where they are.
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"))
        pkg_config = ["pkg-config"] + ([] if relocatable else ["--define-variable=prefix=" + prefix])
        pc_flags = run(pkg_config + ["--cflags", "--libs", "zelvan-st"], env=env).split()
        program = os.path.join(work, "consumer_pc")
        run([args.cc, *shlex.split(c_flags), "-std=c99", "-Wall", "-Werror",
             os.path.join(args.consumer_dir, "consumer.c"), "-o", program, *pc_flags,
             *shlex.split(linker_flags), "-Wl,-rpath," + libdir])
        print(run([program], env=tool_env).replace("consumer_c", "consumer_c (pkg-config)"),
              end="")

        check_components(work, prefix, args.toolchain)
        check_readme_program(work, prefix, args.libdir, args.cc, c_flags, linker_flags,
                             args.manpage == "ON", tool_env)
        if args.python:
            check_python_package(args.python, prefix, libdir, args.python_record == "ON", work)


if __name__ == "__main__":
    main()
