// SPDX-License-Identifier: Apache-2.0
#include "options/key.h"

#include <CLI/CLI.hpp>

#include "options/line_checks.h"
#include "options/signer_cert.h"
#include "options/usage.h"

namespace zvst {

namespace {

// Builds the options that name a private key and the source of its secret, taking their wording
// from two tables indexed by what the command uses the option for. AddKeyOptions fills one group
// with the key, certificate and weak-key options, then has AddTokenOptions add a second group.
// AddKeyOption and AddTokenOptions also work alone, for a command that needs just one of them.
// Values are written to the caller's strings and fields during parsing, so these must still exist
// then.
struct PassinText {
  PassinUse use;
  const char *what;            // before the sources
  const char *when_not_given;  // in parentheses after them
};

constexpr PassinText kPassinTexts[] = {
    {PassinUse::kSigning, "the key's passphrase or the token's PIN",
     "a pkcs11: URI's pin-source, else asked on the terminal when the key is encrypted or the "
     "token wants a PIN"},
    {PassinUse::kListing, "the PIN with --login", "asked on the terminal"},
};

// Puts the list of sources between the row's two texts: kListing gives "the PIN with --login:
// pass:TEXT, ... or stdin (default: asked on the terminal)".
std::string PassinHelp(PassinUse use) {
  for (const PassinText &entry : kPassinTexts) {
    if (entry.use == use) {
      return std::string(entry.what) +
             ": pass:TEXT, env:VAR, file:PATH, fd:N or stdin (default: " + entry.when_not_given +
             ")";
    }
  }
  // Reached only when use has no row in kPassinTexts; --passin would then show no help, so a new
  // PassinUse needs a row.
  return "";
}

struct KeyUseText {
  KeyUse use;
  const char *help;
  const char *type_name;
  const char *what;  // what a usage error asks to give
};

constexpr KeyUseText kKeyUses[] = {
    {KeyUse::kSigning,
     "the signer's private key: PEM or DER (PKCS #8, encrypted or not, or traditional), a "
     "PKCS #12 file holding the key and its certificate, or a pkcs11: URI of a key on a "
     "security token ('pkcs11:token=signer;object=fw-key')",
     "FILE|URI", "the signer's private key"},
    {KeyUse::kCreating,
     "the private key to write: PEM, PKCS #8 (encrypted with --passout), mode 0600; "
     "give it to --key of urls sign and tokens sign",
     "FILE", "the file to write the new private key to"},
};

}  // namespace

// A use without a row in kKeyUses gets the first row's texts, so the signing row has to stay
// first. The option is returned so that a caller can go on to mark it, as AddNewSignerOptions
// does.
CLI::Option *AddKeyOption(CLI::App &group, std::string *path, KeyUse use) {
  const KeyUseText *text = &kKeyUses[0];
  for (const KeyUseText &entry : kKeyUses) {
    if (entry.use == use) text = &entry;
  }
  return Require(group.add_option("--key", *path, text->help)->type_name(text->type_name),
                 text->what);
}

void AddKeyOptions(CLI::App &command, KeyOptions *options) {
  CLI::Option_group *key = command.add_option_group("Signing key", "what signs");
  AddKeyOption(*key, &options->key, KeyUse::kSigning);
  AddCertOption(*key, &options->cert, CertUse::kSigning);
  key->add_flag("--allow-weak-key", options->allow_weak_key,
                "sign with an RSA or DSA key under 2048 bits");
  // Passed command rather than key, which makes the two groups siblings instead of nesting one in
  // the other.
  AddTokenOptions(command, &options->passin, &options->pkcs11_module, PassinUse::kSigning);
}

void AddTokenOptions(CLI::App &command, std::string *passin, std::string *pkcs11_module,
                     PassinUse use) {
  CLI::Option_group *token =
      command.add_option_group("Security token", "secrets and PKCS #11 modules");
  // Without this mark only "-" would count as reading standard input, and "stdin" here beside
  // another option's "-" would pass CheckOptionsOnTheLine.
  MarkStandardInputUse(token->add_option("--passin", *passin, PassinHelp(use))->type_name("SOURCE"),
                       StandardInputUse::kPassSource);
  token
      ->add_option("--pkcs11-module", *pkcs11_module,
                   "the PKCS #11 module of pkcs11: URIs (default: the URI's module-path, else "
                   "$ZVST_PKCS11_MODULE, else p11-kit's proxy module)")
      ->type_name("FILE");
}

}  // namespace zvst
