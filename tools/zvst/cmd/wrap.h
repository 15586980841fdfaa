/* SPDX-License-Identifier: Apache-2.0 */
// The producer's two roads to a signed list: sign here with a key file, or
// wrap a signature made elsewhere.
#ifndef ZVST_CMD_WRAP_H
#define ZVST_CMD_WRAP_H

#include "lib/crypto/digests.h"
#include "lib/crypto/signer.h"
#include "lib/io/output.h"
#include "lib/lists/library_calls.h"
#include "options/wrap.h"

namespace CLI {
class App;
}

namespace zvst {

// Options and action of `urls wrap` and `tokens wrap`: the to-be-signed DER,
// a raw signature over it, the signer's certificate.
struct WrapOptions {
  WrapInputPaths inputs;
  HashOptions digest;
  OutputOptions output;
};
void AddWrapOptions(CLI::App &command, WrapOptions *options);
int RunWrap(ListKind kind, const WrapOptions &options);

// Options shared by `urls sign` and `tokens sign`.
struct SignOptions {
  KeyOptions key;
  HashOptions digest;
  OutputOptions output;
};
void AddSignOptions(CLI::App &command, SignOptions *options);

// The signer of the options, checked before anything is hashed or signed:
// a digest (hash_id) its key has no signature algorithm with is a usage
// error naming those it has; a certificate that verifiers validating the
// signer will refuse (expired, not yet valid, a keyUsage that does not
// allow signing) is warned of, and the list is signed all the same.
Signer SignerFor(const SignOptions &options, int32_t hash_id);

}  // namespace zvst

#endif  // ZVST_CMD_WRAP_H
