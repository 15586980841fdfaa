# SPDX-License-Identifier: Apache-2.0
"""Fixtures: an RSA and an EC signer, and the leak check around every test."""
import pytest

from helpers import live_blocks, make_signer


@pytest.fixture(scope="session")
def signers():
    """An RSA and an EC signer."""
    return {"rsa": make_signer("rsa"), "ec": make_signer("ec")}


@pytest.fixture(scope="session", params=["rsa", "ec"])
def signer(request, signers):
    return signers[request.param]


@pytest.fixture(autouse=True)
def no_leak():
    """Every test ends with as many live library blocks as it started with."""
    start = live_blocks()
    yield
    assert live_blocks() == start
