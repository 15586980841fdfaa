# SPDX-License-Identifier: Apache-2.0
"""The records of zva_io.h and zva_st.h as ctypes structures.

Fields in the headers' order and with their types, so that ctypes lays them
out as the C compiler does for the interpreter's pointer width: four bytes per
field under 32-bit pointers (the headers check those offsets), natural
alignment under 64 bits.
"""
import ctypes
import typing

_text = ctypes.c_char_p  # NUL-terminated 8-bit text; None is NULL


class Bin(ctypes.Structure):
    """ZVA_BIN: a byte count and a pointer to the bytes."""

    _fields_ = [("length", ctypes.c_uint32), ("data", ctypes.POINTER(ctypes.c_uint8))]


_Fields = typing.List[typing.Tuple[str, typing.Any]]

_DRIVER_FIELDS: _Fields = [
    ("text_a", _text),
    ("text_b", _text),
    ("text_c", _text),
    ("text_c_form", ctypes.c_int32),
    ("token_id", ctypes.c_int32),
    ("text_d", _text),
    ("text_d_form", ctypes.c_int32),
    ("text_e", _text),
]


def _record_and_node(
        name: str, fields: _Fields) -> typing.Tuple[typing.Type[ctypes.Structure],
                                                    typing.Type[ctypes.Structure]]:
    """A record of fields, and its list node: the same fields followed by a
    `next` pointer to the following node."""
    record = type(name, (ctypes.Structure,), {"_fields_": fields})
    node = type(name + "Set", (ctypes.Structure,), {})
    # Set after the class exists: the node's last field points at its own type.
    setattr(node, "_fields_", fields + [("next", ctypes.POINTER(node))])
    return record, node


DriverInfo, DriverInfoSet = _record_and_node("DriverInfo", _DRIVER_FIELDS)

_URL_FIELDS: _Fields = [("url", _text), ("drivers", ctypes.POINTER(DriverInfoSet))]
TokenDistURL, TokenDistURLSet = _record_and_node("TokenDistURL", _URL_FIELDS)

_TOKEN_FIELDS: _Fields = [("name", _text), ("hash_id", ctypes.c_int32), ("data", Bin)]
SignToken, SignTokenSet = _record_and_node("SignToken", _TOKEN_FIELDS)

# ZVA_TraceHandler(context, routine, code, reason, file, line)
TraceHandler = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int,
                                ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int)

# Every record, under its C name, for the layout comparison with the C compiler.
RECORDS: typing.Dict[str, typing.Type[ctypes.Structure]] = {
    "ZVA_BIN": Bin,
    "ZVA_ST_DriverInfo": DriverInfo,
    "ZVA_ST_DriverInfoSet": DriverInfoSet,
    "ZVA_ST_TokenDistURL": TokenDistURL,
    "ZVA_ST_TokenDistURLSet": TokenDistURLSet,
    "ZVA_ST_SignToken": SignToken,
    "ZVA_ST_SignTokenSet": SignTokenSet,
}


def next_slot(node: typing.Any) -> typing.Any:
    """The address of a node's `next` field as a head-pointer address, so that
    the library's appender links the next node there without walking the list."""
    node_type = node._type_
    address = ctypes.addressof(node.contents) + node_type.next.offset
    return ctypes.cast(address, ctypes.POINTER(ctypes.POINTER(node_type)))
