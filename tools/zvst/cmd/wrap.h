/* SPDX-License-Identifier: Apache-2.0 */
// `urls wrap` and `tokens wrap`: a signature made elsewhere wrapped into a
// signed list. (Signing here: lib/lists/signing.h, options/sign.h.)
#ifndef ZVST_CMD_WRAP_H
#define ZVST_CMD_WRAP_H

#include "lib/crypto/digests.h"
#include "lib/io/output.h"
#include "lib/lists/library_calls.h"
#include "lib/run/errors.h"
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
Outcome RunWrap(ListKind kind, const WrapOptions &options);

}  // namespace zvst

#endif  // ZVST_CMD_WRAP_H
