/* SPDX-License-Identifier: Apache-2.0 */
// Owning handles for the library's lists and buffers, and the library calls
// the commands make, each turning a refusal into a ToolError that names the
// input.
#ifndef ZVST_LIB_LISTS_LIBRARY_CALLS_H
#define ZVST_LIB_LISTS_LIBRARY_CALLS_H

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/crypto/signature_check.h"
#include "lib/io/bytes.h"
#include "zva_st.h"

namespace zvst {

// A list of the library, released with its _Free function.
template <typename Node, void (*Free)(Node *)>
class LibraryList {
 public:
  LibraryList() = default;
  ~LibraryList() { Free(head_); }
  LibraryList(const LibraryList &) = delete;
  LibraryList &operator=(const LibraryList &) = delete;
  LibraryList(LibraryList &&other) noexcept
      : head_(std::exchange(other.head_, nullptr)), last_(std::exchange(other.last_, nullptr)) {}
  LibraryList &operator=(LibraryList &&other) noexcept {
    std::swap(head_, other.head_);
    std::swap(last_, other.last_);
    return *this;
  }

  Node *get() const { return head_; }
  Node **address() { return &head_; }

  // The empty slot after the last node. The library's appenders walk from
  // the slot they are given to the end of the list; given this one, they
  // append at once, so building a list of n nodes takes n steps, not n*n/2.
  Node **end_slot() {
    Node **slot = last_ != nullptr ? &last_->next : &head_;
    while (*slot != nullptr) {
      last_ = *slot;
      slot = &last_->next;
    }
    return slot;
  }

 private:
  Node *head_ = nullptr;
  Node *last_ = nullptr;  // the last node seen; nodes are only ever appended
};

using DriverList = LibraryList<ZVA_ST_DriverInfoSet, ZVA_ST_DriverInfoSet_Free>;
using UrlList = LibraryList<ZVA_ST_TokenDistURLSet, ZVA_ST_TokenDistURLSet_Free>;
using TokenList = LibraryList<ZVA_ST_SignTokenSet, ZVA_ST_SignTokenSet_Free>;

// A ZVA_BIN the library fills; released with ZVA_BIN_Reset.
class LibraryBin {
 public:
  LibraryBin() = default;
  ~LibraryBin() { ZVA_BIN_Reset(&bin_); }
  LibraryBin(const LibraryBin &) = delete;
  LibraryBin &operator=(const LibraryBin &) = delete;

  ZVA_BIN *get() { return &bin_; }
  std::span<const uint8_t> bytes() const { return {bin_.data, bin_.length}; }
  Bytes copy() const { return Bytes(bin_.data, bin_.data + bin_.length); }

 private:
  ZVA_BIN bin_{};
};

// A non-owning ZVA_BIN over bytes the library only reads.
ZVA_BIN ViewOf(std::span<const uint8_t> bytes);

// ---- Building lists ---------------------------------------------------------
// A value the library refuses while a list is built or encoded is an error
// in the user's input (exit 2), naming `input`.

void AddDriver(DriverList *list, const ZVA_ST_DriverInfo &driver, const std::string &input);
void AddUrl(UrlList *list, const ZVA_ST_TokenDistURL &entry, const std::string &input);
// Appends a token named name holding a copy of data.
void AddToken(TokenList *list, const std::string &name, int32_t hash_id,
              std::span<const uint8_t> data, const std::string &input);

// ---- The codec --------------------------------------------------------------

Bytes EncodeUrlsToBeSigned(const UrlList &list, const std::string &input);
Bytes EncodeTokensToBeSigned(const TokenList &list, const std::string &input);

enum class ListKind { kUrls, kTokens };

// The signed envelope of a signature made over the to-be-signed bytes. A
// refusal names the certificate when it concerns the certificate or its
// key, the to-be-signed input otherwise.
Bytes WrapSignature(ListKind kind, int32_t hash_id, const WrapParts &parts,
                    const WrapInputs &names);

// The hash_ids of candidates that the library has a signature algorithm for
// with the key of certificate, in the order given: asked of the library
// itself, by wrapping a placeholder signature over a small list.
std::vector<int32_t> SignatureHashIds(const Bytes &certificate,
                                      std::span<const int32_t> candidates);

// A digest the certificate's key has no signature algorithm with (45012):
// a usage error, exit 2, naming key_name and the digests of the table
// (digests.h) it has one with.
[[noreturn]] void ThrowNoSignatureAlgorithm(const Bytes &certificate, int32_t hash_id,
                                            const std::string &key_name);

// Appends the URLs of an envelope that matches certificate and whose
// signature verifies to *list; *hash_id receives the signature's digest
// number. Returns the library's code.
int32_t DecodeSignedUrlsInto(UrlList *list, int32_t *hash_id, const Bytes &envelope,
                             const Bytes &certificate);
// The same as a new list; a refusal throws, naming input.
UrlList DecodeSignedUrls(const Bytes &envelope, const Bytes &certificate, int32_t *hash_id,
                         const std::string &input);

// 0 when the envelope matches certificate, its signature verifies and every
// token of list is listed with the digest of its data; the library's code
// otherwise.
int32_t VerifyTokens(const TokenList &list, const Bytes &envelope, const Bytes &certificate);

// 0 when the signed list envelope of kind matches certificate and its
// signature verifies; the library's code otherwise. Nothing of the list's
// contents is proven (a sign token list's files are not at hand).
int32_t CheckSignedList(ListKind kind, const Bytes &envelope, const Bytes &certificate);

// What a refusal of a signed list's check means for the user.
std::string EnvelopeHint(int32_t code);
// A refusal (code) of the check of envelope, a signed list of kind,
// thrown naming input. One that does not decode (45033) says why in words
// (an invalid text, a malformed element), not the library's "bad
// signatureValue", which names only the step that failed; any other code
// is described with hint.
[[noreturn]] void ThrowEnvelopeRefusal(int32_t code, std::span<const uint8_t> envelope,
                                       ListKind kind, const std::string &input,
                                       const std::string &hint);
// What a code returned while proving sign tokens means for the user.
std::string TokenProofHint(int32_t code);
// True for the codes that concern one token, not the envelope as a whole.
bool IsTokenProofCode(int32_t code);

// The URLs of a list, the drivers of one URL, and the drivers of them all.
size_t CountUrls(const ZVA_ST_TokenDistURLSet *list);
size_t CountDriversOf(const ZVA_ST_TokenDistURLSet &url);
size_t CountDrivers(const ZVA_ST_TokenDistURLSet *list);

}  // namespace zvst

#endif  // ZVST_LIB_LISTS_LIBRARY_CALLS_H
