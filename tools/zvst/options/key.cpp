#include "options/key.h"

#include <CLI/CLI.hpp>

namespace zvst {

void AddKeyOptions(CLI::App &command, KeyOptions *options) {
  command
      .add_option("--key", options->key,
                  "the signer's private key: PEM or DER (PKCS #8, encrypted or not, or "
                  "traditional), a PKCS #12 file holding the key and its certificate, or a "
                  "pkcs11: URI of a key on a security token ('pkcs11:token=signer;object=fw-key')")
      ->required();
  command.add_option("--cert", options->cert,
                     "the signer's certificate, PEM or DER; a PEM file of several certificates "
                     "gives the one of the key (optional when --key holds it: PKCS #12, or PEM "
                     "with the certificate beside the key), or a pkcs11: "
                     "URI of a certificate on a token");
  command.add_option("--passin", options->passin,
                     "the key's passphrase or the token's PIN: pass:TEXT, env:VAR, file:PATH, "
                     "fd:N or stdin (default: a pkcs11: URI's pin-source, else asked on the "
                     "terminal when the key is encrypted or the token wants a PIN)");
  command.add_flag("--allow-weak-key", options->allow_weak_key,
                   "sign with an RSA or DSA key under 2048 bits");
  AddPkcs11ModuleOption(command, &options->pkcs11_module);
}

void AddPkcs11ModuleOption(CLI::App &command, std::string *path) {
  command.add_option("--pkcs11-module", *path,
                     "the PKCS #11 module of pkcs11: URIs (default: the URI's module-path, "
                     "else $ZVST_PKCS11_MODULE, else p11-kit's proxy module)");
}

}  // namespace zvst
