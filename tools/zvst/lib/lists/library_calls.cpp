// SPDX-License-Identifier: Apache-2.0
#include "lib/lists/library_calls.h"
#include "lib/run/messages.h"

#include <limits>

#include "lib/crypto/digests.h"
#include "lib/lists/code_meanings.h"
#include "lib/lists/signed_list.h"
#include "lib/run/errors.h"

namespace zvst {

namespace {

// The table's meaning of code in context, or otherwise when it has none.
std::string MeaningOr(CodeContext context, int32_t code, const std::string &otherwise = "") {
  // Only a null from the table selects otherwise. Both branches become a std::string, so the
  // result does not depend on how long the table's text lives.
  const char *meaning = CodeMeaning(context, code);
  return meaning != nullptr ? meaning : otherwise;
}

}  // namespace

std::string EnvelopeHint(int32_t code) {
  return MeaningOr(CodeContext::kEnvelope, code);
}

void ThrowEnvelopeRefusal(int32_t code, std::span<const uint8_t> envelope, ListKind kind,
                          const std::string &input, const std::string &hint) {
  // This one code covers several faults, so the envelope is decoded a second time here to find
  // words for it. If that finds no fault, control falls through to the general error below, which
  // keeps the code and the caller's hint.
  if (code == ZVA_ST_ERR_BAD_SIGNATURE_VALUE) {
    if (const std::string why = WhyListDoesNotDecode(envelope, kind); !why.empty()) {
      throw ToolError(
          ErrorKind::kRefusal,
          input + ": the signed list does not decode: " + why + " (" + std::to_string(code) + ")",
          code);
    }
  }
  ThrowLibraryError(LibraryStep::kChecking, input, code, hint);
}

namespace {

// Used by AddUrl as well as AddDriver, so an entry refused by either is explained from the same
// table context.
std::string AddDriverHint(int32_t code) {
  return MeaningOr(CodeContext::kAddDriver, code);
}

std::string EncodeUrlsHint(int32_t code) {
  return MeaningOr(CodeContext::kEncodeUrls, code);
}

// The wrapping context is looked up first and the envelope context only as a fallback, so a code
// with a meaning in both is explained as a wrapping problem.
std::string WrapHint(ListKind kind, int32_t code) {
  if (code == ZVA_ST_ERR_BAD_TOKEN_DIST_URL && kind != ListKind::kUrls) return "";
  return MeaningOr(CodeContext::kWrap, code, EnvelopeHint(code));
}

}  // namespace

ZVA_BIN ViewOf(std::span<const uint8_t> bytes) {
  // The length is narrowed to 32 bits below. Without this check 4294967296 bytes would become a
  // length of 0 and the library would see an empty input; 4294967295 is the largest size accepted.
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    throw ToolError(ErrorKind::kInput, "input larger than 4 GiB");
  }
  // The view borrows the caller's memory, so the bytes must outlive it and it must not be released
  // with ZVA_BIN_Reset. Empty input becomes length 0 with a null pointer, whatever pointer the
  // span carried.
  return ZVA_BIN{static_cast<uint32_t>(bytes.size()),
                 bytes.empty() ? nullptr : const_cast<uint8_t *>(bytes.data())};
}

void AddDriver(DriverList *list, const ZVA_ST_DriverInfo &driver, const std::string &input) {
  int32_t code = ZVA_ST_DriverInfoSet_Add(list->end_slot(), &driver);
  if (code != 0) ThrowLibraryError(LibraryStep::kEncoding, input, code, AddDriverHint(code));
}

void AddUrl(UrlList *list, const ZVA_ST_TokenDistURL &entry, const std::string &input) {
  int32_t code = ZVA_ST_TokenDistURLSet_Add(list->end_slot(), &entry);
  if (code != 0) ThrowLibraryError(LibraryStep::kEncoding, input, code, AddDriverHint(code));
}

void AddToken(TokenList *list, const std::string &name, int32_t hash_id,
              std::span<const uint8_t> data, const std::string &input) {
  // The struct borrows name and data for this call only. Callers such as CheckSignedList pass a
  // temporary name that is gone by the time the list is used.
  ZVA_ST_SignToken token{const_cast<char *>(name.c_str()), hash_id, ViewOf(data)};
  int32_t code = ZVA_ST_SignTokenSet_Add(list->end_slot(), &token);
  if (code != 0) ThrowLibraryError(LibraryStep::kEncoding, input, code);
}

Bytes EncodeUrlsToBeSigned(const UrlList &list, const std::string &input) {
  LibraryBin out;
  int32_t code = ZVA_ST_EncodeTokenDistURL_ToBeSigned(out.get(), list.get());
  // A list without nodes is a null head, which can be refused as invalid input. Both tests are
  // needed: the same code for a list that has nodes must get the general hint instead.
  if (code == ZVA_ST_ERR_INVALID_INPUT && list.get() == nullptr) {
    ThrowLibraryError(LibraryStep::kEncoding, input, code, "the list is empty");
  }
  if (code != 0) ThrowLibraryError(LibraryStep::kEncoding, input, code, EncodeUrlsHint(code));
  // The bytes are copied out because the library's buffer is released when out leaves scope, which
  // also happens when a refusal throws above.
  return out.copy();
}

Bytes EncodeTokensToBeSigned(const TokenList &list, const std::string &input) {
  LibraryBin out;
  int32_t code = ZVA_ST_EncodeSignToken_ToBeSigned(out.get(), list.get());
  if (code != 0) ThrowLibraryError(LibraryStep::kEncoding, input, code);
  return out.copy();
}

Bytes WrapSignature(ListKind kind, int32_t hash_id, const WrapParts &parts,
                    const WrapInputs &names) {
  const ZVA_BIN cert_view = ViewOf(parts.certificate);
  const ZVA_BIN signature_view = ViewOf(parts.signature);
  const ZVA_BIN tbs_view = ViewOf(parts.tbs);
  LibraryBin out;
  int32_t code = kind == ListKind::kUrls
                     ? ZVA_ST_EncodeTokenDistURL_SignValue(out.get(), hash_id, &cert_view,
                                                           &signature_view, &tbs_view)
                     : ZVA_ST_EncodeSignToken_SignValue(out.get(), hash_id, &cert_view,
                                                        &signature_view, &tbs_view);
  // Handled before the other refusals because the error lists the digests that would work.
  // ThrowNoSignatureAlgorithm does not return, so the code never reaches the generic branches.
  if (code == ZVA_ST_ERR_UNKNOWN_ALGORITHM_ID) {
    ThrowNoSignatureAlgorithm(parts.certificate, hash_id, names.certificate);
  }
  if (code == ZVA_ST_ERR_BAD_CERTIFICATE)
    ThrowLibraryError(LibraryStep::kChecking, names.certificate, code, WrapHint(kind, code));
  if (code != 0) ThrowLibraryError(LibraryStep::kChecking, names.tbs, code, WrapHint(kind, code));
  return out.copy();
}

std::vector<int32_t> SignatureHashIds(const Bytes &certificate,
                                      std::span<const int32_t> candidates) {
  TokenList list;
  AddToken(&list, "probe", ZVA_ST_HASH_SHA256, {}, "the signature algorithm probe");
  const Bytes tbs = EncodeTokensToBeSigned(list, "the signature algorithm probe");
  // The probe relies on the wrapping call not verifying the signature against the key: one zero
  // byte stands in for it.
  const uint8_t placeholder[1] = {0};
  const ZVA_BIN cert_view = ViewOf(certificate);
  const ZVA_BIN signature_view = ViewOf(placeholder);
  const ZVA_BIN tbs_view = ViewOf(tbs);
  // The refusals asked for are expected: no trace records of them.
  const HeldTraceRecords records;
  std::vector<int32_t> found;
  for (const int32_t hash_id : candidates) {
    LibraryBin out;
    // The library is called directly, not through WrapSignature, which would answer an unknown
    // algorithm by calling ThrowNoSignatureAlgorithm and so come back here without end. Any
    // nonzero code drops the candidate, so a certificate the library cannot use gives an empty
    // result, not an error.
    if (ZVA_ST_EncodeSignToken_SignValue(out.get(), hash_id, &cert_view, &signature_view,
                                         &tbs_view) == 0) {
      found.push_back(hash_id);
    }
  }
  return found;
}

void ThrowNoSignatureAlgorithm(const Bytes &certificate, int32_t hash_id,
                               const std::string &key_name) {
  std::vector<int32_t> known;
  for (const Digest &digest : Digests()) known.push_back(digest.hash_id);
  const std::vector<int32_t> usable = SignatureHashIds(certificate, known);
  std::string names;
  for (size_t i = 0; i < usable.size(); ++i) {
    // Three usable digests A, B and C read "A, B or C", and two read "A or B". The test for the
    // first index comes first, so a single digest gets no separator although it is also the last.
    names += (i == 0 ? "" : i + 1 == usable.size() ? " or " : ", ") + HashName(usable[i]);
  }
  const std::string advice = usable.empty()
                                 ? "the library signs with none of its digests for this key"
                                 : "give --hash " + names;
  throw ToolError(ErrorKind::kUsage,
                  key_name + ": no signature algorithm with " + HashName(hash_id) + "; " + advice +
                      " (" + DescribeCode(ZVA_ST_ERR_UNKNOWN_ALGORITHM_ID) + ")",
                  ZVA_ST_ERR_UNKNOWN_ALGORITHM_ID);
}

int32_t DecodeSignedUrlsInto(UrlList *list, int32_t *hash_id, const Bytes &envelope,
                             const Bytes &certificate) {
  const ZVA_BIN envelope_view = ViewOf(envelope);
  const ZVA_BIN cert_view = ViewOf(certificate);
  return ZVA_ST_DecodeTokenDistURL_SignValue(list->address(), hash_id, &envelope_view, &cert_view);
}

UrlList DecodeSignedUrls(const Bytes &envelope, const Bytes &certificate, int32_t *hash_id,
                         const std::string &input) {
  UrlList list;
  const int32_t code = DecodeSignedUrlsInto(&list, hash_id, envelope, certificate);
  // The throw destroys list, so a caller never sees a partly filled one.
  if (code != 0) ThrowEnvelopeRefusal(code, envelope, ListKind::kUrls, input, EnvelopeHint(code));
  return list;
}

// Hands back the raw code instead of throwing, because CheckSignedList has to tell a refusal of
// its probe token from a refusal of the envelope.
int32_t VerifyTokens(const TokenList &list, const Bytes &envelope, const Bytes &certificate) {
  const ZVA_BIN envelope_view = ViewOf(envelope);
  const ZVA_BIN cert_view = ViewOf(certificate);
  return ZVA_ST_VerifySignToken_SignValue(list.get(), &envelope_view, &cert_view);
}

int32_t CheckSignedList(ListKind kind, const Bytes &envelope, const Bytes &certificate) {
  if (kind == ListKind::kUrls) {
    UrlList list;
    int32_t hash_id = 0;
    // Decoding already checks the certificate and signature, so the decoded URLs and digest number
    // are simply dropped.
    return DecodeSignedUrlsInto(&list, &hash_id, envelope, certificate);
  }
  // The library checks the envelope and its signature before it proves any
  // token, so a probe token that is not listed comes back with a code about
  // that token exactly when the envelope and the signature passed.
  // The probe's own refusal is expected, so its trace records are shown
  // only when the envelope or the signature was what failed.
  TokenList probe;
  AddToken(&probe, "\x01 signature check", ZVA_ST_HASH_SHA256, {}, "the signature check");
  HeldTraceRecords records;
  const int32_t code = VerifyTokens(probe, envelope, certificate);
  if (IsTokenProofCode(code)) return 0;
  // Must run before records goes out of scope. A code of 0 also takes this path, since it is not a
  // token proof code, and is returned unchanged.
  records.Keep();
  return code;
}

// CheckSignedList turns each of these codes into success. A code that can also mean a failed
// envelope or signature must not be added, or a bad list would pass that check.
bool IsTokenProofCode(int32_t code) {
  return code == ZVA_ST_ERR_TOKEN_NOT_LISTED || code == ZVA_ST_ERR_DIGEST_MISMATCH ||
         code == ZVA_ST_ERR_UNKNOWN_HASH_ID;
}

std::string TokenProofHint(int32_t code) {
  // VerifyTokens can fail on a token or on the envelope, so the envelope meanings serve as the
  // fallback.
  return MeaningOr(CodeContext::kTokenProof, code, EnvelopeHint(code));
}

size_t CountUrls(const ZVA_ST_TokenDistURLSet *list) {
  size_t count = 0;
  for (; list != nullptr; list = list->next) ++count;
  return count;
}

size_t CountDriversOf(const ZVA_ST_TokenDistURLSet &url) {
  size_t count = 0;
  for (const ZVA_ST_DriverInfoSet *d = url.drivers; d != nullptr; d = d->next) ++count;
  return count;
}

size_t CountDrivers(const ZVA_ST_TokenDistURLSet *list) {
  size_t count = 0;
  // Two URLs with 3 and 0 drivers give 3; a null list gives 0.
  for (; list != nullptr; list = list->next) count += CountDriversOf(*list);
  return count;
}

}  // namespace zvst
