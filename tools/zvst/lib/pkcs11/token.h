/* SPDX-License-Identifier: Apache-2.0 */
// Tokens reached through a PKCS #11 module, by way of libp11: loading the
// module, finding the token and the objects a URI names, logging in. The
// keys found are OpenSSL EVP_PKEY handles whose private operations run on
// the token, so signing stays the tool's ordinary OpenSSL code.
#ifndef ZVST_LIB_PKCS11_TOKEN_H
#define ZVST_LIB_PKCS11_TOKEN_H

#include <libp11.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/crypto/certificates.h"
#include "lib/pkcs11/uri.h"

namespace zvst {

// A loaded module and its slots. Keys and certificates taken from it keep
// pointing into it, so it must outlive them (hold the shared_ptr).
class Pkcs11Module {
 public:
  // Loads the module at path (a file name, or a library name the dynamic
  // loader finds); an input error naming it when that fails.
  static std::shared_ptr<Pkcs11Module> Load(const std::string &path);
  ~Pkcs11Module();
  Pkcs11Module(const Pkcs11Module &) = delete;
  Pkcs11Module &operator=(const Pkcs11Module &) = delete;

  const std::string &path() const { return path_; }
  std::span<PKCS11_SLOT> slots() { return {slots_, slot_count_}; }
  // The slots whose initialised tokens match the URI's token attributes.
  std::vector<PKCS11_SLOT *> MatchingSlots(const Pkcs11Uri &uri);
  // Reads the token information again (the PIN flags change after a failed
  // login); returns the slot of the same id, or nullptr when it is gone.
  // Every slot, token, key and certificate pointer taken before is invalid.
  PKCS11_SLOT *Refresh(unsigned long slot_id);

 private:
  Pkcs11Module(PKCS11_CTX *context, std::string path);

  PKCS11_CTX *context_;
  std::string path_;
  PKCS11_SLOT *slots_ = nullptr;
  unsigned int slot_count_ = 0;
};

// The module to load: the --pkcs11-module option, else the URI's
// module-path or module-name, else $ZVST_PKCS11_MODULE, else p11-kit's proxy
// module (which reaches every module p11-kit is configured with).
std::string ChooseModulePath(const std::string &option, const Pkcs11Uri *uri);

// The one token the URI names; input errors when none or several match.
PKCS11_SLOT *FindToken(Pkcs11Module &module, const Pkcs11Uri &uri, const std::string &option);

// Logs in as the user when the token asks for it. The PIN comes from
// passin (a --passin source) when given, else the URI's pin-source, else
// its pin-value (with a warning), else the terminal. Returns the slot, which
// may have moved when a failed login made the token information be read
// again. Wrong and locked PINs are input errors that say what the token
// reports.
PKCS11_SLOT *LogIn(Pkcs11Module &module, PKCS11_SLOT *slot, const Pkcs11Uri &uri,
                   const std::string &passin);

// The private key the URI names on the token (logged in already).
PkeyPtr FindPrivateKey(PKCS11_SLOT *slot, const Pkcs11Uri &uri, const std::string &option);
// The certificate object the URI names on the token.
Certificate FindCertificate(PKCS11_SLOT *slot, const Pkcs11Uri &uri, const std::string &option);

// URIs for what `pkcs11 list` shows: the token, and an object on it.
std::string TokenUri(const PKCS11_TOKEN &token);
std::string ObjectUri(const PKCS11_TOKEN &token, const char *label, const unsigned char *id,
                      size_t id_length, const char *type);

// The reason of the token's most recent refusal taken from OpenSSL's error
// queue: a PKCS #11 return value in words ("the key may not sign: its
// CKA_SIGN attribute is false"), or OpenSSL's own text.
std::string TokenErrorText();

}  // namespace zvst

#endif  // ZVST_LIB_PKCS11_TOKEN_H
