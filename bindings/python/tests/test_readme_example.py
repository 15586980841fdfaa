# SPDX-License-Identifier: Apache-2.0
"""The Python example of the top-level README runs as printed and prints what
the README says it prints."""
import os
import pathlib
import re
import subprocess
import sys
import typing

from helpers import source_dir
from zelvanst import _library

SECTION = "## Using the library from Python"


def example_and_output() -> typing.Tuple[str, str]:
    with open(os.path.join(source_dir(), "README.md"), encoding="utf-8") as file:
        readme = file.read()
    section = readme[readme.index(SECTION):]
    section = section[:section.index("\n## ", len(SECTION))]
    code, = re.findall(r"^```python\n(.*?)^```", section, re.S | re.M)
    output, = re.findall(r"^```text\n(.*?)^```", section, re.S | re.M)
    return code, output


def test_readme_python_example_runs_and_prints_what_it_shows(tmp_path: pathlib.Path) -> None:
    code, output = example_and_output()
    (tmp_path / "example.py").write_text(code, encoding="utf-8")
    # The package and the libraries this test uses, from another folder.
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(_library.__file__)))
    if os.path.isabs(_library.st._name):
        env["ZELVANST_LIBRARY_PATH"] = os.path.dirname(_library.st._name)
    result = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, env=env,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout == output
    # Its files went into a temporary folder, not the one it ran in.
    assert os.listdir(tmp_path) == ["example.py"]
