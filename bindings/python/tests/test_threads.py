# SPDX-License-Identifier: Apache-2.0
"""Two threads calling at once each see the trace records of their own calls
only. ctypes lets go of the interpreter lock during a library call, so one
thread runs while the other is inside the library; one of the calls digests a
megabyte, so that the other makes whole calls meanwhile, and the interpreter
switches threads often."""
import sys
import threading
import typing

import zelvanst
from zelvanst import HashId, SignToken, ZelvanError
from helpers import SAMPLE_TOKENS, SAMPLE_URLS, Signer, make_signer

ROUNDS = 300


def test_two_threads_see_only_their_own_records(signers: typing.Dict[str, Signer]) -> None:
    signer = signers["ec"]
    url_tbs = zelvanst.encode_urls_tbs(SAMPLE_URLS)
    signed_urls = zelvanst.wrap_urls(url_tbs, signer.sign(url_tbs, HashId.SHA256),
                                     signer.certificate, HashId.SHA256)
    token_tbs = zelvanst.encode_tokens_tbs(SAMPLE_TOKENS)
    signed_tokens = zelvanst.wrap_tokens(token_tbs, signer.sign(token_tbs, HashId.SHA256),
                                         signer.certificate, HashId.SHA256)
    other = make_signer("ec", common_name="Someone else").certificate
    changed = [SignToken(SAMPLE_TOKENS[0].name, bytes(1 << 20))]

    def wrong_certificate() -> None:
        zelvanst.decode_urls(signed_urls, other)

    def changed_file() -> None:
        # A successful call first: it must leave nothing for the failing one.
        zelvanst.verify_tokens(signed_tokens, signer.certificate, SAMPLE_TOKENS)
        zelvanst.verify_tokens(signed_tokens, signer.certificate, changed)

    expected = {
        wrong_certificate: [("ZVA_ST_AsnName_Compare", 45035),
                            ("ZVA_ST_DecodeTokenDistURL_SignValue", 45035)],
        changed_file: [("ZVA_ST_VerifySignToken_SignValue", 45017)],
    }
    start = threading.Barrier(2)
    seen: typing.Dict[typing.Callable[[], None], typing.List[object]] = {
        call: [] for call in expected}

    def run(call: typing.Callable[[], None]) -> None:
        start.wait()
        for _ in range(ROUNDS):
            try:
                call()
            except ZelvanError as error:
                seen[call].append([(r.routine, r.code) for r in error.records])
            else:
                seen[call].append("no failure")

    threads = [threading.Thread(target=run, args=(call,)) for call in expected]
    switch_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(switch_interval)
    for call, records in expected.items():
        assert seen[call] == [records] * ROUNDS, call.__name__
