/*
 * Declares the key and certificate options of a signing command in one place and binds each to a
 * field of KeyOptions.
 */
#include "key_options.h"

#include <CLI/CLI.hpp>

namespace zvst {

// CLI11 keeps references to the fields and fills them while parsing, so options must outlive the
// parse. Only --key is enforced here; the other fields keep their initial values when not given.
void AddKeyOptions(CLI::App &command, KeyOptions *options) {
  command
      .add_option("--key", options->key,
                  "the signer's private key: PEM or DER (PKCS #8, encrypted or not, or "
                  "traditional), or a PKCS #12 file holding the key and its certificate")
      ->required();
  command.add_option("--cert", options->cert,
                     "the signer's certificate, PEM or DER; a PEM file of several certificates "
                     "gives the one of the key (optional with a PKCS #12 --key)");
  command.add_option("--passin", options->passin,
                     "the key's passphrase: pass:TEXT, env:VAR, file:PATH, fd:N or stdin "
                     "(default: asked on the terminal when the key is encrypted)");
  command.add_flag("--allow-weak-key", options->allow_weak_key,
                   "sign with an RSA or DSA key under 2048 bits");
}

}  // namespace zvst
