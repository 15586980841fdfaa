// The options that name a signer's key and certificate, shared by every
// command that signs.
#ifndef ZVST_KEY_OPTIONS_H
#define ZVST_KEY_OPTIONS_H

#include <string>

namespace CLI {
class App;
}

namespace zvst {

struct KeyOptions {
  std::string key;     // a key file: PEM, DER, or PKCS #12 (which may hold the certificate)
  std::string cert;    // the signer's certificate; optional when the key file holds it
  std::string passin;  // where the key's passphrase comes from (see ReadPassSource)
  bool allow_weak_key = false;  // RSA and DSA keys under 2048 bits
};

// Adds --key, --cert, --passin and --allow-weak-key to a signing command.
void AddKeyOptions(CLI::App &command, KeyOptions *options);

}  // namespace zvst

#endif  // ZVST_KEY_OPTIONS_H
