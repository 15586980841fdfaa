// SPDX-License-Identifier: Apache-2.0
#include "options/sign.h"

#include "options/digest.h"
#include "options/key.h"
#include "options/output.h"

namespace zvst {

// Gives a signing command its key, digest and output options, each bound to its own member of one
// SignOptions.
void AddSignOptions(CLI::App &command, SignOptions *options) {
  AddKeyOptions(command, &options->key);
  AddHashOptions(command, &options->digest, "the digest to sign with");
  AddOutputOptions(command, &options->output, kSignedListOutput);
}

}  // namespace zvst
