# SPDX-License-Identifier: Apache-2.0
"""Where the package finds the libraries, and where trace records go that no
call of the package is waiting for. Each case runs in a fresh interpreter."""
import ctypes.util
import os
import pathlib
import shutil
import subprocess
import sys
import typing

import pytest

from zelvanst import _library

LIBRARY_DIR = os.path.dirname(_library.st._name) if os.path.isabs(_library.st._name) else None
PACKAGE_DIR = os.path.dirname(os.path.dirname(_library.__file__))


def python(code: str, **environment: str) -> "subprocess.CompletedProcess[str]":
    env = {key: value for key, value in os.environ.items()
           if key not in ("ZELVANST_LIBRARY_PATH", "LD_LIBRARY_PATH", "ZVA_TRACE")}
    env.update(environment, PYTHONPATH=PACKAGE_DIR)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=60)


PRINT_LOADED = "import zelvanst; print(zelvanst.version(), zelvanst._library.st._name)"

# (case, environment, the loaded library's path or the error's words)
LOADING: typing.List[typing.Tuple[str, typing.Dict[str, str], str]] = [
    ("ZELVANST_LIBRARY_PATH names the folder",
     {"ZELVANST_LIBRARY_PATH": "{dir}"}, "1.7.0.0 {dir}/" + _library.ST_FILE),
    ("ZELVANST_LIBRARY_PATH names the library",
     {"ZELVANST_LIBRARY_PATH": "{dir}/" + _library.ST_FILE}, "1.7.0.0 {dir}/" + _library.ST_FILE),
    ("the system loader's search", {"LD_LIBRARY_PATH": "{dir}"}, "1.7.0.0 " + _library.ST_FILE),
    ("ZELVANST_LIBRARY_PATH without the libraries",
     {"ZELVANST_LIBRARY_PATH": "{dir}/nowhere", "LD_LIBRARY_PATH": "{dir}"},
     "ImportError: zelvanst: ZELVANST_LIBRARY_PATH={dir}/nowhere holds no " + _library.ST_FILE),
    ("nothing to find them by", {},
     "ImportError: zelvanst: cannot load the ZelvanST libraries from the system loader's"),
]
if ctypes.util.find_library("ZelvanST_v20"):
    # The Debian package is installed: with nothing else to go by, the
    # system loader finds its libraries.
    LOADING[-1] = ("nothing else: the system's libraries", {}, "1.7.0.0 " + _library.ST_FILE)


@pytest.mark.skipif(LIBRARY_DIR is None, reason="the libraries were loaded by the system loader")
@pytest.mark.parametrize("environment,expected", [case[1:] for case in LOADING],
                         ids=[case[0] for case in LOADING])
def test_library_location(environment: typing.Dict[str, str], expected: str) -> None:
    result = python(PRINT_LOADED, **{key: value.format(dir=LIBRARY_DIR)
                                     for key, value in environment.items()})
    expected = expected.format(dir=LIBRARY_DIR)
    if expected.startswith("ImportError"):
        assert result.returncode != 0 and expected in result.stderr
    else:
        assert (result.returncode, result.stdout.strip()) == (0, expected), result.stderr


@pytest.fixture()
def recorded_package(tmp_path: pathlib.Path) -> typing.Callable[[str], str]:
    """A copy of the package with an install record, as `cmake --install`
    writes it: the way from the package's folder to the libraries. Returns a
    function that writes the record and gives the folder for PYTHONPATH."""
    copy = tmp_path / "site"
    shutil.copytree(os.path.join(PACKAGE_DIR, "zelvanst"), copy / "zelvanst",
                    ignore=shutil.ignore_patterns("__pycache__"))

    def with_record(library_dir: str) -> str:
        relative = os.path.relpath(library_dir, copy / "zelvanst")
        (copy / "zelvanst" / "_install_location.py").write_text(f"LIBRARY_DIR = {relative!r}\n")
        return str(copy)
    return with_record


# (case, folder the record names, environment, the loaded library or the error's words)
RECORDED: typing.List[typing.Tuple[str, str, typing.Dict[str, str], str]] = [
    ("the folder recorded at install", "{dir}", {}, "1.7.0.0 {dir}/" + _library.ST_FILE),
    ("ZELVANST_LIBRARY_PATH before the record", "{tmp}/nowhere",
     {"ZELVANST_LIBRARY_PATH": "{dir}"}, "1.7.0.0 {dir}/" + _library.ST_FILE),
    ("a record without the libraries: the system loader", "{tmp}/nowhere",
     {"LD_LIBRARY_PATH": "{dir}"}, "1.7.0.0 " + _library.ST_FILE),
]


@pytest.mark.skipif(LIBRARY_DIR is None, reason="the libraries were loaded by the system loader")
@pytest.mark.parametrize("recorded,environment,expected", [case[1:] for case in RECORDED],
                         ids=[case[0] for case in RECORDED])
def test_install_record(recorded_package: typing.Callable[[str], str], tmp_path: pathlib.Path,
                        recorded: str, environment: typing.Dict[str, str], expected: str) -> None:
    site = recorded_package(recorded.format(dir=LIBRARY_DIR, tmp=tmp_path))
    env = {key: value for key, value in os.environ.items()
           if key not in ("ZELVANST_LIBRARY_PATH", "LD_LIBRARY_PATH", "ZVA_TRACE")}
    env.update({key: value.format(dir=LIBRARY_DIR) for key, value in environment.items()},
               PYTHONPATH=site)
    result = subprocess.run([sys.executable, "-c", PRINT_LOADED], env=env, capture_output=True,
                            text=True, timeout=60, cwd=tmp_path)
    assert (result.returncode, result.stdout.strip()) == (0, expected.format(dir=LIBRARY_DIR)), \
        result.stderr


def test_records_outside_a_call_go_to_stderr_under_zva_trace() -> None:
    code = """
import zelvanst
from zelvanst import _library, _trace
put = _library.io.ZVA_Trace_PutError
put(b"Outside", 8001, b"io: invalid argument", b"elsewhere.c", 7)
with _trace.capture() as records:
    put(b"Inside", 8002, b"io: out of memory", b"elsewhere.c", 9)
print([(r.routine, r.code, r.file, r.line) for r in records])
"""
    traced = python(code, ZELVANST_LIBRARY_PATH=LIBRARY_DIR or "", ZVA_TRACE="1")
    assert traced.returncode == 0, traced.stderr
    assert traced.stderr == "Outside: 8001 io: invalid argument (elsewhere.c:7)\n"
    assert traced.stdout == "[('Inside', 8002, 'elsewhere.c', 9)]\n"
    quiet = python(code, ZELVANST_LIBRARY_PATH=LIBRARY_DIR or "")
    assert (quiet.returncode, quiet.stderr) == (0, "")
