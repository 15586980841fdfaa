/* SPDX-License-Identifier: Apache-2.0 */
// Inputs that may be DER or PEM, told apart by their bytes alone: an input
// that is exactly one DER element (definite, minimal lengths, nothing after
// it) is DER whatever text its contents hold; any other input is PEM text,
// of which only blocks of the kind asked for are read. So a DER list whose
// texts quote the PEM of another list is read as itself, never as the list
// it quotes. Knows nothing of the command line: it decides and explains,
// and the caller says which file it was and what to do.
#ifndef ZVST_LIB_IO_INPUT_FORMAT_H
#define ZVST_LIB_IO_INPUT_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zvst {

// What a reader asks an input for.
struct ObjectKind {
  std::string_view what;                     // "a certificate", in messages
  std::string_view blocks;                   // its blocks in messages: "CERTIFICATE"
  std::span<const std::string_view> labels;  // the PEM labels it is read from
  bool several;                              // more than one may be given
};

extern const ObjectKind kCertificateInput;        // CERTIFICATE (X509 CERTIFICATE)
extern const ObjectKind kCrlInput;                // X509 CRL
extern const ObjectKind kPrivateKeyInput;         // PKCS #8, encrypted or not, traditional
extern const ObjectKind kSignedUrlListInput;      // ZVST SIGNED URL LIST
extern const ObjectKind kSignedTokenListInput;    // ZVST SIGNED SIGN TOKEN LIST
extern const ObjectKind kCertificateOrListInput;  // what dump shows

// Whether bytes are exactly one DER element with definite, minimal lengths.
bool IsOneDerElement(std::span<const uint8_t> bytes);
// Why bytes are not exactly one DER element, in words ("the element is cut
// short: its length says 393 bytes, 200 follow"); empty when they are.
std::string DerElementFault(std::span<const uint8_t> bytes);

// One PEM block, viewing the text it was read from.
struct PemBlock {
  std::string_view label;   // "CERTIFICATE"
  size_t line = 0;          // of its BEGIN line, from 1
  std::string_view text;    // the BEGIN line through the END line
  std::string_view base64;  // the encoded lines, after any RFC 1421 headers
  size_t base64_line = 0;   // the first of them
  bool headers = false;     // Proc-Type/DEK-Info headers (an encrypted traditional key)
};

// "the CERTIFICATE block at line 12", as messages name a block.
std::string BlockName(const PemBlock &block);

// The decision on one input for a kind.
struct InputFormat {
  bool der = false;              // the input is one DER element, read as it is
  bool pem = false;              // else: the text has a BEGIN line, so it is meant as PEM
  std::vector<PemBlock> blocks;  // PEM: the blocks of the kind's labels, in order
  // Why the input cannot be read as the kind (empty when it can); it names
  // the input by the name given, e.g. "c.pem: the CERTIFICATE block at line
  // 12 is not valid base64 (line 14)".
  std::string error;
  // When the input holds only other things: what it is ("a CRL").
  std::string_view found;
};

// Decides how bytes are read as kind. Blocks of the kind are checked whole
// (base64, END line); a block of a label that must stand alone (a signed
// list's) must be the only thing in its text, and where one object is
// expected a second block of the kind is an error.
InputFormat DecideInputFormat(std::span<const uint8_t> bytes, const ObjectKind &kind,
                              const std::string &name);
// The blocks view bytes: a temporary vector would be gone before they are
// read, so it is refused where it is passed.
InputFormat DecideInputFormat(std::vector<uint8_t> &&bytes, const ObjectKind &kind,
                              const std::string &name) = delete;

// The bytes of base64 text (line ends and blanks between the characters
// allowed; the padding as RFC 4648 has it) appended to *out, which may be
// null to check only. False for anything else.
bool DecodeBase64(std::string_view text, std::vector<uint8_t> *out);

// The DER of a block whose base64 DecideInputFormat checked.
std::vector<uint8_t> BlockDer(const PemBlock &block);

// "NAME is a CRL, not a certificate".
std::string WrongKindText(const std::string &name, std::string_view found, const ObjectKind &kind);

}  // namespace zvst

#endif  // ZVST_LIB_IO_INPUT_FORMAT_H
