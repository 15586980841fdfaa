// SPDX-License-Identifier: Apache-2.0
// The signed envelope of both list kinds with OpenSSL-made RSA, DSA and EC
// certificates: building and checking round trips, every failure of either
// in the order the steps run (with trace records and no leak), the bit-count
// limit of the bit-string kind, bit counts rounded down, and the reset.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "pki.h"
#include "st_internal.h"
#include "trace_capture.h"
#include "zva_io_testing.h"

namespace {

using zva_test::Bytes;
using zva_test::CertSpec;
using zva_test::KeyType;
using zva_test::View;
using Summary = std::vector<std::string>;

// ---- Inputs --------------------------------------------------------------------

char *Text(const char *s) {
  // Drops const so that a literal fits the records' plain char pointers. Records filled this way
  // are only passed to the encoder, not to ZVA_ASN_FreePDU, so no literal is ever released.
  return const_cast<char *>(s);
}

// Encodes a record and returns the DER as a copy, since the encoder's own buffer is released
// before returning. A failed encoding marks the test as failed but doesn't stop it.
Bytes Encode(const void *record, int pdu) {
  ZVA_BIN out{};
  EXPECT_EQ(ZVA_ASN_EncodePDU(&out, record, pdu), 0) << "pdu " << pdu;
  Bytes bytes = zva_test::ToBytes(out);
  ZVA_BIN_Reset(&out);
  return bytes;
}

// A token distribution URL list of one URL with one driver entry, as DER.
Bytes UrlListTbs() {
  // The zero in the middle checks nothing by itself, but it keeps the bytes form from being
  // handled as a C string: the length travels beside the pointer in the ZVA_BIN.
  static uint8_t driver_bytes[] = {0xde, 0xad, 0x00, 0xbe};
  ZVA_ASN_DriverInfo driver{};
  driver.text_a = Text("Zelvan Token Driver");
  driver.text_b = Text("4.2");
  driver.text_c.selector = ZVA_ASN_TEXT_CHOICE_TEXT;
  driver.text_c.value.text = Text("libzvtoken.so");
  driver.asn_token_id = 1;
  driver.text_d.selector = ZVA_ASN_TEXT_CHOICE_BYTES;
  driver.text_d.value.bytes = ZVA_BIN{sizeof driver_bytes, driver_bytes};
  ZVA_ASN_TokenDistURL url{nullptr, Text("https://tokens.example/dist"), &driver};
  ZVA_ASN_TokenDistURLList list{&url};
  return Encode(&list, PDU_TOKEN_DIST_URL_TBS);
}

// A sign token list of two named digests, as DER.
Bytes SignTokenTbs() {
  static uint8_t digest_a[32] = {1, 2, 3};
  static uint8_t digest_b[48] = {4, 5, 6};
  // The second entry is set up first because the first one points at it to form the chain. The two
  // differ in their digest algorithm: this one carries explicit NULL parameters, the other has
  // none, so the encoded list holds both forms.
  ZVA_ASN_SignToken second{};
  second.name = Text("second.bin");
  second.digest_alg.algorithm = *ZVA_ASN_GetOID(ZVA_OID_SHA384);
  second.digest_alg.flags = ZVA_ASN_ALGID_PARAMETERS_PRESENT;
  second.digest_alg.parameters = ZVA_BIN{2, const_cast<uint8_t *>(ZVA_ST_NullParameters)};
  second.digest = ZVA_BIN{sizeof digest_b, digest_b};
  // The empty braces zero the algorithm identifier, so its flags stay 0 and no parameters are
  // encoded; the identifier itself is filled in on the next line.
  ZVA_ASN_SignToken first{&second, Text("first.bin"), {}, ZVA_BIN{sizeof digest_a, digest_a}};
  first.digest_alg.algorithm = *ZVA_ASN_GetOID(ZVA_OID_SHA256);
  ZVA_ASN_SignTokenList list{&first};
  return Encode(&list, PDU_SIGN_TOKEN_TBS);
}

// Gives the list bytes that suit a kind. Whatever isn't the URL list kind gets a sign token list,
// so a third kind would need its own branch here.
Bytes TbsFor(const ZVA_ST_ListKind *kind) {
  return kind == &ZVA_ST_TokenDistURLKind ? UrlListTbs() : SignTokenTbs();
}

// The outer header announces three content bytes but only two follow, and the inner INTEGER lacks
// its value byte.
const Bytes kGarbage = {0x30, 0x03, 0x02, 0x01};  // truncated DER

// Only the key type and index are set, so issuer and serial number keep the defaults of CertSpec.
// Certificates made this way all match each other by name and serial, whatever their key, and the
// tests below rely on that to reach the later steps of a check.
CertSpec SpecFor(KeyType key, int index = 0) {
  CertSpec spec;
  spec.key = key;
  spec.key_index = index;
  return spec;
}

// Changes to a certificate's SubjectPublicKeyInfo, made with OpenSSL and
// re-signed so the certificate stays well-formed DER.
struct KeyInfoEdit {
  std::string algorithm;  // dotted OID replacing the key's own; empty keeps it
  bool drop_parameters = false;
  Bytes key_suffix;  // bytes appended to the key's bit string
  // Number of low bits in the last byte that don't belong to the key; 0 leaves the bit string
  // ending on a whole byte.
  int unused_bits = 0;
};

KeyInfoEdit DropParameters() {
  KeyInfoEdit edit;
  edit.drop_parameters = true;
  return edit;
}
KeyInfoEdit ReplaceAlgorithm(const std::string &oid) {
  KeyInfoEdit edit;
  edit.algorithm = oid;
  return edit;
}
// The suffix and the unused bits work together: a suffix of one byte with 4 unused bits makes the
// key 4 bits longer, not 8.
KeyInfoEdit PadKey(const Bytes &suffix, int unused_bits) {
  KeyInfoEdit edit;
  edit.key_suffix = suffix;
  edit.unused_bits = unused_bits;
  return edit;
}

// Decodes the certificate, puts a changed algorithm, parameters and key into it, signs it again
// and encodes it. Failures give empty bytes, so callers should test for that before relying on the
// result. The signer need not belong to the certificate's own key: the tests sign DSA and EC
// certificates with the RSA key.
Bytes EditKeyInfo(const Bytes &der, const KeyInfoEdit &edit, EVP_PKEY *signer) {
  const unsigned char *p = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  if (!cert) return {};
  // The key info, and the object, key bytes and algorithm read from it below, still belong to the
  // certificate. They must be neither freed here nor used after being replaced.
  X509_PUBKEY *pub = X509_get_X509_PUBKEY(cert.get());
  ASN1_OBJECT *obj = nullptr;
  const unsigned char *key = nullptr;
  int key_length = 0;
  X509_ALGOR *algor = nullptr;
  if (X509_PUBKEY_get0_param(&obj, &key, &key_length, &algor, pub) != 1) return {};
  int ptype = V_ASN1_UNDEF;
  const void *pval = nullptr;
  X509_ALGOR_get0(nullptr, &ptype, &pval, algor);

  // A copy is needed even when the algorithm stays the same, because X509_PUBKEY_set0_param takes
  // ownership of the new object and frees the old one. The 1 makes OBJ_txt2obj accept dotted
  // numbers only, not names.
  ASN1_OBJECT *new_obj =
      edit.algorithm.empty() ? OBJ_dup(obj) : OBJ_txt2obj(edit.algorithm.c_str(), 1);
  void *new_pval = nullptr;
  // The parameter type decides what has to be copied. An EC key names its curve by an object and a
  // DSA key holds its domain parameters in a sequence; the NULL of an RSA key has no value, so its
  // type is kept and the pointer stays null.
  if (edit.drop_parameters) {
    ptype = V_ASN1_UNDEF;
  } else if (ptype == V_ASN1_OBJECT) {
    new_pval = OBJ_dup(static_cast<const ASN1_OBJECT *>(pval));
  } else if (ptype == V_ASN1_SEQUENCE) {
    new_pval = ASN1_STRING_dup(static_cast<const ASN1_STRING *>(pval));
  }
  const size_t new_length = static_cast<size_t>(key_length) + edit.key_suffix.size();
  // The buffer comes from OPENSSL_malloc because the certificate takes it over and frees it with
  // OpenSSL's own function. The old key bytes are copied now, as setting the new key releases
  // them.
  auto *new_key = static_cast<unsigned char *>(OPENSSL_malloc(new_length));
  std::memcpy(new_key, key, static_cast<size_t>(key_length));
  if (!edit.key_suffix.empty()) {
    std::memcpy(new_key + key_length, edit.key_suffix.data(), edit.key_suffix.size());
  }
  // On success the object, the parameters and the key buffer belong to the certificate and are
  // freed with it.
  if (X509_PUBKEY_set0_param(pub, new_obj, ptype, new_pval, new_key,
                             static_cast<int>(new_length)) != 1) {
    return {};
  }
  // This has to follow the call above, which resets the flags to zero unused bits. Without the
  // flag the encoder would count trailing zero bits itself: for a last byte of 0xa0, binary
  // 10100000, it would find 5 unused bits rather than the 4 asked for.
  if (edit.unused_bits != 0) {
    ASN1_BIT_STRING *bits = X509_get0_pubkey_bitstr(cert.get());
    bits->flags = ASN1_STRING_FLAG_BITS_LEFT | edit.unused_bits;
  }
  // Signing comes last so that the signature covers the edited key info. It also marks OpenSSL's
  // cached encoding of the certificate body as stale, so the edit reaches the output.
  if (X509_sign(cert.get(), signer, EVP_sha256()) <= 0) return {};
  unsigned char *out = nullptr;
  // With a null output pointer i2d_X509 allocates the buffer itself, which is why it is copied and
  // then released with OPENSSL_free.
  const int out_length = i2d_X509(cert.get(), &out);
  if (out_length <= 0) return {};
  Bytes result(out, out + out_length);
  OPENSSL_free(out);
  return result;
}

// A record decoded by the ASN component, released at the end of the scope.
template <typename T>
class Decoded {
 public:
  // Keeps the decoder's result code instead of failing, so tests must look at code() before they
  // use the record.
  Decoded(const Bytes &der, int pdu) : pdu_(pdu) {
    const ZVA_BIN in = View(der);
    void *record = nullptr;
    code_ = ZVA_ASN_DecodePDU(&record, &in, pdu);
    record_ = static_cast<T *>(record);
  }
  // Runs after a failed decoding too, with the record pointer as the decoder left it. The PDU
  // number must be the one used for decoding, as it tells the component what to release.
  ~Decoded() { ZVA_ASN_FreePDU(record_, pdu_); }
  // A copy would hold the same record pointer and release the record twice.
  Decoded(const Decoded &) = delete;
  Decoded &operator=(const Decoded &) = delete;
  int code() const { return code_; }
  T *operator->() const { return record_; }
  T *get() const { return record_; }

 private:
  T *record_ = nullptr;
  int pdu_;
  int code_;
};

// An envelope decoded, changed by edit and encoded again.
Bytes EditEnvelope(const Bytes &der, const ZVA_ST_ListKind *kind,
                   const std::function<void(ZVA_ASN_SignedEnvelope &)> &edit) {
  Decoded<ZVA_ASN_SignedEnvelope> decoded(der, kind->signed_pdu);
  if (decoded.code() != 0) return {};
  // The copy is shallow: its pointers still lead into the decoded record, which therefore has to
  // outlive the encoding. Since the copy itself is never released, an edit may point its fields at
  // static data or at a buffer of the test.
  ZVA_ASN_SignedEnvelope copy = *decoded.get();
  edit(copy);
  return Encode(&copy, kind->signed_pdu);
}

struct KindCase {
  const ZVA_ST_ListKind *kind;
  const char *name;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const KindCase &c, std::ostream *os) {
  *os << c.name;
}

const KindCase kKinds[] = {{&ZVA_ST_TokenDistURLKind, "url_list"},
                           {&ZVA_ST_SignTokenKind, "sign_tokens"}};

// ---- Fixture -------------------------------------------------------------------

class EnvelopeTest : public zva_test::LeakCheckedTest {
 protected:
  // Wraps the byte vectors as views, which borrow their storage for the length of the call. The
  // signature is passed as a ZVA_BIN so that tests can hand over a length that doesn't match its
  // data. The output is the caller's to release with ZVA_BIN_Reset.
  int32_t Build(const ZVA_ST_ListKind *kind, ZVA_BIN *out, int32_t hash_id, const Bytes &cert,
                const ZVA_BIN &signature, const Bytes &tbs) {
    const ZVA_BIN cert_bin = View(cert);
    const ZVA_BIN tbs_bin = View(tbs);
    return ZVA_ST_SignedEnvelope_Build(out, hash_id, &cert_bin, &signature, &tbs_bin, kind);
  }

  // Builds and returns the envelope's DER; fails the test when building fails.
  Bytes BuildOk(const ZVA_ST_ListKind *kind, int32_t hash_id, const Bytes &cert,
                const Bytes &signature, const Bytes &tbs) {
    ZVA_BIN out{};
    // ASSERT_ macros can't be used in a function that returns a value, so a failure is recorded
    // here and the function goes on. A test that must stop then checks the result for emptiness.
    EXPECT_EQ(Build(kind, &out, hash_id, cert, View(signature), tbs), 0);
    Bytes bytes = zva_test::ToBytes(out);
    ZVA_BIN_Reset(&out);
    return bytes;
  }

  // Checks an envelope; on success releases the decoded envelope after
  // comparing its list with expected_tbs when that is given.
  int32_t Check(const ZVA_ST_ListKind *kind, const Bytes &envelope, const Bytes &cert,
                int32_t *hash_id_out = nullptr, const Bytes *expected_tbs = nullptr) {
    // The output starts at the address of a member the library knows nothing about, and hash_id at
    // -77, which the tests use for nothing else. If either value changes on a failing check, the
    // library wrote an output it should have left alone. A null start would hide a null being
    // written.
    ZVA_ASN_SignedEnvelope *const kUntouched = &sentinel_;
    ZVA_ASN_SignedEnvelope *decoded = kUntouched;
    int32_t hash_id = -77;
    const ZVA_BIN envelope_bin = View(envelope);
    const ZVA_BIN cert_bin = View(cert);
    const int32_t code =
        ZVA_ST_SignedEnvelope_Check(&decoded, &hash_id, &envelope_bin, &cert_bin, kind);
    if (code != 0) {
      EXPECT_EQ(decoded, kUntouched) << "envelope output written on failure";
      EXPECT_EQ(hash_id, -77) << "hash_id output written on failure";
      return code;
    }
    EXPECT_NE(decoded, nullptr);
    if (expected_tbs != nullptr) {
      // Encodes the decoded list again and compares it with the bytes that were signed. The same
      // address serves both kinds, as tbs_pdu tells the encoder which list is stored there.
      EXPECT_EQ(Encode(&decoded->to_be_signed, kind->tbs_pdu), *expected_tbs);
    }
    // After a successful check the decoded envelope belongs to the caller, and it is released
    // under the PDU number of the whole envelope, not that of the list.
    ZVA_ASN_FreePDU(decoded, kind->signed_pdu);
    if (hash_id_out != nullptr) *hash_id_out = hash_id;
    return code;
  }

  ZVA_ASN_SignedEnvelope sentinel_{};  // what the envelope output holds before a check
};

// ---- Round trips ---------------------------------------------------------------

struct SignerCase {
  KeyType key;
  // Names the digest on both sides of the test: DigestForHashId turns it into the OpenSSL digest
  // for signing, and the check must hand the same number back.
  int32_t hash_id;
  // Used only for the expected identifier. The rows below use 1 for RSA, 3 for DSA and 11 for EC
  // keys; Build isn't given it and has to find the algorithm from the certificate's key.
  int32_t alg_id;
  const char *name;
};

void PrintTo(const SignerCase &c, std::ostream *os) {
  *os << c.name;
}

// Nine signers, each run with both kinds, make 18 tests. The two P-384 rows use different digests,
// so a check that guessed the digest from the curve would fail one of them.
const SignerCase kSigners[] = {
    {KeyType::kRsa2048, 3, 1, "rsa_sha256"},   {KeyType::kRsa2048, 2, 1, "rsa_sha224"},
    {KeyType::kRsa2048, 7, 1, "rsa_sha512"},   {KeyType::kRsa2048, 8, 1, "rsa_sha512_256"},
    {KeyType::kRsa2048, 9, 1, "rsa_sha3_256"}, {KeyType::kDsa2048, 3, 3, "dsa_sha256"},
    {KeyType::kEcP256, 3, 11, "p256_sha256"},  {KeyType::kEcP384, 5, 11, "p384_sha384"},
    {KeyType::kEcP384, 3, 11, "p384_sha256"},
};

class EnvelopeRoundTrip : public EnvelopeTest,
                          public ::testing::WithParamInterface<std::tuple<KindCase, SignerCase>> {};

// OpenSSL makes the signature over the list bytes, Build wraps it and Check has to accept it.
// Between the two the envelope is decoded separately, so that an error shared by Build and Check
// can't go unnoticed.
TEST_P(EnvelopeRoundTrip, SignatureOverTbsVerifiesAfterBuildAndCheck) {
  const auto &[kind_case, signer] = GetParam();
  const ZVA_ST_ListKind *kind = kind_case.kind;
  const Bytes cert = zva_test::MakeCertificate(SpecFor(signer.key));
  const Bytes tbs = TbsFor(kind);
  EVP_PKEY *key = zva_test::TestKey(signer.key);
  const Bytes signature = zva_test::Sign(key, zva_test::DigestForHashId(signer.hash_id), tbs);

  const Bytes envelope = BuildOk(kind, signer.hash_id, cert, signature, tbs);
  // BuildOk can only record a failure, so this stops the test before it decodes nothing.
  ASSERT_FALSE(envelope.empty());

  {  // What the envelope records.
    Decoded<ZVA_ASN_SignedEnvelope> decoded(envelope, kind->signed_pdu);
    ASSERT_EQ(decoded.code(), 0);
    Decoded<ZVA_ASN_Certificate> decoded_cert(cert, PDU_CERTIFICATE);
    ASSERT_EQ(decoded_cert.code(), 0);
    const ZVA_ASN_AlgId &alg = decoded->signature_alg;
    EXPECT_EQ(
        ZVA_ASN_CmpOID(&alg.algorithm, ZVA_ST_SignAlgorithm_GetOID(signer.alg_id, signer.hash_id)),
        0);
    // RSA signature identifiers carry an explicit NULL, encoded as 05 00, while those of DSA and
    // ECDSA leave the parameters out.
    if (signer.alg_id == 1) {
      EXPECT_EQ(alg.flags, 0x80);
      EXPECT_EQ(zva_test::ToBytes(alg.parameters), (Bytes{0x05, 0x00}));
    } else {
      EXPECT_EQ(alg.flags, 0);
      EXPECT_EQ(alg.parameters.length, 0u);
    }
    // Issuer and serial number must come from the signer's certificate, as the check later uses
    // them to match an envelope with a certificate.
    EXPECT_EQ(ZVA_ST_AsnName_Compare(&decoded_cert->issuer, &decoded->issuer), 0);
    const ZVA_ASN_SerialNumber &serial = decoded->serial_number;
    EXPECT_EQ(Bytes(serial.data, serial.data + serial.length), (Bytes{0x01, 0x23, 0x45}));
    const uint32_t bytes = static_cast<uint32_t>(signature.size());
    // A 2048-bit RSA signature has 256 bytes, so the count is 2048 in the kind that counts bits
    // and 256 in the other. The data has the same length in both.
    EXPECT_EQ(decoded->signature_value.count, kind->signature_in_bits ? bytes * 8 : bytes);
    EXPECT_EQ(Bytes(decoded->signature_value.data, decoded->signature_value.data + bytes),
              signature);
  }

  int32_t hash_id = 0;
  EXPECT_EQ(Check(kind, envelope, cert, &hash_id, &tbs), 0);
  // Check receives only the envelope and the certificate, so it has to work the digest out from
  // the recorded identifier.
  EXPECT_EQ(hash_id, signer.hash_id);
  // The trace isn't cleared in between, so this covers building as well as checking: success
  // records nothing in either.
  EXPECT_TRUE(trace_.records().empty());
}

INSTANTIATE_TEST_SUITE_P(KindsAndSigners, EnvelopeRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kKinds),
                                            ::testing::ValuesIn(kSigners)),
                         [](const auto &param_info) {
                           // Gives names such as url_list_rsa_sha256. GoogleTest wants them unique
                           // and made of letters, digits and underscores.
                           return std::string(std::get<0>(param_info.param).name) + "_" +
                                  std::get<1>(param_info.param).name;
                         });

class EnvelopeKindTest : public EnvelopeTest, public ::testing::WithParamInterface<KindCase> {
 protected:
  const ZVA_ST_ListKind *kind() const { return GetParam().kind; }
};

// Building doesn't verify the signature, so made-up bytes will do. Multiplying by 7, an odd
// number, keeps all 128 values different modulo 256, which makes a shifted or repeated byte show
// up. The expected counts are 128 bytes or 128 * 8 = 1024 bits.
TEST_P(EnvelopeKindTest, SignatureCountIsBitsOrBytes) {
  Bytes signature(128);
  for (size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<uint8_t>(i * 7 + 1);
  const Bytes envelope = BuildOk(kind(), 3, zva_test::MakeCertificate(SpecFor(KeyType::kRsa2048)),
                                 signature, TbsFor(kind()));
  Decoded<ZVA_ASN_SignedEnvelope> decoded(envelope, kind()->signed_pdu);
  ASSERT_EQ(decoded.code(), 0);
  EXPECT_EQ(decoded->signature_value.count, kind()->signature_in_bits ? 1024u : 128u);
  EXPECT_EQ(Bytes(decoded->signature_value.data, decoded->signature_value.data + 128), signature);
}

// The NULL in the envelope must follow from the signature algorithm rather than be copied from the
// certificate's key, which has none here.
TEST_P(EnvelopeKindTest, RsaKeyWithoutParametersStillGetsNullParameters) {
  const Bytes cert = EditKeyInfo(zva_test::MakeCertificate(SpecFor(KeyType::kRsa2048)),
                                 DropParameters(), zva_test::TestKey(KeyType::kRsa2048));
  {
    Decoded<ZVA_ASN_Certificate> decoded_cert(cert, PDU_CERTIFICATE);
    ASSERT_EQ(decoded_cert.code(), 0);
    // Confirms the premise: if the edit had left the parameters in place, the rest of the test
    // would pass without showing anything.
    ASSERT_EQ(decoded_cert->key_alg.flags & 0x80, 0);
  }
  const Bytes tbs = TbsFor(kind());
  const Bytes signature = zva_test::Sign(zva_test::TestKey(KeyType::kRsa2048), EVP_sha256(), tbs);
  const Bytes envelope = BuildOk(kind(), 3, cert, signature, tbs);
  Decoded<ZVA_ASN_SignedEnvelope> decoded(envelope, kind()->signed_pdu);
  ASSERT_EQ(decoded.code(), 0);
  EXPECT_EQ(decoded->signature_alg.flags, 0x80);
  EXPECT_EQ(zva_test::ToBytes(decoded->signature_alg.parameters), (Bytes{0x05, 0x00}));
  EXPECT_EQ(Check(kind(), envelope, cert), 0);
}

// ---- Building: failures in step order --------------------------------------------

struct BuildFailure {
  std::string what;
  Bytes cert;
  Bytes tbs;
  // A ZVA_BIN and not Bytes, since one row needs a length without data, which a vector can't
  // express.
  ZVA_BIN signature;
  int32_t hash_id;
  int32_t code;
  // The trace records expected, each as function name and code; empty means that the step must
  // fail silently.
  Summary trace;
};

// Rows that break two inputs at once show the order of the steps, because the code of the earlier
// one must come back: the list is decoded first, then the certificate, then the key algorithm is
// mapped, its parameters are looked at, the hash is judged, and the signature is copied last.
TEST_P(EnvelopeKindTest, BuildFailuresInStepOrder) {
  const Bytes rsa = zva_test::MakeCertificate(SpecFor(KeyType::kRsa2048));
  const Bytes dsa = zva_test::MakeCertificate(SpecFor(KeyType::kDsa2048));
  const Bytes ec = zva_test::MakeCertificate(SpecFor(KeyType::kEcP256));
  EVP_PKEY *rsa_key = zva_test::TestKey(KeyType::kRsa2048);
  // RSASSA-PSS keys are outside the key algorithm mapping.
  const Bytes pss = EditKeyInfo(rsa, ReplaceAlgorithm("1.2.840.113549.1.1.10"), rsa_key);
  const Bytes dsa_bare = EditKeyInfo(dsa, DropParameters(), rsa_key);
  const Bytes ec_bare = EditKeyInfo(ec, DropParameters(), rsa_key);
  // An empty certificate could also be answered with 45030, and the rows about missing parameters
  // would then pass for the wrong reason.
  ASSERT_FALSE(pss.empty() || dsa_bare.empty() || ec_bare.empty());
  const Bytes tbs = TbsFor(kind());
  const Bytes sig_bytes(64, 0x5a);
  const ZVA_BIN sig = View(sig_bytes);
  const int32_t bad_tbs = kind()->tbs_decode_error;
  // Code 45012 has two sources. An unknown key algorithm gives it without a record, a refused pair
  // of algorithm and hash leaves this one, so the trace tells them apart.
  const std::string encode_45012 = "ZVA_ST_AsnSignAlgorithm_Encode:45012";

  const BuildFailure cases[] = {
      {"tbs and certificate bad", kGarbage, kGarbage, sig, 3, bad_tbs, {}},
      {"tbs bad", rsa, kGarbage, sig, 3, bad_tbs, {}},
      {"tbs empty", rsa, Bytes{}, sig, 3, bad_tbs, {}},
      {"tbs of the other kind",
       rsa,
       TbsFor(kind() == &ZVA_ST_SignTokenKind ? &ZVA_ST_TokenDistURLKind : &ZVA_ST_SignTokenKind),
       sig,
       3,
       bad_tbs,
       {}},
      {"certificate bad", kGarbage, tbs, sig, 3, 45030, {}},
      {"certificate is a list", tbs, tbs, sig, 3, 45030, {}},
      {"unknown key algorithm", pss, tbs, sig, 3, 45012, {}},
      {"unknown key algorithm before the hash is judged", pss, tbs, sig, 1, 45012, {}},
      {"DSA key without parameters", dsa_bare, tbs, sig, 3, 45030, {}},
      {"EC key without parameters", ec_bare, tbs, sig, 3, 45030, {}},
      {"DSA key without parameters before the hash is judged", dsa_bare, tbs, sig, 99, 45030, {}},
      {"RSA with SHA-1", rsa, tbs, sig, 1, 45012, {encode_45012}},
      {"RSA with hash_id 4", rsa, tbs, sig, 4, 45012, {encode_45012}},
      {"EC with SHA-512", ec, tbs, sig, 7, 45012, {encode_45012}},
      {"signature with length but no bytes",
       rsa,
       tbs,
       ZVA_BIN{5, nullptr},
       3,
       ZVA_IO_ERR_INVALID_ARGUMENT,
       {}},
  };
  for (const BuildFailure &c : cases) {
    SCOPED_TRACE(c.what);
    trace_.Clear();
    // Counted anew for each row, so a leak is reported under the row that caused it.
    const size_t blocks = ZVA_IO_LiveBlocks();
    ZVA_BIN out{};
    EXPECT_EQ(Build(kind(), &out, c.hash_id, c.cert, c.signature, c.tbs), c.code);
    EXPECT_EQ(out.length, 0u);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(trace_.Summary(), c.trace);
    EXPECT_EQ(ZVA_IO_LiveBlocks(), blocks);
  }
}

TEST_P(EnvelopeKindTest, DsaKeyAcceptsAnyHashIdWhenBuilding) {
  // id-dsa-with-sha256 is named whatever hash_id is given; only checking
  // decides that it means SHA-256.
  const Bytes cert = zva_test::MakeCertificate(SpecFor(KeyType::kDsa2048));
  const Bytes tbs = TbsFor(kind());
  const Bytes signature = zva_test::Sign(zva_test::TestKey(KeyType::kDsa2048), EVP_sha256(), tbs);
  const Bytes envelope = BuildOk(kind(), 99, cert, signature, tbs);
  int32_t hash_id = 0;
  EXPECT_EQ(Check(kind(), envelope, cert, &hash_id), 0);
  // The 3 is read from the envelope's identifier; the 99 given to Build leaves no mark. The
  // signature verifies because it really was made with SHA-256.
  EXPECT_EQ(hash_id, 3);
}

// A bit count of eight times the length must fit in 32 bits: 2^29 bytes and
// more are refused (45001) once the to-be-signed bytes have decoded, and
// before the signature's bytes are read; bad to-be-signed bytes are reported
// first, whatever the signature's length.
TEST_P(EnvelopeKindTest, SignatureTooLongForABitCount) {
  // One real byte stands behind lengths of up to 4 GiB. The pointer must not be null, or the
  // refusal of a length without data could take the place of the one tested here; copying the
  // claimed length would run past the byte.
  static uint8_t never_read = 0;
  const Bytes cert = zva_test::MakeCertificate(SpecFor(KeyType::kRsa2048));
  const Bytes tbs = TbsFor(kind());
  const bool bits = kind()->signature_in_bits;
  struct Case {
    uint32_t length;
    bool good_tbs;
    int32_t code;
  };
  const int32_t bad_tbs = kind()->tbs_decode_error;
  // These rows apply to both kinds. The last length is within the limit, since (2^29 - 1) * 8 =
  // 4294967288 still fits in 32 bits, and it shows that bad list bytes are reported there as well.
  std::vector<Case> cases = {
      {.length = 1u << 29, .good_tbs = false, .code = bad_tbs},
      {.length = UINT32_MAX, .good_tbs = false, .code = bad_tbs},
      {.length = (1u << 29) - 1, .good_tbs = false, .code = bad_tbs},
  };
  // 2^29 * 8 is 2^32, which would wrap to a count of 0, and UINT32_MAX * 8 would wrap to
  // 4294967288, which looks like a valid count. The largest permitted length isn't tried with a
  // good list, because its bytes would then be read.
  if (bits) {  // a byte count has no such limit; its bytes would be read
    cases.push_back({.length = 1u << 29, .good_tbs = true, .code = 45001});
    cases.push_back({.length = UINT32_MAX, .good_tbs = true, .code = 45001});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << (c.good_tbs ? " good tbs" : " bad tbs"));
    trace_.Clear();
    const size_t blocks = ZVA_IO_LiveBlocks();
    ZVA_BIN out{};
    EXPECT_EQ(
        Build(kind(), &out, 3, cert, ZVA_BIN{c.length, &never_read}, c.good_tbs ? tbs : kGarbage),
        c.code);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_TRUE(trace_.records().empty());
    EXPECT_EQ(ZVA_IO_LiveBlocks(), blocks);
  }
}

TEST_P(EnvelopeKindTest, BuildReleasesEverythingWhenAnyAllocationFails) {
  const Bytes cert = zva_test::MakeCertificate(SpecFor(KeyType::kEcP256));
  const Bytes tbs = TbsFor(kind());
  const Bytes signature = zva_test::Sign(zva_test::TestKey(KeyType::kEcP256), EVP_sha256(), tbs);
  const ZVA_BIN sig = View(signature);
  // Every step that allocates fails in its own way: the decoders with their
  // own codes (the list's, 45030), the identifier copy with the ASN code, the signature copy
  // with the IO code, the encoder with 45020.
  const std::set<int32_t> expected = {kind()->tbs_decode_error, 45030, ZVA_ASN_ERR_OUT_OF_MEMORY,
                                      ZVA_IO_ERR_OUT_OF_MEMORY, 45020};
  ZVA_BIN out{};
  zva_test::FailureSweep sweep;
  sweep.run = [&] { return Build(kind(), &out, 3, cert, sig, tbs); };
  sweep.failure_codes = expected;
  // An empty text means that the output is as it was; otherwise the text says what changed.
  sweep.untouched = [&] { return out.data == nullptr && out.length == 0 ? "" : "envelope set"; };
  sweep.release = [&] { ZVA_BIN_Reset(&out); };
  const zva_test::SweepResult result = zva_test::SweepAllocationFailures(sweep);
  // The sets must be equal, so each listed code has to turn up at least once. Losing a code means
  // that a step no longer allocates or now reports its failure differently.
  EXPECT_EQ(result.codes, expected);
}

// ---- Checking: failures in step order --------------------------------------------

TEST_P(EnvelopeKindTest, CheckFailuresInStepOrder) {
  const Bytes tbs = TbsFor(kind());
  EVP_PKEY *rsa_key = zva_test::TestKey(KeyType::kRsa2048);
  EVP_PKEY *dsa_key = zva_test::TestKey(KeyType::kDsa2048);
  EVP_PKEY *ec_key = zva_test::TestKey(KeyType::kEcP256);
  const Bytes rsa = zva_test::MakeCertificate(SpecFor(KeyType::kRsa2048));
  const Bytes dsa = zva_test::MakeCertificate(SpecFor(KeyType::kDsa2048));
  const Bytes ec = zva_test::MakeCertificate(SpecFor(KeyType::kEcP256));
  const Bytes rsa_env = BuildOk(kind(), 3, rsa, zva_test::Sign(rsa_key, EVP_sha256(), tbs), tbs);
  const Bytes dsa_env = BuildOk(kind(), 3, dsa, zva_test::Sign(dsa_key, EVP_sha256(), tbs), tbs);
  const Bytes ec_env = BuildOk(kind(), 3, ec, zva_test::Sign(ec_key, EVP_sha256(), tbs), tbs);

  CertSpec other_issuer = SpecFor(KeyType::kRsa2048);
  other_issuer.issuer = {{"CN", "Another Signer"}, {"O", "ZelvanST"}};
  CertSpec other_serial = SpecFor(KeyType::kRsa2048);
  // Differs from the default serial number 01 23 45 in its last byte only.
  other_serial.serial = {0x01, 0x23, 0x46};
  CertSpec shorter_serial = SpecFor(KeyType::kRsa2048);
  // A prefix of the default serial number, which a comparison over the shorter length alone would
  // accept.
  shorter_serial.serial = {0x01, 0x23};
  CertSpec other_key = SpecFor(KeyType::kRsa2048, 1);  // same issuer and serial
  const Bytes dsa_bare = EditKeyInfo(dsa, DropParameters(), rsa_key);
  const Bytes ec_bare = EditKeyInfo(ec, DropParameters(), rsa_key);
  // SHA-256 digest identifier in place of the signature algorithm.
  const Bytes unknown_alg = EditEnvelope(rsa_env, kind(), [](ZVA_ASN_SignedEnvelope &e) {
    e.signature_alg.algorithm = *ZVA_ASN_GetOID(ZVA_OID_SHA256);
  });
  // A valid envelope whose signature is of other bytes.
  Bytes other_tbs_signature = zva_test::Sign(rsa_key, EVP_sha256(), Bytes{1, 2, 3});
  const Bytes wrong_signature = EditEnvelope(rsa_env, kind(), [&](ZVA_ASN_SignedEnvelope &e) {
    e.signature_value.data = other_tbs_signature.data();
  });

  struct Case {
    std::string what;
    Bytes envelope;
    Bytes cert;
    int32_t code;
    Summary trace;
  };
  // In the last rows issuer and serial number match, so only the verification can tell the keys
  // apart: another RSA key gives a wrong signature (45015), a key of another type is refused as
  // such.
  const Case cases[] = {
      {"envelope and certificate bad", kGarbage, kGarbage, 45033, {}},
      {"envelope bad", kGarbage, rsa, 45033, {}},
      {"envelope is a bare list", tbs, rsa, 45033, {}},
      {"certificate bad", rsa_env, kGarbage, 45030, {}},
      {"other issuer",
       rsa_env,
       zva_test::MakeCertificate(other_issuer),
       45035,
       {"ZVA_ST_AsnName_Compare:45035"}},
      {"other serial, one byte", rsa_env, zva_test::MakeCertificate(other_serial), 45036, {}},
      {"shorter serial", rsa_env, zva_test::MakeCertificate(shorter_serial), 45036, {}},
      {"unknown signature algorithm", unknown_alg, rsa, 45012, {}},
      {"DSA signature, key without parameters", dsa_env, dsa_bare, 45030, {}},
      {"EC signature, key without parameters", ec_env, ec_bare, 45030, {}},
      {"signature of other bytes", wrong_signature, rsa, 45015, {"ZVA_ST_VerifySignature:45015"}},
      {"certificate of another key",
       rsa_env,
       zva_test::MakeCertificate(other_key),
       45015,
       {"ZVA_ST_VerifySignature:45015"}},
      {"DSA signature checked with an EC key",
       dsa_env,
       ec,
       ZVA_CSP_ERR_BAD_KEY,
       {"ZVA_ST_VerifySignature:6004"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Empty input from a failed edit would be turned down by a decoder and might be mistaken for
    // the failure that the row expects.
    ASSERT_FALSE(c.envelope.empty() || c.cert.empty());
    trace_.Clear();
    const size_t blocks = ZVA_IO_LiveBlocks();
    // The helper also confirms on each failing row that neither output was written.
    EXPECT_EQ(Check(kind(), c.envelope, c.cert), c.code);
    EXPECT_EQ(trace_.Summary(), c.trace);
    EXPECT_EQ(ZVA_IO_LiveBlocks(), blocks);
  }
}

TEST_P(EnvelopeKindTest, RsaSignatureIgnoresMissingKeyParameters) {
  // Checking looks at the key's parameters only for DSA and EC: an RSA envelope
  // against a parameterless key gets past it and fails in verification.
  const Bytes tbs = TbsFor(kind());
  EVP_PKEY *rsa_key = zva_test::TestKey(KeyType::kRsa2048);
  const Bytes rsa_env = BuildOk(kind(), 3, zva_test::MakeCertificate(SpecFor(KeyType::kRsa2048)),
                                zva_test::Sign(rsa_key, EVP_sha256(), tbs), tbs);
  const Bytes dsa_bare =
      EditKeyInfo(zva_test::MakeCertificate(SpecFor(KeyType::kDsa2048)), DropParameters(), rsa_key);
  const int32_t code = Check(kind(), rsa_env, dsa_bare);
  EXPECT_NE(code, 45030);
  // The exact code is left open; what counts is that it came from the verification step, which the
  // single trace record shows.
  EXPECT_EQ(trace_.Summary(), Summary{"ZVA_ST_VerifySignature:" + std::to_string(code)});
}

TEST_P(EnvelopeKindTest, IssuerMatchesLooselyForPrintableString) {
  CertSpec signer = SpecFor(KeyType::kEcP384);
  signer.issuer = {{"C", "DE", V_ASN1_PRINTABLESTRING},
                   {"O", "Zelvan Test Lab", V_ASN1_PRINTABLESTRING}};
  // Copying the specification keeps key and serial number equal, so the outcome depends on the
  // issuer alone.
  CertSpec checker = signer;
  // Differs from the signer's value in letter case and in having two spaces where the signer has
  // one.
  checker.issuer[1].value = "ZELVAN  test LAB";
  const Bytes tbs = TbsFor(kind());
  const Bytes envelope =
      BuildOk(kind(), 5, zva_test::MakeCertificate(signer),
              zva_test::Sign(zva_test::TestKey(KeyType::kEcP384), EVP_sha384(), tbs), tbs);
  EXPECT_EQ(Check(kind(), envelope, zva_test::MakeCertificate(checker)), 0);
  // The spelling stays as it was and only the string type changes, which is enough for the names
  // no longer to match.
  checker.issuer[1].string_type = V_ASN1_UTF8STRING;
  EXPECT_EQ(Check(kind(), envelope, zva_test::MakeCertificate(checker)), 45035);
}

// Bit counts are used up to their last whole byte: an EC point with four
// padding bits after it, and for the bit-string kind a signature likewise.
TEST_P(EnvelopeKindTest, BitCountsAreRoundedDownToWholeBytes) {
  EVP_PKEY *ec_key = zva_test::TestKey(KeyType::kEcP256);
  const Bytes cert = zva_test::MakeCertificate(SpecFor(KeyType::kEcP256));
  // The byte 0xa0 with 4 unused bits adds the bits 1010 after the point.
  const Bytes padded_key = EditKeyInfo(cert, PadKey({0xa0}, 4), ec_key);
  {
    Decoded<ZVA_ASN_Certificate> decoded(padded_key, PDU_CERTIFICATE);
    ASSERT_EQ(decoded.code(), 0);
    // An uncompressed P-256 point has 65 bytes, so the count is 520 + 4 = 524 bits, and 524 / 8
    // rounds down to the 65 bytes that matter. This also proves that the edit kept the odd bit
    // count.
    ASSERT_EQ(decoded->public_key.count, 65u * 8 + 4);
  }
  const Bytes tbs = TbsFor(kind());
  Bytes signature = zva_test::Sign(ec_key, EVP_sha256(), tbs);
  const Bytes envelope = BuildOk(kind(), 3, cert, signature, tbs);
  EXPECT_EQ(Check(kind(), envelope, padded_key), 0);

  signature.push_back(0x00);
  // With a signature of 71 bytes, for example, the vector now has 72. The bit-string kind gets 71
  // * 8 + 4 = 572 bits, which round down to the original 71 bytes; the other kind gets a count of
  // 72 and so includes the added zero.
  const uint32_t count = kind()->signature_in_bits
                             ? static_cast<uint32_t>(signature.size() - 1) * 8 + 4
                             : static_cast<uint32_t>(signature.size());
  const Bytes padded_signature = EditEnvelope(envelope, kind(), [&](ZVA_ASN_SignedEnvelope &e) {
    e.signature_value = ZVA_ASN_BitString{count, signature.data()};
  });
  ASSERT_FALSE(padded_signature.empty());
  // A byte string is used whole, so its extra byte breaks the DER signature.
  EXPECT_EQ(Check(kind(), padded_signature, cert), kind()->signature_in_bits ? 0 : 45015);
}

TEST_P(EnvelopeKindTest, CheckReleasesEverythingWhenAnyAllocationFails) {
  const Bytes cert = zva_test::MakeCertificate(SpecFor(KeyType::kDsa2048));
  const Bytes tbs = TbsFor(kind());
  const Bytes envelope =
      BuildOk(kind(), 3, cert,
              zva_test::Sign(zva_test::TestKey(KeyType::kDsa2048), EVP_sha256(), tbs), tbs);
  // The decoders (45033, 45030, the list's own code), the names'
  // comparison (45035), the re-encoding (45020), copies by ZVA_BIN (the IO
  // code) and the ASN component, the verification (the CSP code): nothing
  // else, and never a code of a later step such as a refused key.
  zva_test::FailureSweep sweep;
  // No output check or release step is set, as the helper compares the outputs itself on failure
  // and frees the envelope on success.
  sweep.run = [&] { return Check(kind(), envelope, cert); };
  sweep.failure_codes = {45033,
                         45030,
                         kind()->tbs_decode_error,
                         45035,
                         45020,
                         ZVA_IO_ERR_OUT_OF_MEMORY,
                         ZVA_ASN_ERR_OUT_OF_MEMORY,
                         ZVA_CSP_ERR_OUT_OF_MEMORY};
  const std::set<int32_t> codes = zva_test::SweepAllocationFailures(sweep).codes;
  // Unlike in the sweep over Build, only these three codes have to appear; the others in the list
  // are allowed but not required.
  EXPECT_TRUE(codes.count(45033) && codes.count(45030) && codes.count(45020) &&
              codes.count(ZVA_IO_ERR_OUT_OF_MEMORY))
      << "decoders, re-encoding and buffer copies each fail once";
}

INSTANTIATE_TEST_SUITE_P(BothKinds, EnvelopeKindTest, ::testing::ValuesIn(kKinds),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// ---- Reset ---------------------------------------------------------------------

class EnvelopeResetTest : public zva_test::LeakCheckedTest {};

TEST_F(EnvelopeResetTest, NullIsIgnored) {
  ZVA_ST_AsnSignedEnvelope_Reset(nullptr);
}

// An envelope owns its algorithm parameters and signature, while its list, issuer and serial
// number belong to someone else. Reset must release the first group and merely clear the second.
TEST_F(EnvelopeResetTest, ReleasesOwnedFieldsAndClearsBorrowedOnes) {
  // Borrowed fields point at storage of this test; releasing them would be
  // caught by the heap count or the sanitizer.
  ZVA_ASN_TokenDistURL node{};
  ZVA_ASN_RDN rdn{};
  uint8_t serial[] = {7};
  ZVA_ASN_SignedEnvelope envelope{};
  envelope.to_be_signed.url_list.first = &node;
  envelope.issuer.first_rdn = &rdn;
  envelope.serial_number = ZVA_ASN_SerialNumber{1, 0, serial};
  // Taken before the signature is copied to the heap, so the count must return to this value after
  // the reset.
  const size_t blocks = ZVA_IO_LiveBlocks();
  ASSERT_EQ(ZVA_ST_AsnSignAlgorithm_Encode(&envelope.signature_alg, 1, 3), 0);
  ZVA_BIN signature{};
  ASSERT_EQ(ZVA_BIN_Set(&signature, "sig", 3), 0);
  // Hands the heap copy to the envelope, so the local ZVA_BIN must not be reset as well. The count
  // is in bits: 3 bytes * 8 = 24.
  envelope.signature_value = ZVA_ASN_BitString{24, signature.data};
  // The encoder doesn't allocate the NULL parameters but points at a shared constant, which Reset
  // must recognise and leave alone.
  ASSERT_EQ(envelope.signature_alg.parameters.data, ZVA_ST_NullParameters);

  ZVA_ST_AsnSignedEnvelope_Reset(&envelope);
  EXPECT_EQ(ZVA_IO_LiveBlocks(), blocks);
  const ZVA_ASN_SignedEnvelope zero{};
  // Comparing the whole struct covers the borrowed pointers and the counts along with the released
  // fields.
  EXPECT_EQ(std::memcmp(&envelope, &zero, sizeof envelope), 0);
  // The constant is shared by the envelopes that point at it, so the reset must not have
  // overwritten its bytes either.
  EXPECT_EQ(ZVA_ST_NullParameters[0], 0x05);
  EXPECT_EQ(ZVA_ST_NullParameters[1], 0x00);
}

// Reset tells the shared NULL constant from owned parameters by looking at the bytes, not the
// address: exactly 05 00 is kept, anything else is released. The rows change each byte in turn and
// then the length.
TEST_F(EnvelopeResetTest, ParametersAreJudgedByContents) {
  struct Case {
    Bytes parameters;
    bool released;
  };
  const Case cases[] = {
      {{0x05, 0x00}, false},  // a heap copy of NULL is left alone too
      {{0x05, 0x01}, true},
      {{0x04, 0x00}, true},
      {{0x05}, true},
      {{0x05, 0x00, 0x00}, true},
      {{0x30, 0x03, 0x02, 0x01, 0x01}, true},
  };
  for (const Case &c : cases) {
    ZVA_ASN_SignedEnvelope envelope{};
    ASSERT_EQ(ZVA_BIN_Set(&envelope.signature_alg.parameters, c.parameters.data(),
                          static_cast<uint32_t>(c.parameters.size())),
              0);
    // Remembered because Reset clears the pointer in the envelope even when it doesn't release the
    // block.
    uint8_t *block = envelope.signature_alg.parameters.data;
    // Counted with the parameters already on the heap, so a release shows as one block less.
    const size_t blocks = ZVA_IO_LiveBlocks();
    ZVA_ST_AsnSignedEnvelope_Reset(&envelope);
    EXPECT_EQ(ZVA_IO_LiveBlocks(), c.released ? blocks - 1 : blocks) << c.parameters.size();
    EXPECT_EQ(envelope.signature_alg.parameters.data, nullptr);
    // The block that Reset left alone still belongs to this test and would otherwise leak.
    if (!c.released) ZVA_free(block);
  }
}

}  // namespace
