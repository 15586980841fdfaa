# SPDX-License-Identifier: Apache-2.0
"""The package as it is shipped: the wheel's version, the Debian package's
and zelvanst.__version__ are the CMake project's and the library's; the
wheel and the install hold the package's modules and py.typed, the wheel also
the license and no install record; and installed with pip into a virtual
environment it imports from there and round-trips both list kinds with the
libraries named by ZELVANST_LIBRARY_PATH."""
import os
import pathlib
import re
import subprocess
import sys
import tomllib
import typing
import zipfile

import pytest

import zelvanst
from helpers import source_dir
from zelvanst import _library

PACKAGE_ROOT = os.path.join(source_dir(), "bindings", "python")
LIBRARY_DIR = os.path.dirname(_library.st._name) if os.path.isabs(_library.st._name) else None


def group_of(match: typing.Optional[typing.Match[str]]) -> str:
    """The first group of a match that must be found."""
    assert match is not None
    return match.group(1)


def pyproject() -> typing.Dict[str, typing.Any]:
    with open(os.path.join(PACKAGE_ROOT, "pyproject.toml"), "rb") as file:
        return tomllib.load(file)


def cmake_project_version() -> str:
    with open(os.path.join(source_dir(), "CMakeLists.txt"), encoding="utf-8") as file:
        return group_of(re.search(r"^project\(ZelvanST VERSION (\S+)", file.read(), re.M))


def debian_version() -> str:
    """The version of the newest debian/changelog entry (a native package:
    the project's version itself)."""
    with open(os.path.join(source_dir(), "debian", "changelog"), encoding="utf-8") as file:
        return group_of(re.match(r"zelvanst \(([^)]+)\) ", file.readline()))


def test_versions_agree() -> None:
    version = cmake_project_version()
    assert (pyproject()["project"]["version"], zelvanst.version(), zelvanst.__version__,
            debian_version()) == (version, version, version, version)


def package_files() -> typing.Set[str]:
    """The files of the package folder that ship: its modules and py.typed."""
    return {name for name in os.listdir(os.path.join(PACKAGE_ROOT, "zelvanst"))
            if name.endswith(".py") or name == "py.typed"}


def test_cmake_installs_every_file_of_the_package() -> None:
    """What `cmake --install` copies, and so the Debian package holds."""
    with open(os.path.join(PACKAGE_ROOT, "CMakeLists.txt"), encoding="utf-8") as file:
        listed = group_of(re.search(r"^set\(ZVA_PYTHON_SOURCES ([^)]*)\)", file.read(), re.M))
    assert set(listed.split()) == package_files()
    assert "py.typed" in package_files()


@pytest.fixture(scope="module")
def wheel(tmp_path_factory: pytest.TempPathFactory) -> str:
    outdir = tmp_path_factory.mktemp("dist")
    result = subprocess.run([sys.executable, os.path.join(PACKAGE_ROOT, "build_wheel.py"),
                             str(outdir)], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout.strip()


def test_wheel_holds_the_modules_and_the_license(wheel: str) -> None:
    version = cmake_project_version()
    assert os.path.basename(wheel) == f"zelvanst-{version}-py3-none-any.whl"
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        metadata = archive.read(f"zelvanst-{version}.dist-info/METADATA").decode()
    assert {name for name in names if name.startswith("zelvanst/")} == {
        "zelvanst/" + name for name in package_files()}
    assert "zelvanst/py.typed" in names
    assert f"zelvanst-{version}.dist-info/LICENSE" in names
    assert f"Version: {version}\n" in metadata and "License: Apache-2.0\n" in metadata


ROUND_TRIP = """
import zelvanst
from helpers import SAMPLE_TOKENS, SAMPLE_URLS, make_signer
signer = make_signer("ec")
tbs = zelvanst.encode_urls_tbs(SAMPLE_URLS)
signed = zelvanst.wrap_urls(tbs, signer.sign(tbs, zelvanst.HashId.SHA256), signer.certificate,
                            zelvanst.HashId.SHA256)
urls, hash_id = zelvanst.decode_urls(signed, signer.certificate)
assert [url.url for url in urls] == [url.url for url in SAMPLE_URLS], urls
tbs = zelvanst.encode_tokens_tbs(SAMPLE_TOKENS)
signed = zelvanst.wrap_tokens(tbs, signer.sign(tbs, zelvanst.HashId.SHA384), signer.certificate,
                              zelvanst.HashId.SHA384)
zelvanst.verify_tokens(signed, signer.certificate, SAMPLE_TOKENS)
print(zelvanst.__file__, zelvanst._library.st._name)
"""


@pytest.mark.skipif(LIBRARY_DIR is None, reason="the libraries were loaded by the system loader")
def test_wheel_installed_in_a_venv_round_trips(wheel: str, tmp_path: pathlib.Path) -> None:
    assert LIBRARY_DIR is not None  # else skipped
    venv = tmp_path / "venv"
    # The system's site folder for cryptography, which the round trip signs with.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, capture_output=True, timeout=300)
    python = str(venv / "bin" / "python")
    install = subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-deps", wheel],
                             capture_output=True, text=True, timeout=300)
    assert install.returncode == 0, install.stdout + install.stderr
    env = {key: value for key, value in os.environ.items()
           if key not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env.update(ZELVANST_LIBRARY_PATH=LIBRARY_DIR,
               PYTHONPATH=os.path.dirname(os.path.abspath(__file__)))  # helpers only
    empty = tmp_path / "elsewhere"
    empty.mkdir()
    result = subprocess.run([python, "-c", ROUND_TRIP], cwd=empty, env=env, capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    package, library = result.stdout.split()
    assert package.startswith(str(venv)), package
    assert library == os.path.join(LIBRARY_DIR, _library.ST_FILE)
