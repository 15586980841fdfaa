#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Signing with keys that stay inside a security token: SoftHSM2 tokens made
by the test in its own temporary directory (through SOFTHSM2_CONF, so no
user's token is touched), keys generated inside them by pkcs11-tool,
certificates made for those keys by the openssl command through the pkcs11
engine. Both list kinds are signed through the token and verified; the RSA
lists equal what `openssl dgst` through the engine plus `wrap` gives; every
error a user meets is checked for its message and exit status.

usage: zvst_pkcs11_test.py PATH_TO_ZVST [unittest options]
"""
import json
import os
import re
import subprocess

import zvst_support
from zvst_support import ZvstTestCase, openssl

PIN = "1234"
SO_PIN = "12345678"
URLS = [{"url": "https://tokens.example.org/dist/card",
         "drivers": [{"text_a": "ZelvanCard", "text_b": "3.2.1", "text_c": "libzvcard.so",
                      "token_id": 1, "text_d": "linux-x86_64"}]}]

# The keys generated in the token "signer": label, id, pkcs11-tool key type.
SIGNER_KEYS = [("rsa-key", "01", "rsa:2048"), ("p256-key", "02", "EC:prime256v1"),
               ("p384-key", "03", "EC:secp384r1"), ("p521-key", "04", "EC:secp521r1")]

# Flags of PKCS #11 token information.
CKF_USER_PIN_FINAL_TRY = 0x20000
CKF_USER_PIN_LOCKED = 0x40000


def softhsm_file_attribute(data, attribute):
    """Offset of the value of an unsigned-long attribute in a SoftHSM2 object
    file: 8-byte type, 8-byte kind (2 = unsigned long), 8-byte value."""
    at = data.find(attribute.to_bytes(8, "big") + (2).to_bytes(8, "big"))
    if at < 0:
        raise AssertionError(f"attribute {attribute:#x} not in the token file")
    return at + 16


class Pkcs11Test(ZvstTestCase):
    @classmethod
    def setUpClass(cls):
        cls.module, cls.engine = zvst_support.require_pkcs11_tools()
        super().setUpClass()
        cls.saved_environment = dict(os.environ)
        os.makedirs(cls.path("tokens"))
        cls.write("softhsm2.conf", f"directories.tokendir = {cls.path('tokens')}\n"
                                   "objectstore.backend = file\nlog.level = ERROR\n")
        os.environ["SOFTHSM2_CONF"] = cls.path("softhsm2.conf")
        os.environ.pop("ZVST_PKCS11_MODULE", None)
        cls.write("engine.cnf", "openssl_conf = init\n[init]\nengines = engines\n"
                                "[engines]\npkcs11 = pkcs11\n[pkcs11]\n"
                                f"dynamic_path = {cls.engine}\nMODULE_PATH = {cls.module}\n")
        for label in ("signer", "nosign", "lasttry", "locked"):
            cls.run_tool("softhsm2-util", "--init-token", "--free", "--label", label,
                         "--so-pin", SO_PIN, "--pin", PIN)
        for label, key_id, key_type in SIGNER_KEYS:
            cls.generate_key("signer", label, key_id, key_type)
            cls.self_signed_certificate("signer", label, label + ".pem")
        # The RSA key's certificate is also stored on the token.
        openssl("x509", "-in", cls.path("rsa-key.pem"), "-outform", "DER",
                "-out", cls.path("rsa-key.der"))
        cls.pkcs11_tool("signer", "--write-object", cls.path("rsa-key.der"), "--type", "cert",
                        "--id", "01", "--label", "rsa-cert")
        for token in ("nosign", "lasttry", "locked"):
            cls.generate_key(token, "key", "01", "rsa:2048")
        cls.self_signed_certificate("nosign", "key", "nosign.pem")
        cls.self_signed_certificate("lasttry", "key", "lasttry.pem")
        cls.forbid_signing("nosign")
        cls.set_token_flags("lasttry", CKF_USER_PIN_FINAL_TRY)
        cls.set_token_flags("locked", CKF_USER_PIN_LOCKED)
        cls.serial = cls.token_serial("signer")
        cls.write("urls.json", json.dumps(URLS))
        for name, size in (("card.bin", 5000), ("policy.xml", 60)):
            cls.write(name, os.urandom(size))
        cls.write("pin.txt", PIN + "\n")

    @classmethod
    def tearDownClass(cls):
        os.environ.clear()
        os.environ.update(cls.saved_environment)
        super().tearDownClass()

    # ---- Fixture helpers -------------------------------------------------

    @classmethod
    def run_tool(cls, *args, env=None):
        result = subprocess.run(args, capture_output=True, text=True, env=env, timeout=120)
        if result.returncode != 0:
            raise AssertionError(f"{' '.join(args)}\n{result.stdout}{result.stderr}")
        return result.stdout

    @classmethod
    def pkcs11_tool(cls, token, *args):
        return cls.run_tool("pkcs11-tool", "--module", cls.module, "--token-label", token,
                            "--login", "--pin", PIN, *args)

    @classmethod
    def generate_key(cls, token, label, key_id, key_type):
        cls.pkcs11_tool(token, "--keypairgen", "--key-type", key_type, "--label", label,
                        "--id", key_id)

    @classmethod
    def self_signed_certificate(cls, token, label, out):
        """A certificate for a token key, signed by the key itself through
        the pkcs11 engine: the key never leaves the token."""
        env = dict(os.environ, OPENSSL_CONF=cls.path("engine.cnf"))
        cls.run_tool("openssl", "req", "-new", "-x509", "-engine", "pkcs11", "-keyform", "engine",
                     "-key", f"pkcs11:token={token};object={label};type=private;pin-value={PIN}",
                     "-subj", f"/CN=zvst {token} {label}/O=ZelvanST", "-days", "2",
                     "-out", cls.path(out), env=env)

    @classmethod
    def token_dir(cls, label):
        tokens = cls.path("tokens")
        for name in os.listdir(tokens):
            with open(os.path.join(tokens, name, "token.object"), "rb") as f:
                if label.encode().ljust(32) in f.read():
                    return os.path.join(tokens, name)
        raise AssertionError(f"no SoftHSM2 token directory for {label}")

    @classmethod
    def set_token_flags(cls, label, flags):
        """Makes the token report PIN flags that SoftHSM2 itself never sets
        (it does not count down tries) by setting them in its token file, as
        a token that counts tries would after failed logins."""
        path = os.path.join(cls.token_dir(label), "token.object")
        with open(path, "rb") as f:
            data = bytearray(f.read())
        at = softhsm_file_attribute(data, 0x8000534b)  # SoftHSM2's token flags
        value = int.from_bytes(data[at:at + 8], "big") | flags
        data[at:at + 8] = value.to_bytes(8, "big")
        with open(path, "wb") as f:
            f.write(data)

    @classmethod
    def forbid_signing(cls, label):
        """Sets CKA_SIGN false on the token's one private key (pkcs11-tool
        always sets it when it makes a key)."""
        changed = 0
        directory = cls.token_dir(label)
        sign_true = (0x108).to_bytes(8, "big") + (1).to_bytes(8, "big") + b"\xff"
        for name in os.listdir(directory):
            if not name.endswith(".object") or name == "token.object":
                continue
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                data = f.read()
            if sign_true in data:
                with open(path, "wb") as f:
                    f.write(data.replace(sign_true, sign_true[:-1] + b"\x00"))
                changed += 1
        if changed != 1:
            raise AssertionError(f"expected one private key on {label}, changed {changed}")

    @classmethod
    def token_serial(cls, label):
        out = cls.run_tool("softhsm2-util", "--show-slots")
        for block in out.split("Slot ")[1:]:
            if re.search(r"Label:\s+" + label + r"\s*$", block, re.M):
                return re.search(r"Serial number:\s+(\S+)", block).group(1)
        raise AssertionError(f"no serial for {label}")

    def key_uri(self, label, token="signer"):
        return f"pkcs11:token={token};object={label};type=private"

    def sign(self, kind, key, cert, *extra, out="out.signed", status=0, messages=(),
             module=True):
        inputs = ["urls.json"] if kind == "urls" else ["card.bin", "policy.xml"]
        args = [kind, "sign", *inputs, "--key", key, "--cert", cert, *extra, "-o", out]
        if module:
            args += ["--pkcs11-module", self.module]
        return self.assertRun(status, args, *messages)

    def assertVerifies(self, kind, signed, cert, digest="sha256"):
        if kind == "urls":
            out, _ = self.assertRun(0, ["urls", "verify", signed, "--cert", cert],
                                    f"signed with {digest}")
            self.assertEqual(json.loads(out)[0]["url"], URLS[0]["url"])
        else:
            self.assertRun(0, ["tokens", "verify", signed, "card.bin", "policy.xml",
                               "--cert", cert], "2 of 2 files proven")

    # ---- Signing through the token ---------------------------------------

    def test_both_list_kinds_signed_in_the_token_verify(self):
        # Every digest the library takes for RSA; both for each EC curve.
        cases = [("rsa-key", digest) for digest in
                 ("sha224", "sha256", "sha512", "sha512-256", "sha3-256")]
        cases += [(label, digest) for label in ("p256-key", "p384-key", "p521-key")
                  for digest in ("sha256", "sha384")]
        for label, digest in cases:
            for kind in ("urls", "tokens"):
                with self.subTest(key=label, digest=digest, kind=kind):
                    self.sign(kind, self.key_uri(label), label + ".pem", "--hash", digest,
                              "--passin", "pass:" + PIN)
                    self.assertVerifies(kind, "out.signed", label + ".pem", digest)

    def test_rsa_list_equals_openssl_dgst_through_the_engine_plus_wrap(self):
        env = dict(os.environ, OPENSSL_CONF=self.path("engine.cnf"))
        engine_key = f"pkcs11:token=signer;object=rsa-key;type=private;pin-value={PIN}"
        inputs = {"urls": ["urls.json"], "tokens": ["card.bin", "policy.xml"]}
        for kind, digest in (("urls", "sha256"), ("urls", "sha512"), ("tokens", "sha256")):
            with self.subTest(kind=kind, digest=digest):
                self.sign(kind, self.key_uri("rsa-key"), "rsa-key.pem", "--hash", digest,
                          "--passin", "pass:" + PIN, out="zvst.signed")
                self.assertRun(0, [kind, "encode", *inputs[kind], "-o", "list.tbs"])
                self.run_tool("openssl", "dgst", "-" + digest, "-engine", "pkcs11", "-keyform",
                              "engine", "-sign", engine_key, "-out", "list.sig", "list.tbs",
                              env=env)
                self.assertRun(0, [kind, "wrap", "--tbs", "list.tbs", "--sig", "list.sig",
                                   "--cert", "rsa-key.pem", "--hash", digest,
                                   "-o", "wrapped.signed"])
                with open("zvst.signed", "rb") as a, open("wrapped.signed", "rb") as b:
                    self.assertEqual(a.read(), b.read())

    def test_certificate_from_the_token(self):
        cert_uri = "pkcs11:token=signer;object=rsa-cert;type=cert"
        for kind in ("urls", "tokens"):
            with self.subTest(kind=kind):
                self.sign(kind, self.key_uri("rsa-key"), cert_uri, "--passin", "pass:" + PIN)
                self.assertVerifies(kind, "out.signed", "rsa-key.pem")
        # A certificate URI naming a key is refused for its type.
        self.sign("urls", self.key_uri("rsa-key"), "pkcs11:token=signer;object=rsa-key",
                  "--passin", "pass:" + PIN, status=2,
                  messages=["no certificate object on token 'signer' matches"])

    def test_a_certificate_verifiers_refuse_is_warned_of(self):
        # The token's RSA key with a certificate whose keyUsage does not
        # allow signing: the list is signed in the token and written, and
        # the warning says verifiers validating the signer will refuse it.
        env = dict(os.environ, OPENSSL_CONF=self.path("engine.cnf"))
        self.run_tool("openssl", "req", "-new", "-x509", "-engine", "pkcs11", "-keyform", "engine",
                      "-key", f"pkcs11:token=signer;object=rsa-key;type=private;pin-value={PIN}",
                      "-subj", "/CN=zvst encipher only", "-days", "2", "-addext",
                      "keyUsage=critical,keyEncipherment", "-out", self.path("encipher.pem"),
                      env=env)
        warning = ("zvst: warning: encipher.pem has a keyUsage without digitalSignature or "
                   "nonRepudiation; verifiers that validate the signer will refuse this list\n")
        for kind in ("urls", "tokens"):
            for quiet in ([], ["-q"]):
                with self.subTest(kind=kind, quiet=quiet):
                    _, err = self.sign(kind, self.key_uri("rsa-key"), "encipher.pem",
                                       "--passin", "pass:" + PIN, *quiet)
                    self.assertEqual(warning in err, not quiet, err)
                    self.assertVerifies(kind, "out.signed", "encipher.pem")

    def test_module_and_pin_sources(self):
        key = f"pkcs11:token=signer;serial={self.serial};object=p256-key"
        pin_file = self.path("pin.txt")
        os.environ["ZVST_PIN"] = PIN
        cases = [
            # The module: the option, the URI's module-path, the environment,
            # p11-kit's proxy (which SoftHSM2 is registered with).
            ("option", key, ["--passin", "pass:" + PIN], {}, True, ""),
            ("module-path", f"{key}?module-path={self.module}", ["--passin", "env:ZVST_PIN"],
             {}, False, ""),
            ("environment", key, ["--passin", "file:" + pin_file],
             {"ZVST_PKCS11_MODULE": self.module}, False, ""),
            ("p11-kit proxy", key, ["--passin", "pass:" + PIN], {}, False, ""),
            # The PIN from the URI: pin-source quietly, pin-value with a warning.
            ("pin-source", f"{key}?pin-source=file:{pin_file}", [], {}, True, ""),
            ("pin-source path", f"{key}?pin-source={pin_file}", [], {}, True, ""),
            ("pin-value", f"{key}?pin-value={PIN}", [], {}, True,
             "warning: the PIN is in the URI's pin-value"),
        ]
        for name, uri, extra, environment, module, warning in cases:
            with self.subTest(name=name):
                os.environ.update(environment)
                try:
                    _, err = self.sign("urls", uri, "p256-key.pem", *extra, module=module)
                finally:
                    for variable in environment:
                        del os.environ[variable]
                self.assertVerifies("urls", "out.signed", "p256-key.pem")
                if warning:
                    self.assertIn(warning, err)
                else:
                    self.assertNotIn("warning", err)
                self.assertNotIn(PIN, err)  # a PIN is never printed

    def test_output_cannot_replace_the_pin_source(self):
        # The PIN file is an input like the key: -o naming it is refused
        # and the file stays as it was.
        self.write("pin-kept.txt", PIN + "\n")
        pin_file = self.path("pin-kept.txt")
        for uri in (f"{self.key_uri('p256-key')}?pin-source=file:{pin_file}",
                    f"{self.key_uri('p256-key')}?pin-source={pin_file}"):
            with self.subTest(uri=uri):
                self.sign("urls", uri, "p256-key.pem", out=pin_file, status=2,
                          messages=["is an input of this command"])
                with open(pin_file) as f:
                    self.assertEqual(f.read(), PIN + "\n")

    # ---- Errors users meet: exit status 2 --------------------------------

    def test_errors_name_what_is_wrong(self):
        passin = ["--passin", "pass:" + PIN]
        rsa = self.key_uri("rsa-key")
        cases = [
            ("no such module", rsa, "rsa-key.pem",
             ["--pkcs11-module", self.path("missing.so"), *passin],
             ["missing.so: no such PKCS #11 module (the file does not exist)"]),
            ("not a module", rsa, "rsa-key.pem",
             ["--pkcs11-module", self.path("pin.txt"), *passin],
             ["pin.txt: could not be loaded as a PKCS #11 module"]),
            ("no such token", self.key_uri("rsa-key", token="elsewhere"), "rsa-key.pem", passin,
             ["--key pkcs11:token=elsewhere;object=rsa-key;type=private: no token matches"]),
            ("several tokens", "pkcs11:object=key", "nosign.pem", passin,
             ["4 tokens match; name one with token="]),
            ("no such object", self.key_uri("rsa-kee"), "rsa-key.pem", passin,
             ["no private key object on token 'signer' matches"]),
            ("not a key", "pkcs11:token=signer;object=rsa-cert;type=cert", "rsa-key.pem", passin,
             ["names a cert object; a signing key has type=private"]),
            ("unknown attribute", "pkcs11:token=signer;objet=rsa-key", "rsa-key.pem", passin,
             ["the attribute 'objet' is not one this tool matches"]),
            ("wrong PIN", rsa, "rsa-key.pem", ["--passin", "pass:0000"],
             ["token 'signer': wrong PIN; the token reports wrong PINs since the last good "
              "login"]),
            ("wrong PIN, last try", self.key_uri("key", token="lasttry"), "lasttry.pem",
             ["--passin", "pass:0000"],
             ["token 'lasttry': wrong PIN; one try is left before the token locks the PIN"]),
            ("PIN locked", self.key_uri("key", token="locked"), "nosign.pem", passin,
             ["token 'locked': the user PIN is locked"]),
            ("key may not sign", self.key_uri("key", token="nosign"), "nosign.pem", passin,
             ["the key may not sign: its CKA_SIGN attribute is false"]),
            ("key of another certificate", rsa, "p256-key.pem", passin,
             ["pkcs11:token=signer;object=rsa-key;type=private: is not the private key of the "
              "certificate p256-key.pem"]),
        ]
        for name, key, cert, extra, messages in cases:
            with self.subTest(name=name):
                for kind in ("urls", "tokens"):
                    self.sign(kind, key, cert, *extra, out="refused.signed", status=2,
                              messages=messages, module="--pkcs11-module" not in extra)
                self.assertFalse(os.path.exists("refused.signed"))
        # A good PIN still works after the wrong one.
        self.sign("urls", rsa, "rsa-key.pem", *passin)

    # ---- Listing ---------------------------------------------------------

    def test_list_shows_the_objects_and_their_uris_work(self):
        out, _ = self.assertRun(0, ["pkcs11", "list", "--pkcs11-module", self.module,
                                    "pkcs11:token=signer", "--login", "--passin",
                                    "pass:" + PIN])
        self.assertIn(f"serial={self.serial};token=signer", out)
        for (label, key_id, _), description in zip(SIGNER_KEYS, ("RSA 2048", "EC P-256",
                                                                 "EC P-384", "EC P-521")):
            with self.subTest(key=label):
                uri = re.search(r"private key  " + description +
                                r"\n    (pkcs11:\S*;object=" + label + f";id=%{key_id}" +
                                r";type=private)\n", out)
                self.assertIsNotNone(uri, out)
                # The public key's size too, read from its own attributes.
                self.assertRegex(out, r"public key  " + description + r"\n    pkcs11:\S*;object=" +
                                 label + f";id=%{key_id};type=public\n")
                # What the list shows is what --key takes.
                self.sign("urls", uri.group(1), label + ".pem", "--passin", "pass:" + PIN)
                self.assertVerifies("urls", "out.signed", label + ".pem")
        cert = re.search(r"certificate  CN=zvst signer rsa-key, O=ZelvanST\n    "
                         r"(pkcs11:\S*;object=rsa-cert;id=%01;type=cert)\n", out)
        self.assertIsNotNone(cert, out)
        self.sign("tokens", self.key_uri("rsa-key"), cert.group(1), "--passin", "pass:" + PIN)
        self.assertNotIn("nosign", out)  # the URI chose one token

        # Without a login the private keys stay hidden, and the list says so.
        out, _ = self.assertRun(0, ["pkcs11", "list", "--pkcs11-module", self.module])
        for token in ("signer", "nosign", "lasttry", "locked"):
            self.assertIn(f";token={token}\n", out)
        self.assertNotIn("private key  ", out)
        self.assertIn("private keys are listed after logging in: add --login", out)
        # Public keys are described whether or not their private halves are
        # listed.
        for description in ("RSA 2048", "EC P-256", "EC P-384", "EC P-521"):
            self.assertIn(f"public key  {description}\n", out)
        self.assertRun(2, ["pkcs11", "list", "--pkcs11-module", self.path("missing.so")],
                       "no such PKCS #11 module")


if __name__ == "__main__":
    zvst_support.main()
