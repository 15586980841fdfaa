// SPDX-License-Identifier: Apache-2.0
// zvst signer new: a private key and a self-signed code-signing
// certificate (or a certificate request) in one command.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "cmd/commands.h"
#include "lib/crypto/new_signer.h"
#include "lib/io/output.h"
#include "lib/run/errors.h"
#include "lib/run/messages.h"
#include "lib/text/times.h"
#include "options/bind.h"
#include "options/new_signer.h"

namespace zvst {

namespace {

// The certificate, or the request with --csr: the second file written.
const std::string &SecondFile(const NewSignerOptions &options) {
  // Relies on CheckFileOptions having established that exactly one of the two names is set. The
  // result refers into options, so it must not outlive them.
  return options.csr.empty() ? options.cert : options.csr;
}

// The checks build on each other: the first makes sure there is exactly one second file, which
// SecondFile needs in the last one. All of them run before any file is touched.
void CheckFileOptions(const NewSignerOptions &options, bool days_given) {
  // Equal emptiness means both or neither. With --cert fw.pem alone the sides are false and true,
  // so the run goes on; with both options given they are false and false, and it is refused.
  if (options.cert.empty() == options.csr.empty()) {
    throw ToolError(ErrorKind::kUsage,
                    "give --cert FILE for a self-signed certificate, or --csr FILE for a "
                    "certificate request; one of them");
  }
  // days_given reports that the option was on the command line, whatever its value, so --days with
  // --csr is refused for any number.
  if (!options.csr.empty() && days_given) {
    throw ToolError(ErrorKind::kUsage,
                    "--days is the self-signed certificate's; the CA sets the validity of the "
                    "certificate it issues for --csr");
  }
  // An option left out is an empty string and passes here; only a literal "-" is refused.
  for (const auto &[option, path] :
       {std::pair{"--key", &options.key}, std::pair{"--cert", &options.cert},
        std::pair{"--csr", &options.csr}}) {
    if (*path == "-") {
      throw ToolError(ErrorKind::kUsage, std::string(option) +
                                             " -: signer new writes files, not standard output; "
                                             "name a file");
    }
  }
  // With one name for both, the second write would hit the key file just written.
  if (options.key == SecondFile(options)) {
    throw ToolError(ErrorKind::kUsage, "--key and " +
                                           std::string(options.csr.empty() ? "--cert" : "--csr") +
                                           " name the same file; give each its own");
  }
}

// lstat does not follow links, so a symbolic link counts as existing even if its target is
// missing. Any failure of lstat counts as absent.
bool Exists(const std::string &path) {
  struct stat there {};
  return lstat(path.c_str(), &there) == 0;
}

// Before a key is made: nothing is replaced without --force.
void RefuseExistingFiles(const NewSignerOptions &options) {
  if (options.force) return;
  // Both names are looked at before either is written, so "nothing written" in the message holds
  // even when only the second file exists.
  for (const std::string *path : {&options.key, &SecondFile(options)}) {
    if (Exists(*path)) {
      ThrowOutputError(*path, "exists already; give --force to replace it (nothing written)");
    }
  }
}

// An empty result means one thing only, a key that is not encrypted, and it arises only when no
// source was given. A source that yields an empty passphrase is refused, so that nobody asks for
// encryption and gets a plain key.
Secret Passphrase(const std::string &source) {
  if (source.empty()) return {};
  Secret passphrase = ReadPassSource(source, "--passout");
  if (passphrase.empty()) {
    ThrowInputError("--passout",
                    "the passphrase is empty; give one, or leave --passout out for a key that "
                    "is not encrypted");
  }
  return passphrase;
}

// A view without a copy: the text must stay alive while the span is used. In WriteFiles both texts
// belong to made, which outlasts the writes.
std::span<const uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

// The key first, mode 0600 from the start; then the certificate. When the
// second cannot be written, a key written new is removed again, so a
// failed run leaves no key without its certificate.
void WriteFiles(const NewSignerOptions &options, const NewSigner &made) {
  // Has to be asked before the first write, since afterwards the file exists either way. If
  // --force replaced an older key, this is true and a failed second write leaves the new key in
  // place.
  const bool key_was_there = Exists(options.key);
  WriteFileAtomically(options.key, BytesOf(made.key_pem.view()),
                      NewFileRules{0600, true, options.force});
  try {
    WriteFileAtomically(SecondFile(options), BytesOf(made.pem),
                        NewFileRules{0666, false, options.force});
  } catch (...) {
    if (!key_was_there) unlink(options.key.c_str());
    throw;
  }
}

// The cheap refusals come first, so no passphrase is read and no key made for a run that cannot
// finish. The files are written only once both parts have been made.
Outcome RunNewSigner(const NewSignerOptions &options, bool days_given) {
  CheckFileOptions(options, days_given);
  RefuseExistingFiles(options);
  const NewSigner made = MakeNewSigner(options, Passphrase(options.passout));
  WriteFiles(options, made);
  const std::string key_text = options.key + " (" + made.key_description + " private key" +
                               (options.passout.empty() ? "" : ", encrypted") + ")";
  // A request has no validity or fingerprint yet, so this branch returns before made.certificate
  // is used, and standard output stays empty.
  if (!options.csr.empty()) {
    PrintSummary("wrote " + key_text + " and " + options.csr + " (certificate request for " +
                 made.subject + "): have a CA issue the certificate, then sign with --key " +
                 options.key + " --cert CERT");
    return Outcome::kDone;
  }
  const X509 *x509 = made.certificate.x509.get();
  PrintSummary("wrote " + key_text + " and " + options.cert + " (self-signed certificate for " +
               made.subject + ", valid until " + IsoTime(X509_get0_notAfter(x509)) +
               "); its fingerprint, for --cert-fingerprint, on standard output");
  // The one thing made that is not a file: what verifiers pin.
  std::printf("%s\n", CertificateFingerprint(made.certificate).c_str());
  return Outcome::kDone;
}

}  // namespace

void AddSignerCommand(CLI::App &app, Dispatch *dispatch) {
  CLI::App *signer =
      app.add_subcommand("signer", "Make a signer: a private key and its certificate");
  auto options = std::make_shared<NewSignerOptions>();
  CLI::App *made = signer->add_subcommand(
      "new", "Make a private key and a self-signed code-signing certificate (or a request)");
  CLI::Option *days = AddNewSignerOptions(*made, options.get());
  made->footer(
      "The certificate has keyUsage digitalSignature and extendedKeyUsage codeSigning, so it\n"
      "passes --purpose codesign. Its sha256: fingerprint goes to standard output, for\n"
      "--cert-fingerprint. Nothing is replaced without --force.\n\n"
      "Example:\n"
      "  zvst signer new --key fw.key --cert fw.pem\n"
      "  zvst tokens sign --all -C tree --key fw.key --cert fw.pem -o tree.signed\n"
      "  zvst signer new --key fw.key --csr fw.csr --subject '/CN=Firmware/O=Example' "
      "--type p384");
  // The count is read inside the lambda, when the command runs. Taken during set-up it would be 0,
  // as nothing has been parsed by then. The option belongs to the command, so the raw pointer
  // stays valid as long as the app does.
  BindAction(*made, dispatch,
             [options, days] { return RunNewSigner(*options, days->count() > 0); });
}

}  // namespace zvst
