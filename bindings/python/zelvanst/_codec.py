# SPDX-License-Identifier: Apache-2.0
"""The two list codecs over the library's exported functions.

Each public function is one _Call: it collects the trace records of its own
library calls, raises the ZelvanError subclass of the code (by the table of
_errors) with them on the first failure, and before it returns, on every
path, releases everything the library filled for it (the lists built with the
library's appenders, the lists a decoder filled, the output buffers). Nothing
of the library's memory outlives the call.
"""
import contextlib
import ctypes
import types
import typing

from . import _layout, _records, _trace
from ._errors import CERTIFICATE_CODES, DecodeError, class_of
from ._kinds import InputKind, list_kind_of
from ._library import io, st
from ._records import BytesInput, HashId, SignToken, TokenDistURL


class _Decoded(typing.NamedTuple):
    """An input that a call decodes: what it should be, and its bytes."""

    kind: InputKind
    data: bytes


class _Call(contextlib.ExitStack):
    """One public call: its trace records, its releases, its failure.

    decodes: the inputs the call decodes (a list, the certificate), so that
    a failure to decode one names what it is instead, where it is another
    kind of list."""

    records: typing.List[_trace.TraceRecord]

    def __init__(self) -> None:
        super().__init__()
        self.decodes: typing.List[_Decoded] = []

    def __enter__(self) -> "_Call":
        super().__enter__()
        self.records = self.enter_context(_trace.capture())
        return self

    def __exit__(self, kind: typing.Optional[typing.Type[BaseException]],
                 value: typing.Optional[BaseException],
                 trace: typing.Optional[types.TracebackType]) -> typing.Literal[False]:
        # Releases everything; an exception always goes on to the caller.
        super().__exit__(kind, value, trace)
        return False

    def check(self, code: int) -> None:
        if code == 0:
            return
        error_class = class_of(code, self.records)
        failed = self._failed_input(code) if issubclass(error_class, DecodeError) else None
        if failed is None:
            raise error_class(code, self.records)
        found = list_kind_of(failed.data)
        raise DecodeError(code, self.records, failed.kind,
                          found if found is not failed.kind else None)

    def _failed_input(self, code: int) -> typing.Optional[_Decoded]:
        """The input that a decode failure of code is about: the
        certificate, or the list."""
        about_certificate = code in CERTIFICATE_CODES
        for decoded in self.decodes:
            if (decoded.kind is InputKind.CERTIFICATE) == about_certificate:
                return decoded
        return None

    def in_bin(self, data: BytesInput, field: str,
               decoded_as: typing.Optional[InputKind] = None) -> _layout.Bin:
        """A buffer that lends the library the bytes of data for this call;
        decoded_as: what the library decodes them as."""
        buffer = _layout.Bin()
        buffer.keep = _lend(buffer, _records.c_bytes(data, field))
        if decoded_as is not None:
            self.decodes.append(_Decoded(decoded_as, buffer.keep))
        return buffer

    def out_bin(self) -> _layout.Bin:
        """An empty buffer for the library to fill, reset when the call ends."""
        out = _layout.Bin()
        self.callback(io.ZVA_BIN_Reset, ctypes.byref(out))
        return out

    def list_head(self, kind: "_ListKind") -> typing.Any:  # a ctypes pointer
        """An empty list of a kind for the library to fill, freed when the
        call ends."""
        head: typing.Any = ctypes.POINTER(kind.node)()
        self.callback(kind.free, head)  # reads head when called
        return head


class _ListKind(typing.NamedTuple):
    """What building and releasing a list of one kind needs from the library."""

    node: typing.Type[ctypes.Structure]
    append: typing.Callable[..., int]
    free: typing.Callable[..., None]


_URLS = _ListKind(_layout.TokenDistURLSet, st.ZVA_ST_TokenDistURLSet_Add,
                  st.ZVA_ST_TokenDistURLSet_Free)
_TOKENS = _ListKind(_layout.SignTokenSet, st.ZVA_ST_SignTokenSet_Add,
                    st.ZVA_ST_SignTokenSet_Free)


def _lend(buffer: _layout.Bin, data: bytes) -> bytes:
    """Points buffer at the bytes of data, which the caller keeps alive for as
    long as the library may read them; returns data."""
    buffer.length = len(data)
    if data:
        buffer.data = ctypes.cast(ctypes.c_char_p(data), ctypes.POINTER(ctypes.c_uint8))
    return data


def _bytes_of(buffer: _layout.Bin) -> bytes:
    return ctypes.string_at(buffer.data, buffer.length) if buffer.length else b""


_DRIVER_TEXTS = ("text_a", "text_b", "text_c", "text_d", "text_e")
_DRIVER_NUMBERS = ("text_c_form", "token_id", "text_d_form")


def _driver_chain(drivers: typing.Sequence[_records.DriverInfo]) -> typing.Any:
    """The drivers as a chain of C nodes in this module's memory (a ctypes
    array), which the URL appender copies from."""
    nodes = (_layout.DriverInfoSet * len(drivers))()
    for index, (node, driver) in enumerate(zip(nodes, drivers)):
        where = f"drivers[{index}]."
        for name in _DRIVER_TEXTS:
            setattr(node, name, _records.c_text(getattr(driver, name), where + name))
        for name in _DRIVER_NUMBERS:
            setattr(node, name, _records.c_int32(getattr(driver, name), where + name))
        if index > 0:
            nodes[index - 1].next = ctypes.pointer(node)
    return nodes


def _c_url(url: TokenDistURL, index: int) -> ctypes.Structure:
    drivers = list(url.drivers)
    chain = _driver_chain(drivers)
    entry = _layout.TokenDistURL(_records.c_text(url.url, f"urls[{index}].url"),
                                 ctypes.pointer(chain[0]) if drivers else None)
    entry.keep = chain
    return entry


def _c_token(token: SignToken, index: int) -> ctypes.Structure:
    where = f"tokens[{index}]."
    entry = _layout.SignToken(_records.c_text(token.name, where + "name"),
                              _records.c_int32(token.hash_id, where + "hash_id"))
    entry.keep = _lend(entry.data, _records.c_bytes(token.data, where + "data"))
    return entry


def _build(call: _Call, kind: _ListKind, entries: typing.Sequence[ctypes.Structure]) -> typing.Any:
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


def _url_list(call: _Call, urls: typing.Iterable[TokenDistURL]) -> typing.Any:
    return _build(call, _URLS, [_c_url(url, index) for index, url in enumerate(urls)])


def _token_list(call: _Call, tokens: typing.Iterable[SignToken]) -> typing.Any:
    return _build(call, _TOKENS, [_c_token(token, index) for index, token in enumerate(tokens)])


def encode_urls_tbs(urls: typing.Iterable[TokenDistURL]) -> bytes:
    """The DER to-be-signed bytes of a token distribution URL list: the bytes
    the producer signs."""
    with _Call() as call:
        head = _url_list(call, urls)
        out = call.out_bin()
        call.check(st.ZVA_ST_EncodeTokenDistURL_ToBeSigned(ctypes.byref(out), head))
        return _bytes_of(out)


def _wrap(function: typing.Callable[..., int], tbs: BytesInput, tbs_kind: InputKind,
          signature: BytesInput, certificate: BytesInput, hash_id: int) -> bytes:
    with _Call() as call:
        out = call.out_bin()
        tbs_bin = call.in_bin(tbs, "tbs", tbs_kind)
        signature_bin = call.in_bin(signature, "signature")
        certificate_bin = call.in_bin(certificate, "certificate", InputKind.CERTIFICATE)
        call.check(function(ctypes.byref(out), _records.c_int32(hash_id, "hash_id"),
                            ctypes.byref(certificate_bin), ctypes.byref(signature_bin),
                            ctypes.byref(tbs_bin)))
        return _bytes_of(out)


def wrap_urls(tbs: BytesInput, signature: BytesInput, certificate: BytesInput,
              hash_id: int) -> bytes:
    """The signed URL list: the signature made over tbs with hash_id, and the
    signer certificate's (DER) issuer and serial number."""
    return _wrap(st.ZVA_ST_EncodeTokenDistURL_SignValue, tbs, InputKind.URL_LIST_TBS, signature,
                 certificate, hash_id)


def decode_urls(signed: BytesInput,
                certificate: BytesInput) -> typing.Tuple[typing.List[TokenDistURL], HashId]:
    """Checks a signed URL list against the signer's certificate (DER) and
    verifies its signature; returns the URLs and the HashId it was signed with."""
    with _Call() as call:
        head = call.list_head(_URLS)
        hash_id = ctypes.c_int32()
        signed_bin = call.in_bin(signed, "signed", InputKind.SIGNED_URL_LIST)
        certificate_bin = call.in_bin(certificate, "certificate", InputKind.CERTIFICATE)
        call.check(st.ZVA_ST_DecodeTokenDistURL_SignValue(
            ctypes.byref(head), ctypes.byref(hash_id), ctypes.byref(signed_bin),
            ctypes.byref(certificate_bin)))
        return _records.urls_from_c(head), _records.hash_id_of(hash_id.value)


def encode_tokens_tbs(tokens: typing.Iterable[SignToken]) -> bytes:
    """The DER to-be-signed bytes of a sign token list: each token's name, its
    digest algorithm and the digest of its data."""
    with _Call() as call:
        head = _token_list(call, tokens)
        out = call.out_bin()
        call.check(st.ZVA_ST_EncodeSignToken_ToBeSigned(ctypes.byref(out), head))
        return _bytes_of(out)


def wrap_tokens(tbs: BytesInput, signature: BytesInput, certificate: BytesInput,
                hash_id: int) -> bytes:
    """The signed sign token list; as wrap_urls."""
    return _wrap(st.ZVA_ST_EncodeSignToken_SignValue, tbs, InputKind.TOKEN_LIST_TBS, signature,
                 certificate, hash_id)


def verify_tokens(signed: BytesInput, certificate: BytesInput,
                  tokens: typing.Iterable[SignToken]) -> None:
    """Checks a signed sign token list against the signer's certificate (DER),
    verifies its signature and proves every token: listed under its name, with
    the digest of its data. Returns None; raises a ZelvanError subclass
    otherwise (DigestMismatchError for a changed token, TokenNotListedError,
    InvalidSignatureError, SignerMismatchError, DecodeError)."""
    with _Call() as call:
        head = _token_list(call, tokens)
        signed_bin = call.in_bin(signed, "signed", InputKind.SIGNED_TOKEN_LIST)
        certificate_bin = call.in_bin(certificate, "certificate", InputKind.CERTIFICATE)
        call.check(st.ZVA_ST_VerifySignToken_SignValue(head, ctypes.byref(signed_bin),
                                                       ctypes.byref(certificate_bin)))


def version() -> str:
    """The library's version text."""
    text: bytes = st.ZVA_ST_GetVersion()
    return text.decode("ascii")
