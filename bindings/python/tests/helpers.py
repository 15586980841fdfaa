# SPDX-License-Identifier: Apache-2.0
"""Test helpers: signers with real keys and self-signed certificates made
with the cryptography package, the sample lists, and the IO library's
live-block count and the test-only library's allocation-failure injection."""
import ctypes
import dataclasses
import datetime
import os
import typing

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, ec, padding, rsa
from cryptography.x509.oid import NameOID

# The allocation-failure injection of ZelvanIO_testing, loaded into the
# global scope before zelvanst loads the IO library, whose heap finds the
# injection's hook when it is loaded (the released library has no switch).
_TESTING_VARIABLE = "ZVA_IO_TESTING_LIBRARY"
_testing = (ctypes.CDLL(os.environ[_TESTING_VARIABLE], mode=ctypes.RTLD_GLOBAL)
            if os.environ.get(_TESTING_VARIABLE) else None)

import zelvanst  # noqa: E402 (after the injection library, see above)
from zelvanst import _library  # noqa: E402

HASHES: typing.Dict[zelvanst.HashId, typing.Type[hashes.HashAlgorithm]] = {
    zelvanst.HashId.SHA1: hashes.SHA1,
    zelvanst.HashId.SHA224: hashes.SHA224,
    zelvanst.HashId.SHA256: hashes.SHA256,
    zelvanst.HashId.SHA384: hashes.SHA384,
    zelvanst.HashId.SHA512: hashes.SHA512,
    zelvanst.HashId.SHA512_256: hashes.SHA512_256,
    zelvanst.HashId.SHA3_256: hashes.SHA3_256,
}


@dataclasses.dataclass
class Signer:
    """A private key and the DER of its certificate."""

    key: typing.Union[rsa.RSAPrivateKey, ec.EllipticCurvePrivateKey, dsa.DSAPrivateKey]
    certificate: bytes

    def sign(self, data: bytes, hash_id: zelvanst.HashId) -> bytes:
        algorithm = HASHES[hash_id]()
        if isinstance(self.key, rsa.RSAPrivateKey):
            return self.key.sign(data, padding.PKCS1v15(), algorithm)
        if isinstance(self.key, dsa.DSAPrivateKey):
            return self.key.sign(data, algorithm)
        return self.key.sign(data, ec.ECDSA(algorithm))


def make_certificate(key: typing.Any, common_name: str, serial: int,
                     issuer_key: typing.Any = None,
                     issuer_name: typing.Optional[x509.Name] = None) -> bytes:
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name),
                         x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Example")])
    now = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)
    certificate = (x509.CertificateBuilder().subject_name(subject)
                   .issuer_name(issuer_name or subject).public_key(key.public_key())
                   .serial_number(serial).not_valid_before(now)
                   .not_valid_after(now + datetime.timedelta(days=365))
                   .sign(issuer_key or key, hashes.SHA256()))
    return certificate.public_bytes(serialization.Encoding.DER)


def make_signer(kind: str, common_name: str = "List signer", serial: int = 1001) -> Signer:
    key: typing.Union[rsa.RSAPrivateKey, ec.EllipticCurvePrivateKey] = (
        rsa.generate_private_key(public_exponent=65537, key_size=2048) if kind == "rsa"
        else ec.generate_private_key(ec.SECP256R1()))
    return Signer(key, make_certificate(key, common_name, serial))


def live_blocks() -> int:
    count: int = _library.io.ZVA_IO_LiveBlocks()
    return count


def _injection() -> ctypes.CDLL:
    if _testing is None:
        raise RuntimeError(f"{_TESTING_VARIABLE} names no ZelvanIO_testing library: "
                           "the allocation-failure tests need it")
    return _testing


def fail_allocation_after(count: int) -> None:
    """This thread: after count more allocations succeed the next one fails;
    -1 never fails."""
    _injection().ZVA_IO_FailAllocationAfter(ctypes.c_long(count))


def injected_failure_fired() -> bool:
    """Whether the failure armed last on this thread happened."""
    fired: int = _injection().ZVA_IO_InjectedFailureFired()
    return fired != 0


# The sample lists; the reference program builds the same through C.
SAMPLE_URLS = [
    zelvanst.TokenDistURL("https://tokens.example.org/dist/card", [
        zelvanst.DriverInfo(text_a="ExampleCard PKCS#11 module", text_b="3.2.1",
                            text_c="libexcard.so", token_id=1, text_d="linux-x86_64",
                            text_e="needs pcscd"),
        zelvanst.DriverInfo(text_a="Kartenleser Größe", text_b="1.0", text_c=b"\xff\xfe\x01",
                            text_c_form=zelvanst.TextForm.BYTES, token_id=2,
                            text_d=b"windows-x64", text_d_form=zelvanst.TextForm.BYTES),
    ]),
    zelvanst.TokenDistURL("https://mirror.example.net/ü", [
        zelvanst.DriverInfo(text_a="Mirror driver", text_b="0.9", text_c="mirror.so", token_id=1,
                            text_d="any", text_e=""),
    ]),
]

SAMPLE_TOKENS = [
    zelvanst.SignToken("firmware/card-2.4.bin", bytes(range(256)), zelvanst.HashId.SHA256),
    zelvanst.SignToken("policy.xml", b'<policy pin-min="4"/>\n', zelvanst.HashId.SHA384),
    zelvanst.SignToken("empty", b"", zelvanst.HashId.SHA3_256),
    zelvanst.SignToken("ünicode", b"x", zelvanst.HashId.SHA1),
]


def source_dir() -> str:
    return os.environ.get("ZVA_SOURCE_DIR",
                          os.path.join(os.path.dirname(__file__), "..", "..", ".."))
