# SPDX-License-Identifier: Apache-2.0
"""zelvanst: the ZelvanST security-token library from Python.

Build the to-be-signed bytes of a list, sign them with your own key, wrap the
signature into the signed list; on the other side, check a signed list
against the signer's certificate and read its URLs or prove your files.
The library never signs: keys stay with the caller.

    tbs = zelvanst.encode_urls_tbs(urls)
    signed = zelvanst.wrap_urls(tbs, my_signature_over(tbs), cert_der, zelvanst.HashId.SHA256)
    urls, hash_id = zelvanst.decode_urls(signed, cert_der)

Failures raise a subclass of ZelvanError, one per kind of outcome (a changed
file is DigestMismatchError, a forged list InvalidSignatureError, the wrong
certificate SignerMismatchError), with the code, its reason and the trace
records of the failing call. The shared libraries are found through ZELVANST_LIBRARY_PATH,
the folder recorded at install, or the system loader.
"""
from ._codec import (decode_urls, encode_tokens_tbs, encode_urls_tbs, verify_tokens, version,
                     wrap_tokens, wrap_urls)
from ._errors import (Code, DecodeError, DigestMismatchError, InternalError, InvalidInputError,
                      InvalidSignatureError, OutOfMemoryError, SignerMismatchError,
                      TokenNotListedError, UnsupportedAlgorithmError, ZelvanError)
from ._kinds import InputKind
from ._records import (SIGNING_HASHES, AlgId, DriverInfo, HashId, SignToken, Text, TextForm,
                       TokenDistURL)
from ._trace import TraceRecord

__version__: str = version()

__all__ = [
    "SIGNING_HASHES", "AlgId", "Code", "DecodeError", "DigestMismatchError", "DriverInfo",
    "HashId", "InputKind", "InternalError", "InvalidInputError", "InvalidSignatureError",
    "OutOfMemoryError", "SignToken", "SignerMismatchError", "Text", "TextForm",
    "TokenDistURL", "TokenNotListedError", "TraceRecord", "UnsupportedAlgorithmError",
    "ZelvanError", "__version__", "decode_urls", "encode_tokens_tbs", "encode_urls_tbs",
    "verify_tokens", "version", "wrap_tokens", "wrap_urls",
]
