// SPDX-License-Identifier: Apache-2.0
#include "options/digest.h"

#include <CLI/CLI.hpp>

namespace zvst {

// Adds one option whose help lists the accepted digest names and numbers, and whose default is the
// value options->hash holds at this call, so a caller's own default must be set before it.
void AddHashOptions(CLI::App &command, HashOptions *options, const std::string &what) {
  CLI::Option_group *group = command.add_option_group("Digest", "the digest to use");
  group
      ->add_option("--hash", options->hash,
                   what + ": a digest name (" + DigestNamesText() + ") or its hash_id number (" +
                       HashIdsText(false) + ")")
      ->type_name("DIGEST")
      ->capture_default_str();
}

}  // namespace zvst
