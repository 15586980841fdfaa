// SPDX-License-Identifier: Apache-2.0
#include "cmd/wrap.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>

#include "lib/crypto/certificates.h"
#include "lib/crypto/signature_check.h"
#include "lib/io/input.h"
#include "lib/lists/signed_files.h"
#include "lib/lists/signing.h"
#include "lib/run/errors.h"
#include "options/digest.h"
#include "options/key.h"
#include "options/output.h"
#include "options/wrap.h"

namespace zvst {

namespace {

// Options of `urls wrap` and `tokens wrap`.
struct WrapOptions {
  WrapInputPaths inputs;
  HashOptions digest;
  OutputOptions output;
};

// CLI11 keeps the addresses of these fields, so options must outlive the parsing of the command
// line.
void AddWrapOptions(CLI::App &command, WrapOptions *options) {
  AddWrapInputOptions(command, &options->inputs);
  AddHashOptions(command, &options->digest, "the digest the signature was made with");
  AddOutputOptions(command, &options->output, kSignedListOutput);
}

// Reads the three inputs, wraps them, then checks the result and writes it last, so an input that
// fails a check never reaches the output.
Outcome RunWrap(ListKind kind, const WrapOptions &options) {
  const WrapInputPaths &paths = options.inputs;
  const int32_t hash_id = ParseHashOption(options.digest.hash);
  const Bytes tbs = ReadInputFile(paths.tbs, kListLimit);
  // Only sign token lists are tested for emptiness at this point; URL lists get their own check on
  // the finished envelope below.
  if (kind == ListKind::kTokens && IsEmptyList(tbs)) {
    ThrowInputError(DisplayInputName(paths.tbs),
                    "the sign token list names no files; a signed list of none proves nothing");
  }
  const Bytes signature = ReadInputFile(paths.signature, kSmallFileLimit);
  const Certificate certificate = LoadCertificate(paths.cert);
  // Carries the three paths into the later steps so that an error can name the file at fault.
  const WrapInputs names{paths.tbs, paths.signature, paths.cert};
  RequireSignature(signature, names);
  const Bytes envelope =
      WrapSignature(kind, hash_id, WrapParts{tbs, signature, certificate.der}, names);
  // Checks the signature against the certificate's key and the bytes read from --tbs; it must stay
  // ahead of WriteSignedList.
  CheckSignatureFits(certificate, hash_id, signature, tbs, names);
  if (kind == ListKind::kUrls) CheckWrappedUrlList(envelope, certificate, names);
  WriteSignedList(options.output.out, kind, envelope, options.output.pem);
  return Outcome::kDone;
}

}  // namespace

void AddWrapCommand(CLI::App &group, Dispatch *dispatch, ListKind kind) {
  // Serves as both the command word and the file stem in the example: "urls" gives urls.tbs,
  // urls.sig and urls.signed.
  const std::string name = group.get_name();  // "urls" or "tokens"
  const std::string inputs = kind == ListKind::kUrls ? "urls.json" : "driver.bin policy.xml";
  auto options = std::make_shared<WrapOptions>();
  CLI::App *command = group.add_subcommand(
      "wrap", std::string("Wrap a signature made elsewhere (an HSM, openssl) into a signed ") +
                  (kind == ListKind::kUrls ? "URL list" : "sign token list"));
  AddWrapOptions(*command, options.get());
  command->footer("Example:\n  zvst " + name + " encode " + inputs + " -o " + name +
                  ".tbs\n  openssl dgst -sha256 -sign key.pem -out " + name + ".sig " + name +
                  ".tbs\n  zvst " + name + " wrap --tbs " + name + ".tbs --sig " + name +
                  ".sig --cert cert.pem -o " + name + ".signed");
  // The lambda copies the shared pointer, which keeps the options alive until the action runs, and
  // binds kind, which RunWrap needs besides the options.
  BindAction(*command, dispatch, [options, kind] { return RunWrap(kind, *options); });
}

}  // namespace zvst
