// SPDX-License-Identifier: Apache-2.0
#include "options/wrap.h"

#include <CLI/CLI.hpp>

#include "options/signer_cert.h"
#include "options/usage.h"

namespace zvst {

// Declares the three files a wrap needs, bound to paths. Each option is required by itself, not by
// a group count, so an error names the one that is missing.
void AddWrapInputOptions(CLI::App &command, WrapInputPaths *paths) {
  CLI::Option_group *wrap = command.add_option_group("Signature to wrap", "all three are needed");
  Require(wrap->add_option("--tbs", paths->tbs, "the to-be-signed DER that was signed")
              ->type_name("FILE"),
          "the to-be-signed bytes that were signed");
  Require(wrap->add_option("--sig", paths->signature, "the raw signature bytes")->type_name("FILE"),
          "the signature to wrap");
  // Not passed through Require here: AddCertOption does that itself for kWrapping.
  AddCertOption(*wrap, &paths->cert, CertUse::kWrapping);
}

}  // namespace zvst
