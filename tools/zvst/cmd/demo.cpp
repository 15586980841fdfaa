// SPDX-License-Identifier: Apache-2.0
// zvst demo: both list kinds signed and checked end to end, with no files
// and no network. Throwaway RSA, EC and DSA signers are made in memory; each
// signs a sample URL list and a sample sign token list, the library verifies
// them, then one byte is changed and the library's refusal is shown.
//
// Exit status 0 when every signed list verified and every changed one was
// refused; 1 otherwise.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string_view>

#include "cmd/commands.h"
#include "lib/crypto/asn_text.h"
#include "lib/crypto/signer.h"
#include "lib/lists/json_lists.h"
#include "lib/lists/library_calls.h"
#include "lib/lists/signed_list.h"
#include "lib/run/errors.h"

namespace zvst {

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  // Dividing into a double keeps fractions of a millisecond, and the steady clock does not jump
  // when the system time is set.
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- The samples ----------------------------------------------------------

constexpr char kSampleUrls[] = R"([
  {"url": "https://tokens.example.org/dist/zelvan-card",
   "drivers": [
     {"text_a": "ZelvanCard PKCS#11 module", "text_b": "3.2.1",
      "text_c": "libzvcard.so", "text_c_form": 2, "token_id": 1,
      "text_d": "linux-x86_64", "text_d_form": 1, "text_e": "needs pcscd"},
     {"text_a": "ZelvanCard minidriver", "text_b": "3.2.1",
      "text_c": "zvcard.dll", "text_c_form": 1, "token_id": 2,
      "text_d": "windows-x64", "text_d_form": 2}]},
  {"url": "https://mirror.example.net/tokens/zelvan-usb",
   "drivers": [
     {"text_a": "ZelvanUSB key", "text_b": "1.0.4",
      "text_c": "libzvusb.so", "text_c_form": 2, "token_id": 1,
      "text_d": "linux-aarch64", "text_d_form": 2}]}
])";

// The sign token sample: three files that live only in memory.
struct DemoFile {
  std::string name;
  Bytes data;
};

Bytes PseudoRandomBytes(size_t count) {
  std::mt19937 generator(20260101);  // fixed: the same sample every run
  Bytes bytes(count);
  // The generator yields 32-bit values, of which the cast keeps the low eight bits. The C++
  // standard fixes the sequence of mt19937, so the bytes are the same on every platform.
  for (uint8_t &b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

Bytes TextBytes(std::string_view text) {
  // Copies just the characters of the view; no terminating NUL joins the data.
  return Bytes(text.begin(), text.end());
}

// The first file has to be longer than 1000 bytes, since TokenRound flips the byte at index 1000
// of it; at 64 * 1024 it holds 65536.
std::vector<DemoFile> SampleFiles() {
  return {
      {"firmware/zvkey-2.4.bin", PseudoRandomBytes(64 * 1024)},
      {"config/token-policy.xml",
       TextBytes("<policy><pin min=\"6\" max=\"12\"/><retries>3</retries></policy>\n")},
      {"README.txt", TextBytes("ZelvanKey 2.4 firmware and token policy.\n")},
  };
}

// Builds the list afresh from the bytes in memory. RunDemo signs such a list and TokenRound
// verifies against one, so both must pass the same hash_id and the same file order.
TokenList TokenListOf(const std::vector<DemoFile> &files, int32_t hash_id) {
  TokenList list;
  for (const DemoFile &file : files) AddToken(&list, file.name, hash_id, file.data, file.name);
  return list;
}

// ---- Signers --------------------------------------------------------------

struct DemoSigner {
  Signer signer;
  // Time taken by Signer::Throwaway, shown by PrintSigners.
  double made_ms;
};

std::vector<DemoSigner> MakeSigners() {
  // RunDemo takes the first two of these for the wrong-certificate check, so they have to remain
  // two different signers.
  const std::pair<KeyFamily, const char *> kinds[] = {
      {KeyFamily::kRsa, "zvst demo RSA signer"},
      {KeyFamily::kEc, "zvst demo EC signer"},
      {KeyFamily::kDsa, "zvst demo DSA signer"},
  };
  std::vector<DemoSigner> signers;
  for (const auto &[family, name] : kinds) {
    // Started before the signer is made, so each entry carries its own time and not the running
    // total.
    const auto start = Clock::now();
    Signer signer = Signer::Throwaway(family, name);
    signers.push_back(DemoSigner{std::move(signer), MillisecondsSince(start)});
  }
  return signers;
}

// ---- One round: sign, verify, change one byte, verify again ---------------

struct RoundResult {
  std::string algorithm;  // the envelope's signature algorithm
  size_t signature_bytes = 0;
  size_t envelope_bytes = 0;
  double sign_ms = 0;
  double verify_ms = 0;
  // Both codes start at the value that counts as a failure, so a round that never filled them in
  // could not pass PrintRound.
  int32_t verify_code = -1;  // 0 expected
  int32_t changed_code = 0;  // non-zero expected
  // Names the altered byte for the printed line, such as "byte 1000 of firmware/zvkey-2.4.bin".
  std::string changed_what;
};

// The producer's road: OpenSSL signs the to-be-signed bytes with the key,
// the library wraps the signature into the envelope.
void SignList(ListKind kind, const Signer &signer, const Bytes &tbs, RoundResult *outcome,
              Bytes *envelope) {
  // The time covers both steps, the signature itself and its wrapping into the envelope.
  const auto start = Clock::now();
  const Bytes signature = signer.Sign(tbs, ZVA_ST_HASH_SHA256);
  const std::string list_name = "the demo list", signature_name = "the demo signature",
                    certificate_name = "the demo certificate";
  *envelope =
      WrapSignature(kind, ZVA_ST_HASH_SHA256, WrapParts{tbs, signature, signer.certificate().der},
                    WrapInputs{list_name, signature_name, certificate_name});
  outcome->sign_ms = MillisecondsSince(start);
  outcome->signature_bytes = signature.size();
  outcome->envelope_bytes = envelope->size();
}

std::string SignatureAlgorithmOf(const Bytes &envelope, ListKind kind) {
  const std::optional<SignedListEnvelope> decoded = SignedListEnvelope::Decode(envelope, kind);
  // An envelope that does not decode yields a text for the table instead of ending the demo.
  if (!decoded) return "(does not decode)";
  return OidName(decoded->envelope().signature_alg.algorithm);
}

// The envelope with one byte of the first occurrence of text changed: a
// character of the signed list, so the DER stays well-formed and only the
// signature can tell.
Bytes WithOneByteChanged(Bytes bytes, std::string_view text) {
  const auto found = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
  // Flips the lowest bit of the last character of the match: for a URL ending in "card" the d
  // (0x64) becomes e (0x65). The length stays the same. Without a match the bytes come back
  // unchanged, and the round then reports them as accepted. The caller's envelope is untouched, as
  // bytes is a copy.
  if (found != bytes.end()) *(found + static_cast<ptrdiff_t>(text.size()) - 1) ^= 0x01;
  return bytes;
}

// Returns 0 when the envelope verifies and the list survives the trip, the library's own code when
// it refuses, and -1 when it accepts but the decoded list encodes differently. Callers keep -1
// apart from a refusal.
int32_t VerifyUrls(const Bytes &envelope, const Bytes &certificate, const Bytes &expected_tbs) {
  UrlList decoded;
  int32_t hash_id = 0;
  int32_t code = DecodeSignedUrlsInto(&decoded, &hash_id, envelope, certificate);
  // On a refusal the decoded list is not looked at.
  if (code != 0) return code;
  // The list that comes back encodes to the very bytes that were signed.
  return EncodeUrlsToBeSigned(decoded, "the decoded URL list") == expected_tbs ? 0 : -1;
}

// Signs the list, verifies the envelope, then verifies a copy with one letter of the first URL
// changed. The list must not be empty, since its first entry is dereferenced.
RoundResult UrlRound(const Signer &signer, const UrlList &list, const Bytes &tbs) {
  RoundResult outcome;
  Bytes envelope;
  SignList(ListKind::kUrls, signer, tbs, &outcome, &envelope);
  outcome.algorithm = SignatureAlgorithmOf(envelope, ListKind::kUrls);
  // Started after the algorithm was read, so that extra decoding does not count as verification
  // time.
  const auto start = Clock::now();
  outcome.verify_code = VerifyUrls(envelope, signer.certificate().der, tbs);
  outcome.verify_ms = MillisecondsSince(start);
  const std::string url = list.get()->url;
  outcome.changed_what = "a letter of " + url.substr(url.rfind('/') + 1);
  outcome.changed_code =
      VerifyUrls(WithOneByteChanged(envelope, url), signer.certificate().der, tbs);
  return outcome;
}

// The counterpart of UrlRound, with the change on the other side: the envelope stays intact and a
// file is altered, so the list built from the files no longer matches the signed one.
RoundResult TokenRound(const Signer &signer, const std::vector<DemoFile> &files, const Bytes &tbs) {
  RoundResult outcome;
  Bytes envelope;
  SignList(ListKind::kTokens, signer, tbs, &outcome, &envelope);
  outcome.algorithm = SignatureAlgorithmOf(envelope, ListKind::kTokens);
  const auto start = Clock::now();
  outcome.verify_code =
      VerifyTokens(TokenListOf(files, ZVA_ST_HASH_SHA256), envelope, signer.certificate().der);
  outcome.verify_ms = MillisecondsSince(start);
  // A copy, because the next signer's round needs the original files.
  std::vector<DemoFile> changed = files;
  changed[0].data[1000] ^= 0x01;
  outcome.changed_what = "byte 1000 of " + changed[0].name;
  outcome.changed_code =
      VerifyTokens(TokenListOf(changed, ZVA_ST_HASH_SHA256), envelope, signer.certificate().der);
  return outcome;
}

// ---- Printing -------------------------------------------------------------

void PrintSigners(const std::vector<DemoSigner> &signers) {
  std::printf("Signers, made in memory with self-signed certificates, gone at exit:\n");
  for (const DemoSigner &s : signers) {
    // The strings behind these c_str() calls are temporaries; they live until the end of the full
    // expression, which is long enough for printf.
    std::printf("  %-13s %-45s made in %6.1f ms\n", s.signer.key_description().c_str(),
                SubjectText(s.signer.certificate()).c_str(), s.made_ms);
  }
}

void PrintUrlSample(const UrlList &list, size_t tbs_bytes) {
  std::printf("\nURL list: %zu URLs with %zu drivers, to-be-signed DER %zu bytes\n",
              CountUrls(list.get()), CountDrivers(list.get()), tbs_bytes);
  // Walks the library's linked list in place. The nodes belong to list, so nothing is freed here.
  for (const ZVA_ST_TokenDistURLSet *u = list.get(); u != nullptr; u = u->next) {
    const size_t drivers = CountDriversOf(*u);
    std::printf("  %s (%zu driver%s)\n", u->url, drivers, drivers == 1 ? "" : "s");
  }
}

void PrintTokenSample(const std::vector<DemoFile> &files, size_t tbs_bytes) {
  std::printf(
      "\nSign token list: %zu files with their sha256 digests, to-be-signed DER %zu bytes\n",
      files.size(), tbs_bytes);
  for (const DemoFile &file : files) {
    std::printf("  %-26s %6zu bytes\n", file.name.c_str(), file.data.size());
  }
}

// Words the outcome of a check that ought to fail: 0 and VerifyUrls's -1 are both unexpected, and
// any other code is described as the library's refusal.
std::string ChangedText(int32_t code) {
  if (code == 0) return "ACCEPTED (unexpected)";
  if (code == -1) return "came back different (unexpected)";
  return "refused: " + DescribeCode(code, TokenProofHint(code));
}

// Prints two lines, the table row and the result of the changed data, and returns whether both
// came out as the demo promises.
bool PrintRound(const char *kind, const DemoSigner &s, const RoundResult &o) {
  const bool verified = o.verify_code == 0;
  std::printf("  %-13s %-6s %-25s %7zu B %7zu B %6.2f ms %6.2f ms  %s\n",
              s.signer.key_description().c_str(), kind, o.algorithm.c_str(), o.signature_bytes,
              o.envelope_bytes, o.sign_ms, o.verify_ms,
              verified ? "verified" : ("NOT VERIFIED: " + DescribeCode(o.verify_code)).c_str());
  std::printf("  %-13s changed %s: %s\n", "", o.changed_what.c_str(),
              ChangedText(o.changed_code).c_str());
  // A changed code of -1 does not pass: it means the library accepted the data and only the
  // comparison afterwards noticed the difference.
  return verified && o.changed_code != 0 && o.changed_code != -1;
}

// An envelope checked against another signer's certificate: refused, since
// the library names the signer by issuer and serial number.
bool WrongCertificate(const DemoSigner &signer, const DemoSigner &other, const Bytes &tbs) {
  RoundResult outcome;
  Bytes envelope;
  // SignList needs somewhere to put its figures; only the envelope is used here.
  SignList(ListKind::kUrls, signer.signer, tbs, &outcome, &envelope);
  // No expected bytes are needed, as the call should be refused before any comparison. Were the
  // envelope accepted, the result would be -1 or 0, and the return below counts either as a
  // failure.
  const Bytes none;
  const int32_t code = VerifyUrls(envelope, other.signer.certificate().der, none);
  std::printf(
      "\nWrong certificate: the %s-signed URL list checked against the %s signer's\n"
      "certificate: %s\n",
      signer.signer.key_description().c_str(), other.signer.key_description().c_str(),
      ChangedText(code).c_str());
  return code != 0 && code != -1;
}

Outcome RunDemo() {
  const auto start = Clock::now();
  std::printf("zvst demo: sign and check both list kinds (ZelvanST_v20 %s)\n\n",
              ZVA_ST_GetVersion());
  // The signers and both encodings are made once and shared, so each signer signs the same bytes
  // and the rows of the table can be compared.
  const std::vector<DemoSigner> signers = MakeSigners();
  PrintSigners(signers);

  const UrlList urls = UrlListFromJson(kSampleUrls, "the demo URL list");
  const Bytes url_tbs = EncodeUrlsToBeSigned(urls, "the demo URL list");
  PrintUrlSample(urls, url_tbs.size());
  const std::vector<DemoFile> files = SampleFiles();
  // The hash has to be the one TokenRound uses when it rebuilds the list, or the two lists would
  // differ even for unchanged files.
  const Bytes token_tbs =
      EncodeTokensToBeSigned(TokenListOf(files, ZVA_ST_HASH_SHA256), "the demo token list");
  PrintTokenSample(files, token_tbs.size());

  std::printf("\n  %-13s %-6s %-25s %9s %9s %9s %9s\n", "signer", "list", "signature algorithm",
              "signature", "envelope", "sign", "verify");
  bool all_as_expected = true;
  for (const DemoSigner &s : signers) {
    // &= always evaluates its right side, so the remaining rounds still run and print after one
    // has failed; && would skip them.
    all_as_expected &= PrintRound("URLs", s, UrlRound(s.signer, urls, url_tbs));
    all_as_expected &= PrintRound("tokens", s, TokenRound(s.signer, files, token_tbs));
  }
  // Signed by the RSA signer and checked against the certificate of the EC signer.
  all_as_expected &= WrongCertificate(signers[0], signers[1], url_tbs);

  std::printf("\n%s Total time %.0f ms.\n",
              all_as_expected ? "Every signed list verified and every changed one was refused."
                              : "SOMETHING DID NOT BEHAVE AS EXPECTED (see above).",
              MillisecondsSince(start));
  // One unexpected result anywhere above is enough to turn the outcome into kRefused.
  return all_as_expected ? Outcome::kDone : Outcome::kRefused;
}

}  // namespace

void AddDemoCommand(CLI::App &app, Dispatch *dispatch) {
  CLI::App *command = app.add_subcommand(
      "demo", "Sign and check both list kinds with throwaway RSA, EC and DSA signers");
  command->footer(
      "Needs no arguments, no files and no network. Exit status 0 when every signed list\n"
      "verified and every changed one was refused.\n\nExample:\n  zvst demo");
  // RunDemo is handed over as the action, not called: registering the command makes no keys and
  // prints nothing.
  BindAction(*command, dispatch, RunDemo);
}

}  // namespace zvst
