// SPDX-License-Identifier: Apache-2.0
#include "lib/io/input_format.h"

#include <algorithm>
#include <array>
#include <optional>

#include "der_input.h"

namespace zvst {

namespace {

// Decides whether an input is one DER element or PEM text, and either picks out the blocks of the
// wanted kind or says why it cannot. DecideInputFormat tries DER first; otherwise ScanPem cuts the
// text into blocks and those whose label the ObjectKind lists are kept. CheckBlocks then judges
// the kept blocks, while ExplainNothingOfKind names what the input holds when none were kept. A
// block's text is a view into the caller's bytes, which must outlive it. Blocks are returned only
// once their base64 has been checked, so BlockDer can decode them without looking at the result.
constexpr std::string_view kCertificateLabels[] = {"CERTIFICATE", "X509 CERTIFICATE"};
constexpr std::string_view kCrlLabels[] = {"X509 CRL"};
constexpr std::string_view kPrivateKeyLabels[] = {
    "PRIVATE KEY", "ENCRYPTED PRIVATE KEY", "RSA PRIVATE KEY", "DSA PRIVATE KEY", "EC PRIVATE KEY"};
constexpr std::string_view kSignedUrlListLabels[] = {"ZVST SIGNED URL LIST"};
constexpr std::string_view kSignedTokenListLabels[] = {"ZVST SIGNED SIGN TOKEN LIST"};
constexpr std::string_view kCertificateOrListLabels[] = {
    "CERTIFICATE", "X509 CERTIFICATE", "ZVST SIGNED URL LIST", "ZVST SIGNED SIGN TOKEN LIST"};

// What each PEM label the tool meets holds, whether explanatory text and
// other blocks may stand beside it, and whether it may carry RFC 1421
// headers. Text is allowed where OpenSSL's own files have it: `openssl x509
// -text`, bundles, the "Bag Attributes" of `openssl pkcs12` output. A signed
// list's armour stands alone, so that nothing beside it can pass for it.
struct PemLabel {
  std::string_view label;
  // Worded to follow "it is" in a message; ExplainNothingOfKind also hands it to the caller as the
  // kind found.
  std::string_view what;
  bool text_beside;
  bool headers;
};

// Labels that no ObjectKind below accepts, such as CERTIFICATE REQUEST, have rows so that
// ExplainNothingOfKind can say what the input is instead. Adding a row does not make a label
// readable: that takes an entry in one of the label arrays above.
constexpr PemLabel kPemLabels[] = {
    {"CERTIFICATE", "a certificate", true, false},
    {"X509 CERTIFICATE", "a certificate", true, false},
    {"TRUSTED CERTIFICATE", "a certificate with OpenSSL trust settings", true, false},
    {"X509 CRL", "a CRL", true, false},
    {"CERTIFICATE REQUEST", "a certificate signing request (CSR)", true, false},
    {"NEW CERTIFICATE REQUEST", "a certificate signing request (CSR)", true, false},
    {"PUBLIC KEY", "a public key", true, false},
    {"RSA PUBLIC KEY", "a public key", true, false},
    {"PRIVATE KEY", "a private key", true, false},
    {"ENCRYPTED PRIVATE KEY", "a private key", true, false},
    {"RSA PRIVATE KEY", "a private key", true, true},
    {"DSA PRIVATE KEY", "a private key", true, true},
    {"EC PRIVATE KEY", "a private key", true, true},
    {"OPENSSH PRIVATE KEY",
     "an OpenSSH private key (ssh-keygen -p -m PKCS8 -f FILE converts it to PKCS #8)", true, false},
    {"PKCS7", "a PKCS #7 structure", true, false},
    {"CMS", "a CMS structure", true, false},
    {"EC PARAMETERS", "key parameters", true, false},
    {"DH PARAMETERS", "key parameters", true, false},
    {"DSA PARAMETERS", "key parameters", true, false},
    {"ZVST SIGNED URL LIST", "a signed URL list", false, false},
    {"ZVST SIGNED SIGN TOKEN LIST", "a signed sign token list", false, false},
};

const PemLabel *FindLabel(std::string_view label) {
  for (const PemLabel &entry : kPemLabels) {
    // The match is exact, case and spaces included.
    if (entry.label == label) return &entry;
  }
  return nullptr;
}

bool TextBeside(std::string_view label) {
  const PemLabel *entry = FindLabel(label);
  // A label without a row may have text beside it, while HeadersAllowed refuses it headers. A new
  // label that must stand alone therefore needs a row in kPemLabels.
  return entry == nullptr || entry->text_beside;
}

bool HeadersAllowed(std::string_view label) {
  const PemLabel *entry = FindLabel(label);
  return entry != nullptr && entry->headers;
}

// ---- Lines -------------------------------------------------------------------

// One line of the text: its contents without the line end and trailing
// blanks, where it starts, where the next one does, and its number.
struct Line {
  std::string_view text;
  size_t start = 0;
  size_t next = 0;
  size_t number = 0;
};

class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  // Steps through the text without copying it. "ab\r\ncd" gives "ab" (start 0, next 4, number 1),
  // then "cd" (start 4, next 6, number 2), then false.
  bool Next(Line *line) {
    if (offset_ >= text_.size()) return false;
    // A last line without a newline makes find return npos, which min turns into the end of the
    // text.
    const size_t end = std::min(text_.find('\n', offset_), text_.size());
    std::string_view contents = text_.substr(offset_, end - offset_);
    // Only the contents are trimmed; start and next still count the raw bytes, so slices cut with
    // them keep their line ends.
    while (!contents.empty() &&
           (contents.back() == '\r' || contents.back() == ' ' || contents.back() == '\t')) {
      contents.remove_suffix(1);
    }
    *line = Line{contents, offset_, end == text_.size() ? end : end + 1, ++number_};
    offset_ = line->next;
    return true;
  }

 private:
  std::string_view text_;
  size_t offset_ = 0;
  size_t number_ = 0;
};

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\f\v") == std::string_view::npos;
}

// The label of a "-----BEGIN LABEL-----" (or END) line; nothing for another.
std::optional<std::string_view> BoundaryLabel(std::string_view line, std::string_view word) {
  constexpr std::string_view kDashes = "-----";
  const std::string_view prefix = line.substr(0, kDashes.size() + word.size());
  // The order matters: substr throws when its start lies past the end, and a line shorter than the
  // dashes has already failed the first comparison.
  if (prefix.substr(0, kDashes.size()) != kDashes || prefix.substr(kDashes.size()) != word) {
    return std::nullopt;
  }
  std::string_view rest = line.substr(prefix.size());
  // What follows the word must end in five dashes of its own. "-----BEGIN X509 CRL-----" leaves
  // "X509 CRL-----" here and gives "X509 CRL"; "-----BEGIN -----" gives an empty label, which is
  // not the same as no label.
  if (rest.size() < kDashes.size() || rest.substr(rest.size() - kDashes.size()) != kDashes) {
    return std::nullopt;
  }
  rest.remove_suffix(kDashes.size());
  return rest;
}

// ---- Scanning PEM text -------------------------------------------------------

// Every block of a text and the first line of text outside them.
struct PemScan {
  std::vector<PemBlock> blocks;
  size_t text_line = 0;  // 0: nothing but blank lines outside the blocks
  std::string error;     // a block without its END line; the input is not named
};

// The body of a block from after its BEGIN line: the RFC 1421 headers a
// traditional encrypted key carries ("Proc-Type: 4,ENCRYPTED", "DEK-Info:
// ...", then a blank line) are passed over.
void SplitHeaders(std::string_view text, size_t body_start, size_t body_end, size_t first_line,
                  PemBlock *block) {
  std::string_view body = text.substr(body_start, body_end - body_start);
  block->base64 = body;
  block->base64_line = first_line;
  const size_t first_end = body.find('\n');
  // A colon is no base64 digit, so one in the first line can only mean headers; a body without one
  // is kept whole.
  if (body.substr(0, first_end).find(':') == std::string_view::npos) return;
  block->headers = true;
  Lines lines(body);
  Line line;
  while (lines.Next(&line)) {
    // Lines has trimmed trailing blanks, so a line of spaces or tabs ends the headers too.
    if (line.text.empty()) {
      block->base64 = body.substr(line.next);
      block->base64_line = first_line + line.number;
      return;
    }
  }
  // CheckBlocks later reports the empty base64 as a fault, at the first header line, since
  // base64_line was not moved.
  block->base64 = {};  // headers without the blank line after them
}

}  // namespace

std::string BlockName(const PemBlock &block) {
  return "the " + std::string(block.label) + " block at line " + std::to_string(block.line);
}

namespace {

PemScan ScanPem(std::string_view text) {
  PemScan scan;
  Lines lines(text);
  Line line;
  // The block whose END line has not come yet. While it is set, lines other than boundaries are
  // passed over as its body, and only with it empty can a line count as text outside the blocks.
  std::optional<PemBlock> open;
  size_t body_start = 0;
  while (lines.Next(&line)) {
    if (!open) {
      if (std::optional<std::string_view> label = BoundaryLabel(line.text, "BEGIN ")) {
        open = PemBlock{*label, line.number, {}, {}, 0, false};
        // Runs to the end of the text for now; the END line cuts it to length.
        open->text = text.substr(line.start);
        body_start = line.next;
      } else if (scan.text_line == 0 && !IsBlank(line.text)) {
        scan.text_line = line.number;
      }
      continue;
    }
    const std::string block_name = BlockName(*open);
    if (std::optional<std::string_view> label = BoundaryLabel(line.text, "END ")) {
      if (*label != open->label) {
        // Scanning stops at the first broken block. Blocks already found stay in scan, so callers
        // must look at error before using them.
        scan.error = block_name + " ends with -----END " + std::string(*label) + "----- (line " +
                     std::to_string(line.number) + ")";
        return scan;
      }
      // The distance between the two data pointers is where the BEGIN line starts. A block
      // starting at offset 10 whose END line is followed by offset 90 keeps 80 bytes, both
      // boundary lines included.
      open->text = open->text.substr(0, line.next - (open->text.data() - text.data()));
      SplitHeaders(text, body_start, line.start, open->line + 1, &*open);
      scan.blocks.push_back(*open);
      open.reset();
    } else if (BoundaryLabel(line.text, "BEGIN ")) {
      scan.error = block_name + " is cut short: line " + std::to_string(line.number) +
                   " begins another block before its END line";
      return scan;
    }
  }
  if (open) {
    scan.error = BlockName(*open) + " is cut short: the text ends before its END line";
  }
  return scan;
}

// ---- base64 ------------------------------------------------------------------

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Blanks and "=" land here as well, so callers must tell them from real faults themselves.
  return -1;
}

bool IsBase64Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The line (counted from first_line) of the first fault in base64 text; 0
// when the text decodes.
size_t Base64FaultLine(std::string_view text, size_t first_line) {
  size_t line = first_line;
  size_t digits = 0;
  size_t padding = 0;
  // The last line with a character that counts. A wrong total shows only at the end of the text,
  // and this keeps the report off blank lines that trail the data.
  size_t last_line = first_line;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      continue;
    }
    if (IsBase64Blank(c)) continue;
    last_line = line;
    if (c == '=') {
      ++padding;
      if (padding > 2) return line;
      continue;
    }
    if (padding > 0 || Base64Value(c) < 0) return line;  // data after the padding, or no digit
    ++digits;
  }
  const size_t quantum = (digits + padding) % 4;
  // Unpadded text is refused: "QQ" has 2 digits and fails, while "QQ==" makes 4 and passes. Empty
  // text is a fault too, reported at first_line.
  if (digits + padding == 0 || quantum != 0) return last_line;
  // Padding stands for the digits a short last group lacks: 2 or 3 of 4.
  if (padding > 0 && (digits % 4) + padding != 4) return last_line;
  return 0;
}

// ---- DER ------------------------------------------------------------------------

using zva_der::Element;
using zva_der::Fault;
using zva_der::Input;

constexpr uint8_t kSequence = 0x30;
// An OpenSSH public key line ("ssh-ed25519 AAAA... comment") or RFC 4716's
// "---- BEGIN SSH2 PUBLIC KEY ----" text.
bool IsOpenSshPublicKey(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  constexpr std::string_view kPrefixes[] = {"ssh-", "ecdsa-sha2-", "sk-ssh-", "sk-ecdsa-",
                                            "---- BEGIN SSH2 PUBLIC KEY ----"};
  return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                     [text](std::string_view prefix) { return text.starts_with(prefix); });
}

std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

bool Wanted(const ObjectKind &kind, std::string_view label) {
  return std::find(kind.labels.begin(), kind.labels.end(), label) != kind.labels.end();
}

// Why a text holds nothing of kind: what it holds instead, or that it is
// neither DER nor PEM of kind.
void ExplainNothingOfKind(std::span<const uint8_t> bytes, const PemScan &scan,
                          const ObjectKind &kind, const std::string &name, InputFormat *format) {
  const std::string no_block = name + ": no " + std::string(kind.blocks) + " block";
  // Runs only when no block is of the wanted kind, so the first block with a row in kPemLabels is
  // what the message names, even if blocks with unknown labels come before it.
  for (const PemBlock &block : scan.blocks) {
    if (const PemLabel *entry = FindLabel(block.label)) {
      format->found = entry->what;
      format->error =
          no_block + ": it is " + std::string(entry->what) + " (" + BlockName(block) + ")";
      return;
    }
  }
  // The labels are all unknown here: the first block is named by its label alone, and found is not
  // set.
  if (!scan.blocks.empty()) {
    format->error = no_block + " (it holds " + BlockName(scan.blocks.front()) + ")";
    return;
  }
  if (IsOpenSshPublicKey(AsText(bytes))) {
    format->found = "an OpenSSH public key";
    format->error = WrongKindText(name, format->found, kind);
    return;
  }
  format->error = name + ": not " + std::string(kind.what) + ": ";
  // Returning here also keeps bytes.front() below from being called on an empty span.
  if (bytes.empty()) {
    format->error += "the input is empty";
    return;
  }
  format->error +=
      "neither one DER element nor PEM text with a " + std::string(kind.blocks) + " block";
  // Bytes that begin as a SEQUENCE were meant as DER: say where they fail.
  if (bytes.front() == kSequence) format->error += " (" + DerElementFault(bytes) + ")";
}

std::string LinesOf(const std::vector<PemBlock> &blocks) {
  std::string lines;
  for (size_t i = 0; i < blocks.size(); ++i) {
    lines += (i == 0                   ? ""
              : i + 1 == blocks.size() ? " and "
                                       : ", ") +
             std::to_string(blocks[i].line);
  }
  return lines;
}

// The faults of the blocks of kind found in a text: one too many, bad
// base64, headers where none belong, text beside a block that stands alone.
std::string CheckBlocks(const PemScan &scan, const std::vector<PemBlock> &blocks,
                        const ObjectKind &kind, const std::string &name) {
  // Only blocks of the wanted kind are counted, so a private key beside its certificate is still
  // read.
  if (blocks.size() > 1 && !kind.several) {
    return name + " holds " + std::to_string(blocks.size()) + " PEM blocks of " +
           std::string(kind.what) + " (at lines " + LinesOf(blocks) + ") where one is read; " +
           "give one";
  }
  for (const PemBlock &block : blocks) {
    // SplitHeaders has already stepped over the headers, so the base64 check below would not
    // notice them. The line named is the first of the body, where the headers begin.
    if (block.headers && !HeadersAllowed(block.label)) {
      return name + ": " + BlockName(block) + " is not valid base64 (line " +
             std::to_string(block.line + 1) + ")";
    }
    if (const size_t fault = Base64FaultLine(block.base64, block.base64_line)) {
      return name + ": " + BlockName(block) + " is not valid base64 (line " +
             std::to_string(fault) + ")";
    }
    // Looks at the whole scan rather than at the kept blocks, so a block of another kind, or one
    // line of text, is enough to refuse a signed list.
    if (!TextBeside(block.label) && (scan.blocks.size() > 1 || scan.text_line != 0)) {
      const size_t other = scan.text_line != 0                      ? scan.text_line
                           : scan.blocks.front().line == block.line ? scan.blocks[1].line
                                                                    : scan.blocks.front().line;
      return name + ": " + BlockName(block) + " must stand alone, but line " +
             std::to_string(other) + " holds more";
    }
  }
  return "";
}

}  // namespace

// The last value lets an input hold more than one block of the kind; where it is false,
// CheckBlocks refuses a second. The first two are message words: "not a certificate", "no
// CERTIFICATE block".
const ObjectKind kCertificateInput{"a certificate", "CERTIFICATE", kCertificateLabels, true};
const ObjectKind kCrlInput{"a CRL", "X509 CRL", kCrlLabels, true};
const ObjectKind kPrivateKeyInput{"a private key", "private key", kPrivateKeyLabels, false};
const ObjectKind kSignedUrlListInput{"a signed URL list", "ZVST SIGNED URL LIST",
                                     kSignedUrlListLabels, false};
const ObjectKind kSignedTokenListInput{"a signed sign token list", "ZVST SIGNED SIGN TOKEN LIST",
                                       kSignedTokenListLabels, false};
const ObjectKind kCertificateOrListInput{"a certificate or signed list",
                                         "CERTIFICATE or ZVST SIGNED ... LIST",
                                         kCertificateOrListLabels, false};

bool IsOneDerElement(std::span<const uint8_t> bytes) {
  Input in(bytes.data(), bytes.size());
  Element element;
  // Bytes after the element make this false, so a DER file with a newline added goes on to the PEM
  // scan, and DerElementFault can then report the extra byte.
  return zva_der::ReadElement(&in, &element) == Fault::kNone && in.empty();
}

std::string DerElementFault(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return "the input is empty";
  // Reads tag and length one at a time, where IsOneDerElement reads the element in one go, so that
  // the message can say which part is wrong.
  Input in(bytes.data(), bytes.size());
  uint8_t tag = 0;
  size_t length = 0;
  if (zva_der::ReadTag(&in, &tag) != Fault::kNone) return "the element's tag is malformed";
  switch (zva_der::ReadLength(&in, &length, zva_der::Lengths::kDer)) {
    case Fault::kNone:
      break;
    case Fault::kNotDer:
      return "the element's length is in a form DER forbids (indefinite, or not the shortest)";
    case Fault::kMalformed:
      return "the element's length is cut short or malformed";
  }
  // Has to come before the subtraction below, which would wrap around in size_t. The bytes 30 05
  // 01 02 give "its length says 5 bytes, 2 follow".
  if (length > in.size()) {
    return "the element is cut short: its length says " + std::to_string(length) + " bytes, " +
           std::to_string(in.size()) + " follow";
  }
  // For 30 01 00 FF FF, 3 bytes are left after the length and 1 belongs to the element, so 2 bytes
  // follow an element of 5 - 2 = 3 bytes.
  const size_t extra = in.size() - length;
  if (extra == 0) return "";
  return std::to_string(extra) + (extra == 1 ? " byte follows" : " bytes follow") +
         " the DER element of " + std::to_string(bytes.size() - extra) + " bytes";
}

bool DecodeBase64(std::string_view text, std::vector<uint8_t> *out) {
  // The whole text is checked before the first byte is written, so a false result leaves out
  // untouched. On success bytes are appended to what out already holds; a null out asks for the
  // check alone.
  if (Base64FaultLine(text, 1) != 0) return false;
  if (out == nullptr) return true;
  uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    const int value = Base64Value(c);
    if (value < 0) continue;  // blanks and padding, checked above
    // group gathers 6 bits a digit and bits counts those not yet written. "QUI=" has the values
    // 16, 20 and 8: after two digits group is 1044 with 12 bits, which gives 1044 >> 4 = 65 and
    // keeps 4; the third makes 264 with 10 bits, which gives 264 >> 2 = 66. The 2 bits left over
    // are dropped.
    group = (group << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<uint8_t>(group >> bits));
      group &= (1u << bits) - 1;
    }
  }
  return true;
}

std::vector<uint8_t> BlockDer(const PemBlock &block) {
  std::vector<uint8_t> der;
  // The result is not looked at: a block that did not come through DecideInputFormat and does not
  // decode gives an empty vector.
  DecodeBase64(block.base64, &der);
  return der;
}

InputFormat DecideInputFormat(std::span<const uint8_t> bytes, const ObjectKind &kind,
                              const std::string &name) {
  InputFormat format;
  // DER is tried first and returns with no blocks; whether the element is of the wanted kind is
  // not judged here.
  if (IsOneDerElement(bytes)) {
    format.der = true;
    return format;
  }
  PemScan scan = ScanPem(AsText(bytes));
  // A block that is cut short or wrongly ended counts as PEM too, so pem can be true while blocks
  // is empty.
  format.pem = !scan.blocks.empty() || !scan.error.empty();
  // A broken block anywhere refuses the input, even when a whole block of the wanted kind stands
  // before it.
  if (!scan.error.empty()) {
    format.error = name + ": " + scan.error;
    return format;
  }
  for (const PemBlock &block : scan.blocks) {
    if (Wanted(kind, block.label)) format.blocks.push_back(block);
  }
  if (format.blocks.empty()) {
    ExplainNothingOfKind(bytes, scan, kind, name, &format);
    return format;
  }
  format.error = CheckBlocks(scan, format.blocks, kind, name);
  // An error and blocks are never returned together, so a caller that looks only at blocks cannot
  // pick up one that was refused.
  if (!format.error.empty()) format.blocks.clear();
  return format;
}

std::string WrongKindText(const std::string &name, std::string_view found, const ObjectKind &kind) {
  // Gives, for instance, "a.pem is an OpenSSH public key, not a certificate".
  return name + " is " + std::string(found) + ", not " + std::string(kind.what);
}

}  // namespace zvst
