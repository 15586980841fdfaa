# SPDX-License-Identifier: Apache-2.0
"""The exception classes and the named numbers: every code the library can
return has its Code and its one class by the table, each failure of the
README's table raises its class, and a list of the wrong kind is named as
what it is."""
import os
import pickle
import re
import typing

import pytest
from cryptography.hazmat.primitives.asymmetric import dsa

import zelvanst
from zelvanst import (AlgId, Code, DecodeError, DigestMismatchError, HashId, InputKind,
                      InternalError, InvalidInputError, InvalidSignatureError, OutOfMemoryError,
                      SignerMismatchError, SignToken, TextForm, TokenNotListedError,
                      UnsupportedAlgorithmError, ZelvanError, _errors, _kinds, _library)
from helpers import SAMPLE_TOKENS, SAMPLE_URLS, Signer, make_certificate, source_dir
from test_errors import FAILURES, Lists

HEADERS = {
    "ST": "service/st/include/zva_st.h",
    "ASN": "components/asn/include/zva_asn.h",
    "CSP": "components/csp/include/zva_csp.h",
    "IO": "components/io/include/zva_io.h",
}


def header_defines(component: str, group: str) -> typing.Dict[str, int]:
    """The `#define ZVA_<component>_<group>_NAME number` lines of a header."""
    with open(os.path.join(source_dir(), HEADERS[component]), encoding="utf-8") as file:
        text = file.read()
    return {name: int(value) for name, value in
            re.findall(rf"^#define ZVA_{component}_{group}_(\w+) (\d+)\b", text, re.M)}


def header_codes() -> typing.Dict[str, int]:
    """Every error code of the four headers, under its Code name: the
    library's as they are, the components' with their prefix."""
    codes: typing.Dict[str, int] = {}
    for component in HEADERS:
        prefix = "" if component == "ST" else component + "_"
        codes.update({prefix + name: value
                      for name, value in header_defines(component, "ERR").items()})
    return codes


def members(enum_type: typing.Type[typing.Any]) -> typing.Dict[str, int]:
    """Every name of an enum, aliases included, with its number."""
    return {name: int(member) for name, member in enum_type.__members__.items()}


# (enum, header group): each enum holds exactly the numbers the header names.
NUMBERINGS = [(HashId, "HASH"), (AlgId, "ALG"), (TextForm, "TEXT_FORM")]


def test_code_names_every_code_of_the_headers() -> None:
    assert members(Code) == header_codes()


@pytest.mark.parametrize("enum_type,group", NUMBERINGS, ids=[n[1] for n in NUMBERINGS])
def test_numbers_are_the_headers(enum_type: typing.Type[typing.Any], group: str) -> None:
    assert members(enum_type) == header_defines("ST", group)


def library_reason(code: int) -> str:
    text: bytes = _library.st.ZVA_ST_GetErrorReason(code)
    return text.decode()


def test_the_reason_lookup_knows_no_code_beyond_code() -> None:
    """Every number with a reason text of its own in the library's lookup is
    a Code; the Codes the lookup has no text for are the six that the
    library leaves empty."""
    unknown = {library_reason(number) for number in (1000, 6000, 8000)}  # "...: unknown error"
    with_text = {number for number in range(-1, 70000)
                 if library_reason(number) not in unknown | {""}}
    assert with_text <= set(Code)
    assert {int(code) for code in Code} - with_text == {45013, 45014, 45015, 45016, 45017, 45031}


# The codes whose reason text in the library is empty, and this module's
# description of each (of each situation, where the code has two).
DESCRIBED = {
    45013: "sign token without a name",
    45014: "driver entry without text_c or text_d / "
           "driver text form other than 1 (bytes) or 2 (text)",
    45015: "driver entry without text_a / the signature does not verify",
    45016: "driver entry without text_b / the signed list does not hold a token of that name",
    45017: "the token's digest differs from the signed digest",
    45031: "the to-be-signed bytes are not a sign token list",
}


def test_each_code_has_its_reason_text() -> None:
    for code in Code:
        assert code.reason == DESCRIBED.get(code, library_reason(code)), code.name
        assert (library_reason(code) == "") == (code in DESCRIBED), code.name
    assert Code.BAD_SIGNATURE_VALUE.reason == "bad signatureValue"
    assert Code.IO_OUT_OF_MEMORY.reason == "io: out of memory"


# The class of every kind of outcome, and the codes that lead to it when the
# innermost record is not the driver appender's.
CLASSES: typing.Dict[typing.Type[ZelvanError], typing.Set[int]] = {
    InvalidSignatureError: {45015, 6004, 6012},
    SignerMismatchError: {45035, 45036},
    TokenNotListedError: {45016},
    DigestMismatchError: {45017},
    DecodeError: {45021, 45030, 45031, 45032, 45033, 1010, 1011, 1012, 1013, 1014, 1015, 1016},
    InvalidInputError: {45001, 45010, 45013, 45014, 45020, 1001, 1020, 6001, 8001},
    UnsupportedAlgorithmError: {45011, 45012, 6002, 6003},
    OutOfMemoryError: {45003, 1003, 6030, 8002},
    InternalError: {1002, 6005, 6020},
}


def test_every_code_maps_to_exactly_one_class() -> None:
    by_code = {code: error_class for error_class, codes in CLASSES.items() for code in codes}
    assert sum(len(codes) for codes in CLASSES.values()) == len(by_code)  # no code twice
    assert set(by_code) == set(Code)
    for code in Code:
        assert _errors.class_of(code) is by_code[code], code.name
    for key, outcome in _errors._OUTCOMES.items():
        assert key[0] in Code and issubclass(outcome.error, ZelvanError) \
            and outcome.error is not ZelvanError, key


def record(routine: str, code: int) -> zelvanst.TraceRecord:
    return zelvanst.TraceRecord(routine, code, "", "service/st/src/suite_st_dist.cpp", 1)


def test_a_code_of_two_situations_takes_the_class_of_its_routine() -> None:
    add_driver = [record("ZVA_ST_DriverInfoSet_Add", 45015)]
    verify = [record("ZVA_ST_VerifySignature", 45015)]
    assert _errors.class_of(45015, add_driver) is InvalidInputError
    assert _errors.class_of(45015, verify) is InvalidSignatureError
    assert _errors.class_of(45016, [record("ZVA_ST_DriverInfoSet_Add", 45016)]) \
        is InvalidInputError
    assert _errors.class_of(45016, [record("ZVA_ST_VerifySignToken_SignValue", 45016)]) \
        is TokenNotListedError


def test_a_code_the_module_does_not_know_is_a_plain_zelvan_error() -> None:
    assert _errors.class_of(45002) is ZelvanError
    error = ZelvanError(45002)
    assert (type(error.code), error.code, error.reason) == (int, 45002, "error 45002")


def test_the_classes_derive_from_zelvan_error_and_from_what_python_users_catch() -> None:
    for error_class in CLASSES:
        assert issubclass(error_class, ZelvanError) and error_class.__doc__
    assert issubclass(DecodeError, ValueError) and issubclass(InvalidInputError, ValueError)
    assert issubclass(OutOfMemoryError, MemoryError)
    assert ZelvanError.__mro__[1] is Exception


# The class each case of the README's failure table raises, by the case.
FAILURE_CLASSES: typing.Dict[str, typing.Type[ZelvanError]] = {
    "URL without drivers": InvalidInputError,
    "URL without url": InvalidInputError,
    "no memory for the first node": OutOfMemoryError,
    "token_id 3": InvalidInputError,
    "token hash_id 4": UnsupportedAlgorithmError,
    "RSA key with SHA-384": UnsupportedAlgorithmError,
    "token without name": InvalidInputError,
    "driver without text_c": InvalidInputError,
    "text_c_form 0": InvalidInputError,
    "driver without text_a": InvalidInputError,
    "URL list signature does not verify": InvalidSignatureError,
    "sign token list signature does not verify": InvalidSignatureError,
    "driver without text_b": InvalidInputError,
    "token not listed": TokenNotListedError,
    "token digest differs": DigestMismatchError,
    "text form text not UTF-8": InvalidInputError,
    "certificate not DER": DecodeError,
    "tbs not a sign token list": DecodeError,
    "tbs not a URL list": DecodeError,
    "signed URL list cut short": DecodeError,
    "a signed URL list given as sign token list": DecodeError,
    "another signer's certificate": SignerMismatchError,
    "same issuer, another serial number": SignerMismatchError,
}


@pytest.fixture(scope="module")
def lists(signers: typing.Dict[str, Signer]) -> Lists:
    return Lists(signers)


@pytest.mark.parametrize("case", FAILURES, ids=[case[0] for case in FAILURES])
def test_each_failure_raises_its_class(lists: Lists, case: typing.Tuple[typing.Any, ...]) -> None:
    name, call, code = case[:3]
    with pytest.raises(ZelvanError) as raised:
        call(lists)
    error = raised.value
    assert type(error) is FAILURE_CLASSES[name]
    assert error.code is Code(code)
    copy = pickle.loads(pickle.dumps(error))
    assert (type(copy), copy.code, str(copy)) == (type(error), error.code, str(error))


def test_every_failure_case_has_its_class() -> None:
    assert set(FAILURE_CLASSES) == {case[0] for case in FAILURES}


# ---- A list of the wrong kind ------------------------------------------------

# (case, call on Lists, code, what the input should be, what it is)
WRONG_KINDS = [
    ("a signed sign token list to decode_urls",
     lambda l: zelvanst.decode_urls(l.signed_tokens, l.certificate),
     45033, InputKind.SIGNED_URL_LIST, InputKind.SIGNED_TOKEN_LIST),
    ("a signed URL list to verify_tokens",
     lambda l: zelvanst.verify_tokens(l.signed_urls, l.certificate, SAMPLE_TOKENS),
     45033, InputKind.SIGNED_TOKEN_LIST, InputKind.SIGNED_URL_LIST),
    ("a to-be-signed URL list to decode_urls",
     lambda l: zelvanst.decode_urls(l.url_tbs, l.certificate),
     45033, InputKind.SIGNED_URL_LIST, InputKind.URL_LIST_TBS),
    ("a to-be-signed sign token list to wrap_urls",
     lambda l: zelvanst.wrap_urls(l.token_tbs, b"sig", l.certificate, HashId.SHA256),
     45032, InputKind.URL_LIST_TBS, InputKind.TOKEN_LIST_TBS),
    ("a to-be-signed URL list to wrap_tokens",
     lambda l: zelvanst.wrap_tokens(l.url_tbs, b"sig", l.certificate, HashId.SHA256),
     45031, InputKind.TOKEN_LIST_TBS, InputKind.URL_LIST_TBS),
    ("a signed sign token list to wrap_tokens",
     lambda l: zelvanst.wrap_tokens(l.signed_tokens, b"sig", l.certificate, HashId.SHA256),
     45031, InputKind.TOKEN_LIST_TBS, InputKind.SIGNED_TOKEN_LIST),
    ("a signed URL list for the certificate",
     lambda l: zelvanst.decode_urls(l.signed_urls, l.signed_urls),
     45030, InputKind.CERTIFICATE, InputKind.SIGNED_URL_LIST),
    # Of the right kind, or of none the module knows: nothing is named.
    ("a signed URL list cut short",
     lambda l: zelvanst.decode_urls(l.signed_urls[:-1], l.certificate),
     45033, InputKind.SIGNED_URL_LIST, None),
    ("a certificate for the signed URL list",
     lambda l: zelvanst.decode_urls(l.certificate, l.certificate),
     45033, InputKind.SIGNED_URL_LIST, None),
    ("text for the certificate",
     lambda l: zelvanst.verify_tokens(l.signed_tokens, b"not a certificate", SAMPLE_TOKENS),
     45030, InputKind.CERTIFICATE, None),
]


@pytest.mark.parametrize("call,code,expected,found", [case[1:] for case in WRONG_KINDS],
                         ids=[case[0] for case in WRONG_KINDS])
def test_a_list_of_the_wrong_kind_is_named(
        lists: Lists, call: typing.Callable[[Lists], object], code: int, expected: InputKind,
        found: typing.Optional[InputKind]) -> None:
    with pytest.raises(DecodeError) as raised:
        call(lists)
    error = raised.value
    assert (error.code, error.expected, error.found) == (code, expected, found)
    routine = error.records[-1].routine
    named = f": {found.value}, not {expected.value}" if found else ""
    assert str(error) == f"{code} {error.reason}{named} (in {routine})"
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.expected, copy.found, str(copy)) == (expected, found, str(error))


def test_the_message_of_the_issue() -> None:
    assert str(DecodeError(45033, [record("ZVA_ST_DecodeTokenDistURL_SignValue", 45033)],
                           InputKind.SIGNED_URL_LIST, InputKind.SIGNED_TOKEN_LIST)) == (
        "45033 bad signatureValue: a signed sign token list, not a signed URL list "
        "(in ZVA_ST_DecodeTokenDistURL_SignValue)")


def outer_length_octets(der: bytes) -> bytes:
    """The length octets of der's outer element, after its one tag octet."""
    count = der[1] & 0x7F if der[1] & 0x80 else 0
    return der[1:2 + count]


def long_form(der: bytes) -> bytes:
    """der with a zero octet in front of its outer length's octets, which
    DER forbids."""
    length = outer_length_octets(der)
    octets = length[1:] if length[0] & 0x80 else length
    return der[:1] + bytes([0x80 | (len(octets) + 1), 0]) + octets + der[1 + len(length):]


def indefinite(der: bytes) -> bytes:
    """der with its outer length indefinite, BER's form with end-of-contents."""
    return der[:1] + b"\x80" + der[1 + len(outer_length_octets(der)):] + b"\0\0"


# (case, bytes from Lists, the kind by outline)
OUTLINES = [
    ("signed URL list", lambda l: l.signed_urls, InputKind.SIGNED_URL_LIST),
    ("signed sign token list", lambda l: l.signed_tokens, InputKind.SIGNED_TOKEN_LIST),
    ("to-be-signed URL list", lambda l: l.url_tbs, InputKind.URL_LIST_TBS),
    ("to-be-signed sign token list", lambda l: l.token_tbs, InputKind.TOKEN_LIST_TBS),
    ("a byte after it", lambda l: l.signed_urls + b"\0", None),
    ("cut short", lambda l: l.signed_tokens[:-1], None),
    ("outer length not minimal", lambda l: long_form(l.signed_urls), None),
    ("outer length indefinite", lambda l: indefinite(l.signed_urls), None),
    ("a certificate", lambda l: l.certificate, None),
    ("empty", lambda l: b"", None),
    ("an empty SEQUENCE", lambda l: b"\x30\x00", None),
    ("high tag number in the low form", lambda l: b"\x30\x03\x1f\x05\x00", None),
]


@pytest.mark.parametrize("data,kind", [case[1:] for case in OUTLINES],
                         ids=[case[0] for case in OUTLINES])
def test_the_kind_of_a_list_by_its_outline(
        lists: Lists, data: typing.Callable[[Lists], bytes],
        kind: typing.Optional[InputKind]) -> None:
    assert _kinds.list_kind_of(data(lists)) is kind


# ---- The digests each key algorithm signs with -----------------------------------


@pytest.fixture(scope="module")
def all_signers(signers: typing.Dict[str, Signer]) -> typing.Dict[AlgId, Signer]:
    key = dsa.generate_private_key(2048)
    return {AlgId.RSA: signers["rsa"], AlgId.EC: signers["ec"],
            AlgId.DSA: Signer(key, make_certificate(key, "DSA signer", 7))}


@pytest.mark.parametrize("alg_id", list(AlgId), ids=[alg.name for alg in AlgId])
def test_signing_hashes_are_the_digests_whose_lists_verify(
        all_signers: typing.Dict[AlgId, Signer], alg_id: AlgId) -> None:
    signer = all_signers[alg_id]
    tbs = zelvanst.encode_urls_tbs(SAMPLE_URLS)
    verified = set()
    for hash_id in HashId:
        try:
            signed = zelvanst.wrap_urls(tbs, signer.sign(tbs, hash_id), signer.certificate,
                                        hash_id)
            assert zelvanst.decode_urls(signed, signer.certificate)[1] is hash_id
            verified.add(hash_id)
        except UnsupportedAlgorithmError:
            assert alg_id is not AlgId.DSA, hash_id  # DSA lists say SHA-256 whatever is given
        except InvalidSignatureError:
            assert alg_id is AlgId.DSA, hash_id
    assert verified == zelvanst.SIGNING_HASHES[alg_id]


def test_a_changed_token_is_told_from_a_forged_list_by_class(lists: Lists) -> None:
    changed = [SignToken(SAMPLE_TOKENS[0].name, b"changed")]
    forged = zelvanst.wrap_tokens(lists.token_tbs, bytes(72), lists.ec_certificate,
                                  HashId.SHA256)
    with pytest.raises(DigestMismatchError):
        zelvanst.verify_tokens(lists.signed_tokens, lists.ec_certificate, changed)
    with pytest.raises(InvalidSignatureError):
        zelvanst.verify_tokens(forged, lists.ec_certificate, SAMPLE_TOKENS)
    with pytest.raises(SignerMismatchError):
        zelvanst.verify_tokens(lists.signed_tokens, lists.other_signer, SAMPLE_TOKENS)


def test_a_certificate_whose_key_cannot_verify_the_list_is_an_invalid_signature(
        lists: Lists) -> None:
    """The RSA and the EC signer's certificates name the same issuer and
    serial number: the EC-signed list passes the signer check against the
    RSA certificate, whose key cannot verify an ECDSA signature."""
    with pytest.raises(InvalidSignatureError) as raised:
        zelvanst.verify_tokens(lists.signed_tokens, lists.certificate, SAMPLE_TOKENS)
    assert raised.value.code is Code.CSP_BAD_KEY
