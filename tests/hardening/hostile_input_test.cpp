// SPDX-License-Identifier: Apache-2.0
// Hostile and malformed input, case by case with the code each must give:
// BER forms of valid envelopes and certificates, lists changed after signing,
// certificates whose key does not fit the signature algorithm, envelopes of
// one list kind given to the other kind, and empty and one-byte inputs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pki.h"
#include "signed_lists.h"
#include "trace_capture.h"
#include "zva_asn.h"
#include "zva_csp.h"
#include "zva_st.h"

namespace {

using zva_hardening::Bin;
using zva_hardening::Signer;
using zva_hardening::TokenList;
using zva_hardening::UrlList;
using zva_test::Bytes;
using zva_test::KeyType;

// ---- A small DER editor: find an element by its path of child indexes and
// ---- rewrite it, re-encoding every enclosing length minimally.

struct Element {
  size_t offset = 0;  // of the tag
  size_t header = 0;  // tag and length octets
  size_t length = 0;  // contents
};

// One element of valid DER at offset (single-byte tags, definite lengths).
Element ReadElement(const Bytes &der, size_t offset) {
  Element e;
  e.offset = offset;
  size_t at = offset + 1;
  uint8_t first = der.at(at++);
  if (first < 0x80) {
    e.length = first;
  } else {
    for (int n = first & 0x7f; n > 0; --n) e.length = e.length << 8 | der.at(at++);
  }
  e.header = at - offset;
  return e;
}

std::vector<Element> Children(const Bytes &der, const Element &parent) {
  std::vector<Element> out;
  size_t end = parent.offset + parent.header + parent.length;
  for (size_t at = parent.offset + parent.header; at < end;) {
    out.push_back(ReadElement(der, at));
    at += out.back().header + out.back().length;
  }
  return out;
}

Bytes Slice(const Bytes &der, size_t from, size_t count) {
  return Bytes(der.begin() + static_cast<ptrdiff_t>(from),
               der.begin() + static_cast<ptrdiff_t>(from + count));
}

Bytes MinimalLength(size_t length) {
  if (length < 0x80) return {static_cast<uint8_t>(length)};
  Bytes digits;
  for (size_t n = length; n > 0; n >>= 8) digits.insert(digits.begin(), n & 0xff);
  digits.insert(digits.begin(), static_cast<uint8_t>(0x80 | digits.size()));
  return digits;
}

Bytes Encode(uint8_t tag, const Bytes &contents) {
  Bytes out{tag};
  Bytes length = MinimalLength(contents.size());
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

using Rewrite = std::function<Bytes(const Bytes &element)>;

// The element at path inside the element at offset, rewritten; the parents are
// encoded again around it.
Bytes RewriteAt(const Bytes &der, size_t offset, const std::vector<int> &path, size_t depth,
                const Rewrite &rewrite) {
  Element e = ReadElement(der, offset);
  if (depth == path.size()) return rewrite(Slice(der, e.offset, e.header + e.length));
  Bytes contents;
  std::vector<Element> children = Children(der, e);
  for (size_t i = 0; i < children.size(); ++i) {
    Bytes child = static_cast<int>(i) == path[depth]
                      ? RewriteAt(der, children[i].offset, path, depth + 1, rewrite)
                      : Slice(der, children[i].offset, children[i].header + children[i].length);
    contents.insert(contents.end(), child.begin(), child.end());
  }
  return Encode(der[offset], contents);
}

Bytes Edit(const Bytes &der, const std::vector<int> &path, const Rewrite &rewrite) {
  return RewriteAt(der, 0, path, 0, rewrite);
}

// Rewrites of one element.
Bytes LongFormLength(const Bytes &element) {
  Element e = ReadElement(element, 0);
  Bytes length = MinimalLength(e.length);
  if (length[0] < 0x80) {
    length = {0x81, length[0]};  // 0x81 before a length below 128
  } else {
    length.insert(length.begin() + 1, 0x00);  // a leading zero length octet
    ++length[0];
  }
  Bytes out{element[0]};
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), element.begin() + static_cast<ptrdiff_t>(e.header), element.end());
  return out;
}

Bytes IndefiniteLength(const Bytes &element) {
  Element e = ReadElement(element, 0);
  Bytes out{element[0], 0x80};
  out.insert(out.end(), element.begin() + static_cast<ptrdiff_t>(e.header), element.end());
  out.insert(out.end(), {0x00, 0x00});
  return out;
}

// A leading zero octet before contents whose first bit is clear: an INTEGER or
// ENUMERATED that is not minimal.
Bytes LeadingZero(const Bytes &element) {
  Element e = ReadElement(element, 0);
  Bytes contents = Slice(element, e.header, e.length);
  contents.insert(contents.begin(), 0x00);
  return Encode(element[0], contents);
}

// A BIT STRING that claims one unused bit and has it set.
Bytes PaddingBitSet(const Bytes &element) {
  Element e = ReadElement(element, 0);
  Bytes contents = Slice(element, e.header, e.length);
  contents[0] = 0x01;
  contents.back() |= 0x01;
  return Encode(element[0], contents);
}

Bytes UnusedBitsCount(const Bytes &element, uint8_t count) {
  Element e = ReadElement(element, 0);
  Bytes contents = Slice(element, e.header, e.length);
  contents[0] = count;
  return Encode(element[0], contents);
}

// The first contents octet changed (a text's first letter, a digest's first byte).
Bytes FlipFirstContentsOctet(const Bytes &element) {
  Bytes out = element;
  out[ReadElement(element, 0).header] ^= 0x20;
  return out;
}

Bytes Appended(Bytes der, const Bytes &extra) {
  der.insert(der.end(), extra.begin(), extra.end());
  return der;
}

// The outer SEQUENCE with one more element at its end.
Bytes ExtraElement(const Bytes &element) {
  Element e = ReadElement(element, 0);
  Bytes contents = Appended(Slice(element, e.header, e.length), {0x05, 0x00});
  return Encode(element[0], contents);
}

// Element paths. PDU 250/248: envelope { tbs, signatureAlgorithm, signer {
// issuer, serialNumber }, signatureValue }. Inside tbs: URL { url, drivers {
// driver { textA, textB, textC, tokenId, textD, textE } } } or token { name,
// digestAlgorithm, digest }.
const std::vector<int> kOuter = {};
const std::vector<int> kTbs = {0};
const std::vector<int> kFirstUrl = {0, 0, 0};
const std::vector<int> kFirstTokenId = {0, 0, 1, 0, 3};
const std::vector<int> kFirstDigest = {0, 0, 2};
const std::vector<int> kSignatureAlgorithm = {1};
const std::vector<int> kSignatureAlgorithmParameters = {1, 1};
const std::vector<int> kSerial = {2, 1};
const std::vector<int> kSignatureValue = {3};
// Certificate { tbsCertificate { [0] version, serialNumber, ... }, ... }.
const std::vector<int> kCertificateSerial = {0, 1};
// subjectPublicKeyInfo { algorithm { OID, parameters }, key }: the seventh
// field of a v3 TBSCertificate.
const std::vector<int> kCertificateKeyAlgorithm = {0, 6, 0, 0};
const std::vector<int> kCertificateSignatureValue = {2};

// ---- The signed material ----------------------------------------------------

struct Material {
  // Same issuer name and serial number, different keys: the RSA certificate
  // stands in for the EC signer's and the other way round.
  Signer rsa = zva_hardening::MakeSigner(KeyType::kRsa2048, 7);
  Signer ec = zva_hardening::MakeSigner(KeyType::kEcP256, 7);
  Signer dsa = zva_hardening::MakeSigner(KeyType::kDsa2048, 7);
  Bytes urls_rsa, urls_ec, urls_dsa, tokens_rsa, tokens_ec;
  Bytes url_tbs, token_tbs;

  Material() {
    UrlList urls;
    TokenList tokens;
    EXPECT_EQ(zva_hardening::BuildUrlList(urls, "hostile"), 0);
    EXPECT_EQ(zva_hardening::BuildTokenList(tokens, "hostile"), 0);
    EXPECT_EQ(zva_hardening::SignUrlList(rsa, urls, urls_rsa), 0);
    EXPECT_EQ(zva_hardening::SignUrlList(ec, urls, urls_ec), 0);
    EXPECT_EQ(zva_hardening::SignUrlList(dsa, urls, urls_dsa), 0);
    EXPECT_EQ(zva_hardening::SignTokenList(rsa, tokens, tokens_rsa), 0);
    EXPECT_EQ(zva_hardening::SignTokenList(ec, tokens, tokens_ec), 0);
    Bin tbs;
    EXPECT_EQ(ZVA_ST_EncodeTokenDistURL_ToBeSigned(&tbs.bin, urls.head), 0);
    url_tbs = tbs.bytes();
    EXPECT_EQ(ZVA_ST_EncodeSignToken_ToBeSigned(&tbs.bin, tokens.head), 0);
    token_tbs = tbs.bytes();
  }
};

const Material &M() {
  static const Material *material = new Material();
  return *material;
}

// ---- The cases ----------------------------------------------------------------

enum class Target { kDecodeUrls, kVerifyTokens, kWrapUrls, kWrapTokens };

const char *RoutineOf(Target target) {
  switch (target) {
    case Target::kDecodeUrls:
      return "ZVA_ST_DecodeTokenDistURL_SignValue";
    case Target::kVerifyTokens:
      return "ZVA_ST_VerifySignToken_SignValue";
    case Target::kWrapUrls:
      return "ZVA_ST_EncodeTokenDistURL_SignValue";
    case Target::kWrapTokens:
      return "ZVA_ST_EncodeSignToken_SignValue";
  }
  return "";
}

// Inputs of one call: for the decoders the envelope and the certificate, for
// the wrappers the tbs bytes (in `envelope`), the certificate and a signature.
struct Inputs {
  Bytes envelope;
  Bytes certificate;
  bool certificate_data_null = false;  // an empty certificate whose data is NULL
  Bytes signature = Bytes(256, 0x5a);
};

struct HostileCase {
  const char *name;
  Target target;
  std::function<Inputs()> inputs;
  int32_t expected;
};

// gtest prints a case by its name (the default would dump its bytes).
void PrintTo(const HostileCase &c, std::ostream *os) {
  *os << c.name;
}

Inputs Envelope(const Bytes &envelope, const Signer &signer) {
  return Inputs{envelope, signer.certificate};
}

int32_t RunCase(Target target, const Inputs &in) {
  ZVA_BIN envelope = zva_test::View(in.envelope);
  ZVA_BIN certificate = zva_test::View(in.certificate);
  // A buffer of length 0 whose data is set, unless the case asks for NULL.
  static const uint8_t kNothing = 0;
  if (in.certificate.empty() && !in.certificate_data_null) {
    certificate.data = const_cast<uint8_t *>(&kNothing);
  }
  if (in.envelope.empty()) envelope.data = const_cast<uint8_t *>(&kNothing);
  ZVA_BIN signature = zva_test::View(in.signature);
  switch (target) {
    case Target::kDecodeUrls: {
      UrlList list;
      int32_t hash_id = -1;
      int32_t rc =
          ZVA_ST_DecodeTokenDistURL_SignValue(&list.head, &hash_id, &envelope, &certificate);
      if (rc != 0) {
        EXPECT_EQ(list.head, nullptr) << "entries appended by a refused envelope";
        EXPECT_EQ(hash_id, -1) << "hash_id written by a refused envelope";
      }
      return rc;
    }
    case Target::kVerifyTokens: {
      TokenList tokens;
      EXPECT_EQ(zva_hardening::BuildTokenList(tokens, "hostile"), 0);
      return ZVA_ST_VerifySignToken_SignValue(tokens.head, &envelope, &certificate);
    }
    case Target::kWrapUrls: {
      Bin out;
      return ZVA_ST_EncodeTokenDistURL_SignValue(&out.bin, ZVA_ST_HASH_SHA256, &certificate,
                                                 &signature, &envelope);
    }
    case Target::kWrapTokens: {
      Bin out;
      return ZVA_ST_EncodeSignToken_SignValue(&out.bin, ZVA_ST_HASH_SHA256, &certificate,
                                              &signature, &envelope);
    }
  }
  return -1;
}

const HostileCase kCases[] = {
    // The valid envelopes pass: the mutations below are what makes them fail.
    {"ValidUrlEnvelope", Target::kDecodeUrls, [] { return Envelope(M().urls_rsa, M().rsa); }, 0},
    {"ValidTokenEnvelope", Target::kVerifyTokens, [] { return Envelope(M().tokens_rsa, M().rsa); },
     0},

    // BER forms and trailing data: the envelope does not decode (45033).
    {"OuterLongFormLength", Target::kDecodeUrls,
     [] { return Envelope(Edit(M().urls_rsa, kOuter, LongFormLength), M().rsa); }, 45033},
    {"TextLongFormLength", Target::kDecodeUrls,
     [] { return Envelope(Edit(M().urls_rsa, kFirstUrl, LongFormLength), M().rsa); }, 45033},
    {"OuterIndefiniteLength", Target::kDecodeUrls,
     [] { return Envelope(Edit(M().urls_rsa, kOuter, IndefiniteLength), M().rsa); }, 45033},
    {"ListIndefiniteLength", Target::kDecodeUrls,
     [] { return Envelope(Edit(M().urls_rsa, kTbs, IndefiniteLength), M().rsa); }, 45033},
    {"SerialNotMinimal", Target::kDecodeUrls,
     [] { return Envelope(Edit(M().urls_rsa, kSerial, LeadingZero), M().rsa); }, 45033},
    {"TokenIdNotMinimal", Target::kDecodeUrls,
     [] { return Envelope(Edit(M().urls_rsa, kFirstTokenId, LeadingZero), M().rsa); }, 45033},
    {"TrailingByte", Target::kDecodeUrls,
     [] { return Envelope(Appended(M().urls_rsa, {0x00}), M().rsa); }, 45033},
    {"TrailingElement", Target::kDecodeUrls,
     [] {
       return Envelope(Appended(M().urls_rsa, {0x05, 0x00}), M().rsa);
     },
     45033},
    {"ExtraElementInEnvelope", Target::kDecodeUrls,
     [] { return Envelope(Edit(M().urls_rsa, kOuter, ExtraElement), M().rsa); }, 45033},
    {"SignaturePaddingBitSet", Target::kDecodeUrls,
     [] { return Envelope(Edit(M().urls_rsa, kSignatureValue, PaddingBitSet), M().rsa); }, 45033},
    {"SignatureUnusedBitsEight", Target::kDecodeUrls,
     [] {
       return Envelope(Edit(M().urls_rsa, kSignatureValue,
                            [](const Bytes &e) { return UnusedBitsCount(e, 8); }),
                       M().rsa);
     },
     45033},
    {"TokenOuterLongFormLength", Target::kVerifyTokens,
     [] { return Envelope(Edit(M().tokens_rsa, kOuter, LongFormLength), M().rsa); }, 45033},
    {"TokenOuterIndefiniteLength", Target::kVerifyTokens,
     [] { return Envelope(Edit(M().tokens_rsa, kOuter, IndefiniteLength), M().rsa); }, 45033},
    {"TokenSerialNotMinimal", Target::kVerifyTokens,
     [] { return Envelope(Edit(M().tokens_rsa, kSerial, LeadingZero), M().rsa); }, 45033},
    {"TokenTrailingByte", Target::kVerifyTokens,
     [] { return Envelope(Appended(M().tokens_rsa, {0x00}), M().rsa); }, 45033},

    // BER forms of the certificate: it does not decode (45030).
    {"CertificateLongFormLength", Target::kDecodeUrls,
     [] {
       return Inputs{M().urls_rsa, Edit(M().rsa.certificate, kOuter, LongFormLength)};
     },
     45030},
    {"CertificateIndefiniteLength", Target::kDecodeUrls,
     [] {
       return Inputs{M().urls_rsa, Edit(M().rsa.certificate, kOuter, IndefiniteLength)};
     },
     45030},
    {"CertificateSerialNotMinimal", Target::kVerifyTokens,
     [] {
       return Inputs{M().tokens_rsa, Edit(M().rsa.certificate, kCertificateSerial, LeadingZero)};
     },
     45030},
    {"CertificateSignaturePaddingBitSet", Target::kDecodeUrls,
     [] {
       return Inputs{M().urls_rsa,
                     Edit(M().rsa.certificate, kCertificateSignatureValue, PaddingBitSet)};
     },
     45030},
    {"CertificateTrailingByte", Target::kWrapUrls,
     [] {
       return Inputs{M().url_tbs, Appended(M().rsa.certificate, {0x00})};
     },
     45030},

    // The list changed after signing: the signature does not verify (45015).
    {"UrlChangedAfterSigning", Target::kDecodeUrls,
     [] { return Envelope(Edit(M().urls_rsa, kFirstUrl, FlipFirstContentsOctet), M().rsa); },
     45015},
    {"EcUrlChangedAfterSigning", Target::kDecodeUrls,
     [] { return Envelope(Edit(M().urls_ec, kFirstUrl, FlipFirstContentsOctet), M().ec); }, 45015},
    {"DsaUrlChangedAfterSigning", Target::kDecodeUrls,
     [] { return Envelope(Edit(M().urls_dsa, kFirstUrl, FlipFirstContentsOctet), M().dsa); },
     45015},
    {"DigestChangedAfterSigning", Target::kVerifyTokens,
     [] { return Envelope(Edit(M().tokens_rsa, kFirstDigest, FlipFirstContentsOctet), M().rsa); },
     45015},
    {"SignatureChanged", Target::kDecodeUrls,
     [] {
       Bytes envelope = M().urls_rsa;
       envelope.back() ^= 0x01;
       return Envelope(envelope, M().rsa);
     },
     45015},
    {"EmptyUrlSignatureWrapped", Target::kDecodeUrls,
     [] {
       Bin out;
       ZVA_BIN certificate = zva_test::View(M().rsa.certificate), tbs = zva_test::View(M().url_tbs);
       ZVA_BIN nothing{};
       EXPECT_EQ(ZVA_ST_EncodeTokenDistURL_SignValue(&out.bin, ZVA_ST_HASH_SHA256, &certificate,
                                                     &nothing, &tbs),
                 0);
       return Envelope(out.bytes(), M().rsa);
     },
     45015},

    // A certificate whose key does not fit the envelope's signature algorithm
    // (same issuer and serial number, so the check reaches the key): the CSP
    // component cannot use the key for the mechanism (6004).
    {"RsaEnvelopeEcCertificate", Target::kDecodeUrls, [] { return Envelope(M().urls_rsa, M().ec); },
     6004},
    {"EcEnvelopeRsaCertificate", Target::kDecodeUrls, [] { return Envelope(M().urls_ec, M().rsa); },
     6004},
    {"DsaEnvelopeRsaCertificate", Target::kDecodeUrls,
     [] { return Envelope(M().urls_dsa, M().rsa); }, 6004},
    {"EcTokenEnvelopeRsaCertificate", Target::kVerifyTokens,
     [] { return Envelope(M().tokens_ec, M().rsa); }, 6004},
    // An EC key under an RSA algorithm identifier of the envelope itself.
    {"EcEnvelopeRsaAlgorithm", Target::kDecodeUrls,
     [] {
       Bytes algorithm = Encode(
           0x30, Appended(Encode(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b}),
                          {0x05, 0x00}));
       return Envelope(
           Edit(M().urls_ec, kSignatureAlgorithm, [&](const Bytes &) { return algorithm; }),
           M().ec);
     },
     6004},

    // What the check deliberately does not judge: the parameters of the
    // envelope's signature algorithm (outside the signed bytes), and the
    // certificate's own key algorithm, since the algorithm comes from the
    // envelope and only the key bits and parameters from the certificate.
    {"SignatureAlgorithmParametersNotJudged", Target::kDecodeUrls,
     [] {
       Bytes envelope = Edit(M().urls_rsa, kSignatureAlgorithmParameters, [](const Bytes &) {
         return Bytes{0x01, 0x00};
       });
       EXPECT_NE(envelope, M().urls_rsa);
       return Envelope(envelope, M().rsa);
     },
     0},
    {"CertificateKeyAlgorithmNotJudged", Target::kDecodeUrls,
     [] {
       Bytes unknown = Encode(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x41, 0x01, 0x01});
       Bytes certificate = Edit(M().rsa.certificate, kCertificateKeyAlgorithm,
                                [&](const Bytes &) { return unknown; });
       EXPECT_NE(certificate, M().rsa.certificate);
       return Inputs{M().urls_rsa, certificate};
     },
     0},

    // One list kind given to the other kind's function.
    {"UrlEnvelopeToTokenVerifier", Target::kVerifyTokens,
     [] { return Envelope(M().urls_rsa, M().rsa); }, 45033},
    {"TokenEnvelopeToUrlDecoder", Target::kDecodeUrls,
     [] { return Envelope(M().tokens_rsa, M().rsa); }, 45033},
    {"UrlTbsToTokenWrapper", Target::kWrapTokens,
     [] {
       return Inputs{M().url_tbs, M().rsa.certificate};
     },
     45031},
    {"TokenTbsToUrlWrapper", Target::kWrapUrls,
     [] {
       return Inputs{M().token_tbs, M().rsa.certificate};
     },
     45032},
    {"EnvelopeAsUrlTbs", Target::kWrapUrls,
     [] {
       return Inputs{M().urls_rsa, M().rsa.certificate};
     },
     45032},
    {"CertificateAsEnvelope", Target::kDecodeUrls,
     [] {
       return Inputs{M().rsa.certificate, M().rsa.certificate};
     },
     45033},

    // Empty and one-byte inputs in every buffer argument.
    {"EmptyEnvelope", Target::kDecodeUrls,
     [] {
       return Inputs{{}, M().rsa.certificate};
     },
     45033},
    {"OneByteEnvelope", Target::kDecodeUrls,
     [] {
       return Inputs{{0x30}, M().rsa.certificate};
     },
     45033},
    {"EmptyTokenEnvelope", Target::kVerifyTokens,
     [] {
       return Inputs{{}, M().rsa.certificate};
     },
     45033},
    {"OneByteTokenEnvelope", Target::kVerifyTokens,
     [] {
       return Inputs{{0x00}, M().rsa.certificate};
     },
     45033},
    {"EmptyCertificate", Target::kDecodeUrls,
     [] {
       return Inputs{M().urls_rsa, {}};
     },
     45030},
    {"CertificateDataNull", Target::kDecodeUrls,
     [] {
       return Inputs{M().urls_rsa, {}, /*certificate_data_null=*/true};
     },
     45001},
    {"OneByteCertificate", Target::kDecodeUrls,
     [] {
       return Inputs{M().urls_rsa, {0x30}};
     },
     45030},
    {"EmptyTokenCertificate", Target::kVerifyTokens,
     [] {
       return Inputs{M().tokens_rsa, {}};
     },
     45030},
    {"OneByteTokenCertificate", Target::kVerifyTokens,
     [] {
       return Inputs{M().tokens_rsa, {0xff}};
     },
     45030},
    {"EmptyUrlTbs", Target::kWrapUrls,
     [] {
       return Inputs{{}, M().rsa.certificate};
     },
     45032},
    {"OneByteUrlTbs", Target::kWrapUrls,
     [] {
       return Inputs{{0x30}, M().rsa.certificate};
     },
     45032},
    {"EmptyTokenTbs", Target::kWrapTokens,
     [] {
       return Inputs{{}, M().rsa.certificate};
     },
     45031},
    {"OneByteTokenTbs", Target::kWrapTokens,
     [] {
       return Inputs{{0x30}, M().rsa.certificate};
     },
     45031},
    {"WrapEmptyCertificate", Target::kWrapUrls,
     [] {
       return Inputs{M().url_tbs, {}};
     },
     45030},
    {"WrapOneByteCertificate", Target::kWrapTokens,
     [] {
       return Inputs{M().token_tbs, {0x30}};
     },
     45030},
    {"WrapCertificateDataNull", Target::kWrapTokens,
     [] {
       return Inputs{M().token_tbs, {}, /*certificate_data_null=*/true};
     },
     45001},
    // Wrapping does not judge the signature: an empty one is wrapped, and
    // refused when the envelope is checked (EmptyUrlSignatureWrapped).
    {"WrapEmptySignature", Target::kWrapTokens,
     [] {
       Inputs in{M().token_tbs, M().rsa.certificate};
       in.signature.clear();
       return in;
     },
     0},
};

class HostileInputTest : public zva_test::LeakCheckedTest,
                         public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileInputTest, RefusedWithItsCode) {
  const HostileCase &c = GetParam();
  Inputs in = c.inputs();
  ASSERT_FALSE(HasFailure()) << "inputs could not be made";
  trace_.Clear();
  int32_t rc = RunCase(c.target, in);
  EXPECT_EQ(rc, c.expected);
  if (rc == 0 || rc == ZVA_ST_ERR_INVALID_INPUT) {
    EXPECT_TRUE(trace_.records().empty()) << "trace records without a traced failure";
  } else {
    ASSERT_FALSE(trace_.records().empty());
    EXPECT_EQ(trace_.records().back().routine, RoutineOf(c.target));
    EXPECT_EQ(trace_.records().back().code, rc);
  }
}

INSTANTIATE_TEST_SUITE_P(Envelopes, HostileInputTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase> &param_info) {
                           return std::string(param_info.param.name);
                         });

// ---- The components on their own: malformed DER and empty or one-byte input ---

struct AsnCase {
  const char *name;
  int pdu;
  std::function<Bytes()> der;
  int expected;
};

void PrintTo(const AsnCase &c, std::ostream *os) {
  *os << c.name;
}

const AsnCase kAsnCases[] = {
    {"EnvelopeLongFormLength", PDU_TOKEN_DIST_URL_SIGNED,
     [] { return Edit(M().urls_rsa, kOuter, LongFormLength); }, ZVA_ASN_ERR_NOT_DER},
    {"EnvelopeIndefiniteLength", PDU_TOKEN_DIST_URL_SIGNED,
     [] { return Edit(M().urls_rsa, kOuter, IndefiniteLength); }, ZVA_ASN_ERR_NOT_DER},
    {"EnvelopeSerialNotMinimal", PDU_TOKEN_DIST_URL_SIGNED,
     [] { return Edit(M().urls_rsa, kSerial, LeadingZero); }, ZVA_ASN_ERR_NOT_DER},
    {"EnvelopeTokenIdNotMinimal", PDU_TOKEN_DIST_URL_SIGNED,
     [] { return Edit(M().urls_rsa, kFirstTokenId, LeadingZero); }, ZVA_ASN_ERR_NOT_DER},
    {"EnvelopePaddingBitSet", PDU_TOKEN_DIST_URL_SIGNED,
     [] { return Edit(M().urls_rsa, kSignatureValue, PaddingBitSet); }, ZVA_ASN_ERR_NOT_DER},
    {"EnvelopeUnusedBitsEight", PDU_TOKEN_DIST_URL_SIGNED,
     [] {
       return Edit(M().urls_rsa, kSignatureValue,
                   [](const Bytes &e) { return UnusedBitsCount(e, 8); });
     },
     ZVA_ASN_ERR_MALFORMED},
    {"EnvelopeTrailingByte", PDU_TOKEN_DIST_URL_SIGNED,
     [] { return Appended(M().urls_rsa, {0x00}); }, ZVA_ASN_ERR_TRAILING_DATA},
    {"EnvelopeExtraElement", PDU_TOKEN_DIST_URL_SIGNED,
     [] { return Edit(M().urls_rsa, kOuter, ExtraElement); }, ZVA_ASN_ERR_STRUCTURE},
    {"UrlEnvelopeAsTokenEnvelope", PDU_SIGN_TOKEN_SIGNED, [] { return M().urls_rsa; },
     ZVA_ASN_ERR_STRUCTURE},
    {"TokenEnvelopeAsUrlEnvelope", PDU_TOKEN_DIST_URL_SIGNED, [] { return M().tokens_rsa; },
     ZVA_ASN_ERR_STRUCTURE},
    {"CertificateTrailingByte", PDU_CERTIFICATE,
     [] { return Appended(M().rsa.certificate, {0x00}); }, ZVA_ASN_ERR_TRAILING_DATA},
    {"CertificateLongFormLength", PDU_CERTIFICATE,
     [] { return Edit(M().rsa.certificate, kOuter, LongFormLength); }, ZVA_ASN_ERR_NOT_DER},
};

class AsnMalformedTest : public zva_test::LeakCheckedTest,
                         public ::testing::WithParamInterface<AsnCase> {};

TEST_P(AsnMalformedTest, RefusedWithItsCode) {
  const AsnCase &c = GetParam();
  Bytes der = c.der();
  ZVA_BIN in = zva_test::View(der);
  void *record = reinterpret_cast<void *>(1);
  EXPECT_EQ(ZVA_ASN_DecodePDU(&record, &in, c.pdu), c.expected);
  EXPECT_EQ(record, nullptr);
  ZVA_ASN_FreePDU(record, c.pdu);
}

INSTANTIATE_TEST_SUITE_P(Der, AsnMalformedTest, ::testing::ValuesIn(kAsnCases),
                         [](const ::testing::TestParamInfo<AsnCase> &param_info) {
                           return std::string(param_info.param.name);
                         });

class ShortInputTest : public zva_test::LeakCheckedTest {};

// Every PDU refuses empty and one-byte input as malformed and leaves no record.
TEST_F(ShortInputTest, AsnDecodersRefuseEmptyAndOneByteInput) {
  const int pdus[] = {PDU_CERTIFICATE, PDU_SIGN_TOKEN_TBS, PDU_SIGN_TOKEN_SIGNED,
                      PDU_TOKEN_DIST_URL_TBS, PDU_TOKEN_DIST_URL_SIGNED};
  static const uint8_t kByte[] = {0x30, 0x00, 0xff, 0x05};
  for (int pdu : pdus) {
    for (uint32_t length : {0u, 1u}) {
      for (const uint8_t &byte : kByte) {
        ZVA_BIN in{length, const_cast<uint8_t *>(&byte)};
        void *record = nullptr;
        int rc = ZVA_ASN_DecodePDU(&record, &in, pdu);
        EXPECT_EQ(rc, ZVA_ASN_ERR_MALFORMED)
            << "PDU " << pdu << ", " << length << " byte(s) " << int{byte};
        EXPECT_EQ(record, nullptr);
        if (length == 0) break;  // the byte does not matter
      }
    }
  }
}

TEST_F(ShortInputTest, CspRefusesEmptyAndOneByteSignaturesAndKeys) {
  const Signer &rsa = M().rsa;
  void *record = nullptr;
  ZVA_BIN certificate_bin = zva_test::View(rsa.certificate);
  ASSERT_EQ(ZVA_ASN_DecodePDU(&record, &certificate_bin, PDU_CERTIFICATE), 0);
  const auto *certificate = static_cast<const ZVA_ASN_Certificate *>(record);
  ZVA_BIN key{certificate->public_key.count / 8, certificate->public_key.data};
  Bin digest;
  static const std::string data = "data";
  ZVA_BIN data_bin = zva_test::View(data);
  ASSERT_EQ(ZVA_CSP_Hash(&digest.bin, &data_bin, ZVA_CSP_HASH_SHA256), 0);
  static const uint8_t kByte = 0x30;
  ZVA_BIN empty{}, one{1, const_cast<uint8_t *>(&kByte)};
  Bytes signature = zva_test::Sign(rsa.key, EVP_sha256(), Bytes(data.begin(), data.end()));
  ZVA_BIN signature_bin = zva_test::View(signature);

  EXPECT_EQ(
      ZVA_CSP_VerifySignature(&signature_bin, &digest.bin, &key, ZVA_CSP_SIGN_RSA_SHA256, nullptr),
      0);
  EXPECT_EQ(ZVA_CSP_VerifySignature(&empty, &digest.bin, &key, ZVA_CSP_SIGN_RSA_SHA256, nullptr),
            ZVA_CSP_ERR_SIGNATURE_INVALID);
  EXPECT_EQ(ZVA_CSP_VerifySignature(&one, &digest.bin, &key, ZVA_CSP_SIGN_RSA_SHA256, nullptr),
            ZVA_CSP_ERR_SIGNATURE_INVALID);
  EXPECT_EQ(ZVA_CSP_VerifySignature(&signature_bin, &digest.bin, &empty, ZVA_CSP_SIGN_RSA_SHA256,
                                    nullptr),
            ZVA_CSP_ERR_BAD_KEY);
  EXPECT_EQ(
      ZVA_CSP_VerifySignature(&signature_bin, &digest.bin, &one, ZVA_CSP_SIGN_RSA_SHA256, nullptr),
      ZVA_CSP_ERR_BAD_KEY);
  EXPECT_EQ(ZVA_CSP_VerifySignature(&signature_bin, &empty, &key, ZVA_CSP_SIGN_RSA_SHA256, nullptr),
            ZVA_CSP_ERR_DIGEST_LENGTH);
  EXPECT_EQ(ZVA_CSP_VerifySignature(&signature_bin, &one, &key, ZVA_CSP_SIGN_RSA_SHA256, nullptr),
            ZVA_CSP_ERR_DIGEST_LENGTH);
  ZVA_ASN_FreePDU(record, PDU_CERTIFICATE);
}

// An empty input has a digest like any other: SHA-256 of nothing.
TEST_F(ShortInputTest, CspHashesEmptyInput) {
  static const Bytes kSha256OfNothing = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14,
                                         0x9a, 0xfb, 0xf4, 0xc8, 0x99, 0x6f, 0xb9, 0x24,
                                         0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b, 0x93, 0x4c,
                                         0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};
  Bin digest;
  ZVA_BIN empty{};
  ASSERT_EQ(ZVA_CSP_Hash(&digest.bin, &empty, ZVA_CSP_HASH_SHA256), 0);
  EXPECT_EQ(digest.bytes(), kSha256OfNothing);
}

}  // namespace
