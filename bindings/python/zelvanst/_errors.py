# SPDX-License-Identifier: Apache-2.0
"""The error codes, the exception classes, and the one table between them.

A code names a situation, and most codes name one. Three of the library's
codes stand for two situations each (45014, 45015, 45016): the routine that
wrote the failing call's first (innermost) record tells them apart, so the
table is keyed by the code and, where it matters, that routine.
"""
import enum
import typing

from ._kinds import InputKind
from ._library import st
from ._trace import TraceRecord


class Code(enum.IntEnum):
    """Every code a call can fail with: the library's own, and the sibling
    components' that pass through it unchanged. `reason` is its text."""

    # The library's own.
    INVALID_INPUT = 45001
    MALLOC = 45003
    UNKNOWN_TOKEN_ID = 45010
    UNKNOWN_HASH_ID = 45011
    UNKNOWN_ALGORITHM_ID = 45012
    SIGN_TOKEN_NO_NAME = 45013
    DRIVER_NO_TEXT_C_D = 45014
    BAD_TEXT_FORM = 45014
    SIGNATURE_INVALID = 45015
    DRIVER_NO_TEXT_A = 45015
    TOKEN_NOT_LISTED = 45016
    DRIVER_NO_TEXT_B = 45016
    DIGEST_MISMATCH = 45017
    ASN_ENCODING = 45020
    ASN_DECODING = 45021
    BAD_CERTIFICATE = 45030
    BAD_SIGN_TOKEN_LIST = 45031
    BAD_TOKEN_DIST_URL = 45032
    BAD_SIGNATURE_VALUE = 45033
    MISMATCH_ISSUER = 45035
    MISMATCH_SERIAL = 45036
    # The ASN component's.
    ASN_INVALID_ARGUMENT = 1001
    ASN_UNKNOWN_PDU = 1002
    ASN_OUT_OF_MEMORY = 1003
    ASN_MALFORMED = 1010
    ASN_NOT_DER = 1011
    ASN_STRUCTURE = 1012
    ASN_TRAILING_DATA = 1013
    ASN_INVALID_TEXT = 1014
    ASN_OUT_OF_RANGE = 1015
    ASN_TOO_DEEP = 1016
    ASN_CANNOT_ENCODE = 1020
    # The CSP component's.
    CSP_INVALID_ARGUMENT = 6001
    CSP_UNKNOWN_HASH = 6002
    CSP_UNKNOWN_SIGN = 6003
    CSP_BAD_KEY = 6004
    CSP_DIGEST_LENGTH = 6005
    CSP_SIGNATURE_INVALID = 6012
    CSP_CRYPTO_LIBRARY = 6020
    CSP_OUT_OF_MEMORY = 6030
    # The IO component's.
    IO_INVALID_ARGUMENT = 8001
    IO_OUT_OF_MEMORY = 8002

    @property
    def reason(self) -> str:
        """The library's reason text, or this module's description of the
        code where the library's is empty."""
        return code_reason(self)


class ZelvanError(Exception):
    """A library call failed; the base of every failure the libraries report.

    code: the error code (a `Code` where the module knows it); reason: its
    reason text; records: the trace records that the failing call wrote,
    innermost routine first. A subclass tells what kind of outcome it is;
    ZelvanError itself is raised only for a code this module does not know.
    """

    code: int
    reason: str
    records: typing.Tuple[TraceRecord, ...]

    def __init__(self, code: int, records: typing.Iterable[TraceRecord] = ()) -> None:
        self.code = _known_code(code)
        self.records = tuple(records)
        self.reason = reason_of(code, self.records)
        super().__init__(int(code), self.reason)

    def __reduce__(self) -> typing.Tuple[typing.Any, ...]:
        # Pickles for another process with the code and the records.
        return type(self), (int(self.code), self.records)

    def _detail(self) -> str:
        return ""

    def __str__(self) -> str:
        where = f" (in {self.records[-1].routine})" if self.records else ""
        return f"{int(self.code)} {self.reason}{self._detail()}{where}"


class InvalidSignatureError(ZelvanError):
    """The signature does not verify with the certificate's public key: the
    list was changed or signed by another key, or the key cannot verify a
    signature of the list's algorithm (6004: an EC-signed list checked
    against an RSA certificate of the same issuer and serial number)."""


class SignerMismatchError(ZelvanError):
    """The certificate is not the signer's: the signed list names another
    issuer (45035) or, under the same issuer, another serial number (45036)."""


class TokenNotListedError(ZelvanError):
    """The signed list holds no token of the given name (names are compared
    byte for byte)."""


class DigestMismatchError(ZelvanError):
    """The token is listed, but the digest of its data differs from the
    signed digest: the data changed."""


class DecodeError(ZelvanError, ValueError):
    """An input does not decode as what the call expects.

    expected: what the input should have been (None where the call decodes
    nothing of the caller's); found: what it is instead, where the module
    recognises it as another kind (a sign token list given for a URL list),
    else None.
    """

    expected: typing.Optional[InputKind]
    found: typing.Optional[InputKind]

    def __init__(self, code: int, records: typing.Iterable[TraceRecord] = (),
                 expected: typing.Optional[InputKind] = None,
                 found: typing.Optional[InputKind] = None) -> None:
        super().__init__(code, records)
        self.expected = expected
        self.found = found

    def __reduce__(self) -> typing.Tuple[typing.Any, ...]:
        return type(self), (int(self.code), self.records, self.expected, self.found)

    def _detail(self) -> str:
        if self.found is None or self.expected is None:
            return ""
        return f": {self.found.value}, not {self.expected.value}"


class InvalidInputError(ZelvanError, ValueError):
    """A record or list given to an encoder is invalid: a required text
    missing, a number out of its range, an empty list, a text that is not
    UTF-8 where UTF-8 is required."""


class UnsupportedAlgorithmError(ZelvanError):
    """A digest (hash_id) or key algorithm the library does not know, or a
    pair of them that does not sign together."""


class OutOfMemoryError(ZelvanError, MemoryError):
    """The libraries ran out of memory."""


class InternalError(ZelvanError):
    """The libraries failed in a way that no input explains (their own
    fault, or OpenSSL's)."""


class _Outcome(typing.NamedTuple):
    """What a code means in one situation: the class raised, and a
    description where the library's reason text is empty."""

    error: typing.Type[ZelvanError]
    description: typing.Optional[str] = None


_ADD_DRIVER = "ZVA_ST_DriverInfoSet_Add"

# Each (code, innermost routine) to its outcome; None stands for any routine
# not named for that code. Every code of Code has its None entry.
_OUTCOMES: typing.Dict[typing.Tuple[Code, typing.Optional[str]], _Outcome] = {
    (Code.INVALID_INPUT, None): _Outcome(InvalidInputError),
    (Code.MALLOC, None): _Outcome(OutOfMemoryError),
    (Code.UNKNOWN_TOKEN_ID, None): _Outcome(InvalidInputError),
    (Code.UNKNOWN_HASH_ID, None): _Outcome(UnsupportedAlgorithmError),
    (Code.UNKNOWN_ALGORITHM_ID, None): _Outcome(UnsupportedAlgorithmError),
    (Code.SIGN_TOKEN_NO_NAME, None): _Outcome(InvalidInputError, "sign token without a name"),
    (Code.DRIVER_NO_TEXT_C_D, _ADD_DRIVER): _Outcome(InvalidInputError,
                                                     "driver entry without text_c or text_d"),
    (Code.BAD_TEXT_FORM, None): _Outcome(InvalidInputError,
                                         "driver text form other than 1 (bytes) or 2 (text)"),
    (Code.DRIVER_NO_TEXT_A, _ADD_DRIVER): _Outcome(InvalidInputError,
                                                   "driver entry without text_a"),
    (Code.SIGNATURE_INVALID, None): _Outcome(InvalidSignatureError,
                                             "the signature does not verify"),
    (Code.DRIVER_NO_TEXT_B, _ADD_DRIVER): _Outcome(InvalidInputError,
                                                   "driver entry without text_b"),
    (Code.TOKEN_NOT_LISTED, None): _Outcome(
        TokenNotListedError, "the signed list does not hold a token of that name"),
    (Code.DIGEST_MISMATCH, None): _Outcome(DigestMismatchError,
                                           "the token's digest differs from the signed digest"),
    (Code.ASN_ENCODING, None): _Outcome(InvalidInputError),
    (Code.ASN_DECODING, None): _Outcome(DecodeError),
    (Code.BAD_CERTIFICATE, None): _Outcome(DecodeError),
    (Code.BAD_SIGN_TOKEN_LIST, None): _Outcome(
        DecodeError, "the to-be-signed bytes are not a sign token list"),
    (Code.BAD_TOKEN_DIST_URL, None): _Outcome(DecodeError),
    (Code.BAD_SIGNATURE_VALUE, None): _Outcome(DecodeError),
    (Code.MISMATCH_ISSUER, None): _Outcome(SignerMismatchError),
    (Code.MISMATCH_SERIAL, None): _Outcome(SignerMismatchError),
    (Code.ASN_INVALID_ARGUMENT, None): _Outcome(InvalidInputError),
    (Code.ASN_UNKNOWN_PDU, None): _Outcome(InternalError),
    (Code.ASN_OUT_OF_MEMORY, None): _Outcome(OutOfMemoryError),
    (Code.ASN_MALFORMED, None): _Outcome(DecodeError),
    (Code.ASN_NOT_DER, None): _Outcome(DecodeError),
    (Code.ASN_STRUCTURE, None): _Outcome(DecodeError),
    (Code.ASN_TRAILING_DATA, None): _Outcome(DecodeError),
    (Code.ASN_INVALID_TEXT, None): _Outcome(DecodeError),
    (Code.ASN_OUT_OF_RANGE, None): _Outcome(DecodeError),
    (Code.ASN_TOO_DEEP, None): _Outcome(DecodeError),
    (Code.ASN_CANNOT_ENCODE, None): _Outcome(InvalidInputError),
    (Code.CSP_INVALID_ARGUMENT, None): _Outcome(InvalidInputError),
    (Code.CSP_UNKNOWN_HASH, None): _Outcome(UnsupportedAlgorithmError),
    (Code.CSP_UNKNOWN_SIGN, None): _Outcome(UnsupportedAlgorithmError),
    (Code.CSP_BAD_KEY, None): _Outcome(InvalidSignatureError),
    (Code.CSP_DIGEST_LENGTH, None): _Outcome(InternalError),
    (Code.CSP_SIGNATURE_INVALID, None): _Outcome(InvalidSignatureError),
    (Code.CSP_CRYPTO_LIBRARY, None): _Outcome(InternalError),
    (Code.CSP_OUT_OF_MEMORY, None): _Outcome(OutOfMemoryError),
    (Code.IO_INVALID_ARGUMENT, None): _Outcome(InvalidInputError),
    (Code.IO_OUT_OF_MEMORY, None): _Outcome(OutOfMemoryError),
}

# The codes whose failing input is the certificate rather than the list.
CERTIFICATE_CODES = frozenset({Code.BAD_CERTIFICATE})


def _known_code(code: int) -> int:
    try:
        return Code(code)
    except ValueError:
        return code


def _outcome(code: int, routine: typing.Optional[str]) -> typing.Optional[_Outcome]:
    if code not in Code._value2member_map_:
        return None
    known = Code(code)
    return _OUTCOMES.get((known, routine)) or _OUTCOMES.get((known, None))


def _innermost(records: typing.Sequence[TraceRecord]) -> typing.Optional[str]:
    return records[0].routine if records else None


def _library_reason(code: int) -> str:
    text: str = st.ZVA_ST_GetErrorReason(code).decode("utf-8", "replace")
    return text


def code_reason(code: Code) -> str:
    """The reason text of a code on its own: the library's, or this module's
    descriptions of every situation the code stands for."""
    return _library_reason(code) or " / ".join(
        outcome.description for (known, _), outcome in _OUTCOMES.items()
        if known is code and outcome.description)


def reason_of(code: int, records: typing.Sequence[TraceRecord] = ()) -> str:
    """The reason text of a failure: the library's, or where that is empty
    this module's description of the situation that the innermost record's
    routine tells."""
    text = _library_reason(code)
    if text:
        return text
    outcome = _outcome(code, _innermost(records))
    return outcome.description if outcome and outcome.description else f"error {code}"


def class_of(code: int, records: typing.Sequence[TraceRecord] = ()) -> typing.Type[ZelvanError]:
    """The class raised for code, by the table; ZelvanError for a code the
    module does not know."""
    outcome = _outcome(code, _innermost(records))
    return outcome.error if outcome is not None else ZelvanError
