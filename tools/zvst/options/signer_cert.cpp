// SPDX-License-Identifier: Apache-2.0
#include "options/signer_cert.h"

#include <CLI/CLI.hpp>

namespace zvst {

namespace {

struct CertUseText {
  CertUse use;
  const char *suffix;  // after "the signer's certificate, PEM or DER"
};

// The base text already suits kWrapping and kVerifying, hence their empty suffixes; a CertUse
// without a row here would get the base text too.
constexpr CertUseText kCertUses[] = {
    {CertUse::kSigning,
     "; a PEM file of several certificates gives the one of the key (optional when --key holds "
     "it: PKCS #12, or PEM with the certificate beside the key), or a pkcs11: URI of a "
     "certificate on a token"},
    {CertUse::kWrapping, ""},
    {CertUse::kVerifying, ""},
};

std::string CertHelp(CertUse use) {
  std::string text = "the signer's certificate, PEM or DER";
  for (const CertUseText &entry : kCertUses) {
    if (entry.use == use) text += entry.suffix;
  }
  return text;
}

}  // namespace

CLI::Option *AddCertOption(CLI::App &group, std::string *path, CertUse use) {
  CLI::Option *option = group.add_option("--cert", *path, CertHelp(use));
  // The parser insists on --cert for a wrap only: for signing the certificate may come with --key,
  // and for verifying a required --cert would rule out --certs.
  if (use == CertUse::kWrapping) option->required();
  return option;
}

void AddSignerCertOptions(CLI::App &command, SignerCertChoice *choice, SignerCertNeed need) {
  CLI::Option_group *signer = command.add_option_group(
      "Signer certificate", need == SignerCertNeed::kRequired ? "give one of" : "give at most one");
  AddCertOption(*signer, &choice->cert, CertUse::kVerifying);
  signer->add_option("--certs", choice->certs,
                     "signer certificates: a PEM bundle or a directory; the one whose issuer and "
                     "serial number the signed list names is used");
  // The counts are of options given: require_option(1) means exactly one, so --cert with --certs
  // fails and so does neither; require_option(0, 1) still refuses both but lets neither pass.
  if (need == SignerCertNeed::kRequired) {
    signer->require_option(1);
  } else {
    signer->require_option(0, 1);
  }
}

}  // namespace zvst
