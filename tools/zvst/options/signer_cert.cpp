// SPDX-License-Identifier: Apache-2.0
#include "options/signer_cert.h"

#include <CLI/CLI.hpp>

#include "options/usage.h"

namespace zvst {

namespace {

// Declares --cert with wording that depends on its use, and pairs it with --certs for the commands
// that check a list. A table row supplies the help text, AddCertOption turns it into an option,
// and AddSignerCertOptions puts that option in a group whose count of used options is what the
// parser enforces.
struct CertUseText {
  CertUse use;
  const char *suffix;           // after "the signer's certificate, PEM or DER"
  const char *whole = nullptr;  // instead of both
};

constexpr CertUseText kCertUses[] = {
    {CertUse::kSigning,
     "; a PEM file of several certificates gives the one of the key (optional when --key holds "
     "it: PKCS #12, or PEM with the certificate beside the key), or a pkcs11: URI of a "
     "certificate on a token"},
    {CertUse::kWrapping, ""},
    {CertUse::kVerifying, ""},
    {CertUse::kCreating, "",
     "the self-signed certificate to write, PEM; give it to --cert of sign and verify"},
};

std::string CertHelp(CertUse use) {
  std::string text = "the signer's certificate, PEM or DER";
  for (const CertUseText &entry : kCertUses) {
    // There is no break, so each use may have one row only: a second would add its suffix to the
    // text already extended. A use without a row keeps the plain text.
    if (entry.use == use) text = entry.whole != nullptr ? entry.whole : text + entry.suffix;
  }
  return text;
}

}  // namespace

CLI::Option *AddCertOption(CLI::App &group, std::string *path, CertUse use) {
  CLI::Option *option = group.add_option("--cert", *path, CertHelp(use))
                            ->type_name(use == CertUse::kSigning ? "FILE|URI" : "FILE");
  // Only a wrap marks the option itself as required. For kVerifying that would make the parser
  // refuse --certs given alone, since the group already demands one of the two.
  if (use == CertUse::kWrapping) Require(option, "the signer's certificate");
  return option;
}

void AddSignerCertOptions(CLI::App &command, SignerCertChoice *choice, SignerCertNeed need) {
  CLI::Option_group *signer = command.add_option_group(
      "Signer certificate",
      need == SignerCertNeed::kRequired ? "give one of these" : "give at most one of these");
  AddCertOption(*signer, &choice->cert, CertUse::kVerifying);
  signer
      ->add_option("--certs", choice->certs,
                   "signer certificates: a PEM bundle or a directory; the one whose issuer and "
                   "serial number the signed list names is used")
      ->type_name("FILE|DIR");
  // kOptional becomes at_most_one: giving neither passes, giving both is still an error.
  RequireOneOf(signer, "the signer's certificate", need == SignerCertNeed::kOptional);
}

}  // namespace zvst
