# SPDX-License-Identifier: Apache-2.0
"""Every failure code that the module's README names, raised as ZelvanError
with its code, its reason and the trace records of the failing call; inputs
that cannot become C records refused before any library call."""
import os
import pickle
import re
import typing

import pytest

import zelvanst
from zelvanst import DriverInfo, HashId, SignToken, TextForm, TokenDistURL, ZelvanError
from helpers import (SAMPLE_TOKENS, SAMPLE_URLS, Signer, fail_allocation_after,
                     make_certificate, make_signer)


class Lists:
    """Signed sample lists and certificates that do not match them."""

    def __init__(self, signers: typing.Dict[str, Signer]) -> None:
        rsa, ec = signers["rsa"], signers["ec"]
        self.certificate = rsa.certificate
        self.url_tbs = zelvanst.encode_urls_tbs(SAMPLE_URLS)
        self.url_signature = rsa.sign(self.url_tbs, HashId.SHA256)
        self.signed_urls = zelvanst.wrap_urls(self.url_tbs, self.url_signature, rsa.certificate,
                                              HashId.SHA256)
        self.token_tbs = zelvanst.encode_tokens_tbs(SAMPLE_TOKENS)
        self.ec_certificate = ec.certificate
        self.signed_tokens = zelvanst.wrap_tokens(self.token_tbs,
                                                  ec.sign(self.token_tbs, HashId.SHA256),
                                                  ec.certificate, HashId.SHA256)
        self.other_signer = make_signer("ec", common_name="Someone else").certificate
        # Same issuer name and key as the RSA signer, another serial number.
        self.other_serial = make_certificate(rsa.key, "List signer", serial=1002)


@pytest.fixture(scope="module")
def lists(signers: typing.Dict[str, Signer]) -> Lists:
    return Lists(signers)


def driver(**changes: typing.Any) -> DriverInfo:
    fields: typing.Dict[str, typing.Any] = dict(text_a="Card module", text_b="1.0",
                                                text_c="card.so", token_id=1, text_d="linux")
    fields.update(changes)
    return DriverInfo(**fields)


def urls_with(**changes: typing.Any) -> bytes:
    """The to-be-signed bytes of one URL with one driver, changed; the
    changes may be of any type, to reach the checks of wrong ones."""
    return zelvanst.encode_urls_tbs([TokenDistURL("https://x.example", [driver(**changes)])])


def with_allocation_failure(call: typing.Callable[[], object]) -> None:
    fail_allocation_after(0)
    try:
        call()
    finally:
        fail_allocation_after(-1)


def tampered(data: bytes) -> bytes:
    return data[:-1] + bytes([data[-1] ^ 1])


ENCODE_URLS = "ZVA_ST_EncodeTokenDistURL_ToBeSigned"
WRAP_URLS = "ZVA_ST_EncodeTokenDistURL_SignValue"
DECODE_URLS = "ZVA_ST_DecodeTokenDistURL_SignValue"
ENCODE_TOKENS = "ZVA_ST_EncodeSignToken_ToBeSigned"
WRAP_TOKENS = "ZVA_ST_EncodeSignToken_SignValue"
VERIFY_TOKENS = "ZVA_ST_VerifySignToken_SignValue"
ADD_URL = "ZVA_ST_TokenDistURLSet_Add"
ADD_DRIVER = "ZVA_ST_DriverInfoSet_Add"
ADD_TOKEN = "ZVA_ST_SignTokenSet_Add"
TO_ASN = "ZVA_ST_DriverInfoSetToAsnDriverInfo"

# (case, call on Lists, code, reason, routines of the records innermost first)
FAILURES: typing.List[typing.Tuple[str, typing.Callable[[Lists], object], int, str,
                                   typing.List[str]]] = [
    ("URL without drivers",
     lambda l: zelvanst.encode_urls_tbs([TokenDistURL("https://x.example", [])]),
     45001, "invalid input", [ENCODE_URLS]),
    ("URL without url",
     lambda l: zelvanst.encode_urls_tbs([TokenDistURL(None,  # type: ignore[arg-type]
                                                      [driver()])]),
     45001, "invalid input", [ADD_URL]),
    ("no memory for the first node",
     lambda l: with_allocation_failure(lambda: zelvanst.encode_urls_tbs(SAMPLE_URLS)),
     45003, "malloc failed", [ADD_URL]),
    ("token_id 3", lambda l: urls_with(token_id=3), 45010, "unknown tokenID",
     [TO_ASN, ENCODE_URLS]),
    ("token hash_id 4",
     lambda l: zelvanst.encode_tokens_tbs([SignToken("a", b"x", 4)]),
     45011, "unknown hashID", ["ZVA_ST_AsnDigestAlgorithm_Encode", ENCODE_TOKENS]),
    ("RSA key with SHA-384",
     lambda l: zelvanst.wrap_urls(l.url_tbs, l.url_signature, l.certificate, HashId.SHA384),
     45012, "unknown AlgorithmID", ["ZVA_ST_AsnSignAlgorithm_Encode", WRAP_URLS]),
    ("token without name",
     lambda l: zelvanst.encode_tokens_tbs([SignToken(None, b"x")]),  # type: ignore[arg-type]
     45013, "sign token without a name", [ADD_TOKEN]),
    ("driver without text_c", lambda l: urls_with(text_c=None), 45014,
     "driver entry without text_c or text_d", [ADD_DRIVER, ADD_URL]),
    ("text_c_form 0", lambda l: urls_with(text_c_form=0), 45014,
     "driver text form other than 1 (bytes) or 2 (text)", [TO_ASN, ENCODE_URLS]),
    ("driver without text_a", lambda l: urls_with(text_a=None), 45015,
     "driver entry without text_a", [ADD_DRIVER, ADD_URL]),
    ("URL list signature does not verify",
     lambda l: zelvanst.decode_urls(
         zelvanst.wrap_urls(l.url_tbs, tampered(l.url_signature), l.certificate,
                            HashId.SHA256), l.certificate),
     45015, "the signature does not verify", ["ZVA_ST_VerifySignature", DECODE_URLS]),
    ("sign token list signature does not verify",
     lambda l: zelvanst.verify_tokens(
         zelvanst.wrap_tokens(l.token_tbs, bytes(256), l.certificate, HashId.SHA256),
         l.certificate, SAMPLE_TOKENS),
     45015, "the signature does not verify", ["ZVA_ST_VerifySignature", VERIFY_TOKENS]),
    ("driver without text_b", lambda l: urls_with(text_b=None), 45016,
     "driver entry without text_b", [ADD_DRIVER, ADD_URL]),
    ("token not listed",
     lambda l: zelvanst.verify_tokens(l.signed_tokens, l.ec_certificate,
                                      [SignToken("Policy.xml", SAMPLE_TOKENS[1].data)]),
     45016, "the signed list does not hold a token of that name", [VERIFY_TOKENS]),
    ("token digest differs",
     lambda l: zelvanst.verify_tokens(l.signed_tokens, l.ec_certificate,
                                      [SignToken("policy.xml", tampered(SAMPLE_TOKENS[1].data))]),
     45017, "the token's digest differs from the signed digest", [VERIFY_TOKENS]),
    ("text form text not UTF-8", lambda l: urls_with(text_c=b"\xff"), 45020,
     "asn encoding failed", [ENCODE_URLS]),
    ("certificate not DER",
     lambda l: zelvanst.wrap_urls(l.url_tbs, l.url_signature, b"not a certificate",
                                  HashId.SHA256),
     45030, "bad certificate", [WRAP_URLS]),
    ("tbs not a sign token list",
     lambda l: zelvanst.wrap_tokens(l.url_tbs, b"sig", l.certificate, HashId.SHA256),
     45031, "the to-be-signed bytes are not a sign token list", [WRAP_TOKENS]),
    ("tbs not a URL list",
     lambda l: zelvanst.wrap_urls(l.token_tbs, b"sig", l.certificate, HashId.SHA256),
     45032, "bad tokenDistributionUrl", [WRAP_URLS]),
    ("signed URL list cut short",
     lambda l: zelvanst.decode_urls(l.signed_urls[:-1], l.certificate),
     45033, "bad signatureValue", [DECODE_URLS]),
    ("a signed URL list given as sign token list",
     lambda l: zelvanst.verify_tokens(l.signed_urls, l.certificate, SAMPLE_TOKENS),
     45033, "bad signatureValue", [VERIFY_TOKENS]),
    ("another signer's certificate",
     lambda l: zelvanst.decode_urls(l.signed_urls, l.other_signer),
     45035, "mismatch issuer", ["ZVA_ST_AsnName_Compare", DECODE_URLS]),
    ("same issuer, another serial number",
     lambda l: zelvanst.decode_urls(l.signed_urls, l.other_serial),
     45036, "mismatch certificate serial number", [DECODE_URLS]),
]


# A list of another kind than the call expects is named after the reason
# (test_exceptions.py).
NAMED_KINDS = {
    "tbs not a sign token list": ": a to-be-signed URL list, not a to-be-signed sign token list",
    "tbs not a URL list": ": a to-be-signed sign token list, not a to-be-signed URL list",
    "a signed URL list given as sign token list":
        ": a signed URL list, not a signed sign token list",
}


@pytest.mark.parametrize("case,call,code,reason,routines", FAILURES,
                         ids=[case[0] for case in FAILURES])
def test_failure_raises_code_reason_and_records(
        lists: Lists, case: str, call: typing.Callable[[Lists], object], code: int, reason: str,
        routines: typing.List[str]) -> None:
    with pytest.raises(ZelvanError) as raised:
        call(lists)
    error = raised.value
    assert (error.code, error.reason) == (code, reason)
    assert [(r.routine, r.code) for r in error.records] == [(name, code) for name in routines]
    assert all(r.file.startswith("service/st/src/") and r.line > 0 for r in error.records)
    assert str(error) == f"{code} {reason}{NAMED_KINDS.get(case, '')} (in {routines[-1]})"
    copy = pickle.loads(pickle.dumps(error))  # e.g. from a worker process
    assert (copy.code, copy.reason, copy.records) == (code, reason, error.records)


def test_readme_names_exactly_the_codes_tested() -> None:
    readme = os.path.join(os.path.dirname(__file__), "..", "README.md")
    with open(readme, encoding="utf-8") as file:
        named = {int(code) for code in re.findall(r"^\| (\d{4,5}) \|", file.read(), re.M)}
    assert named == {case[2] for case in FAILURES}


def test_an_empty_list_is_invalid_input_without_records(lists: Lists) -> None:
    calls: typing.List[typing.Callable[[], object]] = [
        lambda: zelvanst.encode_urls_tbs([]), lambda: zelvanst.encode_tokens_tbs([]),
        lambda: zelvanst.verify_tokens(lists.signed_tokens, lists.ec_certificate, [])]
    for call in calls:
        with pytest.raises(ZelvanError) as raised:
            call()
        assert (raised.value.code, raised.value.records) == (45001, ())


# Inputs refused before the library sees them: (case, call, exception); the
# calls pass wrong types on purpose.
REFUSED_INPUTS: typing.List[typing.Tuple[str, typing.Callable[[], object],
                                         typing.Type[Exception]]] = [
    ("NUL in a text", lambda: urls_with(text_a="a\0b"), ValueError),
    ("NUL in a token name",
     lambda: zelvanst.encode_tokens_tbs([SignToken(b"a\0", b"")]), ValueError),
    ("text of a lone surrogate", lambda: urls_with(text_b="\udc80"), ValueError),
    ("text of another type", lambda: urls_with(text_d=17), TypeError),
    ("token_id beyond 32 bits", lambda: urls_with(token_id=2**31), ValueError),
    ("form of another type", lambda: urls_with(text_d_form="1"), TypeError),
    ("hash_id beyond 32 bits",
     lambda: zelvanst.wrap_urls(b"", b"", b"", -2**31 - 1), ValueError),
    ("data of another type",
     lambda: zelvanst.encode_tokens_tbs([SignToken("a", "text")]),  # type: ignore[arg-type]
     TypeError),
    ("certificate of another type",
     lambda: zelvanst.decode_urls(b"", "certificate.pem"),  # type: ignore[arg-type]
     TypeError),
]


@pytest.mark.parametrize("call,exception", [case[1:] for case in REFUSED_INPUTS],
                         ids=[case[0] for case in REFUSED_INPUTS])
def test_input_that_cannot_become_a_c_record_is_refused(
        call: typing.Callable[[], object], exception: typing.Type[Exception]) -> None:
    with pytest.raises(exception):
        call()


def test_byte_form_texts_that_are_not_utf8_encode() -> None:
    tbs = urls_with(text_c=b"\xff\x80", text_c_form=TextForm.BYTES,
                    text_d=b"\xc3", text_d_form=TextForm.BYTES)
    assert b"\x04\x03\xff\x80\x00" in tbs and b"\x04\x02\xc3\x00" in tbs
