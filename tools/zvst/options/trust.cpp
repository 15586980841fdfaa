// SPDX-License-Identifier: Apache-2.0
#include "options/trust.h"

#include <CLI/CLI.hpp>

#include "options/usage.h"

namespace zvst {

// Declares the options that say how the signer's certificate is checked, and writes the help
// footer that explains them. All but --cert-fingerprint hang on --ca through needs(), which makes
// the parser refuse them without it; the error text comes from the usage helpers.
void AddTrustOptions(CLI::App &command, TrustOptions *options) {
  CLI::Option_group *trust =
      command.add_option_group("Trust", "what the signer's certificate is checked against");
  trust
      ->add_option("--cert-fingerprint", options->cert_fingerprint,
                   "refuse a certificate whose SHA-256 fingerprint is not this one: sha256:HEX "
                   "(as `zvst dump CERT` shows it; colons and case do not matter)")
      ->type_name("sha256:HEX");
  // Kept in a variable because the options below name it in needs(). `--at @0` without it is
  // answered with "--at needs --ca: give --ca FILE|DIR too".
  CLI::Option *ca = trust
                        ->add_option("--ca", options->ca,
                                     "trust anchors: a PEM or DER file of certificates, or a "
                                     "hashed directory (openssl rehash); "
                                     "the signer's certificate must chain to one of them")
                        ->type_name("FILE|DIR");
  trust
      ->add_option("--untrusted", options->untrusted,
                   "intermediate certificates to build the chain with, PEM or DER")
      ->type_name("FILE")
      ->needs(ca);
  // One file per --crl: without allow_extra_args(false) a signed list named right after it could
  // be taken as another CRL.
  trust
      ->add_option("--crl", options->crls,
                   "a CRL, PEM or DER: revocation is checked for the signer and every "
                   "certificate of the chain")
      ->type_name("FILE")
      ->allow_extra_args(false)
      ->needs(ca);
  trust
      ->add_option("--crl-check", options->crl_check,
                   "all (the default with --crl): every certificate of the chain needs a CRL; "
                   "leaf: the signer's only")
      ->type_name("leaf|all")
      ->check(OneOf({"leaf", "all"}))
      ->needs(ca);
  // Stored as text; no validator is attached, so the parser accepts a malformed time here.
  trust
      ->add_option("--at", options->at,
                   "check validity at this time instead of now: ISO 8601 (2026-03-01, "
                   "2026-03-01T12:00:00Z) or @SECONDS")
      ->type_name("TIME")
      ->needs(ca);
  trust
      ->add_option("--purpose", options->purpose,
                   "codesign: the signer's extendedKeyUsage must include codeSigning")
      ->type_name("codesign")
      ->check(OneOf({"codesign"}))
      ->needs(ca);
}

// UsageHints searches the footer for "Example:\n" and then for two spaces, "zvst" and the
// command's path. Keep that heading and indent, and pass an example that starts with "zvst" and
// fits on one line, or the hint after a usage error loses it.
std::string TrustHelp(const std::string &example) {
  return "Without --ca the certificate is used as given (its validity period and chain are\n"
         "not checked) and the summary says \"certificate not validated\". With --ca it must\n"
         "chain to a trust anchor, be valid now (or --at TIME) and allow signing (keyUsage\n"
         "digitalSignature or nonRepudiation, where present).\n\n"
         "Example:\n  " +
         example;
}

}  // namespace zvst
