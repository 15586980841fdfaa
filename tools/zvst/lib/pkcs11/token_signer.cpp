// SPDX-License-Identifier: Apache-2.0
#include "lib/pkcs11/token_signer.h"

#include <memory>
#include <vector>

#include "lib/crypto/key_files.h"
#include "lib/crypto/key_policy.h"
#include "lib/pkcs11/token.h"
#include "lib/run/errors.h"

namespace zvst {

namespace {

// The modules one signer uses, each loaded once: a key and a certificate on
// the same token share one module, and the certificate needs no login.
class ModuleSet {
 public:
  explicit ModuleSet(std::string option) : option_(std::move(option)) {}

  Pkcs11Module &For(const Pkcs11Uri &uri) {
    const std::string path = ChooseModulePath(option_, &uri);
    for (const auto &module : modules_) {
      if (module->path() == path) return *module;
    }
    modules_.push_back(Pkcs11Module::Load(path));
    return *modules_.back();
  }
  // What keeps the modules loaded for as long as the signer lives.
  std::shared_ptr<void> Holder() {
    return std::make_shared<std::vector<std::shared_ptr<Pkcs11Module>>>(std::move(modules_));
  }

 private:
  std::string option_;
  std::vector<std::shared_ptr<Pkcs11Module>> modules_;
};

}  // namespace

bool NamesTokenObject(const KeyOptions &options) {
  return IsPkcs11Uri(options.key) || IsPkcs11Uri(options.cert);
}

Signer TokenSigner(const KeyOptions &options) {
  ModuleSet modules(options.pkcs11_module);
  PkeyPtr key;
  std::string key_name = options.key;
  if (IsPkcs11Uri(options.key)) {
    const Pkcs11Uri uri = ParsePkcs11Uri(options.key, "--key");
    key_name = uri.display;
    Pkcs11Module &module = modules.For(uri);
    PKCS11_SLOT *slot = LogIn(module, FindToken(module, uri, "--key"), uri, options.passin);
    key = FindPrivateKey(slot, uri, "--key");
  } else {
    key = LoadKeyFile(options.key, options.passin).key;
  }
  RequireVerifiableKey(key.get(), key_name);
  RequireStrongKey(key.get(), key_name, options.allow_weak_key);
  if (options.cert.empty()) {
    ThrowInputError(key_name,
                    "a key on a token needs its certificate: give --cert FILE or "
                    "--cert 'pkcs11:...;type=cert'");
  }
  Certificate certificate;
  std::string cert_name = options.cert;
  if (IsPkcs11Uri(options.cert)) {
    const Pkcs11Uri uri = ParsePkcs11Uri(options.cert, "--cert");
    cert_name = uri.display;
    Pkcs11Module &module = modules.For(uri);
    certificate = FindCertificate(FindToken(module, uri, "--cert"), uri, "--cert");
  } else {
    std::vector<Certificate> candidates = LoadCertificates(options.cert);
    // One certificate is taken as it is and checked against the first
    // signature; of several, the key's is chosen by its public key.
    certificate = candidates.size() == 1
                      ? std::move(candidates.front())
                      : CertificateOfKey(std::move(candidates), key.get(), key_name, cert_name);
  }
  return Signer::FromHeldKey(std::move(key), std::move(certificate), key_name, cert_name,
                             modules.Holder(), TokenErrorText);
}

}  // namespace zvst
