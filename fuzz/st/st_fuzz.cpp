#include "st_fuzz.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "st_fixture_data.h"
#include "zva_asn.h"

namespace zva_fuzz {
namespace {

Bytes FromArray(const unsigned char *data, size_t size) {
  return Bytes(data, data + size);
}

// One DER element as OpenSSL's parser reads it; definite lengths only.
struct Element {
  const unsigned char *start = nullptr;
  size_t size = 0;  // header and contents
  const unsigned char *contents = nullptr;
  size_t length = 0;
  int tag = 0;
  int klass = 0;
  bool constructed = false;
};

bool NextElement(const unsigned char *&p, long &remaining, Element *out) {
  if (remaining <= 0) return false;
  const unsigned char *start = p;
  long length = 0;
  int tag = 0, klass = 0;
  int flags = ASN1_get_object(&p, &length, &tag, &klass, remaining);
  if ((flags & 0x80) != 0 || flags == 0x21) return false;  // error, or indefinite length
  out->start = start;
  out->contents = p;
  out->length = static_cast<size_t>(length);
  out->size = static_cast<size_t>(p - start) + out->length;
  out->tag = tag;
  out->klass = klass;
  out->constructed = (flags & V_ASN1_CONSTRUCTED) != 0;
  p += length;
  remaining -= static_cast<long>(out->size);
  return true;
}

// The children of a constructed element, all of them and nothing after them.
bool ReadChildren(const Element &parent, std::vector<Element> *children) {
  const unsigned char *p = parent.contents;
  long remaining = static_cast<long>(parent.length);
  while (remaining > 0) {
    Element child;
    if (!NextElement(p, remaining, &child)) return false;
    children->push_back(child);
  }
  return remaining == 0;
}

bool ReadWhole(const Bytes &der, Element *out) {
  const unsigned char *p = der.data();
  long remaining = static_cast<long>(der.size());
  return NextElement(p, remaining, out) && remaining == 0;
}

Bytes BytesOf(const Element &e) {
  return Bytes(e.start, e.start + e.size);
}

bool IsUniversal(const Element &e, int tag, bool constructed) {
  return e.klass == V_ASN1_UNIVERSAL && e.tag == tag && e.constructed == constructed;
}

struct PkeyFree {
  void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The certificate's subjectPublicKeyInfo as OpenSSL reads it: through
// d2i_X509 when OpenSSL takes the whole certificate, else straight from the
// SPKI element (the seventh field of the TBSCertificate, the sixth without a
// version).
Pkey PublicKeyOf(const Bytes &certificate) {
  const unsigned char *p = certificate.data();
  X509 *x509 = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
  if (x509 != nullptr) {
    Pkey key(X509_get_pubkey(x509));
    X509_free(x509);
    if (key) return key;
  }
  Element outer;
  std::vector<Element> fields, tbs_fields;
  if (!ReadWhole(certificate, &outer) || !ReadChildren(outer, &fields) || fields.empty() ||
      !ReadChildren(fields[0], &tbs_fields)) {
    return nullptr;
  }
  size_t spki = tbs_fields.size() > 0 && tbs_fields[0].klass == V_ASN1_CONTEXT_SPECIFIC ? 6 : 5;
  if (tbs_fields.size() <= spki) return nullptr;
  const unsigned char *q = tbs_fields[spki].start;
  return Pkey(d2i_PUBKEY(nullptr, &q, static_cast<long>(tbs_fields[spki].size)));
}

int32_t HashIdOfDigest(int md_nid) {
  switch (md_nid) {
    case NID_sha1:
      return ZVA_ST_HASH_SHA1;
    case NID_sha224:
      return ZVA_ST_HASH_SHA224;
    case NID_sha256:
      return ZVA_ST_HASH_SHA256;
    case NID_sha384:
      return ZVA_ST_HASH_SHA384;
    case NID_sha512:
      return ZVA_ST_HASH_SHA512;
    case NID_sha512_256:
      return ZVA_ST_HASH_SHA512_256;
    case NID_sha3_256:
      return ZVA_ST_HASH_SHA3_256;
    default:
      return -1;
  }
}

// The digest that a signature AlgorithmIdentifier names, by OpenSSL's table.
const EVP_MD *DigestOfSignatureAlgorithm(const Bytes &algorithm, int *md_nid,
                                         bool *has_null_parameters = nullptr) {
  const unsigned char *p = algorithm.data();
  X509_ALGOR *alg = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(algorithm.size()));
  if (alg == nullptr) return nullptr;
  const ASN1_OBJECT *oid = nullptr;
  int parameter_type = V_ASN1_UNDEF;
  X509_ALGOR_get0(&oid, &parameter_type, nullptr, alg);
  if (has_null_parameters != nullptr) *has_null_parameters = parameter_type == V_ASN1_NULL;
  int pkey_nid = 0;
  int signature_nid = OBJ_obj2nid(oid);
  int found = OBJ_find_sigid_algs(signature_nid, md_nid, &pkey_nid);
  // OpenSSL 3.0 knows sha512-256WithRSAEncryption but has no entry for it in
  // that table.
  if (!found && signature_nid == NID_sha512_256WithRSAEncryption) {
    *md_nid = NID_sha512_256;
    found = 1;
  }
  X509_ALGOR_free(alg);
  return found ? EVP_get_digestbynid(*md_nid) : nullptr;
}

}  // namespace

int32_t HashIdOfSignatureAlgorithm(const Bytes &algorithm, bool *has_null_parameters) {
  int md_nid = 0;
  if (DigestOfSignatureAlgorithm(algorithm, &md_nid, has_null_parameters) == nullptr) return -1;
  return HashIdOfDigest(md_nid);
}

Bytes IssuerAndSerialOf(const Bytes &certificate) {
  const unsigned char *p = certificate.data();
  X509 *x509 = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
  if (x509 == nullptr) return {};
  const unsigned char *name_der = nullptr;
  size_t name_length = 0;
  Bytes contents;
  unsigned char *serial_der = nullptr;
  int serial_length = i2d_ASN1_INTEGER(X509_get0_serialNumber(x509), &serial_der);
  if (X509_NAME_get0_der(X509_get_issuer_name(x509), &name_der, &name_length) == 1 &&
      serial_length > 0) {
    contents.assign(name_der, name_der + name_length);
    contents.insert(contents.end(), serial_der, serial_der + serial_length);
  }
  OPENSSL_free(serial_der);
  X509_free(x509);
  if (contents.empty()) return {};
  // SEQUENCE { issuer, serialNumber }, with a minimal length.
  Bytes out{0x30};
  size_t n = contents.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    Bytes digits;
    for (; n > 0; n >>= 8) digits.insert(digits.begin(), static_cast<uint8_t>(n & 0xff));
    out.push_back(static_cast<uint8_t>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

const Bytes &FixtureCertificate(SignerKind kind) {
  static const Bytes kCertificates[kSignerKinds] = {
      FromArray(st_fixture::rsa_cert_der, sizeof st_fixture::rsa_cert_der),
      FromArray(st_fixture::ec_cert_der, sizeof st_fixture::ec_cert_der),
      FromArray(st_fixture::dsa_cert_der, sizeof st_fixture::dsa_cert_der),
  };
  return kCertificates[static_cast<int>(kind)];
}

const Bytes &FixtureUrlEnvelope() {
  static const Bytes kEnvelope =
      FromArray(st_fixture::rsa_urls_envelope_der, sizeof st_fixture::rsa_urls_envelope_der);
  return kEnvelope;
}

const Bytes &FixtureTokenEnvelope() {
  static const Bytes kEnvelope =
      FromArray(st_fixture::rsa_tokens_envelope_der, sizeof st_fixture::rsa_tokens_envelope_der);
  return kEnvelope;
}

LeakGuard::LeakGuard() : blocks_(ZVA_IO_LiveBlocks()) {}

LeakGuard::~LeakGuard() {
  size_t now = ZVA_IO_LiveBlocks();
  if (now != blocks_) {
    Finding("heap blocks leaked: " + std::to_string(blocks_) + " live before, " +
            std::to_string(now) + " after");
  }
}

bool ReadEnvelope(const Bytes &envelope, bool bits, EnvelopeParts *parts) {
  Element outer;
  std::vector<Element> fields;
  if (!ReadWhole(envelope, &outer) || !IsUniversal(outer, V_ASN1_SEQUENCE, true) ||
      !ReadChildren(outer, &fields) || fields.size() != 4) {
    return false;
  }
  const Element &value = fields[3];
  if (!IsUniversal(fields[0], V_ASN1_SEQUENCE, true) ||
      !IsUniversal(fields[1], V_ASN1_SEQUENCE, true) ||
      !IsUniversal(fields[2], V_ASN1_SEQUENCE, true) ||
      !IsUniversal(value, bits ? V_ASN1_BIT_STRING : V_ASN1_OCTET_STRING, false)) {
    return false;
  }
  parts->tbs = BytesOf(fields[0]);
  parts->signature_alg = BytesOf(fields[1]);
  parts->signer = BytesOf(fields[2]);
  if (bits) {
    // The unused-bits octet, then the bits: the check takes the whole bytes
    // of the bit count, as the library does.
    if (value.length == 0 || value.contents[0] > 7) return false;
    size_t bit_count = (value.length - 1) * 8 - value.contents[0];
    parts->signature.assign(value.contents + 1, value.contents + 1 + bit_count / 8);
  } else {
    parts->signature.assign(value.contents, value.contents + value.length);
  }
  return true;
}

void CheckAcceptedEnvelope(const Bytes &envelope, bool bits, const Bytes &certificate,
                           const Bytes &reencoded_tbs, int32_t reported_hash_id) {
  EnvelopeParts parts;
  if (!ReadEnvelope(envelope, bits, &parts)) Finding("accepted envelope is not DER to OpenSSL");
  if (parts.tbs != reencoded_tbs) Finding("accepted list does not re-encode to its own bytes");
  int md_nid = 0;
  const EVP_MD *md = DigestOfSignatureAlgorithm(parts.signature_alg, &md_nid);
  if (md == nullptr) Finding("accepted signature algorithm unknown to OpenSSL");
  if (reported_hash_id != -1 && reported_hash_id != HashIdOfDigest(md_nid)) {
    Finding("reported hash_id " + std::to_string(reported_hash_id) + " is not the envelope's");
  }
  Pkey key = PublicKeyOf(certificate);
  if (!key) Finding("accepted certificate has no key OpenSSL can read");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1) {
    Finding("OpenSSL cannot verify with the accepted key and algorithm");
  }
  if (EVP_DigestVerify(ctx.get(), parts.signature.data(), parts.signature.size(),
                       reencoded_tbs.data(), reencoded_tbs.size()) != 1) {
    Finding("accepted envelope's signature does not verify with OpenSSL");
  }
}

Bytes ReencodeUrls(const ZVA_ST_TokenDistURLSet *list) {
  // An empty list has no head to encode from: its DER is the empty SEQUENCE.
  if (list == nullptr) return Bytes{0x30, 0x00};
  ZVA_BIN out{};
  int32_t rc = ZVA_ST_EncodeTokenDistURL_ToBeSigned(&out, list);
  if (rc != 0) Finding("decoded URL list does not encode: " + std::to_string(rc));
  Bytes bytes(out.data, out.data + out.length);
  ZVA_BIN_Reset(&out);
  return bytes;
}

Bytes ReencodeTokenList(const Bytes &envelope) {
  void *record = nullptr;
  ZVA_BIN in = View(envelope);
  int rc = ZVA_ASN_DecodePDU(&record, &in, PDU_SIGN_TOKEN_SIGNED);
  if (rc != 0) Finding("accepted token envelope does not decode: " + std::to_string(rc));
  const auto *decoded = static_cast<const ZVA_ASN_SignedEnvelope *>(record);
  ZVA_BIN out{};
  rc = ZVA_ASN_EncodePDU(&out, &decoded->to_be_signed.token_list, PDU_SIGN_TOKEN_TBS);
  ZVA_ASN_FreePDU(record, PDU_SIGN_TOKEN_SIGNED);
  if (rc != 0) Finding("accepted token list does not encode: " + std::to_string(rc));
  Bytes bytes(out.data, out.data + out.length);
  ZVA_BIN_Reset(&out);
  return bytes;
}

}  // namespace zva_fuzz
