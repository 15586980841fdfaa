// SPDX-License-Identifier: Apache-2.0
// zvst dump FILE: shows a certificate, a signed list or a to-be-signed list,
// whichever of the five structures the file decodes as.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "cmd/commands.h"
#include "lib/crypto/asn_text.h"
#include "lib/crypto/certificates.h"
#include "lib/crypto/key_policy.h"
#include "lib/io/input.h"
#include "lib/io/input_format.h"
#include "lib/io/output.h"
#include "lib/lists/checksum_lines.h"
#include "lib/lists/library_calls.h"
#include "lib/lists/signed_list.h"
#include "lib/run/errors.h"
#include "lib/run/messages.h"
#include "lib/text/escape.h"
#include "lib/text/times.h"
#include "lib/trust/signer_cert.h"
#include "options/bind.h"
#include "options/output.h"
#include "options/signer_cert.h"
#include "options/trust.h"
#include "options/usage.h"

namespace zvst {

namespace {

using ojson = nlohmann::ordered_json;

// Parameters: absent, NULL, a named curve, or their size.
std::string ParametersText(const ZVA_ASN_AlgId &alg) {
  if ((alg.flags & ZVA_ASN_ALGID_PARAMETERS_PRESENT) == 0) return "absent";
  const ZVA_BIN &p = alg.parameters;
  if (p.length == 2 && p.data[0] == 0x05 && p.data[1] == 0x00) return "NULL";
  if (p.length > 2 && p.data[0] == 0x06 && p.data[1] == p.length - 2) {
    const ZVA_OID curve{p.length - 2u, p.data + 2};
    return OidName(curve);
  }
  return std::to_string(p.length) + " bytes of DER";
}

ojson AlgorithmJson(const ZVA_ASN_AlgId &alg) {
  return {{"algorithm", AlgorithmText(alg)}, {"parameters", ParametersText(alg)}};
}

std::string SerialText(const ZVA_ASN_SerialNumber &serial) {
  return HexColons({serial.data, serial.length});
}

// The library's decoded fields, with what OpenSSL's reading of the same DER
// adds for the reader: the fingerprint to pin, the key's real size (the
// modulus for RSA, the curve for EC) instead of its encoded length, and the
// dates in ISO 8601 UTC.
ojson CertificateJson(const ZVA_ASN_Certificate &c, const Bytes &der) {
  const Certificate certificate = CertificateFromDer(der, "the certificate");
  X509 *x509 = certificate.x509.get();
  const EVP_PKEY *key = X509_get0_pubkey(x509);
  ERR_clear_error();
  return {{"structure", "certificate (PDU 136)"},
          {"sha256_fingerprint", CertificateFingerprint(certificate)},
          {"version", c.version + 1},
          {"serial", SerialText(c.serial_number)},
          {"signature", AlgorithmJson(c.signature)},
          {"issuer", NameText(c.issuer)},
          {"not_before", IsoTime(X509_get0_notBefore(x509))},
          {"not_after", IsoTime(X509_get0_notAfter(x509))},
          {"subject", NameText(c.subject)},
          {"key", AlgorithmJson(c.key_alg)},
          {"public_key", key != nullptr ? DescribeKey(key) : "(unreadable key)"},
          {"public_key_bits", key != nullptr ? EVP_PKEY_get_bits(key) : 0},
          {"extensions_bytes", c.extensions.length},
          {"certificate_signature", AlgorithmJson(c.signature_alg)},
          {"signature_bits", c.signature_value.count}};
}

// A driver text as the DER carries it: a text, or bytes (shown up to the
// terminating zero byte the library writes).
ojson DriverTextJson(const ZVA_ASN_TextChoice &choice) {
  if (choice.selector == ZVA_ASN_TEXT_CHOICE_TEXT) {
    return {{"form", "text"}, {"value", choice.value.text}};
  }
  if (choice.selector == ZVA_ASN_TEXT_CHOICE_BYTES) {
    const ZVA_BIN &b = choice.value.bytes;
    std::string text(b.data, b.data + b.length);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return {{"form", "bytes"}, {"value", text}};
  }
  return {{"form", "selector " + std::to_string(choice.selector)}};
}

// ENUMERATED 0 and 1 are token_id 1 and 2.
ojson TokenIdJson(int32_t asn_token_id) {
  if (asn_token_id == 0 || asn_token_id == 1) return asn_token_id + 1;
  return "ENUMERATED " + std::to_string(asn_token_id) + " (no token_id)";
}

ojson DriverJson(const ZVA_ASN_DriverInfo &d) {
  ojson out = {{"text_a", d.text_a},
               {"text_b", d.text_b},
               {"text_c", DriverTextJson(d.text_c)},
               {"token_id", TokenIdJson(d.asn_token_id)},
               {"text_d", DriverTextJson(d.text_d)}};
  if (d.text_e != nullptr) out["text_e"] = d.text_e;
  return out;
}

ojson UrlsJson(const ZVA_ASN_TokenDistURL *first) {
  ojson urls = ojson::array();
  for (const ZVA_ASN_TokenDistURL *u = first; u != nullptr; u = u->next) {
    ojson drivers = ojson::array();
    for (const ZVA_ASN_DriverInfo *d = u->drivers; d != nullptr; d = d->next) {
      drivers.push_back(DriverJson(*d));
    }
    urls.push_back({{"url", u->url}, {"drivers", drivers}});
  }
  return urls;
}

ojson TokensJson(const ZVA_ASN_SignToken *first) {
  ojson tokens = ojson::array();
  for (const ZVA_ASN_SignToken *t = first; t != nullptr; t = t->next) {
    tokens.push_back({{"name", t->name},
                      {"digest_algorithm", AlgorithmText(t->digest_alg)},
                      {"digest", Hex({t->digest.data, t->digest.length})}});
  }
  return tokens;
}

ojson EnvelopeJson(const ZVA_ASN_SignedEnvelope &e, int pdu) {
  const bool urls = pdu == PDU_TOKEN_DIST_URL_SIGNED;
  // PDU 250 counts the signature in bits, PDU 248 in bytes.
  const uint32_t signature_bytes = urls ? e.signature_value.count / 8 : e.signature_value.count;
  ojson out = {
      {"structure", urls ? "signed URL list (PDU 250)" : "signed sign token list (PDU 248)"},
      {"signature_algorithm", AlgorithmText(e.signature_alg)},
      {"signer_issuer", NameText(e.issuer)},
      {"signer_serial", SerialText(e.serial_number)},
      {"signature_bytes", signature_bytes}};
  if (urls) {
    out["urls"] = UrlsJson(e.to_be_signed.url_list.first);
  } else {
    out["tokens"] = TokensJson(e.to_be_signed.token_list.first);
  }
  return out;
}

ojson RecordJson(const DecodedPdu &record, int pdu, const Bytes &der) {
  switch (pdu) {
    case PDU_CERTIFICATE:
      return CertificateJson(record.as<ZVA_ASN_Certificate>(), der);
    case PDU_TOKEN_DIST_URL_SIGNED:
    case PDU_SIGN_TOKEN_SIGNED:
      return EnvelopeJson(record.as<ZVA_ASN_SignedEnvelope>(), pdu);
    case PDU_TOKEN_DIST_URL_TBS:
      return {{"structure", "to-be-signed URL list (PDU 249)"},
              {"urls", UrlsJson(record.as<ZVA_ASN_TokenDistURLList>().first)}};
    default:
      return {{"structure", "to-be-signed sign token list (PDU 247)"},
              {"tokens", TokensJson(record.as<ZVA_ASN_SignTokenList>().first)}};
  }
}

// ---- Text rendering -------------------------------------------------------

// Texts come from the file, so they are escaped: a control sequence in a
// URL must reach the reader as text, never the terminal as a command.
std::string ScalarText(const ojson &value) {
  if (value.is_string()) return EscapeForDisplay(value.get<std::string>());
  return value.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// Objects as "key: value" lines, arrays as "- " items, nested values
// indented under their key.
void RenderText(const ojson &value, int indent, std::string *out);

// after_dash: the object is an array item whose first key follows the "- ".
void RenderObject(const ojson &object, int indent, bool after_dash, std::string *out) {
  const std::string pad(static_cast<size_t>(indent), ' ');
  bool first = true;
  for (const auto &item : object.items()) {
    if (!(first && after_dash)) *out += pad;
    first = false;
    *out += item.key() + ":";
    const ojson &value = item.value();
    if (value.is_structured() && !value.empty()) {
      *out += "\n";
      RenderText(value, indent + 2, out);
    } else {
      *out += " " + (value.is_array() ? std::string("(none)") : ScalarText(value)) + "\n";
    }
  }
}

void RenderText(const ojson &value, int indent, std::string *out) {
  if (value.is_object()) return RenderObject(value, indent, false, out);
  const std::string pad(static_cast<size_t>(indent), ' ');
  for (const ojson &item : value) {
    *out += pad + "- ";
    if (item.is_object()) {
      RenderObject(item, indent + 2, true, out);
    } else {
      *out += ScalarText(item) + "\n";
    }
  }
}

// ---- The command ----------------------------------------------------------

struct DumpOptions {
  std::string path;
  std::string format = "text";  // text, json (as --json) or sha256sum
  OutputOptions output;
  SignerCertChoice signer;
  TrustOptions trust;
};

// The outcome of the signature check of a signed list: "signature not
// checked" without a certificate, else "signature verified" or the refusal. A refusal ends the
// run with status 1 once the list is shown.
struct SignatureCheck {
  std::string status;
  std::string detail;              // the certificate check, or the refusal
  std::optional<ToolError> error;  // the refusal
};

SignatureCheck CheckSignature(const DumpOptions &options, ListKind kind, const Bytes &der) {
  if (!options.signer.given()) {
    return {"signature not checked", "give --cert CERT (or --certs) to check it", std::nullopt};
  }
  try {
    const ResolvedSigner resolved =
        ResolveSignerCert(options.signer, options.trust, der, kind, options.path);
    const SignerCert &signer = resolved.Accepted();
    const int32_t code = CheckSignedList(kind, der, signer.certificate.der);
    if (code != 0) ThrowEnvelopeRefusal(code, der, kind, options.path, EnvelopeHint(code));
    return {"signature verified", signer.Summary(), std::nullopt};
  } catch (const ToolError &error) {
    if (error.kind() != ErrorKind::kRefusal) throw;  // an unreadable certificate
    return {"signature not verified", error.what(), error};
  }
}

// The document with the check's outcome right after its structure line.
ojson WithSignatureCheck(const ojson &document, const SignatureCheck &check) {
  ojson out;
  for (const auto &item : document.items()) {
    out[item.key()] = item.value();
    if (item.key() == "structure") {
      out["check"] = check.status;
      out["check_detail"] = check.detail;
    }
  }
  return out;
}

// The order in which the structures are tried.
constexpr int kPdus[] = {PDU_CERTIFICATE, PDU_TOKEN_DIST_URL_SIGNED, PDU_SIGN_TOKEN_SIGNED,
                         PDU_TOKEN_DIST_URL_TBS, PDU_SIGN_TOKEN_TBS};

// The DER to show: the input itself when it is DER, or not PEM text at all
// (the decoders then say what it lacks); the one block of a PEM text.
Bytes DumpedDer(const std::string &path) {
  Bytes bytes = ReadInputFile(path, kSignedListLimit);
  const InputFormat format =
      DecideInputFormat(bytes, kCertificateOrListInput, DisplayInputName(path));
  if (format.der || (!format.pem && format.found.empty())) return bytes;
  if (!format.error.empty()) throw ToolError(ErrorKind::kInput, format.error);
  return BlockDer(format.blocks.front());
}

// --format sha256sum: the names and digests of a signed sign token list
// whose signature and signer were checked, as a checksum file; nothing is
// printed of a list that is refused.
void PrintChecksumFile(const DumpOptions &options, const DecodedPdu &decoded, int pdu,
                       const Bytes &der) {
  if (pdu != PDU_SIGN_TOKEN_SIGNED) {
    ThrowInputError(
        options.path,
        "--format sha256sum prints the files of a signed sign token "
        "list; this is " +
            std::string(pdu == PDU_TOKEN_DIST_URL_SIGNED ? "a signed URL list"
                                                         : "no signed sign token list"));
  }
  const SignatureCheck check = CheckSignature(options, ListKind::kTokens, der);
  if (check.error) throw *check.error;
  const auto &envelope = decoded.as<ZVA_ASN_SignedEnvelope>();
  WriteOutput("-", ChecksumFileText(envelope.to_be_signed.token_list.first,
                                    DisplayInputName(options.path)));
  PrintSummary(DisplayInputName(options.path) + ": signature verified; " + check.detail);
}

// The one output format asked for; --json is --format json.
void CheckFormat(const DumpOptions &options) {
  if (options.output.json && options.format != "text" && options.format != "json") {
    throw ToolError(ErrorKind::kUsage, "--json is --format json; give one format");
  }
  if (options.format == "sha256sum" && !options.signer.given()) {
    throw ToolError(ErrorKind::kUsage,
                    "--format sha256sum prints only a list that verifies; give the signer's "
                    "certificate: --cert FILE or --certs FILE|DIR");
  }
}

Outcome RunDump(const DumpOptions &options) {
  CheckFormat(options);
  const Bytes der = DumpedDer(options.path);
  const ZVA_BIN in = ViewOf(der);
  int reported = 0;  // the code to report when nothing decodes
  for (int pdu : kPdus) {
    void *record = nullptr;
    const int code = ZVA_ASN_DecodePDU(&record, &in, pdu);
    if (code == 0) {
      const DecodedPdu decoded(record, pdu);
      if (options.format == "sha256sum") {
        PrintChecksumFile(options, decoded, pdu, der);
        return Outcome::kDone;
      }
      ojson document = RecordJson(decoded, pdu, der);
      const std::optional<ListKind> kind = KindOfPdu(pdu);
      if (!kind && options.signer.given()) {
        ThrowInputError(options.path, "--cert checks signed lists; this is no signed list");
      }
      std::optional<SignatureCheck> check;
      if (kind) {
        check = CheckSignature(options, *kind, der);
        document = WithSignatureCheck(document, *check);
      }
      std::string text;
      if (options.output.json || options.format == "json") {
        // ASCII only: every character beyond it as \uXXXX, so C1 controls and
        // bidirectional overrides of the file cannot reach a terminal raw.
        text = document.dump(2, ' ', true, ojson::error_handler_t::replace) + "\n";
      } else {
        RenderText(document, 0, &text);
      }
      WriteOutput("-", text);
      if (check && check->error) throw *check->error;
      return Outcome::kDone;
    }
    // "Not this structure" says least; any other code tells more.
    if (reported == 0 || (reported == ZVA_ASN_ERR_STRUCTURE && code != ZVA_ASN_ERR_STRUCTURE)) {
      reported = code;
    }
  }
  ThrowLibraryError(LibraryStep::kChecking, options.path, reported,
                    "not a certificate, a signed list or a to-be-signed list");
}

}  // namespace

void AddDumpCommand(CLI::App &app, Dispatch *dispatch) {
  auto options = std::make_shared<DumpOptions>();
  CLI::App *command = app.add_subcommand(
      "dump", "Show a certificate, a signed list or a to-be-signed list (DER or PEM)");
  Require(command->add_option("file", options->path, "the file to show")->type_name("FILE"),
          "the file to show, a FILE");
  AddOutputOptions(*command, &options->output,
                   OutputSpec{nullptr, false, "print JSON instead of text"});
  command
      ->add_option("--format", options->format,
                   "text (the default), json (as --json), or sha256sum: a verified signed sign "
                   "token list's names and digests as lines sha256sum -c checks (other "
                   "digests: the tagged lines of sha384sum --tag and cksum -c); needs --cert "
                   "or --certs")
      ->type_name("text|json|sha256sum")
      ->check(OneOf({"text", "json", "sha256sum"}));
  AddSignerCertOptions(*command, &options->signer, SignerCertNeed::kOptional);
  AddTrustOptions(*command, &options->trust);
  command->footer(
      "A signed list's signature is not checked unless the signer's certificate is given:\n"
      "dump then says \"check: signature verified\", or why not with exit status 1.\n\n"
      "Example:\n  zvst dump urls.signed --cert cert.pem\n  zvst dump cert.pem --json\n"
      "  zvst dump tree.signed --cert fw.pem --format sha256sum > tree.sha256 &&\n"
      "    (cd tree && sha256sum -c ../tree.sha256)");
  BindAction(*command, dispatch, options, RunDump);
}

}  // namespace zvst
