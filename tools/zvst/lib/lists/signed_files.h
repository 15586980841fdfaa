/* SPDX-License-Identifier: Apache-2.0 */
// Signed lists as files: DER, or DER in base64 armour between
// "-----BEGIN ZVST SIGNED URL LIST-----" (or "... SIGN TOKEN LIST-----") and
// its END line, for mail, tickets and other text-only channels; and what a
// signed list says of its signer, read without checking anything.
#ifndef ZVST_LIB_LISTS_SIGNED_FILES_H
#define ZVST_LIB_LISTS_SIGNED_FILES_H

#include <sys/stat.h>

#include <optional>
#include <span>
#include <string>

#include "lib/io/bytes.h"
#include "lib/io/input_format.h"
#include "lib/lists/library_calls.h"

namespace zvst {

// "ZVST SIGNED URL LIST" or "ZVST SIGNED SIGN TOKEN LIST": the label its
// input kind reads (input_format.h).
std::string ArmourLabel(ListKind kind);

// What a signed list of kind is read as (input_format.h).
const ObjectKind &SignedListInput(ListKind kind);

// The signed list of a file (path "-": standard input): DER, or its armour
// standing alone in PEM text (input_format.h). An input error when it is
// something else the tool knows (the other kind of signed list, a
// certificate), an armour of another kind or more than one. *read_from,
// when given, gets what fstat(2) said of the descriptor it was read from.
Bytes ReadSignedList(const std::string &path, ListKind kind, struct stat *read_from = nullptr);

// Whether bytes are a signed list of kind as zvst writes one: its DER, or
// its armour standing alone. Nothing is checked but its outline.
bool HoldsSignedList(std::span<const uint8_t> bytes, ListKind kind);

// Writes a signed list to path as DER, or armoured when pem is set (text,
// so it may go to a terminal).
void WriteSignedList(const std::string &path, ListKind kind, const Bytes &der, bool pem);
// Whether DER bytes are a list with no entry (the empty SEQUENCE OF), and
// whether a signed list's to-be-signed list is one: such a sign token list
// proves no file, so it is neither wrapped nor taken as proof.
bool IsEmptyList(std::span<const uint8_t> tbs);
bool SignsEmptyList(std::span<const uint8_t> envelope);

// What the envelope of a signed list names: the signer's issuer and serial
// number, and the signature algorithm. Nothing here is checked.
struct EnvelopeFacts {
  std::string issuer;                  // "CN=..., O=..."
  std::string serial;                  // "01:23:..."
  std::string signature_algorithm;     // "sha256WithRSAEncryption"
  std::string signature_algorithm_id;  // "1.2.840.113549.1.1.11"
};
// The facts of envelope; nothing when it does not decode as a signed list
// of kind.
std::optional<EnvelopeFacts> ReadEnvelopeFacts(const Bytes &envelope, ListKind kind);

}  // namespace zvst

#endif  // ZVST_LIB_LISTS_SIGNED_FILES_H
