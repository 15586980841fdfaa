// SPDX-License-Identifier: Apache-2.0
// The one decision how an input is read: DER when it is one DER element,
// else PEM blocks of the kind asked for. The certificate is made here with
// OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/crypto/der_objects.h"
#include "lib/io/input_format.h"

namespace zvst {
namespace {

using Bytes = std::vector<uint8_t>;

// A self-signed P-256 certificate, as DER.
Bytes MakeCertificateDer() {
  // The deleters free both objects on every early return below.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) return {};
  // The name belongs to the certificate and is not freed here. It is filled in before
  // X509_set_issuer_name copies it, so that subject and issuer are equal.
  X509_NAME *name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("zvst core test"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  // The offsets are seconds from now, so the certificate is valid for one hour from the moment it
  // is made.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  // Signing comes last because the signature covers the fields set above; a change after it would
  // make the signature wrong.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return {};
  // Given a null pointer, i2d_X509 allocates the buffer itself and leaves it to the caller, hence
  // the OPENSSL_free once the bytes are copied.
  unsigned char *der = nullptr;
  const int size = i2d_X509(cert.get(), &der);
  if (size <= 0) return {};
  Bytes out(der, der + size);
  OPENSSL_free(der);
  return out;
}

std::string Pem(const char *label, const Bytes &der) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio(bio.get(), label, "", der.data(), static_cast<long>(der.size()));
  char *data = nullptr;
  // data points into the BIO's own memory, so the text is copied into the string before bio is
  // freed on return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

Bytes BytesOf(const std::string &text) {
  return Bytes(text.begin(), text.end());
}

// The decision views the bytes it is given: bytes that outlive it are taken,
// a temporary vector (gone before the blocks are read) is refused at compile
// time.
template <typename B>
concept Decidable = requires(B &&bytes) {
  // std::forward keeps the value category: B = Bytes tests a temporary, B = const Bytes & an
  // lvalue. The static_asserts below turn a lost or too broad overload into a build error.
  DecideInputFormat(std::forward<B>(bytes), kCertificateInput, std::string());
};
static_assert(Decidable<const Bytes &>);
static_assert(Decidable<std::span<const uint8_t>>);
static_assert(!Decidable<Bytes>);

class InputFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    der_ = MakeCertificateDer();
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on der_
    // holding a certificate.
    ASSERT_FALSE(der_.empty());
  }
  Bytes der_;
};

TEST_F(InputFormatTest, OneDerElementIsDer) {
  const InputFormat format = DecideInputFormat(der_, kCertificateInput, "c.der");
  EXPECT_TRUE(format.der);
  EXPECT_TRUE(format.error.empty()) << format.error;
  EXPECT_TRUE(IsOneDerElement(der_));
  Bytes longer = der_;
  // One byte too many and one too few are both refused: the element's encoded length must match
  // the input's size exactly.
  longer.push_back(0);
  EXPECT_FALSE(IsOneDerElement(longer));
  EXPECT_FALSE(IsOneDerElement(Bytes(der_.begin(), der_.end() - 1)));
}

TEST_F(InputFormatTest, PemBlockOfTheKindIsRead) {
  const std::string text = "a comment line\n" + Pem("CERTIFICATE", der_);
  // The blocks view the bytes they were read from, which must outlive them.
  const Bytes bytes = BytesOf(text);
  const InputFormat format = DecideInputFormat(bytes, kCertificateInput, "c.pem");
  EXPECT_FALSE(format.der);
  EXPECT_TRUE(format.pem);
  ASSERT_EQ(format.blocks.size(), 1u) << format.error;
  EXPECT_EQ(format.blocks[0].label, "CERTIFICATE");
  EXPECT_EQ(format.blocks[0].line, 2u);
  EXPECT_EQ(BlockDer(format.blocks[0]), der_);
}

// Inputs that cannot be read as the kind, each with what the error names.
TEST_F(InputFormatTest, ExplainsWhatCannotBeRead) {
  const std::string pem = Pem("CERTIFICATE", der_);
  std::string broken = pem;
  broken[pem.find('\n') + 5] = '*';  // a character outside base64
  struct Case {
    const char *name;
    std::string text;
    const ObjectKind *kind;
    const char *error_start;
  };
  const std::string list = Pem("ZVST SIGNED URL LIST", der_);
  const Case cases[] = {
      {"broken base64", broken, &kCertificateInput,
       "c.pem: the CERTIFICATE block at line 1 is not valid base64 (line 2)"},
      {"no END line", pem.substr(0, pem.find("-----END")), &kCertificateInput,
       "c.pem: the CERTIFICATE block at line 1 is cut short"},
      {"a certificate where a CRL is asked", pem, &kCrlInput,
       "c.pem: no X509 CRL block: it is a certificate"},
      {"two signed lists in one file", list + list, &kSignedUrlListInput,
       "c.pem holds 2 PEM blocks of a signed URL list (at lines 1 and 9) where one is read"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = BytesOf(c.text);
    const InputFormat format = DecideInputFormat(bytes, *c.kind, "c.pem");
    // An error leaves no blocks behind, even where two readable ones were found.
    EXPECT_TRUE(format.blocks.empty());
    // rfind from position 0 can match only at the start, so this is a prefix check and the message
    // may go on after it.
    EXPECT_EQ(format.error.rfind(c.error_start, 0), 0u) << format.error;
  }
}

TEST_F(InputFormatTest, DescribesKnownDer) {
  EXPECT_EQ(DescribeDer(der_), "a certificate");
  const uint8_t garbage[] = {0x04, 0x01, 0x00};
  EXPECT_EQ(DescribeDer(garbage), "");
}

TEST(Base64Test, DecodesRfc4648Text) {
  struct Case {
    const char *text;
    bool ok;
    const char *bytes;
  };
  // A line break inside the text is skipped. Refused are a length that is not a multiple of four
  // ("Zg="), a character outside the alphabet, and data after the padding ("Zg==Zg==").
  const Case cases[] = {
      {"", false, ""},
      {"Zg==", true, "f"},
      {"Zm8=", true, "fo"},
      {"Zm9v", true, "foo"},
      {"Zm9v\nYmFy", true, "foobar"},
      {"Zg=", false, ""},
      {"Z*==", false, ""},
      {"Zg==Zg==", false, ""},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(DecodeBase64(c.text, &out), c.ok) << c.text;
    // The output is compared only on success; nothing is expected of out after a refusal.
    if (c.ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace zvst
