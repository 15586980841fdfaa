/* SPDX-License-Identifier: Apache-2.0 */
// The signer when --key or --cert is a pkcs11: URI: the key's private half
// stays on the token, and libp11's handle signs with it there.
#ifndef ZVST_LIB_PKCS11_TOKEN_SIGNER_H
#define ZVST_LIB_PKCS11_TOKEN_SIGNER_H

#include "lib/crypto/signer.h"

namespace zvst {

// Whether --key or --cert names an object on a token (a pkcs11: URI).
bool NamesTokenObject(const KeyOptions &options);

// The key (on a token, or from a key file) and the certificate (on a token,
// or from a file) the options name, with the checks of Signer::FromKeyFile.
// A key on a token needs --cert.
Signer TokenSigner(const KeyOptions &options);

}  // namespace zvst

#endif  // ZVST_LIB_PKCS11_TOKEN_SIGNER_H
