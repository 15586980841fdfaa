/* SPDX-License-Identifier: Apache-2.0 */
// `urls wrap` and `tokens wrap`: a signature made elsewhere wrapped into a
// signed list. (Signing here: lib/lists/signing.h, options/sign.h.)
#ifndef ZVST_CMD_WRAP_H
#define ZVST_CMD_WRAP_H

#include "lib/lists/library_calls.h"
#include "options/bind.h"

namespace CLI {
class App;
}

namespace zvst {

// Adds `wrap` to group (`urls` or `tokens`): the to-be-signed DER, a raw
// signature over it and the signer's certificate, wrapped into a signed list
// of kind.
void AddWrapCommand(CLI::App &group, Dispatch *dispatch, ListKind kind);

}  // namespace zvst

#endif  // ZVST_CMD_WRAP_H
