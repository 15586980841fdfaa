// SPDX-License-Identifier: Apache-2.0
// zvst pkcs11 list: the tokens a PKCS #11 module offers and the keys and
// certificates on each, with the URIs to give --key and --cert.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "cmd/commands.h"
#include "lib/crypto/key_policy.h"
#include "lib/pkcs11/public_key.h"
#include "lib/pkcs11/token.h"
#include "lib/run/errors.h"
#include "lib/text/escape.h"
#include "options/bind.h"
#include "options/key.h"

namespace zvst {

namespace {

// The parser fills these through pointers to the fields. An empty token_uri means no URI was
// given, so every token is listed; passin is used only together with login.
struct ListOptions {
  std::string module;
  std::string token_uri;
  bool login = false;
  std::string passin;
};

// "RSA 2048", "EC P-256": libp11's handle describes a private key (no key
// material leaves the token to make it); a public key is described from its
// attributes, read on a session of zvst's own (lib/pkcs11/public_key.h),
// as libp11 never frees the handle it would give for one. Where its
// attributes cannot be read, its type alone.
std::string DescribeTokenKey(const std::string &module_path, PKCS11_SLOT *slot, PKCS11_KEY *key,
                             bool is_private) {
  if (is_private) {
    // PkeyPtr owns the handle and releases it on return, so the description has to be made while
    // it is still in scope.
    PkeyPtr pkey(PKCS11_get_private_key(key));
    if (pkey) return DescribeKey(pkey.get());
    // The failed call can leave entries in OpenSSL's error queue. They are dropped because the
    // failure is already answered by the text below, and a later error message should not pick
    // them up.
    ERR_clear_error();
    return "(a key type libp11 does not drive)";
  }
  // The key is named by slot ID, key ID and label instead of a libp11 handle, as the reading
  // happens on another session. An empty result means the attributes could not be read and leads
  // to the switch below.
  const std::string described = DescribePublicKeyObject(
      module_path, PKCS11_get_slotid_from_slot(slot), key->id, key->id_len, key->label);
  if (!described.empty()) return described;
  switch (PKCS11_get_key_type(key)) {
    case EVP_PKEY_RSA:
      return "RSA";
    case EVP_PKEY_EC:
      return "EC";
    default:
      return "(a key type libp11 does not drive)";
  }
}

// A failed enumeration becomes a line of the listing, not an exception, so the token's other
// objects and the remaining tokens are still shown and the run ends as done. The array belongs to
// libp11 and is not freed here.
void PrintKeys(const std::string &module_path, PKCS11_SLOT *slot, bool is_private) {
  PKCS11_KEY *keys = nullptr;
  unsigned int count = 0;
  const int status = is_private ? PKCS11_enumerate_keys(slot->token, &keys, &count)
                                : PKCS11_enumerate_public_keys(slot->token, &keys, &count);
  if (status != 0) {
    std::printf("  (listing the %s keys failed: %s)\n", is_private ? "private" : "public",
                TokenErrorText().c_str());
    return;
  }
  // The same word serves twice: as the label on the printed line and as the object type handed to
  // ObjectUri. Rewording the label would therefore change the URI as well.
  const char *type = is_private ? "private" : "public";
  for (unsigned int i = 0; i < count; ++i) {
    PKCS11_KEY *key = &keys[i];
    std::printf("  %s key  %s\n    %s\n", type,
                DescribeTokenKey(module_path, slot, key, is_private).c_str(),
                ObjectUri(*slot->token, key->label, key->id, key->id_len, type).c_str());
  }
}

// Works like PrintKeys: a failure is printed and the listing goes on. The array and the X509
// objects in it stay libp11's.
void PrintCertificates(PKCS11_SLOT *slot) {
  PKCS11_CERT *certs = nullptr;
  unsigned int count = 0;
  if (PKCS11_enumerate_certs(slot->token, &certs, &count) != 0) {
    std::printf("  (listing the certificates failed: %s)\n", TokenErrorText().c_str());
    return;
  }
  for (unsigned int i = 0; i < count; ++i) {
    const PKCS11_CERT *cert = &certs[i];
    // An entry may carry no parsed certificate. It is still listed with a placeholder, so its URI
    // stays visible.
    const std::string subject = cert->x509 != nullptr
                                    ? X509NameText(X509_get_subject_name(cert->x509))
                                    : "(no certificate)";
    // The subject comes from the token, so it is escaped before it reaches the terminal.
    std::printf("  certificate  %s\n    %s\n", EscapeForDisplay(subject).c_str(),
                ObjectUri(*slot->token, cert->label, cert->id, cert->id_len, "cert").c_str());
  }
}

Outcome RunList(const ListOptions &options) {
  // Without a URI the filter stays default-constructed and is still passed to MatchingSlots and
  // LogIn. ChooseModulePath gets a null pointer instead, which tells it that no URI was given.
  Pkcs11Uri filter;
  if (!options.token_uri.empty()) filter = ParsePkcs11Uri(options.token_uri, "TOKEN");
  const std::string path =
      ChooseModulePath(options.module, options.token_uri.empty() ? nullptr : &filter);
  std::shared_ptr<Pkcs11Module> module = Pkcs11Module::Load(path);
  std::printf("module %s\n", module->path().c_str());
  const std::vector<PKCS11_SLOT *> slots = module->MatchingSlots(filter);
  // Finding no token is not an error: the line is printed, the loop runs zero times and the
  // outcome is kDone.
  if (slots.empty()) std::printf("(no initialised token matches)\n");
  for (PKCS11_SLOT *listed : slots) {
    PKCS11_SLOT *slot = listed;
    std::printf("token %s\n", TokenUri(*slot->token).c_str());
    // Private keys are skipped only where the token demands a login and none was asked for. With
    // loginRequired 1 and no --login this is true; with loginRequired 0 it is false, and the
    // private keys are listed without logging in.
    const bool hidden = slot->token->loginRequired != 0 && !options.login;
    // LogIn returns the slot to use from here on, so the calls below must take slot, not listed.
    // It runs for each matching token under --login, including one whose loginRequired is 0.
    if (options.login) slot = LogIn(*module, slot, filter, options.passin);
    if (hidden) {
      std::printf("  (private keys are listed after logging in: add --login)\n");
    } else {
      PrintKeys(module->path(), slot, true);
    }
    PrintKeys(module->path(), slot, false);
    PrintCertificates(slot);
  }
  return Outcome::kDone;
}

}  // namespace

void AddPkcs11Command(CLI::App &app, Dispatch *dispatch) {
  CLI::App *pkcs11 = app.add_subcommand("pkcs11", "Security tokens reached through PKCS #11");
  pkcs11->require_subcommand(0, 1);  // main names a missing or unknown one
  // Parsing writes into this object after the function has returned; the shared pointer given to
  // BindAction keeps it alive until RunList reads it.
  auto options = std::make_shared<ListOptions>();
  CLI::App *list = pkcs11->add_subcommand(
      "list", "List the tokens and the keys and certificates on them, with their URIs");
  list->add_option("token", options->token_uri,
                   "a pkcs11: URI naming the tokens to list (default: every token)")
      ->type_name("URI");
  list->add_flag("--login", options->login,
                 "log in to each token, so its private keys are listed too");
  AddTokenOptions(*list, &options->passin, &options->module, PassinUse::kListing);
  list->footer(
      "Give a key's URI to --key and a certificate's to --cert of `urls sign` or "
      "`tokens sign`.\n\nExample:\n"
      "  zvst pkcs11 list --pkcs11-module /usr/lib/softhsm/libsofthsm2.so --login");
  BindAction(*list, dispatch, options, RunList);
}

}  // namespace zvst
