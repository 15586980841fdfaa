# SPDX-License-Identifier: Apache-2.0
"""README.md pasted in order, as a reader would, into one shell: every ```sh
block of the worked examples and of the signer certificate's section, then
the C program of "Using the libraries from C and C++" built by its own
pkg-config line and run, then the Python example run by its own lines, all
in one bash in one fresh directory, with the built zvst first on PATH; the
shell must get to the end, and the Python example print what the README
says it prints. Folders entered
and variables exported by one example stay for the next, so an example that
leaves its folder, or reuses another's file names, breaks a later one here.

The C program is built against this build installed into a folder of the
test's (standing for the README's /opt/zelvan), with the build's compiler and
flags (ZVST_README_BUILD, ZVST_README_CC); without them that part is left out.
The Python example runs on that install with ZVST_README_PYTHON as python3
(Debian's, with python3-cryptography), where the build can load into it.
"""
import os
import re
import shlex
import subprocess
import tempfile

import zvst_support

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
PREFIX = "/opt/zelvan"


def readme():
    with open(README) as f:
        return f.read()


def section(text, title):
    match = re.search(r"^## " + re.escape(title) + r"\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    assert match, f"README.md has no section {title!r}"
    return match.group(1)


def blocks(text, language):
    return re.findall(r"^```" + language + r"\n(.*?)^```", text, re.M | re.S)


def shell_blocks(text):
    """The sh blocks a reader pastes, in the README's order."""
    return (blocks(section(text, "Worked examples"), "sh") +
            blocks(section(text, "The signer certificate: pin it or validate it"), "sh"))


def c_example(text):
    """(program, build block) of the C section: the whole program and the sh
    block that builds it with pkg-config and runs it."""
    part = section(text, "Using the libraries from C and C++")
    programs = [b for b in blocks(part, "c") if "int main(" in b]
    builds = [b for b in blocks(part, "sh") if "pkg-config --cflags --libs zelvan-st" in b]
    assert len(programs) == 1 and len(builds) == 1, "README.md: not one C program and its build"
    return programs[0], builds[0]


def python_example(text):
    """(program, run block, printed text) of the Python section."""
    part = section(text, "Using the library from Python")
    programs, runs, printed = blocks(part, "python"), blocks(part, "sh"), blocks(part, "text")
    assert len(programs) == 1 and len(runs) == 1 and len(printed) == 1, \
        "README.md: not one Python example, its run block and its output"
    assert "python3 example.py" in runs[0], "README.md: the Python example is not example.py"
    return programs[0], runs[0], printed[0]


def marked(number, block):
    """The block, then a line on standard error saying that it ran through."""
    return f"{block}\necho '@@ README block {number} done' >&2\n"


class ReadmeExamplesTest(zvst_support.ZvstTestCase):
    def c_build(self, build_block, work):
        """The C program's build block with this build's prefix and compiler,
        or None when the test was not told them."""
        build_dir, cc = os.environ.get("ZVST_README_BUILD"), os.environ.get("ZVST_README_CC")
        if not build_dir or not cc:
            return None
        prefix = os.path.join(work, "zelvan")
        install = subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix],
                                 capture_output=True, text=True)
        self.assertEqual(install.returncode, 0,
                         f"cmake --install {build_dir} failed:\n{install.stdout}{install.stderr}")
        block = build_block.replace(PREFIX, shlex.quote(prefix))
        return block.replace("cc -std=c99 ", cc + " -std=c99 ", 1)

    def python_run(self, run_block, work):
        """The Python example's run block on this build's install, with
        python3 the test's interpreter, or None."""
        python = os.environ.get("ZVST_README_PYTHON")
        if not python or not os.path.isdir(os.path.join(work, "zelvan")):
            return None
        bin_dir = os.path.join(work, "python-bin")
        os.makedirs(bin_dir)
        os.symlink(python, os.path.join(bin_dir, "python3"))
        block = run_block.replace(PREFIX, shlex.quote(os.path.join(work, "zelvan")))
        return f"PATH={shlex.quote(bin_dir)}:$PATH\n{block}"

    def test_readme_pasted_in_order_runs(self):
        text = readme()
        script_blocks = shell_blocks(text)
        self.assertGreaterEqual(len(script_blocks), 8, "README.md: the worked examples are gone")
        for block in script_blocks:
            if "softhsm2-util" in block:
                # The token example needs SoftHSM2, OpenSC and the engine.
                zvst_support.require_pkcs11_tools()
        program, build_block = c_example(text)
        with tempfile.TemporaryDirectory(prefix="zvst-readme-") as work:
            build = self.c_build(build_block, work)
            if build is not None:
                with open(os.path.join(self.dir, "check_urls.c"), "w") as f:
                    f.write(program)
                script_blocks.append(build)
            python_program, python_block, python_prints = python_example(text)
            python = self.python_run(python_block, work)
            if python is not None:
                with open(os.path.join(self.dir, "example.py"), "w") as f:
                    f.write(python_program)
                script_blocks.append(python)
            script = "set -euo pipefail\n" + "".join(
                marked(number, block) for number, block in enumerate(script_blocks, 1))
            env = dict(os.environ, PATH=os.path.dirname(zvst_support.ZVST) + os.pathsep +
                       os.environ["PATH"])
            result = subprocess.run(["bash", "-c", script], cwd=self.dir, env=env,
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                    timeout=300)
        done = re.findall(r"^@@ README block (\d+) done$", result.stderr, re.M)
        failed = len(done) + 1
        self.assertEqual(result.returncode, 0,
                         f"README block {failed} stopped the shell:\n"
                         f"{script_blocks[failed - 1] if failed <= len(script_blocks) else ''}\n"
                         f"{result.stdout[-3000:]}{result.stderr[-3000:]}")
        self.assertEqual(len(done), len(script_blocks), result.stderr[-3000:])
        if build is not None:
            self.assertIn("https://tokens.example.org/dist/card", result.stdout)
        if python is not None:
            self.assertIn(python_prints, result.stdout)


zvst_support.main()
