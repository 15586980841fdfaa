// SPDX-License-Identifier: Apache-2.0
#include "lib/lists/signed_files.h"

#include <openssl/pem.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "der_input.h"
#include "lib/crypto/asn_text.h"
#include "lib/crypto/der_objects.h"
#include "lib/crypto/openssl_util.h"
#include "lib/io/input.h"
#include "lib/io/input_format.h"
#include "lib/io/output.h"
#include "lib/lists/signed_list.h"
#include "lib/run/errors.h"

namespace zvst {

const ObjectKind &SignedListInput(ListKind kind) {
  return kind == ListKind::kUrls ? kSignedUrlListInput : kSignedTokenListInput;
}

std::string ArmourLabel(ListKind kind) {
  return std::string(SignedListInput(kind).labels.front());
}

namespace {

// The command that verifies what a file was found to be, when it is the
// other kind of signed list.
std::string OtherVerifyHint(std::string_view found, ListKind kind) {
  const ListKind other = kind == ListKind::kUrls ? ListKind::kTokens : ListKind::kUrls;
  // Only the other kind of signed list earns a hint: with kUrls wanted and a sign token list
  // found, the text is "; use zvst tokens verify". A certificate, say, adds nothing to the error.
  if (found != SignedListInput(other).what) return "";
  return other == ListKind::kUrls ? "; use zvst urls verify" : "; use zvst tokens verify";
}

}  // namespace

namespace {

// A signed list that was read but does not decode is refused (exit 1), as
// one whose signature does not verify is; a file recognised as something
// else (found) is the wrong input (exit 2).
[[noreturn]] void RefuseSignedListFile(const std::string &error, std::string_view found,
                                       ListKind kind) {
  throw ToolError(found.empty() ? ErrorKind::kRefusal : ErrorKind::kInput,
                  error + OtherVerifyHint(found, kind));
}

// The DER of a signed list file, DER itself or the DER of its one armour,
// as long as it is one DER element and no other kind the tool knows.
Bytes CheckedListDer(Bytes der, const std::string &name, const std::string &where,
                     const ObjectKind &wanted, ListKind kind) {
  if (const std::string fault = DerElementFault(der); !fault.empty()) {
    RefuseSignedListFile(name + ": not " + std::string(wanted.what) + ": " + where + fault, {},
                         kind);
  }
  // DER of no kind the tool knows is for the library to refuse.
  const std::string_view found = DescribeDer(der);
  if (!found.empty() && found != wanted.what) {
    RefuseSignedListFile(WrongKindText(name, found, wanted), found, kind);
  }
  return der;
}

}  // namespace

Bytes ReadSignedList(const std::string &path, ListKind kind, struct stat *read_from) {
  const std::string name = DisplayInputName(path);
  const ObjectKind &wanted = SignedListInput(kind);
  Bytes bytes = ReadInputFile(path, kSignedListLimit, read_from);
  const InputFormat format = DecideInputFormat(bytes, wanted, name);
  if (format.der) return CheckedListDer(std::move(bytes), name, "", wanted, kind);
  // The list before it was signed, given in its place, is a wrong input.
  if (!format.pem && format.found.empty() && nlohmann::json::accept(bytes.begin(), bytes.end())) {
    ThrowInputError(name, "not " + std::string(wanted.what) +
                              ": it is JSON text; a signed list is DER or its PEM armour");
  }
  if (!format.error.empty()) RefuseSignedListFile(format.error, format.found, kind);
  const PemBlock &block = format.blocks.front();
  return CheckedListDer(BlockDer(block), name, BlockName(block) + ": ", wanted, kind);
}

bool HoldsSignedList(std::span<const uint8_t> bytes, ListKind kind) {
  const ObjectKind &wanted = SignedListInput(kind);
  const InputFormat format = DecideInputFormat(bytes, wanted, "");
  if (format.der) return DescribeDer(bytes) == wanted.what;
  return format.error.empty() && format.blocks.size() == 1 &&
         DescribeDer(BlockDer(format.blocks.front())) == wanted.what;
}

namespace {

Bytes Armour(ListKind kind, const Bytes &der) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio(bio.get(), ArmourLabel(kind).c_str(), "", der.data(),
                            static_cast<long>(der.size())) <= 0) {
    throw ToolError(ErrorKind::kInternal,
                    "cannot armour the signed list (" + OpenSslErrorText() + ")");
  }
  char *text = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &text);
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

// The four-iterator std::equal compares lengths too: 30 00 matches, while no bytes at all, or 30
// 00 with anything after it, do not.
bool IsEmptyList(std::span<const uint8_t> tbs) {
  constexpr uint8_t kEmptySequence[] = {0x30, 0x00};
  return std::equal(tbs.begin(), tbs.end(), std::begin(kEmptySequence), std::end(kEmptySequence));
}

bool SignsEmptyList(std::span<const uint8_t> envelope) {
  zva_der::Input in(envelope.data(), envelope.size());
  zva_der::Element outer;
  zva_der::Element tbs;
  if (zva_der::ReadElement(&in, &outer) != zva_der::Fault::kNone) return false;
  // The to-be-signed list is the first element inside the outer one; it is compared with its tag
  // and length included, so 30 04 30 00 05 00 counts as signing an empty list. Bytes that cannot
  // be read give false, not an error.
  zva_der::Input contents(outer.contents, outer.length);
  return zva_der::ReadElement(&contents, &tbs) == zva_der::Fault::kNone &&
         IsEmptyList({tbs.der, tbs.der_length});
}

std::optional<EnvelopeFacts> ReadEnvelopeFacts(const Bytes &envelope, ListKind kind) {
  const std::optional<SignedListEnvelope> decoded = SignedListEnvelope::Decode(envelope, kind);
  if (!decoded) return std::nullopt;
  const ZVA_ASN_SignedEnvelope &e = decoded->envelope();
  // The fields become strings of their own here, since e refers into decoded, which ends with this
  // function.
  return EnvelopeFacts{NameText(e.issuer),
                       HexColons({e.serial_number.data, e.serial_number.length}),
                       OidName(e.signature_alg.algorithm), OidDotted(e.signature_alg.algorithm)};
}

}  // namespace zvst
