# SPDX-License-Identifier: Apache-2.0
"""The package as it is shipped: the wheel's version and the Debian
package's are the CMake project's and the library's, the wheel holds the package's modules and the license and
no install record, and installed with pip into a virtual environment it
imports from there and round-trips both list kinds with the libraries named
by ZELVANST_LIBRARY_PATH."""
import os
import re
import subprocess
import sys
import tomllib
import zipfile

import pytest

import zelvanst
from helpers import source_dir
from zelvanst import _library

PACKAGE_ROOT = os.path.join(source_dir(), "bindings", "python")
LIBRARY_DIR = os.path.dirname(_library.st._name) if os.path.isabs(_library.st._name) else None


def pyproject():
    with open(os.path.join(PACKAGE_ROOT, "pyproject.toml"), "rb") as file:
        return tomllib.load(file)


def cmake_project_version():
    with open(os.path.join(source_dir(), "CMakeLists.txt"), encoding="utf-8") as file:
        return re.search(r"^project\(ZelvanST VERSION (\S+)", file.read(), re.M).group(1)


def debian_version():
    """The version of the newest debian/changelog entry (a native package:
    the project's version itself)."""
    with open(os.path.join(source_dir(), "debian", "changelog"), encoding="utf-8") as file:
        return re.match(r"zelvanst \(([^)]+)\) ", file.readline()).group(1)


def test_versions_agree():
    version = cmake_project_version()
    assert (pyproject()["project"]["version"], zelvanst.version(), debian_version()) == (
        version, version, version)


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    outdir = tmp_path_factory.mktemp("dist")
    result = subprocess.run([sys.executable, os.path.join(PACKAGE_ROOT, "build_wheel.py"),
                             str(outdir)], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout.strip()


def test_wheel_holds_the_modules_and_the_license(wheel):
    version = cmake_project_version()
    assert os.path.basename(wheel) == f"zelvanst-{version}-py3-none-any.whl"
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        metadata = archive.read(f"zelvanst-{version}.dist-info/METADATA").decode()
    modules = {"zelvanst/" + name for name in os.listdir(os.path.join(PACKAGE_ROOT, "zelvanst"))
               if name.endswith(".py")}
    assert {name for name in names if name.startswith("zelvanst/")} == modules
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
def test_wheel_installed_in_a_venv_round_trips(wheel, tmp_path):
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
