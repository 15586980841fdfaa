/* SPDX-License-Identifier: Apache-2.0 */
// The Digest option group: --hash, declared here only.
#ifndef ZVST_OPTIONS_DIGEST_H
#define ZVST_OPTIONS_DIGEST_H

#include <string>

#include "lib/crypto/digests.h"

namespace CLI {
class App;
}

namespace zvst {

// Adds --hash; what says what the digest is for.
void AddHashOptions(CLI::App &command, HashOptions *options, const std::string &what);

}  // namespace zvst

#endif  // ZVST_OPTIONS_DIGEST_H
