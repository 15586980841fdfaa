#!/usr/bin/env python3
"""Installs the build into a temporary prefix, then builds and runs a small
consumer project against it twice: found through find_package(ZelvanST),
and compiled by hand with the flags of `pkg-config zelvan-st`.

usage: install_test.py BUILD_DIR CONSUMER_DIR C_COMPILER C_FLAGS LINKER_FLAGS [TOOLCHAIN]
"""
import os
import shlex
import subprocess
import sys
import tempfile


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.stderr.write("$ " + " ".join(command) + "\n" + result.stdout + result.stderr)
        sys.exit(1)
    return result.stdout


def main():
    build_dir, consumer_dir, c_compiler, c_flags, linker_flags = sys.argv[1:6]
    toolchain = sys.argv[6] if len(sys.argv) > 6 else ""
    with tempfile.TemporaryDirectory(prefix="zva-install-") as work:
        prefix = os.path.join(work, "prefix")
        run(["cmake", "--install", build_dir, "--prefix", prefix])

        # find_package(ZelvanST) and the imported targets.
        consumer_build = os.path.join(work, "consumer")
        configure = ["cmake", "-S", consumer_dir, "-B", consumer_build,
                     "-DCMAKE_PREFIX_PATH=" + prefix,
                     "-DCMAKE_C_FLAGS=" + c_flags, "-DCMAKE_CXX_FLAGS=" + c_flags,
                     "-DCMAKE_EXE_LINKER_FLAGS=" + linker_flags]
        if toolchain:
            configure.append("-DCMAKE_TOOLCHAIN_FILE=" + toolchain)
        run(configure)
        run(["cmake", "--build", consumer_build])
        for program in ("consumer_c", "consumer_cpp"):
            print(run([os.path.join(consumer_build, program)]), end="")

        # pkg-config, by hand; the installed libraries have no system path,
        # so the program is told where they are.
        libdir = run(["find", prefix, "-name", "libZelvanST_v20.so", "-printf", "%h"]).strip()
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"))
        pc_flags = run(["pkg-config", "--cflags", "--libs", "zelvan-st"], env=env).split()
        program = os.path.join(work, "consumer_pc")
        run([c_compiler, *shlex.split(c_flags), "-std=c99", "-Wall", "-Werror",
             os.path.join(consumer_dir, "consumer.c"), "-o", program, *pc_flags,
             *shlex.split(linker_flags), "-Wl,-rpath," + libdir])
        print(run([program]).replace("consumer_c", "consumer_c (pkg-config)"), end="")


if __name__ == "__main__":
    main()
