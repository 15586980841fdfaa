/* SPDX-License-Identifier: Apache-2.0 */
// Private keys read from files: PEM, DER or PKCS #12, with passphrases for
// encrypted keys, and the certificates that come in the same file.
#ifndef ZVST_LIB_CRYPTO_KEY_FILES_H
#define ZVST_LIB_CRYPTO_KEY_FILES_H

#include <string>
#include <vector>

#include "lib/crypto/certificates.h"
#include "lib/crypto/openssl_util.h"

namespace zvst {

// A private key and the certificates that came in the same file (a PKCS #12
// file's: the key's own first, then the others it holds; a PEM file's in
// file order).
struct KeyFile {
  PkeyPtr key;
  std::vector<Certificate> certificates;
};

// Reads a private key: PEM (PKCS #8, encrypted PKCS #8 or traditional, the
// first key block of the file, with the CERTIFICATE blocks beside it), DER
// (PKCS #8, encrypted or not, or traditional) or PKCS #12. An encrypted key takes its passphrase
// from passin (see ReadPassSource) or, when passin is empty, from the terminal. A passphrase that
// does not open the key is reported as "wrong passphrase".
KeyFile LoadKeyFile(const std::string &path, const std::string &passin);

}  // namespace zvst

#endif  // ZVST_LIB_CRYPTO_KEY_FILES_H
