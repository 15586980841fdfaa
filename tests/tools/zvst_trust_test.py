#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The signer's certificate checked by zvst verify: a PKI made with the
openssl command (a root, an intermediate and signers under it; a second
root with a signer of its own; signers that expired, are not yet valid,
are revoked, lack digitalSignature or codeSigning), lists of both kinds
signed by each, verified with the options that must accept and those that
must refuse; the signer picked from a --certs bundle by the issuer and
serial number the list names.

usage: zvst_trust_test.py PATH_TO_ZVST [unittest options]
"""
import json
import os
import shutil
import subprocess

import zvst_support
from zvst_support import PKI_SIGNERS, ZvstTestCase, fixtures, new_ec_key, openssl

URLS = [{"url": "https://tokens.example.org/dist",
         "drivers": [{"text_a": "ZelvanCard", "text_b": "1.0", "text_c": "libzv.so",
                      "token_id": 1, "text_d": "linux"}]}]


def serial_of(cert):
    out = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-serial"],
                         check=True, capture_output=True, text=True).stdout
    return out.strip().split("=")[1]


def at_after_2038(options):
    if "--at" not in options:
        return False
    at = options[options.index("--at") + 1]
    return int(at[1:]) >= 2**31 if at.startswith("@") else at[:4] >= "2038"


class TrustTest(ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The session's PKI: its CAs, its signers (keys, certificates), CRLs.
        pki = fixtures().pki()
        pki.copy(cls.dir)
        cls.intermediate = pki.intermediate

        # Each signer signs a list of each kind; sign tokens are named by
        # their paths as given, relative to the test's directory.
        os.chdir(cls.dir)
        cls.write("urls.json", json.dumps(URLS))
        cls.write("driver.bin", os.urandom(1000))
        for name, *_ in PKI_SIGNERS:
            cls.sign(name)

    @classmethod
    def sign(cls, name):
        key, cert = cls.path(name + ".key"), cls.path(name + ".pem")
        for kind, inputs in (("urls", ["urls.json"]), ("tokens", ["driver.bin"])):
            status, out, err = zvst_support.zvst(kind, "sign", *inputs, "--key", key,
                                                 "--cert", cert, "-o",
                                                 cls.path(f"{name}.{kind}.signed"))
            assert status == 0, out + err

    def verify(self, kind, name, *options):
        """The verify command of kind for the lists name signed."""
        signed = f"{name}.{kind}.signed"
        if kind == "urls":
            return ["urls", "verify", signed, *options]
        return ["tokens", "verify", signed, "driver.bin", *options]

    def assertBothKinds(self, status, name, options, *messages):
        for kind in ("urls", "tokens"):
            with self.subTest(kind=kind, signer=name, options=options):
                self.assertRun(status, self.verify(kind, name, *options), *messages)

    # ---- Each certificate, accepted and refused --------------------------

    def test_certificates_accepted_and_refused(self):
        chain = ["--ca", "root.pem", "--untrusted", "intermediate.pem"]
        crls = ["--crl", "root.crl", "--crl", "intermediate.crl"]
        cases = [
            # signer, options, status, message
            ("good", [], 0, "certificate not validated"),
            ("good", chain, 0, "certificate validated up to CN=ZV Test Root (chain of 3)"),
            ("good", chain + ["--purpose", "codesign"], 0, "revocation not checked"),
            ("good", ["--ca", "root.pem"], 1,
             "unable to get issuer certificate for CN=ZV Signer good: its issuer "
             "CN=ZV Test Intermediate"),
            ("good", ["--ca", "root2.pem", "--untrusted", "intermediate.pem"], 1,
             "unable to get issuer certificate for CN=ZV Test Intermediate (depth 1)"),
            ("good", chain + crls, 0, "CRLs checked for the whole chain"),
            # The CRLs' own dates count at the time of checking too.
            ("good", chain + crls + ["--at", "2044-06-01"], 1,
             "the CRL of CN=ZV Test Intermediate is out of date: its next update was due "
             "2044-01-01"),
            ("good", chain + ["--crl", "intermediate.crl"], 1,
             "no CRL for the certificate CN=ZV Test Intermediate (depth 1 in the chain)",
             "--crl-check leaf"),
            ("good", chain + ["--crl", "intermediate.crl", "--crl-check", "leaf"], 0,
             "CRL checked for the signer"),
            ("good", chain + ["--crl", "root.crl", "--crl-check", "leaf"], 1,
             "no CRL for the signer certificate from its issuer CN=ZV Test Intermediate"),
            ("expired", [], 0, "certificate not validated"),
            ("expired", chain, 1, "expired.pem: signer certificate expired on 2021-03-01"),
            ("expired", chain + ["--at", "2020-06-01"], 0,
             "at 2020-06-01T00:00:00Z"),
            ("expired", chain + ["--at", "2021-02-28T23:00:00-02:00"], 1,
             "signer certificate expired on 2021-03-01"),
            ("expired", chain + ["--at", "@1600000000"], 0, "certificate validated"),
            ("future", chain, 1, "signer certificate is not valid before 2090-01-01"),
            # By then the CAs have expired; the root is the first one checked.
            ("future", chain + ["--at", "2090-06-01"], 1,
             "certificate CN=ZV Test Root (depth 2 in the chain) expired on 2045-01-01"),
            ("revoked", chain, 0, "revocation not checked"),
            ("revoked", chain + crls, 1, "signer certificate revoked on 20",
             "(CRL of CN=ZV Test Intermediate)"),
            ("revoked", chain + ["--crl", "intermediate.crl", "--crl-check", "leaf"], 1,
             "signer certificate revoked on"),
            ("no_digital_signature", chain, 1,
             "certificate not valid for signing: its keyUsage has neither digitalSignature"),
            ("no_code_signing", chain, 0, "certificate validated"),
            ("no_code_signing", chain + ["--purpose", "codesign"], 1,
             "certificate not valid for code signing"),
            ("second", ["--ca", "root2.pem"], 0,
             "certificate validated up to CN=ZV Second Root (chain of 2)"),
            ("second", chain, 1, "unable to get issuer certificate for CN=ZV Signer second"),
            # The signer itself as the one trust anchor is not enough: it
            # is not self-signed, so its issuer is still needed.
            ("good", ["--ca", "good.pem"], 1, "unable to get issuer certificate"),
        ]
        for name, options, status, *messages in cases:
            if zvst_support.zvst_has_32_bit_time() and at_after_2038(options):
                # A 32-bit time_t cannot hold the time: refused, never cut short.
                status, messages = 2, ["later than this build of zvst can check"]
            self.assertBothKinds(status, name, ["--cert", f"{name}.pem", *options], *messages)

    def test_trust_anchors_from_a_bundle_and_a_hashed_directory(self):
        with open("anchors.pem", "w") as out:
            for cert in ("root2.pem", "root.pem"):
                with open(cert) as f:
                    out.write(f.read())
        os.makedirs("anchors", exist_ok=True)
        shutil.copy("root.pem", "anchors/root.pem")
        openssl("rehash", "anchors")
        os.makedirs("unhashed", exist_ok=True)
        shutil.copy("root.pem", "unhashed/root.pem")
        untrusted = ["--untrusted", "intermediate.pem"]
        cases = [
            (["--ca", "anchors.pem"], 0, "up to CN=ZV Test Root"),
            (["--ca", "anchors/"], 0, "up to CN=ZV Test Root"),
            (["--ca", "unhashed/"], 1, "a --ca directory must be hashed: openssl rehash"),
        ]
        for options, status, message in cases:
            self.assertBothKinds(status, "good", ["--cert", "good.pem", *options, *untrusted],
                                 message)

    # ---- --certs: the signer the list names -------------------------------

    def test_certs_bundle_picks_the_named_signer(self):
        # Five certificates: good, revoked, no_code_signing and expired
        # share their issuer and differ in serial number; second, of another
        # CA counting from the same number, has the serial number of one of
        # them under another issuer, so a pick by serial number alone errs.
        bundle = ["good", "revoked", "no_code_signing", "second", "expired"]
        serials = {serial_of(f"{n}.pem") for n in bundle if n != "second"}
        self.assertEqual(len(serials), len(bundle) - 1)
        self.assertIn(serial_of("second.pem"), serials)
        with open("signers.pem", "w") as out:
            for name in bundle:
                with open(f"{name}.pem") as f:
                    out.write(f.read())
        os.makedirs("signers", exist_ok=True)
        for name in bundle:
            shutil.copy(f"{name}.pem", f"signers/{name}.pem")
        chain = ["--ca", "root.pem", "--untrusted", "intermediate.pem"]
        for certs in ("signers.pem", "signers"):
            for name in ("good", "revoked", "no_code_signing"):
                self.assertBothKinds(0, name, ["--certs", certs, *chain], "certificate validated")
            # The pick is the signer's, so its own faults are reported.
            self.assertBothKinds(1, "expired", ["--certs", certs, *chain],
                                 "(CN=ZV Signer expired): signer certificate expired on "
                                 "2021-03-01")
            self.assertBothKinds(1, "no_code_signing",
                                 ["--certs", certs, *chain, "--purpose", "codesign"],
                                 "certificate not valid for code signing")
            self.assertBothKinds(0, "second", ["--certs", certs], "certificate not validated")
            self.assertBothKinds(
                1, "future", ["--certs", certs],
                "none of the 5 certificates of " + certs + " is the signer the list names "
                "(issuer CN=ZV Test Intermediate, serial number")

    def test_certs_bundle_with_two_certificates_of_the_same_serial_is_refused(self):
        # A second certificate with good's issuer and serial number, for
        # another key: the list cannot say which one signed it.
        new_ec_key("twin.key")
        openssl("req", "-new", "-key", "twin.key", "-subj", "/CN=ZV Twin", "-out", "twin.csr")
        openssl("x509", "-req", "-in", "twin.csr", "-CA", "intermediate.pem",
                "-CAkey", self.intermediate.key, "-set_serial", "0x" + serial_of("good.pem"),
                "-days", "30", "-out", "twin.pem")
        with open("twins.pem", "w") as out:
            for cert in ("good.pem", "twin.pem", "second.pem"):
                with open(cert) as f:
                    out.write(f.read())
        self.assertBothKinds(1, "good", ["--certs", "twins.pem"],
                             "2 different certificates of twins.pem have the signer's issuer",
                             "CN=ZV Twin")

    # ---- The --json result carries the chain and the outcome ---------------

    def test_json_result_carries_the_chain_and_the_outcome(self):
        chain = ["--ca", "root.pem", "--untrusted", "intermediate.pem"]
        crls = ["--crl", "root.crl", "--crl", "intermediate.crl"]
        signer = "CN=ZV Signer good"
        intermediate, root = "CN=ZV Test Intermediate", "CN=ZV Test Root"
        cases = [
            # signer, options, status, the certificate object's fields
            ("good", [], 0, {"file": "good.pem", "subject": signer, "validated": False,
                             "summary": "certificate not validated"}),
            ("good", chain + crls + ["--at", "2030-01-01"], 0,
             {"validated": True, "chain": [signer, intermediate, root], "revocation": "chain",
              "at": "2030-01-01T00:00:00Z"}),
            ("revoked", chain + crls, 1,
             {"validated": False, "chain": ["CN=ZV Signer revoked", intermediate, root],
              "refusal": {"reason": "signer certificate revoked on",
                          "depth": 0, "openssl": "certificate revoked"}}),
            # Refused part way: the chain as far as it was built, the depth.
            ("good", ["--ca", "root2.pem", "--untrusted", "intermediate.pem"], 1,
             {"validated": False, "chain": [signer, intermediate], "revocation": "not checked",
              "refusal": {"depth": 1}}),
        ]
        for name, options, status, expected in cases:
            for kind in ("urls", "tokens"):
                with self.subTest(kind=kind, signer=name, options=options):
                    out, _ = self.assertRun(status, self.verify(kind, name, "--cert",
                                                                f"{name}.pem", *options,
                                                                "--json"))
                    certificate = json.loads(out)["certificate"]
                    for key, value in expected.items():
                        if key == "refusal":
                            for field, wanted in value.items():
                                got = certificate["refusal"][field]
                                if isinstance(wanted, str):
                                    self.assertIn(wanted, got)
                                else:
                                    self.assertEqual(got, wanted)
                        else:
                            self.assertEqual(certificate[key], value, key)
                    self.assertEqual("chain" in certificate, bool(options))

    # ---- dump SIGNED --cert takes the same checks ------------------------

    def test_dump_validates_the_certificate_it_checks_with(self):
        chain = ["--ca", "root.pem", "--untrusted", "intermediate.pem"]
        cases = [
            # signer, options, status, the check and its detail
            ("good", ["--cert", "good.pem"], 0,
             "check: signature verified\ncheck_detail: certificate not validated"),
            ("good", ["--cert", "good.pem", *chain], 0,
             "check_detail: certificate validated up to CN=ZV Test Root (chain of 3)"),
            ("expired", ["--cert", "expired.pem", *chain], 1,
             "check: signature not verified\ncheck_detail: expired.pem: signer certificate "
             "expired on 2021-03-01"),
            ("future", ["--certs", "good.pem"], 1,
             "check_detail: future.urls.signed: the one certificate of good.pem is not the "
             "signer"),
        ]
        for name, options, status, check in cases:
            with self.subTest(signer=name, options=options):
                self.assertRun(status, ["dump", f"{name}.urls.signed", *options], check)


zvst_support.main()
