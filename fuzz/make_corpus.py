#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

The list PDUs are encoded here by a small DER writer that follows the
module in docs/asn1-module.md; the certificates are made with the openssl
command (RSA, EC and Ed25519 keys, v1 and v3). Run from anywhere:
    python3 fuzz/make_corpus.py
"""
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def tlv(tag, contents):
    n = len(contents)
    if n < 0x80:
        header = bytes([tag, n])
    else:
        octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
        header = bytes([tag, 0x80 | len(octets)]) + octets
    return header + contents


def seq(*children):
    return tlv(0x30, b"".join(children))


def utf8(text):
    return tlv(0x0C, text.encode("utf-8"))


def octets(data):
    return tlv(0x04, data)


def enumerated(value):
    length = 1
    while not -(1 << (8 * length - 1)) <= value < (1 << (8 * length - 1)):
        length += 1
    return tlv(0x0A, value.to_bytes(length, "big", signed=True))


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    body = b""
    for arc in [arcs[0] * 40 + arcs[1]] + arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.insert(0, 0x80 | (arc & 0x7F))
            arc >>= 7
        body += bytes(chunk)
    return tlv(0x06, body)


SHA256 = "2.16.840.1.101.3.4.2.1"
SHA1 = "1.3.14.3.2.26"
SHA256_RSA = "1.2.840.113549.1.1.11"
ECDSA_SHA256 = "1.2.840.10045.4.3.2"


def driver(a, b, c, token_id, d, e=None):
    fields = [utf8(a), utf8(b), c, enumerated(token_id), d]
    if e is not None:
        fields.append(utf8(e))
    return seq(*fields)


def url_lists():
    d1 = driver("Vendor", "Model 1", octets(b"lib.so\0"), 0, utf8("cfg"), "extra")
    d2 = driver("", "B", utf8("c \u00e9"), 1, octets(b""))
    d3 = driver("x", "y", utf8("z"), -2147483648, utf8("w"))
    return {
        "empty": seq(),
        "one_url_no_drivers": seq(seq(utf8("https://a.example/"), seq())),
        "two_urls": seq(seq(utf8("https://a.example/t"), seq(d1, d2)),
                        seq(utf8("https://b.example/"), seq(d3))),
    }


def token_lists():
    t1 = seq(utf8("app.bin"), seq(oid(SHA256)), octets(bytes(range(32))))
    t2 = seq(utf8("lib \u20ac"), seq(oid(SHA1), b"\x05\x00"), octets(bytes(20)))
    return {"empty": seq(), "one": seq(t1), "two": seq(t1, t2)}


def name(*rdns):
    return seq(*[tlv(0x31, b"".join(seq(oid(t), v) for t, v in rdn)) for rdn in rdns])


def signer():
    issuer = name([("2.5.4.6", tlv(0x13, b"DE"))],
                  [("2.5.4.10", utf8("Zelvan")), ("2.5.4.3", utf8("Signer"))])
    return seq(issuer, tlv(0x02, b"\x00\x81\x23"))


def url_envelopes():
    lists = url_lists()
    return {
        "rsa": seq(lists["two_urls"], seq(oid(SHA256_RSA), b"\x05\x00"), signer(),
                   tlv(0x03, b"\x00" + bytes(range(128)))),
        "odd_bits": seq(lists["one_url_no_drivers"], seq(oid(ECDSA_SHA256)), signer(),
                        tlv(0x03, b"\x04\xff\xf0")),
    }


def token_envelopes():
    lists = token_lists()
    return {
        "rsa": seq(lists["two"], seq(oid(SHA256_RSA), b"\x05\x00"), signer(),
                   octets(bytes(range(128)))),
        "empty": seq(lists["empty"], seq(oid(ECDSA_SHA256)), seq(seq(), tlv(0x02, b"\x01")),
                     octets(b"")),
    }


def certificates():
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        def run(*args):
            subprocess.run(["openssl", *args], check=True, cwd=tmp,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        keys = {"rsa": ["-newkey", "rsa:1024"],
                "p256": ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"],
                "ed25519": ["-newkey", "ed25519"]}
        for label, newkey in keys.items():
            run("req", "-x509", *newkey, "-nodes", "-keyout", label + ".key", "-subj",
                "/C=DE/O=Zelvan Fuzz/CN=" + label, "-days", "30", "-outform", "DER",
                "-out", label + ".der")
            with open(os.path.join(tmp, label + ".der"), "rb") as f:
                out[label + "_v3"] = f.read()
        # A v1 certificate: signed from a request, without extensions.
        run("req", "-new", "-key", "rsa.key", "-subj", "/CN=v1 certificate", "-out", "v1.csr")
        run("x509", "-req", "-in", "v1.csr", "-signkey", "rsa.key", "-days", "30",
            "-outform", "DER", "-out", "v1.der")
        with open(os.path.join(tmp, "v1.der"), "rb") as f:
            out["rsa_v1"] = f.read()
    return out


def write(target, seeds):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    for label, data in seeds.items():
        with open(os.path.join(folder, label + ".der"), "wb") as f:
            f.write(data)


def library_seeds():
    """The library-level targets (fuzz/st): their fixture signers and seeds
    need the library itself, so make_st_corpus, built in the fuzz preset,
    writes them."""
    root = os.path.dirname(HERE)
    quiet = {"cwd": root, "check": True, "stdout": subprocess.DEVNULL}
    subprocess.run(["cmake", "--preset", "fuzz"], **quiet)
    subprocess.run(["cmake", "--build", "--preset", "fuzz", "--target", "make_st_corpus"], **quiet)
    subprocess.run([os.path.join(root, "build-fuzz", "fuzz", "st", "make_st_corpus"), CORPUS],
                   cwd=root, check=True)


def main():
    write("fuzz_token_dist_url_list", url_lists())
    write("fuzz_sign_token_list", token_lists())
    write("fuzz_token_dist_url_envelope", url_envelopes())
    write("fuzz_sign_token_envelope", token_envelopes())
    write("fuzz_certificate", certificates())
    library_seeds()


if __name__ == "__main__":
    main()
