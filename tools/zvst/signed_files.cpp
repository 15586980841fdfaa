/*
 * Reads and writes signed lists as DER or PEM, and extracts the signer and algorithm facts from an
 * envelope. The ListKind passed in selects both the PEM label and the PDU type, so a caller must
 * use the same kind throughout for one list. Reading yields DER bytes, which ReadEnvelopeFacts can
 * then decode; writing starts from DER and armours it when PEM is asked for.
 */
#include "signed_files.h"

#include <openssl/pem.h>

#include <CLI/CLI.hpp>

#include "asn_text.h"
#include "crypto_files.h"
#include "openssl_util.h"

namespace zvst {

// Writing and reading share this label, so changing it would make PEM files already written
// unreadable here.
const char *ArmourLabel(ListKind kind) {
  return kind == ListKind::kUrls ? "ZVST SIGNED URL LIST" : "ZVST SIGNED SIGN TOKEN LIST";
}

Bytes ReadSignedList(const std::string &path, ListKind kind) {
  const Bytes bytes = ReadInputFile(path);
  std::vector<Bytes> blocks = DerElementsOf(bytes, {ArmourLabel(kind)});
  if (blocks.empty()) {
    ThrowInputError(DisplayInputName(path),
                    std::string("PEM text without a ") + ArmourLabel(kind) + " block");
  }
  // With several matching blocks the first is used and the rest are ignored.
  return std::move(blocks.front());
}

namespace {

Bytes Armour(ListKind kind, const Bytes &der) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio(bio.get(), ArmourLabel(kind), "", der.data(),
                            static_cast<long>(der.size())) <= 0) {
    throw ToolError(kExitUsage, "cannot armour the signed list (" + OpenSslErrorText() + ")");
  }
  char *text = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &text);
  // text points into the buffer bio owns, so the bytes are copied out before bio is freed on
  // return.
  return Bytes(text, text + length);
}

}  // namespace

void WriteSignedList(const std::string &path, ListKind kind, const Bytes &der, bool pem) {
  if (pem) {
    WriteOutput(path, Armour(kind, der), false);
  } else {
    WriteOutput(path, der, true);
  }
}

void AddPemOption(CLI::App &command, bool *pem) {
  command.add_flag("--pem", *pem,
                   "write the signed list as PEM text (base64 between BEGIN and END lines) "
                   "instead of DER; verify and dump read either");
}

std::optional<EnvelopeFacts> ReadEnvelopeFacts(const Bytes &envelope, ListKind kind) {
  const int pdu = kind == ListKind::kUrls ? PDU_TOKEN_DIST_URL_SIGNED : PDU_SIGN_TOKEN_SIGNED;
  const ZVA_BIN in = ViewOf(envelope);
  void *record = nullptr;
  // An envelope that does not decode as this kind gives nullopt, not an exception; the caller
  // decides what that means.
  if (ZVA_ASN_DecodePDU(&record, &in, pdu) != 0) return std::nullopt;
  const DecodedPdu decoded(record, pdu);
  const auto &e = decoded.as<ZVA_ASN_SignedEnvelope>();
  return EnvelopeFacts{NameText(e.issuer),
                       HexColons({e.serial_number.data, e.serial_number.length}),
                       OidName(e.signature_alg.algorithm), OidDotted(e.signature_alg.algorithm)};
}

}  // namespace zvst
