# SPDX-License-Identifier: Apache-2.0
"""Fixtures: an RSA and an EC signer, and the leak check around every test."""
import typing

import pytest

from helpers import Signer, live_blocks, make_signer


@pytest.fixture(scope="session")
def signers() -> typing.Dict[str, Signer]:
    """An RSA and an EC signer."""
    return {"rsa": make_signer("rsa"), "ec": make_signer("ec")}


@pytest.fixture(scope="session", params=["rsa", "ec"])
def signer(request: pytest.FixtureRequest, signers: typing.Dict[str, Signer]) -> Signer:
    return signers[request.param]


@pytest.fixture(autouse=True)
def no_leak() -> typing.Iterator[None]:
    """Every test ends with as many live library blocks as it started with."""
    start = live_blocks()
    yield
    assert live_blocks() == start
