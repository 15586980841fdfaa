// The options that name a signer's key and certificate, shared by every
// command that signs.
#ifndef ZVST_OPTIONS_KEY_H
#define ZVST_OPTIONS_KEY_H

#include <string>

namespace CLI {
class App;
}

namespace zvst {

struct KeyOptions {
  // A key file: PEM, DER, or PKCS #12 (which may hold the certificate); or a
  // pkcs11: URI of a private key on a security token.
  std::string key;
  // The signer's certificate (optional when the key file holds it): a file,
  // or a pkcs11: URI of a certificate object on a token.
  std::string cert;
  std::string passin;           // where the key's passphrase or the token's PIN comes from
  bool allow_weak_key = false;  // RSA and DSA keys under 2048 bits
  std::string pkcs11_module;    // the PKCS #11 module of pkcs11: URIs (see ChooseModulePath)
};

// Adds --key, --cert, --passin, --allow-weak-key and --pkcs11-module to a
// signing command.
void AddKeyOptions(CLI::App &command, KeyOptions *options);

// Adds --pkcs11-module PATH to a command that reaches security tokens.
void AddPkcs11ModuleOption(CLI::App &command, std::string *path);

}  // namespace zvst

#endif  // ZVST_OPTIONS_KEY_H
