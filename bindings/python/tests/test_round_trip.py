# SPDX-License-Identifier: Apache-2.0
"""Both list kinds from Python to the signed list and back, with RSA and EC
keys; the to-be-signed bytes and the record layouts against the C side."""
import ctypes
import os
import subprocess
import typing

import pytest

import zelvanst
from zelvanst import _layout
from zelvanst import DriverInfo, HashId, SignToken, TextForm, TokenDistURL
from helpers import SAMPLE_TOKENS, SAMPLE_URLS, Signer

Signers = typing.Dict[str, Signer]

# Every hash_id that each key type signs with.
SIGNING = [("rsa", h) for h in (HashId.SHA224, HashId.SHA256, HashId.SHA512, HashId.SHA512_256,
                                HashId.SHA3_256)] + [("ec", HashId.SHA256), ("ec", HashId.SHA384)]

# SAMPLE_URLS as the decoder gives them back: a text-form text_d says 3, and a
# byte-form text is a str when it is UTF-8 and stays bytes otherwise.
DECODED_URLS = [
    TokenDistURL("https://tokens.example.org/dist/card", [
        DriverInfo(text_a="ExampleCard PKCS#11 module", text_b="3.2.1", text_c="libexcard.so",
                   token_id=1, text_d="linux-x86_64", text_e="needs pcscd",
                   text_c_form=TextForm.TEXT, text_d_form=TextForm.DECODED_TEXT),
        DriverInfo(text_a="Kartenleser Größe", text_b="1.0", text_c=b"\xff\xfe\x01", token_id=2,
                   text_d="windows-x64", text_e=None, text_c_form=TextForm.BYTES,
                   text_d_form=TextForm.BYTES),
    ]),
    TokenDistURL("https://mirror.example.net/ü", [
        DriverInfo(text_a="Mirror driver", text_b="0.9", text_c="mirror.so", token_id=1,
                   text_d="any", text_e="", text_c_form=TextForm.TEXT,
                   text_d_form=TextForm.DECODED_TEXT),
    ]),
]


@pytest.mark.parametrize("kind,hash_id", SIGNING)
def test_url_list_round_trip(signers: Signers, kind: str, hash_id: HashId) -> None:
    signer = signers[kind]
    tbs = zelvanst.encode_urls_tbs(SAMPLE_URLS)
    signed = zelvanst.wrap_urls(tbs, signer.sign(tbs, hash_id), signer.certificate, hash_id)
    urls, signed_with = zelvanst.decode_urls(signed, signer.certificate)
    assert urls == DECODED_URLS
    assert signed_with is hash_id
    # What came back encodes to the very bytes that were signed.
    assert zelvanst.encode_urls_tbs(urls) == tbs


@pytest.mark.parametrize("kind,hash_id", SIGNING)
def test_token_list_round_trip(signers: Signers, kind: str, hash_id: HashId) -> None:
    signer = signers[kind]
    tbs = zelvanst.encode_tokens_tbs(SAMPLE_TOKENS)
    signed = zelvanst.wrap_tokens(tbs, signer.sign(tbs, hash_id), signer.certificate, hash_id)
    # Returns None, and says so: the assertion checks it returns nothing else.
    assert zelvanst.verify_tokens(  # type: ignore[func-returns-value]
        signed, signer.certificate, SAMPLE_TOKENS) is None
    # Any of the listed tokens, in any order, with any hash_id of its own:
    # the proof uses the digest algorithm that the signed list records.
    some = [SignToken(SAMPLE_TOKENS[3].name, SAMPLE_TOKENS[3].data, HashId.SHA512),
            SAMPLE_TOKENS[0]]
    zelvanst.verify_tokens(signed, signer.certificate, some)


def as_bytes(text: typing.Union[str, bytes]) -> bytes:
    return text if isinstance(text, bytes) else text.encode()


def test_texts_as_str_and_bytes_encode_alike() -> None:
    in_bytes = [TokenDistURL(as_bytes(url.url), [
        DriverInfo(text_a=as_bytes(d.text_a), text_b=as_bytes(d.text_b),
                   text_c=as_bytes(d.text_c), token_id=d.token_id, text_d=as_bytes(d.text_d),
                   text_e=None if d.text_e is None else as_bytes(d.text_e),
                   text_c_form=d.text_c_form, text_d_form=d.text_d_form)
        for d in url.drivers]) for url in SAMPLE_URLS]
    assert zelvanst.encode_urls_tbs(in_bytes) == zelvanst.encode_urls_tbs(SAMPLE_URLS)
    tokens = [SignToken(as_bytes(t.name), bytearray(t.data), t.hash_id) for t in SAMPLE_TOKENS]
    assert zelvanst.encode_tokens_tbs(tokens) == zelvanst.encode_tokens_tbs(SAMPLE_TOKENS)


def test_version() -> None:
    assert zelvanst.version() == "1.7.0.0"


def reference_output() -> typing.List[typing.List[str]]:
    """The reference program's lines, by their first word."""
    program = os.environ.get("ZVA_PYTHON_REFERENCE")
    if not program:
        if os.environ.get("CI"):
            pytest.fail("ZVA_PYTHON_REFERENCE is not set")
        pytest.skip("ZVA_PYTHON_REFERENCE (the built zva_python_reference) is not set")
    lines = subprocess.run([program], check=True, capture_output=True, text=True).stdout
    return [line.split() for line in lines.splitlines()]


def test_tbs_bytes_equal_those_of_the_c_interface() -> None:
    reference = {words[0]: bytes.fromhex(words[1]) for words in reference_output()
                 if words[0] in ("urls", "tokens")}
    assert zelvanst.encode_urls_tbs(SAMPLE_URLS) == reference["urls"]
    assert zelvanst.encode_tokens_tbs(SAMPLE_TOKENS) == reference["tokens"]


def test_record_layouts_equal_those_of_the_c_compiler() -> None:
    layouts = {words[1]: words[2:] for words in reference_output() if words[0] == "layout"}
    assert set(layouts) == set(_layout.RECORDS)
    for name, record in _layout.RECORDS.items():
        size, *fields = layouts[name]
        names = [field[0] for field in record._fields_]
        mirrored = [f"{name}={getattr(record, name).offset}" for name in names]
        assert (ctypes.sizeof(record), mirrored) == (int(size), fields), name
