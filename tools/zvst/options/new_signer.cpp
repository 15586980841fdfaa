// SPDX-License-Identifier: Apache-2.0
#include "options/new_signer.h"

#include <CLI/CLI.hpp>
#include <string>

#include "options/key.h"
#include "options/line_checks.h"
#include "options/signer_cert.h"
#include "options/usage.h"

namespace zvst {

// Declares what a new signer is made from and which files it is written to, reusing the key and
// certificate options in their kCreating wording. The key, certificate and request are outputs, so
// each is marked kNone: a "-" there is not declared as a reader of standard input. With --key -
// --passout stdin, for example, the passphrase is the one reader. Defaults shown in the help are
// those *options holds at the time of this call.
CLI::Option *AddNewSignerOptions(CLI::App &command, NewSignerOptions *options) {
  CLI::Option_group *group = command.add_option_group("New signer", "what is made");
  MarkStandardInputUse(AddKeyOption(*group, &options->key, KeyUse::kCreating),
                       StandardInputUse::kNone);
  // Sets the FILE label for this use, replacing whatever label AddCertOption gave the option.
  CLI::Option *cert = AddCertOption(*group, &options->cert, CertUse::kCreating)->type_name("FILE");
  MarkStandardInputUse(cert, StandardInputUse::kNone);
  CLI::Option *csr = group
                         ->add_option("--csr", options->csr,
                                      "write a certificate request (PKCS #10, PEM) for a CA "
                                      "instead of a self-signed certificate")
                         ->type_name("FILE");
  MarkStandardInputUse(csr, StandardInputUse::kNone);
  group
      ->add_option("--type", options->type,
                   "the key, a key type (" + NewKeyTypeNames() +
                       "): EC on a curve (p256: P-256) or RSA of a size (rsa3072: 3072 bits)")
      ->type_name("TYPE")
      ->capture_default_str();
  // No default is captured here: it depends on the value of --key, which is not known until the
  // line is parsed, so the help describes it in words.
  group
      ->add_option("--subject", options->subject,
                   "the certificate's subject, as openssl req -subj takes it: /CN=NAME/O=ORG "
                   "(default: /CN= and the key file's name without its extension)")
      ->type_name("DN");
  CLI::Option *days = group
                          ->add_option("--days", options->days,
                                       "how many days from now the self-signed certificate is "
                                       "valid, 1 to 36500")
                          ->type_name("N")
                          ->check(WholeNumber(1, 36500, "a number of days"))
                          ->capture_default_str();
  // Unlike the files above, this option reads its value's source although it serves an output, so
  // it is marked like --passin and "stdin" or "fd:0" counts as the reader.
  MarkStandardInputUse(
      group
          ->add_option("--passout", options->passout,
                       "encrypt the key (PKCS #8, AES-256) with the passphrase of: pass:TEXT, "
                       "env:VAR, file:PATH, fd:N or stdin, as --passin reads it "
                       "(default: not encrypted)")
          ->type_name("SOURCE"),
      StandardInputUse::kPassSource);
  group->add_flag("--force", options->force, "replace the files when they exist");
  // Returned because options->days alone cannot tell a --days given on the line from the default;
  // the option itself can.
  return days;
}

}  // namespace zvst
