# SPDX-License-Identifier: Apache-2.0
"""What an input is, told by the outline of its DER, for the message of a
failed decode: a sign token list handed to the URL list decoder is named as
what it is.

The outline: a signed list is one SEQUENCE holding the to-be-signed list,
two more SEQUENCEs and the signature, a BIT STRING in a URL list and an
OCTET STRING in a sign token list. A to-be-signed list is a SEQUENCE of
entries whose first entry holds a URL (UTF8String) and its drivers
(SEQUENCE), or a name (UTF8String), a digest algorithm (SEQUENCE) and a
digest (OCTET STRING). Lengths are read by the DER rules (definite, fewest
octets); the library judges everything else.
"""
import enum
import typing


class InputKind(enum.Enum):
    """The inputs a call decodes; the value is how messages name it."""

    SIGNED_URL_LIST = "a signed URL list"
    SIGNED_TOKEN_LIST = "a signed sign token list"
    URL_LIST_TBS = "a to-be-signed URL list"
    TOKEN_LIST_TBS = "a to-be-signed sign token list"
    CERTIFICATE = "a certificate"


_SEQUENCE = 0x30
_UTF8_STRING = 0x0C
_BIT_STRING = 0x03
_OCTET_STRING = 0x04
_HIGH_TAG_NUMBER = 0x1F
_MAX_LENGTH_OCTETS = 4


class _Element(typing.NamedTuple):
    tag: int  # the first identifier octet
    contents: bytes


def _tag_end(data: bytes, at: int) -> typing.Optional[int]:
    """Where the identifier octets starting at `at` end; None when they are
    cut short or not DER (an all-zero identifier, a high tag number that
    takes the low form or a leading 0x80)."""
    if at >= len(data) or data[at] == 0:
        return None
    if data[at] & _HIGH_TAG_NUMBER != _HIGH_TAG_NUMBER:
        return at + 1
    number = 0
    for index in range(at + 1, min(at + 5, len(data))):
        octet = data[index]
        if index == at + 1 and octet == 0x80:
            return None
        number = (number << 7) | (octet & 0x7F)
        if not octet & 0x80:
            return index + 1 if number >= 31 else None
    return None


def _length(data: bytes, at: int) -> typing.Optional[typing.Tuple[int, int]]:
    """The length starting at `at` and where its octets end; None unless it
    is definite and takes the fewest octets."""
    if at >= len(data):
        return None
    first = data[at]
    if not first & 0x80:
        return first, at + 1
    count = first & 0x7F
    octets = data[at + 1:at + 1 + count]
    if count == 0 or count > _MAX_LENGTH_OCTETS or len(octets) < count or octets[0] == 0:
        return None
    length = int.from_bytes(octets, "big")
    return (length, at + 1 + count) if length >= 0x80 else None


def _read(data: bytes, at: int) -> typing.Optional[typing.Tuple[_Element, int]]:
    """The element starting at `at` and where it ends; None when it is not
    a whole DER element within data."""
    contents_at = _tag_end(data, at)
    read = _length(data, contents_at) if contents_at is not None else None
    if read is None or read[1] + read[0] > len(data):
        return None
    length, start = read
    return _Element(data[at], data[start:start + length]), start + length


def _elements(data: bytes, most: int) -> typing.Optional[typing.List[_Element]]:
    """The elements that fill data exactly, when there are at most `most`."""
    elements: typing.List[_Element] = []
    at = 0
    while at < len(data):
        read = _read(data, at) if len(elements) < most else None
        if read is None:
            return None
        elements.append(read[0])
        at = read[1]
    return elements


def _tags(element: _Element, most: int) -> typing.Optional[typing.List[int]]:
    children = _elements(element.contents, most)
    return None if children is None else [child.tag for child in children]


# The outline of each kind: the tags inside the outer SEQUENCE (signed
# lists) or inside its first entry (to-be-signed lists).
_SIGNED_OUTLINES: typing.Dict[typing.Tuple[int, ...], InputKind] = {
    (_SEQUENCE, _SEQUENCE, _SEQUENCE, _BIT_STRING): InputKind.SIGNED_URL_LIST,
    (_SEQUENCE, _SEQUENCE, _SEQUENCE, _OCTET_STRING): InputKind.SIGNED_TOKEN_LIST,
}
_ENTRY_OUTLINES: typing.Dict[typing.Tuple[int, ...], InputKind] = {
    (_UTF8_STRING, _SEQUENCE): InputKind.URL_LIST_TBS,
    (_UTF8_STRING, _SEQUENCE, _OCTET_STRING): InputKind.TOKEN_LIST_TBS,
}


def list_kind_of(data: bytes) -> typing.Optional[InputKind]:
    """Which list data is by its outline, when it is one DER SEQUENCE of
    one of their outlines; else None."""
    whole = _elements(data, 1)
    if not whole or whole[0].tag != _SEQUENCE:
        return None
    outer = whole[0]
    signed = _tags(outer, 4)
    if signed is not None and tuple(signed) in _SIGNED_OUTLINES:
        return _SIGNED_OUTLINES[tuple(signed)]
    first_entry = _read(outer.contents, 0)
    if first_entry is None or first_entry[0].tag != _SEQUENCE:
        return None
    first = _tags(first_entry[0], 3)
    return _ENTRY_OUTLINES.get(tuple(first)) if first is not None else None
