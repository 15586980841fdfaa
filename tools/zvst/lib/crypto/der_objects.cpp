// SPDX-License-Identifier: Apache-2.0
#include "lib/crypto/der_objects.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <optional>

#include "der_input.h"
#include "lib/crypto/openssl_util.h"
#include "lib/run/errors.h"

namespace zvst {

namespace {

using zva_der::Element;
using zva_der::Fault;
using zva_der::Input;

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kUtf8String = 0x0C;
constexpr uint8_t kBitString = 0x03;
constexpr uint8_t kOctetString = 0x04;

// The tags of the elements of a constructed element's contents; nothing
// when they do not read as DER elements filling it.
std::optional<std::vector<uint8_t>> ChildTags(const Element &parent, size_t most) {
  std::vector<uint8_t> tags;
  Input in(parent.contents, parent.length);
  while (!in.empty()) {
    Element child;
    if (tags.size() == most || zva_der::ReadElement(&in, &child) != Fault::kNone) {
      return std::nullopt;
    }
    tags.push_back(child.tag);
  }
  return tags;
}

bool HasTags(const Element &element, std::initializer_list<uint8_t> tags) {
  const std::optional<std::vector<uint8_t>> found = ChildTags(element, tags.size());
  return found && std::equal(found->begin(), found->end(), tags.begin(), tags.end());
}

// The signed and to-be-signed lists by their outline: a signed list is the
// list, two SEQUENCEs and the signature (a BIT STRING for URL lists, an
// OCTET STRING for sign token lists); a to-be-signed list's first entry
// is a URL and its drivers, or a name, an algorithm and a digest. The
// library judges the rest.
std::string_view ListShape(std::span<const uint8_t> bytes) {
  Input in(bytes.data(), bytes.size());
  Element outer;
  if (zva_der::ReadElement(&in, &outer) != Fault::kNone || outer.tag != kSequence) return {};
  if (HasTags(outer, {kSequence, kSequence, kSequence, kBitString})) return "a signed URL list";
  if (HasTags(outer, {kSequence, kSequence, kSequence, kOctetString})) {
    return "a signed sign token list";
  }
  Input entries(outer.contents, outer.length);
  Element first;
  if (zva_der::ReadElement(&entries, &first) != Fault::kNone || first.tag != kSequence) return {};
  if (HasTags(first, {kUtf8String, kSequence})) return "a to-be-signed URL list";
  if (HasTags(first, {kUtf8String, kSequence, kOctetString}))
    return "a to-be-signed sign token list";
  return {};
}

// Whether OpenSSL's d2i parses the whole of bytes as its type.
template <typename T, T *(*Parse)(T **, const unsigned char **, long), void (*Free)(T *)>
bool ParsesWhole(std::span<const uint8_t> bytes) {
  const unsigned char *cursor = bytes.data();
  T *parsed = Parse(nullptr, &cursor, static_cast<long>(bytes.size()));
  const bool whole = parsed != nullptr && cursor == bytes.data() + bytes.size();
  Free(parsed);
  ERR_clear_error();
  return whole;
}

struct DerParser {
  bool (*parses)(std::span<const uint8_t>);
  std::string_view what;
};

const DerParser kDerParsers[] = {
    {ParsesWhole<X509, d2i_X509, X509_free>, "a certificate"},
    {ParsesWhole<X509_CRL, d2i_X509_CRL, X509_CRL_free>, "a CRL"},
    {ParsesWhole<X509_REQ, d2i_X509_REQ, X509_REQ_free>, "a certificate signing request (CSR)"},
    {ParsesWhole<EVP_PKEY, d2i_PUBKEY, EVP_PKEY_free>, "a public key"},
    {ParsesWhole<PKCS12, d2i_PKCS12, PKCS12_free>, "a PKCS #12 file"},
    {ParsesWhole<EVP_PKEY, d2i_AutoPrivateKey, EVP_PKEY_free>, "a private key"},
    {ParsesWhole<X509_SIG, d2i_X509_SIG, X509_SIG_free>, "a private key"},  // encrypted PKCS #8
};

}  // namespace

std::string_view DescribeDer(std::span<const uint8_t> bytes) {
  if (std::string_view shape = ListShape(bytes); !shape.empty()) return shape;
  for (const DerParser &parser : kDerParsers) {
    if (parser.parses(bytes)) return parser.what;
  }
  return {};
}

InputFormat RequireFormat(std::span<const uint8_t> bytes, const ObjectKind &kind,
                          const std::string &name) {
  InputFormat format = DecideInputFormat(bytes, kind, name);
  if (!format.error.empty()) throw ToolError(ErrorKind::kInput, format.error);
  return format;
}

std::vector<Bytes> DerObjectsOf(std::span<const uint8_t> bytes, const ObjectKind &kind,
                                const std::string &name) {
  const InputFormat format = RequireFormat(bytes, kind, name);
  if (format.der) return {Bytes(bytes.begin(), bytes.end())};
  std::vector<Bytes> objects;
  for (const PemBlock &block : format.blocks) objects.push_back(BlockDer(block));
  return objects;
}

[[noreturn]] void ThrowNotOfKind(std::span<const uint8_t> der, const ObjectKind &kind,
                                 const std::string &name) {
  const std::string openssl = OpenSslErrorText();
  const std::string_view found = DescribeDer(der);
  if (!found.empty() && found != kind.what)
    throw ToolError(ErrorKind::kInput, WrongKindText(name, found, kind));
  ThrowInputError(name, "not " + std::string(kind.what) + " (" + openssl + ")");
}

}  // namespace zvst
