// SPDX-License-Identifier: Apache-2.0
// PDU 136: certificates of the system CA bundle and certificates made with
// OpenSSL decode, and every field the library reads equals OpenSSL's view.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <ostream>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "asn_test_util.h"
#include "pki.h"
#include "trace_capture.h"
#include "zva_asn.h"

namespace {

using asn_test::Bytes;
using asn_test::Decoded;

// The free function is a template argument, so the deleter holds no state. unique_ptr calls it for
// non-null pointers only, so an X509Ptr left empty by a failed d2i needs no care.
template <class T, void (*Free)(T *)>
struct Deleter {
  void operator()(T *p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// i2d of an OpenSSL object into bytes.
template <class T>
Bytes I2d(int (*i2d)(const T *, unsigned char **), const T *object) {
  // A null der makes i2d allocate the buffer and leave der at its start. Given a buffer of ours,
  // it would move the pointer past the bytes written.
  unsigned char *der = nullptr;
  const int length = i2d(object, &der);
  // i2d returns zero or a negative number on failure. The empty result then differs from a field
  // that holds bytes, and the comparison reports it.
  if (length <= 0) return {};
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

// The contents of the single element der, and of the elements after the
// first child when skip_first is set (the parameters of an
// AlgorithmIdentifier).
Bytes ContentsOf(const Bytes &der, bool skip_first) {
  const unsigned char *p = der.data();
  long length = 0;
  int tag = 0, cls = 0;
  // Bit 0x80 of the result means a malformed header; the other bits describe the form of the
  // element and are no error. On success p stands on the contents: for 02 01 05, p is at 05 and
  // length is 1.
  if (ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(der.size())) & 0x80) return {};
  const unsigned char *end = p + length;
  if (skip_first) {
    const unsigned char *child = p;
    long child_length = 0;
    // tag and cls are scratch here, while length must keep the outer value until end is taken. For
    // 30 0d 06 09 (nine octets) 05 00, the first child fills 11 of the 13 content octets and 05 00
    // remains. With an identifier alone p equals end, and the result is empty.
    if (ASN1_get_object(&child, &child_length, &tag, &cls, end - p) & 0x80) return {};
    p = child + child_length;
  }
  return Bytes(p, end);
}

// Builds the SEQUENCE that i2d_X509_ALGOR would give from the two parts of our record. The record
// keeps the identifier as bare content octets, so tag 06 is put back; the parameters are held as a
// whole element and go in as they are. An absent parameter adds nothing, which differs from an
// explicit NULL (05 00).
Bytes OurAlgIdDer(const ZVA_ASN_AlgId &alg) {
  Bytes oid =
      asn_test::Tlv(0x06, Bytes(alg.algorithm.data, alg.algorithm.data + alg.algorithm.length));
  Bytes params;
  if (alg.flags & ZVA_ASN_ALGID_PARAMETERS_PRESENT) {
    params.assign(alg.parameters.data, alg.parameters.data + alg.parameters.length);
  }
  return asn_test::Seq({oid, params});
}

// Content octets without tag and length, the form in which our records hold an identifier.
Bytes OidBytes(const ASN1_OBJECT *object) {
  const unsigned char *data = OBJ_get0_data(object);
  return Bytes(data, data + OBJ_length(object));
}

// OpenSSL keeps the number of unused bits in the low three bits of flags, and they mean that only
// while ASN1_STRING_FLAG_BITS_LEFT is set. With 129 bytes and 4 unused bits the count is 1032 - 4
// = 1028.
uint32_t BitCount(const ASN1_BIT_STRING *bits) {
  const long flags = bits->flags;
  const int unused = (flags & ASN1_STRING_FLAG_BITS_LEFT) ? static_cast<int>(flags & 7) : 0;
  return static_cast<uint32_t>(bits->length) * 8u - static_cast<uint32_t>(unused);
}

// With length 0 the pointer is not looked at, so a null field of ours equals an empty one of
// OpenSSL's.
Bytes BytesOf(const uint8_t *data, size_t length) {
  return length == 0 ? Bytes{} : Bytes(data, data + length);
}

// OpenSSL holds a name as a flat list of attributes, each with the index of its RDN counted from
// 0. Attributes with the indexes 0, 1, 2, 2 make 2 + 1 = 3 RDNs.
int RdnCount(const X509_NAME *name) {
  const int entries = X509_NAME_entry_count(name);
  return entries == 0 ? 0 : X509_NAME_ENTRY_set(X509_NAME_get_entry(name, entries - 1)) + 1;
}

// The time is compared as written, tag and characters, without parsing. OpenSSL's text is taken by
// its length, ours up to its terminating zero.
void ExpectTimeEqual(const ZVA_ASN_Time &ours, const ASN1_TIME *theirs) {
  EXPECT_EQ(ours.tag, ASN1_STRING_type(theirs));
  const std::string text(reinterpret_cast<const char *>(ASN1_STRING_get0_data(theirs)),
                         static_cast<size_t>(ASN1_STRING_length(theirs)));
  EXPECT_EQ(std::string(ours.text), text);
}

// Compares every field of our record with OpenSSL's X509 view of the same DER.
void ExpectSameAsOpenSsl(const ZVA_ASN_Certificate &cert, const Bytes &der) {
  // d2i moves the pointer it is given, hence the copy in p. A failed ASSERT here leaves this
  // helper only; the calling test goes on.
  const unsigned char *p = der.data();
  X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(x509, nullptr) << "OpenSSL refuses the certificate";

  EXPECT_EQ(cert.version, X509_get_version(x509.get()));
  // The header is stripped and the content octets are compared, so a leading 00 that keeps the
  // number positive counts as well.
  const Bytes serial = ContentsOf(I2d(i2d_ASN1_INTEGER, X509_get0_serialNumber(x509.get())), false);
  EXPECT_EQ(BytesOf(cert.serial_number.data, cert.serial_number.length), serial);

  // A certificate names its signature algorithm twice: this is the one inside the signed part, and
  // signature_alg further down is the outer one.
  EXPECT_EQ(OurAlgIdDer(cert.signature), I2d(i2d_X509_ALGOR, X509_get0_tbs_sigalg(x509.get())));
  EXPECT_EQ(asn_test::NameDer(cert.issuer), I2d(i2d_X509_NAME, X509_get_issuer_name(x509.get())));
  EXPECT_EQ(cert.issuer.reserved,
            static_cast<uint32_t>(RdnCount(X509_get_issuer_name(x509.get()))));
  EXPECT_EQ(asn_test::NameDer(cert.subject), I2d(i2d_X509_NAME, X509_get_subject_name(x509.get())));
  ExpectTimeEqual(cert.not_before, X509_get0_notBefore(x509.get()));
  ExpectTimeEqual(cert.not_after, X509_get0_notAfter(x509.get()));

  X509_PUBKEY *pubkey = X509_get_X509_PUBKEY(x509.get());
  ASN1_OBJECT *key_oid = nullptr;
  X509_ALGOR *key_alg = nullptr;
  // The get0 results belong to x509 and must not be freed.
  ASSERT_EQ(X509_PUBKEY_get0_param(&key_oid, nullptr, nullptr, &key_alg, pubkey), 1);
  EXPECT_EQ(BytesOf(cert.key_alg.algorithm.data, cert.key_alg.algorithm.length), OidBytes(key_oid));
  // Any parameter element has at least a tag and a length octet, so empty bytes here mean that
  // there is none.
  const Bytes key_params = ContentsOf(I2d(i2d_X509_ALGOR, key_alg), true);
  EXPECT_EQ((cert.key_alg.flags & ZVA_ASN_ALGID_PARAMETERS_PRESENT) != 0, !key_params.empty());
  EXPECT_EQ(BytesOf(cert.key_alg.parameters.data, cert.key_alg.parameters.length), key_params);
  const ASN1_BIT_STRING *key_bits = X509_get0_pubkey_bitstr(x509.get());
  EXPECT_EQ(cert.public_key.count, BitCount(key_bits));
  // Rounds the bit count up to whole bytes: 1028 bits take 129.
  EXPECT_EQ(BytesOf(cert.public_key.data, (cert.public_key.count + 7) / 8),
            BytesOf(key_bits->data, static_cast<size_t>(key_bits->length)));

  const STACK_OF(X509_EXTENSION) *extensions = X509_get0_extensions(x509.get());
  // OpenSSL returns null when the certificate has no extensions; our record then has length 0.
  // Otherwise both sides hold the whole SEQUENCE, without the context tag around it.
  const Bytes extensions_der =
      extensions == nullptr ? Bytes{}
                            : I2d(i2d_X509_EXTENSIONS, const_cast<X509_EXTENSIONS *>(extensions));
  EXPECT_EQ(BytesOf(cert.extensions.data, cert.extensions.length), extensions_der);

  const ASN1_BIT_STRING *signature = nullptr;
  const X509_ALGOR *signature_alg = nullptr;
  X509_get0_signature(&signature, &signature_alg, x509.get());
  EXPECT_EQ(OurAlgIdDer(cert.signature_alg), I2d(i2d_X509_ALGOR, signature_alg));
  EXPECT_EQ(cert.signature_value.count, BitCount(signature));
  EXPECT_EQ(BytesOf(cert.signature_value.data, (cert.signature_value.count + 7) / 8),
            BytesOf(signature->data, static_cast<size_t>(signature->length)));
}

std::string BundlePath() {
  // The fallback path is not tried here. If it cannot be opened, ReadBundle returns nothing and
  // the test fails naming the path.
  const std::string in_dir = std::string(X509_get_default_cert_dir()) + "/ca-certificates.crt";
  if (std::ifstream(in_dir).good()) return in_dir;
  return X509_get_default_cert_file();
}

struct BundleEntry {
  std::string subject;
  Bytes der;
};

// The DER of each PEM block of the bundle, as it stands in the file.
std::vector<BundleEntry> ReadBundle(const std::string &path) {
  std::vector<BundleEntry> out;
  BIO *bio = BIO_new_file(path.c_str(), "r");
  if (bio == nullptr) return out;
  char *name = nullptr, *header = nullptr;
  unsigned char *data = nullptr;
  long length = 0;
  // PEM_read_bio allocates name, header and data anew for each block, so all three are freed at
  // the end of the pass, also for blocks of another kind.
  while (PEM_read_bio(bio, &name, &header, &data, &length) == 1) {
    if (std::strcmp(name, PEM_STRING_X509) == 0 ||
        std::strcmp(name, PEM_STRING_X509_TRUSTED) == 0) {
      BundleEntry entry{"", Bytes(data, data + length)};
      const unsigned char *p = data;
      X509Ptr x509(d2i_X509(nullptr, &p, length));
      // A certificate OpenSSL cannot parse stays in the list with an empty subject, so that the
      // test reports it instead of passing over it.
      if (x509 != nullptr) {
        char line[512];
        X509_NAME_oneline(X509_get_subject_name(x509.get()), line, sizeof line);
        entry.subject = line;
      }
      out.push_back(std::move(entry));
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  return out;
}

class CertificateTest : public zva_test::LeakCheckedTest {};

TEST_F(CertificateTest, EveryBundleCertificateDecodesAsOpenSslSeesIt) {
  const std::string path = BundlePath();
  const std::vector<BundleEntry> bundle = ReadBundle(path);
  ASSERT_FALSE(bundle.empty()) << "no certificates in " << path;
  size_t decoded = 0;
  for (size_t i = 0; i < bundle.size(); ++i) {
    SCOPED_TRACE("bundle certificate " + std::to_string(i) + ": " + bundle[i].subject);
    Decoded<ZVA_ASN_Certificate> cert(PDU_CERTIFICATE);
    const int rc = cert.Decode(bundle[i].der);
    if (rc != 0) {
      // Recorded without stopping, so one run shows each refused certificate of the bundle.
      ADD_FAILURE() << "refused with code " << rc;
      continue;
    }
    ++decoded;
    ExpectSameAsOpenSsl(*cert.record, bundle[i].der);
  }
  std::printf("[ bundle   ] %s: %zu certificates, %zu decoded, %zu refused\n", path.c_str(),
              bundle.size(), decoded, bundle.size() - decoded);
  EXPECT_TRUE(trace_.records().empty());  // the component writes no trace records
}

struct MadeCase {
  const char *label;
  zva_test::KeyType key;
  // The version as people write it, 1 or 3; the encoded field is one less.
  int version;
  int string_type;
};

// Its name in test output (the bytes of the struct would hold pointers, and
// so change from run to run).
void PrintTo(const MadeCase &c, std::ostream *os) {
  *os << c.label;
}

// Each key type comes once as version 3 and once as version 1, with a different string type each
// time. The labels become test names, so they must be unique and keep to letters, digits and
// underscores.
const MadeCase kMadeCases[] = {
    {"rsa_v3_utf8", zva_test::KeyType::kRsa2048, 3, V_ASN1_UTF8STRING},
    {"rsa_v1_printable", zva_test::KeyType::kRsa2048, 1, V_ASN1_PRINTABLESTRING},
    {"dsa_v3_printable", zva_test::KeyType::kDsa2048, 3, V_ASN1_PRINTABLESTRING},
    {"dsa_v1_utf8", zva_test::KeyType::kDsa2048, 1, V_ASN1_UTF8STRING},
    {"p256_v3_utf8", zva_test::KeyType::kEcP256, 3, V_ASN1_UTF8STRING},
    {"p256_v1_printable", zva_test::KeyType::kEcP256, 1, V_ASN1_PRINTABLESTRING},
    {"p384_v3_printable", zva_test::KeyType::kEcP384, 3, V_ASN1_PRINTABLESTRING},
    {"p384_v1_utf8", zva_test::KeyType::kEcP384, 1, V_ASN1_UTF8STRING},
};

class MadeCertificateTest : public zva_test::LeakCheckedTest,
                            public ::testing::WithParamInterface<MadeCase> {};

TEST_P(MadeCertificateTest, DecodesAsOpenSslSeesIt) {
  const MadeCase &c = GetParam();
  zva_test::CertSpec spec;
  spec.key = c.key;
  spec.signer_key = c.key;
  spec.version = c.version;
  spec.serial = {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07};  // gains a 00
  spec.issuer = {{"C", "DE", c.string_type},
                 {"O", "Zelvan Test", c.string_type},
                 {"OU", "Signers", c.string_type},
                 {"CN", "Two Values", c.string_type, false}};  // joins the OU RDN
  spec.subject = {{"CN", "Subject of " + std::string(c.label), c.string_type}};
  const Bytes der = zva_test::MakeCertificate(spec);

  // Decode from a copy that is scribbled over afterwards: nothing may point into it.
  Bytes input = der;
  // Counted before the decoder runs, so the difference below is what the record alone takes.
  const size_t blocks_before = ZVA_IO_LiveBlocks();
  Decoded<ZVA_ASN_Certificate> cert(PDU_CERTIFICATE);
  ASSERT_EQ(cert.Decode(input), 0);
  EXPECT_EQ(ZVA_IO_LiveBlocks(), blocks_before + 1);  // one block per record
  std::fill(input.begin(), input.end(), 0xa5);

  EXPECT_EQ(cert.record->version, c.version - 1);
  // Four attributes, but the CN shares the RDN of the OU: C, O and OU+CN make 3.
  EXPECT_EQ(cert.record->issuer.reserved, 3u);
  // Extensions exist from version 3 on. Comparing the two conditions checks both directions in one
  // line.
  EXPECT_EQ(cert.record->extensions.length == 0, c.version == 1);
  // Compared with der, as input has been overwritten by now.
  ExpectSameAsOpenSsl(*cert.record, der);
}

INSTANTIATE_TEST_SUITE_P(KeysVersionsNames, MadeCertificateTest, ::testing::ValuesIn(kMadeCases),
                         [](const auto &param_info) {
                           return std::string(param_info.param.label);
                         });

// A certificate with an Ed25519 key (no key parameters at all) decodes too.
TEST_F(CertificateTest, Ed25519KeyDecodes) {
  EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ASSERT_NE(key, nullptr);
  X509Ptr x509(X509_new());
  ASSERT_EQ(X509_set_version(x509.get(), 2), 1);
  ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 42);
  X509_NAME *name = X509_get_subject_name(x509.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char *>("Ed25519 \xc3\xa9"), -1, -1,
                             0);
  X509_set_issuer_name(x509.get(), name);
  X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x509.get()), 3600);
  X509_set_pubkey(x509.get(), key);
  // Ed25519 hashes by itself, so OpenSSL wants a null digest here. The result is the signature's
  // size, 0 on failure.
  ASSERT_GT(X509_sign(x509.get(), key, nullptr), 0);
  // The certificate keeps its own reference to the key.
  EVP_PKEY_free(key);
  const Bytes der = I2d(i2d_X509, static_cast<const X509 *>(x509.get()));

  Decoded<ZVA_ASN_Certificate> cert(PDU_CERTIFICATE);
  ASSERT_EQ(cert.Decode(der), 0);
  EXPECT_EQ(cert.record->key_alg.flags, 0);
  // An Ed25519 key has 32 octets (256 bits) and its signature 64 (512 bits), with no unused bits
  // in either.
  EXPECT_EQ(cert.record->public_key.count, 256u);
  EXPECT_EQ(cert.record->signature_value.count, 512u);
  ExpectSameAsOpenSsl(*cert.record, der);
}

}  // namespace
