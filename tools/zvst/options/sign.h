/* SPDX-License-Identifier: Apache-2.0 */
// The options of `urls sign` and `tokens sign`: the Signing key and Security
// token groups, the Digest group and the Output group, added together.
#ifndef ZVST_OPTIONS_SIGN_H
#define ZVST_OPTIONS_SIGN_H

#include "lib/crypto/digests.h"
#include "lib/crypto/signer.h"
#include "lib/io/output.h"

namespace CLI {
class App;
}

namespace zvst {

struct SignOptions {
  KeyOptions key;
  HashOptions digest;
  OutputOptions output;
};
void AddSignOptions(CLI::App &command, SignOptions *options);

}  // namespace zvst

#endif  // ZVST_OPTIONS_SIGN_H
