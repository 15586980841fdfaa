// SPDX-License-Identifier: Apache-2.0
// zvst urls encode|sign|wrap|verify: token distribution URL lists.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "cmd/commands.h"
#include "cmd/wrap.h"
#include "lib/crypto/certificates.h"
#include "lib/crypto/key_policy.h"
#include "lib/io/input.h"
#include "lib/io/output.h"
#include "lib/lists/json_lists.h"
#include "lib/lists/signed_files.h"
#include "lib/lists/signing.h"
#include "lib/lists/verify_report.h"
#include "lib/run/messages.h"
#include "lib/trust/signer_cert.h"
#include "options/bind.h"
#include "options/inputs.h"
#include "options/output.h"
#include "options/sign.h"
#include "options/signer_cert.h"
#include "options/trust.h"

namespace zvst {

namespace {

// Builds the four `urls` subcommands. Each Add function registers a subcommand, lets CLI11 fill an
// options struct while parsing, and binds the function that does the work. encode and sign read
// the JSON list through ReadUrlList and turn it into the same to-be-signed bytes; sign goes on to
// sign and wrap them. verify runs the other way, from a signed envelope through the signer's
// certificate back to JSON. Paths travel along with the data as the names used in error messages.
UrlList ReadUrlList(const std::string &path) {
  const Bytes bytes = ReadInputFile(path, kListLimit);
  return UrlListFromJson(std::string(bytes.begin(), bytes.end()), path);
}

// ---- encode -------------------------------------------------------------

struct EncodeOptions {
  std::string list_path;
  OutputOptions output;
};

// Makes the same EncodeUrlsToBeSigned call as RunSign, so a signature made elsewhere over this
// output covers the bytes `urls sign` would sign for the same file.
Outcome RunEncode(const EncodeOptions &options) {
  const UrlList list = ReadUrlList(options.list_path);
  WriteOutput(options.output.out, EncodeUrlsToBeSigned(list, options.list_path), true);
  return Outcome::kDone;
}

void AddEncode(CLI::App &urls, Dispatch *dispatch) {
  // Held by a shared pointer because CLI11 writes into these fields while parsing, after this
  // function has returned; a local struct would be gone by then.
  auto options = std::make_shared<EncodeOptions>();
  CLI::App *command = urls.add_subcommand("encode", "Write the to-be-signed DER of a URL list");
  AddListArgument(*command, &options->list_path);
  AddOutputOptions(*command, &options->output, OutputSpec{"the to-be-signed DER"});
  // The openssl line hashes with SHA-256, so its signature has to be given to `urls wrap` with
  // that same digest.
  command->footer(
      "Example:\n"
      "  zvst urls encode urls.json -o urls.tbs\n"
      "  openssl dgst -sha256 -sign key.pem -out urls.sig urls.tbs");
  BindAction(*command, dispatch, options, RunEncode);
}

// ---- sign ---------------------------------------------------------------

struct UrlSignOptions {
  std::string list_path;
  SignOptions sign;
};

// Turns the JSON list into a signed one in a single run; output is written last, so an error
// thrown on the way leaves nothing written here.
Outcome RunSign(const UrlSignOptions &options) {
  // Parsed first because both the signer and the envelope need the hash; the two calls must get
  // the same id.
  const int32_t hash_id = ParseHashOption(options.sign.digest.hash);
  const Signer signer = SignerFor(options.sign.key, hash_id);
  const UrlList list = ReadUrlList(options.list_path);
  const Bytes tbs = EncodeUrlsToBeSigned(list, options.list_path);
  // Takes the encoded bytes rather than the list, so the list isn't encoded a second time between
  // signing and wrapping.
  const Bytes envelope = SignAndWrap(ListKind::kUrls, signer, hash_id, tbs, options.list_path);
  WriteSignedList(options.sign.output.out, ListKind::kUrls, envelope, options.sign.output.pem);
  return Outcome::kDone;
}

void AddSign(CLI::App &urls, Dispatch *dispatch) {
  auto options = std::make_shared<UrlSignOptions>();
  CLI::App *command =
      urls.add_subcommand("sign", "Encode a URL list, sign it with a key file and wrap it");
  AddListArgument(*command, &options->list_path);
  AddSignOptions(*command, &options->sign);
  command->footer(
      "The key must be RSA, DSA, or EC on P-224, P-256, P-384, P-521, secp256k1 or a\n"
      "brainpool curve (P256r1, P384r1, P512r1); RSA and DSA keys need 2048 bits.\n\n"
      "Example:\n  zvst urls sign urls.json --key key.pem --cert cert.pem -o urls.signed\n"
      "  zvst urls sign urls.json --key signer.p12 --passin env:SIGNER_PASS -o urls.signed\n"
      "  zvst urls sign urls.json --key 'pkcs11:token=signer;object=fw-key' --cert fw.pem -o "
      "urls.signed");
  BindAction(*command, dispatch, options, RunSign);
}

// ---- verify -------------------------------------------------------------

struct VerifyOptions {
  std::string signed_path;
  SignerCertChoice signer;
  // Used with signer by ResolveSignerCert to settle which certificate the list is checked against.
  TrustOptions trust;
  // output.json decides in RunVerify whether a report is asked for; output.out is where the list
  // or report goes.
  OutputOptions output;
};

// Verifies and writes the list, or with --json the report holding it.
Outcome VerifyAndWrite(const VerifyOptions &options, VerifyReport *report) {
  const Bytes envelope = ReadSignedList(options.signed_path, ListKind::kUrls);
  // report may be null, so each use is guarded. It is filled step by step: if a later step throws,
  // it already holds what was learned before.
  if (report) report->SetEnvelope(envelope, ListKind::kUrls);
  const ResolvedSigner resolved = ResolveSignerCert(options.signer, options.trust, envelope,
                                                    ListKind::kUrls, options.signed_path);
  // Read from resolved.signer directly, ahead of Accepted(), so the certificate is in the report
  // even if Accepted() throws.
  if (report) (*report)["certificate"] = resolved.signer.Json();
  const SignerCert &signer = resolved.Accepted();
  // The starting 0 is only a placeholder; DecodeSignedUrls sets the hash, which the report and the
  // summary then name.
  int32_t hash_id = 0;
  // Given the certificate's DER as stored, not OpenSSL's parsed form. Everything below works on
  // the decoded list, never on the envelope.
  const UrlList list =
      DecodeSignedUrls(envelope, signer.certificate.der, &hash_id, options.signed_path);
  // Comes after the decode, so a list that fails to decode gives its error without this warning.
  // X509_get0_pubkey only lends the key, so it must not be freed here.
  WarnIfWeakSigner(X509_get0_pubkey(signer.certificate.x509.get()), signer.source);
  const size_t urls = CountUrls(list.get());
  // urls sign refuses to make such a list; one made elsewhere vouches for
  // nothing, and a reader could take an empty answer for a verified one.
  if (urls == 0) {
    // Thrown before either WriteOutput call, so no list is written for an empty one.
    throw ToolError(ErrorKind::kRefusal, options.signed_path + ": the signed list holds no URLs");
  }
  const size_t drivers = CountDrivers(list.get());
  if (report) {
    (*report)["hash"] = HashName(hash_id);
    (*report)["urls"] = urls;
    (*report)["drivers"] = drivers;
    (*report)["list"] = UrlListToJson(list.get());
    // With a report the list is embedded under "list" and one JSON document is written; without
    // one the bare list is the whole output.
    WriteOutput(options.output.out, report->Text());
  } else {
    WriteOutput(options.output.out, JsonText(UrlListToJson(list.get())));
  }
  // Printed last, once the output call has returned. One URL with two drivers reads "verified: 1
  // URL, 2 drivers, signed with ...".
  PrintSummary(options.signed_path + ": verified: " + std::to_string(urls) + " URL" +
               (urls == 1 ? "" : "s") + ", " + std::to_string(drivers) + " driver" +
               (drivers == 1 ? "" : "s") + ", signed with " + HashName(hash_id) + "; " +
               signer.Summary());
  return Outcome::kDone;
}

// Leaves the choice between report and plain output to RunWithReport. The lambda holds options by
// reference, which is good only for the length of this call; it must not be stored.
Outcome RunVerify(const VerifyOptions &options) {
  return RunWithReport(
      options.output.json, options.signed_path, options.output.out,
      [&options](VerifyReport *report) { return VerifyAndWrite(options, report); });
}

void AddVerify(CLI::App &urls, Dispatch *dispatch) {
  // Shared for the same reason as in AddEncode: parsing fills the fields after this function
  // returns.
  auto options = std::make_shared<VerifyOptions>();
  CLI::App *command = urls.add_subcommand(
      "verify", "Check a signed URL list against the signer's certificate and print it as JSON");
  AddSignedListArgument(*command, &options->signed_path, ListKind::kUrls);
  // A signer's certificate is mandatory here, since the check in VerifyAndWrite cannot be made
  // without one.
  AddSignerCertOptions(*command, &options->signer, SignerCertNeed::kRequired);
  AddTrustOptions(*command, &options->trust);
  AddOutputOptions(
      *command, &options->output,
      OutputSpec{"the verified URL list, JSON (the report with --json)", false, kJsonReport});
  command->footer(TrustHelp(
      "zvst urls verify urls.signed --cert cert.pem > urls-verified.json\n"
      "  zvst urls verify urls.signed --certs signers.pem --ca root.pem --untrusted ca.pem \\\n"
      "      --crl root.crl --crl ca.crl --purpose codesign"));
  BindAction(*command, dispatch, options, RunVerify);
}

}  // namespace

void AddUrlsCommand(CLI::App &app, Dispatch *dispatch) {
  CLI::App *urls = app.add_subcommand("urls", "Token distribution URL lists");
  // The minimum of 0 keeps CLI11 from raising its own error for a bare `zvst urls`.
  urls->require_subcommand(0, 1);  // main names a missing or unknown one
  AddEncode(*urls, dispatch);
  AddSign(*urls, dispatch);
  // The same code serves `tokens wrap`; the kind passed here selects the URL list's checks and
  // texts.
  AddWrapCommand(*urls, dispatch, ListKind::kUrls);
  AddVerify(*urls, dispatch);
  // Describes what UrlListFromJson accepts and UrlListToJson writes, so it has to change along
  // with them.
  urls->footer(
      "A URL list is JSON:\n"
      "  [{\"url\": \"https://tokens.example.org/dist\",\n"
      "    \"drivers\": [{\"text_a\": \"...\", \"text_b\": \"...\", \"text_c\": \"...\",\n"
      "                 \"text_c_form\": 2, \"token_id\": 1, \"text_d\": \"...\",\n"
      "                 \"text_d_form\": 2, \"text_e\": \"...\"}]}]\n"
      "text_e is optional; text_c_form is 1 (bytes) or 2 (text, the default), text_d_form\n"
      "1, 2 or 3 (text, as verify writes it). Bytes that are not UTF-8 go in a hex field\n"
      "beside the text: \"text_c_hex\": \"fffe80\" (verify writes one whenever needed).\n\n"
      "Example:\n"
      "  zvst urls sign urls.json --key key.pem --cert cert.pem -o urls.signed\n"
      "  zvst urls verify urls.signed --cert cert.pem");
}

}  // namespace zvst
