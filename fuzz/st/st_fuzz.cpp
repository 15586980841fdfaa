// SPDX-License-Identifier: Apache-2.0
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
  // Both pointers aim into the buffer that was parsed, so an Element is usable only while that
  // buffer lives and stays unchanged.
  const unsigned char *start = nullptr;
  size_t size = 0;  // header and contents
  const unsigned char *contents = nullptr;
  size_t length = 0;
  int tag = 0;
  int klass = 0;
  bool constructed = false;
};

// Steps over one element: ASN1_get_object moves p past the header, then the contents are skipped
// here, and remaining drops by the whole size. The end of the data and a bad header both return
// false and leave *out untouched, so a caller that loops must test remaining itself to tell the
// two apart.
bool NextElement(const unsigned char *&p, long &remaining, Element *out) {
  if (remaining <= 0) return false;
  const unsigned char *start = p;
  long length = 0;
  int tag = 0, klass = 0;
  int flags = ASN1_get_object(&p, &length, &tag, &klass, remaining);
  // ASN1_get_object sets 0x80 also when the contents would run past remaining, so the step over
  // length below stays inside the buffer. 0x21 is the constructed bit plus its mark for indefinite
  // length.
  if ((flags & 0x80) != 0 || flags == 0x21) return false;  // error, or indefinite length
  out->start = start;
  out->contents = p;
  out->length = static_cast<size_t>(length);
  // For 30 03 02 01 05 the header takes 2 bytes and length is 3, so size is 5.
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
  // Empty contents skip the loop and succeed with no children, which is why callers check the
  // count before they index.
  while (remaining > 0) {
    Element child;
    if (!NextElement(p, remaining, &child)) return false;
    children->push_back(child);
  }
  return remaining == 0;
}

// Exactly one element must fill der: trailing bytes fail, and so does an empty vector, because
// NextElement refuses a remaining of zero.
bool ReadWhole(const Bytes &der, Element *out) {
  const unsigned char *p = der.data();
  long remaining = static_cast<long>(der.size());
  return NextElement(p, remaining, out) && remaining == 0;
}

// Copies header and contents together, so the result can be compared with, or placed inside, other
// DER as it stands.
Bytes BytesOf(const Element &e) {
  return Bytes(e.start, e.start + e.size);
}

// The class is compared as well because tag numbers repeat between classes: a context-specific [2]
// has the same number as an INTEGER.
bool IsUniversal(const Element &e, int tag, bool constructed) {
  return e.klass == V_ASN1_UNIVERSAL && e.tag == tag && e.constructed == constructed;
}

// Lets Pkey release the key on each way out of its scope, a null key included.
struct PkeyFree {
  void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// An element of tag with the contents, its length encoded minimally.
Bytes EncodeElement(uint8_t tag, const Bytes &contents) {
  Bytes out{tag};
  size_t n = contents.size();
  // Lengths up to 127 fit in one octet; from 128 on, that octet instead gives the number of length
  // octets that follow.
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    Bytes digits;
    // Inserting at the front puts the most significant byte first. A length of 300 (0x012c) gives
    // the digits 01 2c, and with the prefix 0x82 the header reads 82 01 2c. The loop uses up n, so
    // the contents are appended from their own iterators.
    for (; n > 0; n >>= 8) digits.insert(digits.begin(), static_cast<uint8_t>(n & 0xff));
    out.push_back(static_cast<uint8_t>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// The public key that the library verifies with: the key bits and key
// parameters of the certificate, of the key family that the envelope's
// signature algorithm names (pkey_nid). The library takes the key from the
// certificate and the algorithm from the envelope alone, never comparing the
// certificate's own key algorithm, so the subjectPublicKeyInfo is rebuilt
// with the family's identifier and handed to OpenSSL's d2i_PUBKEY. RSA keys
// take the NULL parameters, the others the certificate's.
Pkey PublicKeyFor(const Bytes &certificate, int pkey_nid) {
  Element outer;
  std::vector<Element> fields, tbs_fields, spki_fields, key_alg_fields;
  if (!ReadWhole(certificate, &outer) || !ReadChildren(outer, &fields) || fields.empty() ||
      !ReadChildren(fields[0], &tbs_fields)) {
    return nullptr;
  }
  // The seventh field of the TBSCertificate, the sixth without a version.
  size_t spki = !tbs_fields.empty() && tbs_fields[0].klass == V_ASN1_CONTEXT_SPECIFIC ? 6 : 5;
  // The tests run from left to right, so each count is checked before the element it guards is
  // indexed. The two fields wanted are the AlgorithmIdentifier and the key's BIT STRING.
  if (tbs_fields.size() <= spki || !ReadChildren(tbs_fields[spki], &spki_fields) ||
      spki_fields.size() != 2 || !ReadChildren(spki_fields[0], &key_alg_fields) ||
      key_alg_fields.empty()) {
    return nullptr;
  }
  unsigned char *oid = nullptr;
  // With oid null, i2d_ASN1_OBJECT allocates the buffer itself, so it is copied and then given
  // back with OPENSSL_free. An identifier without an encoding yields no positive length and ends
  // in a null key.
  int oid_length = i2d_ASN1_OBJECT(OBJ_nid2obj(pkey_nid), &oid);
  if (oid_length <= 0) return nullptr;
  Bytes algorithm(oid, oid + oid_length);
  OPENSSL_free(oid);
  if (pkey_nid == NID_rsaEncryption) {
    algorithm.insert(algorithm.end(), {0x05, 0x00});
  } else if (key_alg_fields.size() > 1) {
    // Taken over as a complete element, for example the curve identifier of an EC key. If the
    // certificate has no parameters, nothing is added in their place.
    Bytes parameters = BytesOf(key_alg_fields[1]);
    algorithm.insert(algorithm.end(), parameters.begin(), parameters.end());
  }
  Bytes contents = EncodeElement(0x30, algorithm);
  // The whole BIT STRING goes in with its header and unused-bits octet, so only the algorithm in
  // front of it is rebuilt.
  Bytes key_bits = BytesOf(spki_fields[1]);
  contents.insert(contents.end(), key_bits.begin(), key_bits.end());
  Bytes rebuilt = EncodeElement(0x30, contents);
  const unsigned char *q = rebuilt.data();
  // If d2i_PUBKEY refuses the rebuilt bytes, the Pkey is empty and the caller has to test it.
  return Pkey(d2i_PUBKEY(nullptr, &q, static_cast<long>(rebuilt.size())));
}

// Digests without a hash_id of the library give -1, which no reported hash_id can match in
// CheckAcceptedEnvelope, since -1 is left out of that comparison.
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

// A signature AlgorithmIdentifier as OpenSSL's tables read its identifier.
// The parameters are not judged: the library does not look at them either.
struct SignatureAlgorithm {
  const EVP_MD *md = nullptr;  // NULL: OpenSSL does not know the identifier
  int md_nid = NID_undef;
  int pkey_nid = NID_undef;
  bool null_parameters = false;  // the parameters are the DER NULL
};

// Each failure returns with md still NULL, so callers test md before they rely on the NIDs.
// null_parameters is set before the identifier is looked up and can therefore be true even when md
// is NULL.
SignatureAlgorithm ReadSignatureAlgorithm(const Bytes &algorithm) {
  SignatureAlgorithm out;
  Element outer;
  std::vector<Element> fields;
  if (!ReadWhole(algorithm, &outer) || !ReadChildren(outer, &fields) || fields.empty() ||
      !IsUniversal(fields[0], V_ASN1_OBJECT, false)) {
    return out;
  }
  out.null_parameters =
      fields.size() == 2 && IsUniversal(fields[1], V_ASN1_NULL, false) && fields[1].length == 0;
  // d2i_ASN1_OBJECT expects the tag and length too, so it gets start and size rather than contents
  // and length.
  const unsigned char *p = fields[0].start;
  ASN1_OBJECT *oid = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(fields[0].size));
  if (oid == nullptr) return out;
  int signature_nid = OBJ_obj2nid(oid);
  ASN1_OBJECT_free(oid);
  int found = OBJ_find_sigid_algs(signature_nid, &out.md_nid, &out.pkey_nid);
  // OpenSSL 3.0 knows sha512-256WithRSAEncryption but has no entry for it in
  // that table.
  if (!found && signature_nid == NID_sha512_256WithRSAEncryption) {
    out.md_nid = NID_sha512_256;
    out.pkey_nid = NID_rsaEncryption;
    found = 1;
  }
  if (found) out.md = EVP_get_digestbynid(out.md_nid);
  return out;
}

}  // namespace

// The flag is written on each call, also when the result is -1. That result covers a digest that
// OpenSSL knows but HashIdOfDigest does not list.
int32_t HashIdOfSignatureAlgorithm(const Bytes &algorithm, bool *has_null_parameters) {
  SignatureAlgorithm alg = ReadSignatureAlgorithm(algorithm);
  *has_null_parameters = alg.null_parameters;
  return alg.md == nullptr ? -1 : HashIdOfDigest(alg.md_nid);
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
  // name_der points into the X509 object, so the name must be copied before X509_free. serial_der
  // is a separate allocation with its own release.
  if (X509_NAME_get0_der(X509_get_issuer_name(x509), &name_der, &name_length) == 1 &&
      serial_length > 0) {
    contents.assign(name_der, name_der + name_length);
    contents.insert(contents.end(), serial_der, serial_der + serial_length);
  }
  OPENSSL_free(serial_der);
  X509_free(x509);
  // Still empty only if the name or the serial number could not be read, since a readable name has
  // at least its own header.
  if (contents.empty()) return {};
  return EncodeElement(0x30, contents);  // SEQUENCE { issuer, serialNumber }
}

// The array order must follow the values of SignerKind, which serve as the index. The copies are
// made on the first call, and the reference stays valid for later inputs.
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

// Locals declared after the guard are destroyed before this runs, so their blocks no longer count.
// Anything meant to outlive the input must be allocated before the guard is constructed. A lower
// count is reported as well as a higher one.
LeakGuard::~LeakGuard() {
  size_t now = ZVA_IO_LiveBlocks();
  if (now != blocks_) {
    Finding("heap blocks leaked: " + std::to_string(blocks_) + " live before, " +
            std::to_string(now) + " after");
  }
}

// Checks the outer shape before it fills parts: three SEQUENCEs and then the signature string,
// with nothing after them. parts may be partly filled when the result is false, so use it only on
// success.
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

// The order matters: each step uses what the one before it established, and Finding never returns,
// so parts, alg and key are known to be good further down.
void CheckAcceptedEnvelope(const Bytes &envelope, bool bits, const Bytes &certificate,
                           const Bytes &reencoded_tbs, int32_t reported_hash_id) {
  EnvelopeParts parts;
  if (!ReadEnvelope(envelope, bits, &parts)) Finding("accepted envelope is not DER to OpenSSL");
  // Once this holds, verifying over reencoded_tbs below is the same as verifying over the bytes in
  // the envelope.
  if (parts.tbs != reencoded_tbs) Finding("accepted list does not re-encode to its own bytes");
  SignatureAlgorithm alg = ReadSignatureAlgorithm(parts.signature_alg);
  if (alg.md == nullptr) Finding("accepted signature algorithm unknown to OpenSSL");
  if (reported_hash_id != -1 && reported_hash_id != HashIdOfDigest(alg.md_nid)) {
    Finding("reported hash_id " + std::to_string(reported_hash_id) + " is not the envelope's");
  }
  Pkey key = PublicKeyFor(certificate, alg.pkey_nid);
  if (!key) Finding("accepted certificate has no key OpenSSL can read");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, alg.md, nullptr, key.get()) != 1) {
    Finding("OpenSSL cannot verify with the accepted key and algorithm");
  }
  // 1 alone means success: 0 is a signature that does not match and a negative value is an error,
  // and both are findings.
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
  // The bytes are copied out before the reset, since the result must not depend on the library's
  // buffer.
  Bytes bytes(out.data, out.data + out.length);
  ZVA_BIN_Reset(&out);
  return bytes;
}

// The verify call hands back only a result code and no list, so the envelope is decoded here a
// second time to get at it.
Bytes ReencodeTokenList(const Bytes &envelope) {
  void *record = nullptr;
  ZVA_BIN in = View(envelope);
  int rc = ZVA_ASN_DecodePDU(&record, &in, PDU_SIGN_TOKEN_SIGNED);
  if (rc != 0) Finding("accepted token envelope does not decode: " + std::to_string(rc));
  const auto *decoded = static_cast<const ZVA_ASN_SignedEnvelope *>(record);
  ZVA_BIN out{};
  rc = ZVA_ASN_EncodePDU(&out, &decoded->to_be_signed.token_list, PDU_SIGN_TOKEN_TBS);
  // decoded points into record, so the record is released only after the encoding, and before the
  // result is tested.
  ZVA_ASN_FreePDU(record, PDU_SIGN_TOKEN_SIGNED);
  if (rc != 0) Finding("accepted token list does not encode: " + std::to_string(rc));
  Bytes bytes(out.data, out.data + out.length);
  ZVA_BIN_Reset(&out);
  return bytes;
}

}  // namespace zva_fuzz
