# SPDX-License-Identifier: Apache-2.0
"""Nothing the library allocates outlives a call: the IO library's live-block
count comes back to where it was after every call, on success and on every
failure path."""
import typing

import pytest

import zelvanst
from zelvanst import HashId, SignToken, ZelvanError
from helpers import (SAMPLE_TOKENS, SAMPLE_URLS, Signer, fail_allocation_after,
                     injected_failure_fired, live_blocks, make_signer)

Signed = typing.Dict[str, bytes]


@pytest.fixture(scope="module")
def signed(signers: typing.Dict[str, Signer]) -> Signed:
    """An EC signer, its signed sample lists, and one certificate of another signer."""
    signer = signers["ec"]
    url_tbs = zelvanst.encode_urls_tbs(SAMPLE_URLS)
    url_signature = signer.sign(url_tbs, HashId.SHA256)
    token_tbs = zelvanst.encode_tokens_tbs(SAMPLE_TOKENS)
    token_signature = signer.sign(token_tbs, HashId.SHA256)
    return dict(
        certificate=signer.certificate, url_tbs=url_tbs, url_signature=url_signature,
        token_tbs=token_tbs, token_signature=token_signature,
        signed_urls=zelvanst.wrap_urls(url_tbs, url_signature, signer.certificate,
                                       HashId.SHA256),
        signed_tokens=zelvanst.wrap_tokens(token_tbs, token_signature, signer.certificate,
                                           HashId.SHA256),
        other_certificate=make_signer("ec", common_name="Someone else").certificate)


CALLS: typing.Dict[str, typing.Callable[[Signed], object]] = {
    "encode_urls_tbs": lambda s: zelvanst.encode_urls_tbs(SAMPLE_URLS),
    "wrap_urls": lambda s: zelvanst.wrap_urls(s["url_tbs"], s["url_signature"],
                                              s["certificate"], HashId.SHA256),
    "decode_urls": lambda s: zelvanst.decode_urls(s["signed_urls"], s["certificate"]),
    "encode_tokens_tbs": lambda s: zelvanst.encode_tokens_tbs(SAMPLE_TOKENS),
    "wrap_tokens": lambda s: zelvanst.wrap_tokens(s["token_tbs"], s["token_signature"],
                                                  s["certificate"], HashId.SHA256),
    "verify_tokens": lambda s: zelvanst.verify_tokens(s["signed_tokens"], s["certificate"],
                                                      SAMPLE_TOKENS),
}


@pytest.mark.parametrize("name", CALLS)
def test_an_allocation_failure_anywhere_leaves_nothing_allocated(signed: Signed,
                                                                 name: str) -> None:
    """The n-th allocation of the call fails, for every n until a run in
    which no injected failure fired: each attempt where one fired raises
    ZelvanError with the failing call's records and leaves the live-block
    count where it was, and a success comes only from a run none fired in."""
    start = live_blocks()
    failures = 0
    for count in range(10_000):
        fail_allocation_after(count)
        try:
            result = CALLS[name](signed)
        except ZelvanError as error:
            assert error.records, f"{name}, allocation {count}: {error} without records"
            failures += 1
        else:
            assert not injected_failure_fired(), f"{name}: allocation {count} failed, call succeeded"
            break
        finally:
            fail_allocation_after(-1)
        assert live_blocks() == start, f"{name}, allocation {count}"
    else:
        pytest.fail(f"{name} did not succeed within 10,000 allocations")
    assert failures > 0 and live_blocks() == start
    assert result == CALLS[name](signed)


def test_ten_thousand_round_trips_leave_the_live_block_count_where_it_was(
        signed: Signed) -> None:
    certificate = signed["certificate"]
    tampered = [SignToken(SAMPLE_TOKENS[1].name, SAMPLE_TOKENS[1].data + b" ")]
    start = live_blocks()
    for round_trip in range(10_000):
        url_tbs = zelvanst.encode_urls_tbs(SAMPLE_URLS)
        signed_urls = zelvanst.wrap_urls(url_tbs, signed["url_signature"], certificate,
                                         HashId.SHA256)
        urls, _ = zelvanst.decode_urls(signed_urls, certificate)
        token_tbs = zelvanst.encode_tokens_tbs(SAMPLE_TOKENS)
        signed_tokens = zelvanst.wrap_tokens(token_tbs, signed["token_signature"], certificate,
                                             HashId.SHA256)
        zelvanst.verify_tokens(signed_tokens, certificate, SAMPLE_TOKENS)
        # And the failure paths: a changed file, another signer's certificate.
        with pytest.raises(ZelvanError, match="^45017"):
            zelvanst.verify_tokens(signed_tokens, certificate, tampered)
        with pytest.raises(ZelvanError, match="^45035"):
            zelvanst.decode_urls(signed_urls, signed["other_certificate"])
        if round_trip % 1000 == 0:
            assert (url_tbs, token_tbs, len(urls)) == (signed["url_tbs"], signed["token_tbs"],
                                                       len(SAMPLE_URLS))
            assert live_blocks() == start, f"after {round_trip + 1} round trips"
    assert live_blocks() == start
