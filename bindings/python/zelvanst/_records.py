# SPDX-License-Identifier: Apache-2.0
"""The public records as dataclasses, and their conversion to and from the C
records.

Texts are str (sent as UTF-8) or bytes (sent as they are). A text read back
from the library is a str when it is valid UTF-8 and bytes otherwise, so a
byte-form text is never altered. Required texts may be None (though their
type says otherwise): the library then refuses the record with its own code.
"""
import dataclasses
import enum
import typing

Text = typing.Union[str, bytes]
# What a text may be given as: bytes-like values are sent as they are.
TextInput = typing.Union[str, bytes, bytearray, memoryview]
BytesInput = typing.Union[bytes, bytearray, memoryview]


class HashId(enum.IntEnum):
    """The digest with which a list is signed and a sign token is digested."""

    SHA1 = 1
    SHA224 = 2
    SHA256 = 3
    SHA384 = 5
    SHA512 = 7
    SHA512_256 = 8
    SHA3_256 = 9


class AlgId(enum.IntEnum):
    """The key algorithm of the signer's certificate."""

    RSA = 1
    DSA = 3
    EC = 11


# The digests with which a list is signed, by the signer's key algorithm.
# wrap_urls and wrap_tokens refuse any other for RSA and EC keys with
# UnsupportedAlgorithmError; a list signed with a DSA key always records
# DSA with SHA-256, whatever hash_id was given.
SIGNING_HASHES: typing.Mapping[AlgId, typing.FrozenSet[HashId]] = {
    AlgId.RSA: frozenset({HashId.SHA224, HashId.SHA256, HashId.SHA512, HashId.SHA512_256,
                          HashId.SHA3_256}),
    AlgId.DSA: frozenset({HashId.SHA256}),
    AlgId.EC: frozenset({HashId.SHA256, HashId.SHA384}),
}


class TextForm(enum.IntEnum):
    """How a driver's text_c or text_d travels: as an OCTET STRING or as a
    UTF8String; a decoded text_d in text form says DECODED_TEXT."""

    BYTES = 1
    TEXT = 2
    DECODED_TEXT = 3


@dataclasses.dataclass(kw_only=True)
class DriverInfo:
    """One driver of a token distribution URL."""

    text_a: Text
    text_b: Text
    text_c: Text
    token_id: int  # 1 or 2
    text_d: Text
    text_e: typing.Optional[Text] = None
    text_c_form: int = TextForm.TEXT
    text_d_form: int = TextForm.TEXT


@dataclasses.dataclass
class TokenDistURL:
    """A token distribution URL and its drivers."""

    url: Text
    drivers: typing.List[DriverInfo] = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class SignToken:
    """A named item: its bytes, and the digest to list them with."""

    name: Text
    data: bytes  # or a bytearray or memoryview
    hash_id: int = HashId.SHA256


def c_text(value: typing.Optional[TextInput], field: str) -> typing.Optional[bytes]:
    """A text as the bytes of a NUL-terminated C text; None stays None."""
    if value is None:
        return None
    if isinstance(value, str):
        try:
            encoded = value.encode("utf-8")
        except UnicodeEncodeError as error:
            raise ValueError(f"{field}: not encodable as UTF-8: {error.reason}") from None
    elif isinstance(value, (bytes, bytearray, memoryview)):
        encoded = bytes(value)
    else:
        raise TypeError(f"{field}: expected str or bytes, got {type(value).__name__}")
    if b"\0" in encoded:
        raise ValueError(f"{field}: a text cannot hold a NUL character")
    return encoded


def c_int32(value: int, field: str) -> int:
    if not isinstance(value, int):
        raise TypeError(f"{field}: expected int, got {type(value).__name__}")
    if not -2**31 <= value < 2**31:
        raise ValueError(f"{field}: {value} is outside the signed 32-bit range")
    return value


def c_bytes(value: BytesInput, field: str) -> bytes:
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError(f"{field}: expected bytes, got {type(value).__name__}")
    data = bytes(value)
    if len(data) >= 2**32:
        raise ValueError(f"{field}: more than 4 GiB")
    return data


def py_text(value: typing.Optional[bytes]) -> typing.Optional[Text]:
    """A C text (bytes or None) read back: str when it is UTF-8, else bytes."""
    if value is None:
        return None
    try:
        return value.decode("utf-8")
    except UnicodeDecodeError:
        return value


def _required_text(value: typing.Optional[bytes]) -> Text:
    """A text that the decoder always fills: the DER of every entry holds it."""
    return typing.cast(Text, py_text(value))


_E = typing.TypeVar("_E", bound=enum.IntEnum)


def _known(enum_type: typing.Type[_E], value: int) -> int:
    """value as a member of enum_type where it names one."""
    try:
        return enum_type(value)
    except ValueError:
        return value


def hash_id_of(value: int) -> HashId:
    """The HashId a decoder reported; the library reports only those it knows."""
    return typing.cast(HashId, _known(HashId, value))


def driver_from_c(node: typing.Any) -> DriverInfo:
    return DriverInfo(text_a=_required_text(node.text_a), text_b=_required_text(node.text_b),
                      text_c=_required_text(node.text_c), token_id=node.token_id,
                      text_d=_required_text(node.text_d), text_e=py_text(node.text_e),
                      text_c_form=_known(TextForm, node.text_c_form),
                      text_d_form=_known(TextForm, node.text_d_form))


def _walk(head: typing.Any) -> typing.Iterator[typing.Any]:
    """The records of a C list, from its head pointer."""
    node = head
    while node:
        yield node.contents
        node = node.contents.next


def urls_from_c(head: typing.Any) -> typing.List[TokenDistURL]:
    """The dataclasses of a C URL list, copied out of it."""
    return [TokenDistURL(_required_text(node.url), [driver_from_c(d) for d in _walk(node.drivers)])
            for node in _walk(head)]
