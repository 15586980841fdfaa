# SPDX-License-Identifier: Apache-2.0
"""The two list codecs over the library's exported functions.

Each public function is one _Call: it collects the trace records of its own
library calls, raises ZelvanError with them on the first failure, and before
it returns, on every path, releases everything the library filled for it (the
lists built with the library's appenders, the lists a decoder filled, the
output buffers). Nothing of the library's memory outlives the call.
"""
import contextlib
import ctypes
import typing

from . import _layout, _records, _trace
from ._errors import ZelvanError
from ._library import io, st


class _Call(contextlib.ExitStack):
    """One public call: its trace records, its releases, its failure."""

    def __enter__(self):
        super().__enter__()
        self.records = self.enter_context(_trace.capture())
        return self

    def check(self, code):
        if code != 0:
            raise ZelvanError(code, self.records)

    def out_bin(self):
        """An empty buffer for the library to fill, reset when the call ends."""
        out = _layout.Bin()
        self.callback(io.ZVA_BIN_Reset, ctypes.byref(out))
        return out

    def list_head(self, kind):
        """An empty list of a kind for the library to fill, freed when the
        call ends."""
        head = ctypes.POINTER(kind.node)()
        self.callback(kind.free, head)  # reads head when called
        return head


class _ListKind(typing.NamedTuple):
    """What building and releasing a list of one kind needs from the library."""

    node: type
    append: typing.Callable
    free: typing.Callable


_URLS = _ListKind(_layout.TokenDistURLSet, st.ZVA_ST_TokenDistURLSet_Add,
                  st.ZVA_ST_TokenDistURLSet_Free)
_TOKENS = _ListKind(_layout.SignTokenSet, st.ZVA_ST_SignTokenSet_Add,
                    st.ZVA_ST_SignTokenSet_Free)


def _lend(buffer, data):
    """Points buffer at the bytes of data, which the caller keeps alive for as
    long as the library may read them; returns data."""
    buffer.length = len(data)
    if data:
        buffer.data = ctypes.cast(ctypes.c_char_p(data), ctypes.POINTER(ctypes.c_uint8))
    return data


def _in_bin(data, field):
    """A buffer that lends the library the bytes of data for one call."""
    buffer = _layout.Bin()
    buffer.keep = _lend(buffer, _records.c_bytes(data, field))
    return buffer


def _bytes_of(buffer):
    return ctypes.string_at(buffer.data, buffer.length) if buffer.length else b""


def _driver_chain(drivers):
    """The drivers as a chain of C nodes in this module's memory, which the
    URL appender copies from."""
    nodes = (_layout.DriverInfoSet * len(drivers))()
    for index, (node, driver) in enumerate(zip(nodes, drivers)):
        where = f"drivers[{index}]."
        for name in ("text_a", "text_b", "text_c", "text_d", "text_e"):
            setattr(node, name, _records.c_text(getattr(driver, name), where + name))
        for name in ("text_c_form", "token_id", "text_d_form"):
            setattr(node, name, _records.c_int32(getattr(driver, name), where + name))
        if index > 0:
            nodes[index - 1].next = ctypes.pointer(node)
    return nodes


def _c_url(url, index):
    drivers = list(url.drivers)
    chain = _driver_chain(drivers)
    entry = _layout.TokenDistURL(_records.c_text(url.url, f"urls[{index}].url"),
                                 ctypes.pointer(chain[0]) if drivers else None)
    entry.keep = chain
    return entry


def _c_token(token, index):
    where = f"tokens[{index}]."
    entry = _layout.SignToken(_records.c_text(token.name, where + "name"),
                              _records.c_int32(token.hash_id, where + "hash_id"))
    entry.keep = _lend(entry.data, _records.c_bytes(token.data, where + "data"))
    return entry


def _build(call, kind, entries):
    """A list of kind holding a deep copy of every entry, made with the
    library's appender. Each append is given the last node's `next` as its
    head pointer, so building takes one step per entry instead of a walk from
    the head."""
    head = call.list_head(kind)
    slot = ctypes.pointer(head)
    for entry in entries:
        call.check(kind.append(slot, ctypes.byref(entry)))
        slot = _layout.next_slot(slot[0])
    return head


def _url_list(call, urls):
    return _build(call, _URLS, [_c_url(url, index) for index, url in enumerate(urls)])


def _token_list(call, tokens):
    return _build(call, _TOKENS, [_c_token(token, index) for index, token in enumerate(tokens)])


def encode_urls_tbs(urls):
    """The DER to-be-signed bytes of a token distribution URL list: the bytes
    the producer signs."""
    with _Call() as call:
        head = _url_list(call, urls)
        out = call.out_bin()
        call.check(st.ZVA_ST_EncodeTokenDistURL_ToBeSigned(ctypes.byref(out), head))
        return _bytes_of(out)


def _wrap(function, tbs, signature, certificate, hash_id):
    with _Call() as call:
        out = call.out_bin()
        tbs_bin = _in_bin(tbs, "tbs")
        signature_bin = _in_bin(signature, "signature")
        certificate_bin = _in_bin(certificate, "certificate")
        call.check(function(ctypes.byref(out), _records.c_int32(hash_id, "hash_id"),
                            ctypes.byref(certificate_bin), ctypes.byref(signature_bin),
                            ctypes.byref(tbs_bin)))
        return _bytes_of(out)


def wrap_urls(tbs, signature, certificate, hash_id):
    """The signed URL list: the signature made over tbs with hash_id, and the
    signer certificate's (DER) issuer and serial number."""
    return _wrap(st.ZVA_ST_EncodeTokenDistURL_SignValue, tbs, signature, certificate, hash_id)


def decode_urls(signed, certificate):
    """Checks a signed URL list against the signer's certificate (DER) and
    verifies its signature; returns the URLs and the HashId it was signed with."""
    with _Call() as call:
        head = call.list_head(_URLS)
        hash_id = ctypes.c_int32()
        signed_bin = _in_bin(signed, "signed")
        certificate_bin = _in_bin(certificate, "certificate")
        call.check(st.ZVA_ST_DecodeTokenDistURL_SignValue(
            ctypes.byref(head), ctypes.byref(hash_id), ctypes.byref(signed_bin),
            ctypes.byref(certificate_bin)))
        return _records.urls_from_c(head), _records.hash_id_of(hash_id.value)


def encode_tokens_tbs(tokens):
    """The DER to-be-signed bytes of a sign token list: each token's name, its
    digest algorithm and the digest of its data."""
    with _Call() as call:
        head = _token_list(call, tokens)
        out = call.out_bin()
        call.check(st.ZVA_ST_EncodeSignToken_ToBeSigned(ctypes.byref(out), head))
        return _bytes_of(out)


def wrap_tokens(tbs, signature, certificate, hash_id):
    """The signed sign token list; as wrap_urls."""
    return _wrap(st.ZVA_ST_EncodeSignToken_SignValue, tbs, signature, certificate, hash_id)


def verify_tokens(signed, certificate, tokens):
    """Checks a signed sign token list against the signer's certificate (DER),
    verifies its signature and proves every token: listed under its name, with
    the digest of its data. Returns None; raises ZelvanError otherwise."""
    with _Call() as call:
        head = _token_list(call, tokens)
        signed_bin = _in_bin(signed, "signed")
        certificate_bin = _in_bin(certificate, "certificate")
        call.check(st.ZVA_ST_VerifySignToken_SignValue(head, ctypes.byref(signed_bin),
                                                       ctypes.byref(certificate_bin)))


def version():
    """The library's version text."""
    return st.ZVA_ST_GetVersion().decode("ascii")
