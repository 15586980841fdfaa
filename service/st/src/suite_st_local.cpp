// SPDX-License-Identifier: Apache-2.0
// Algorithm identifiers, signature verification and issuer name comparison.
#include <climits>
#include <memory>

#include "der_input.h"
#include "st_internal.h"

// The DER encoding of an ASN.1 NULL. Every algorithm identifier that the
// encoders give parameters points here instead of owning a copy, so the reset
// routines recognise these two bytes and never release them.
const uint8_t ZVA_ST_NullParameters[2] = {0x05, 0x00};

namespace {

constexpr int32_t kNone = -1;

// ---- The four mappings -------------------------------------------------------

// Digest algorithms by hash_id. The row order is the order in which the
// decoder tries the identifiers.
struct DigestRow {
  int32_t hash_id;
  int oid_number;
  bool null_parameters;  // the identifier carries the parameters 05 00
  int32_t csp_hash_id;
};

constexpr DigestRow kDigestTable[] = {
    {ZVA_ST_HASH_SHA1, ZVA_OID_SHA1, true, ZVA_CSP_HASH_SHA1},
    {ZVA_ST_HASH_SHA224, ZVA_OID_SHA224, true, ZVA_CSP_HASH_SHA224},
    {ZVA_ST_HASH_SHA256, ZVA_OID_SHA256, false, ZVA_CSP_HASH_SHA256},
    {ZVA_ST_HASH_SHA384, ZVA_OID_SHA384, true, ZVA_CSP_HASH_SHA384},
    {ZVA_ST_HASH_SHA512, ZVA_OID_SHA512, false, ZVA_CSP_HASH_SHA512},
    {ZVA_ST_HASH_SHA512_256, ZVA_OID_SHA512_256, false, ZVA_CSP_HASH_SHA512_256},
    {ZVA_ST_HASH_SHA3_256, ZVA_OID_SHA3_256, false, ZVA_CSP_HASH_SHA3_256},
};

// Signature algorithms by (alg_id, hash_id). A row with hash_id kAnyHash
// matches every hash_id of its family not matched by an earlier row of it.
// oid_number kNone: no identifier can be built; sign_id kNone: no CSP
// mechanism. The two columns differ on purpose: RSA with SHA-1 still verifies
// but can no longer be signed, and a DSA key names id-dsa-with-sha256 for
// every hash_id although only SHA-256 verifies.
constexpr int32_t kAnyHash = INT32_MIN;

struct SignatureRow {
  int32_t alg_id;
  int32_t hash_id;
  int oid_number;
  int32_t csp_hash_id;
  int32_t sign_id;
};

constexpr SignatureRow kSignatureTable[] = {
    {ZVA_ST_ALG_RSA, ZVA_ST_HASH_SHA1, kNone, ZVA_CSP_HASH_SHA1, ZVA_CSP_SIGN_RSA_SHA1},
    {ZVA_ST_ALG_RSA, ZVA_ST_HASH_SHA224, ZVA_OID_SHA224_WITH_RSA, ZVA_CSP_HASH_SHA224,
     ZVA_CSP_SIGN_RSA_SHA224},
    {ZVA_ST_ALG_RSA, ZVA_ST_HASH_SHA256, ZVA_OID_SHA256_WITH_RSA, ZVA_CSP_HASH_SHA256,
     ZVA_CSP_SIGN_RSA_SHA256},
    {ZVA_ST_ALG_RSA, ZVA_ST_HASH_SHA512, ZVA_OID_SHA512_WITH_RSA, ZVA_CSP_HASH_SHA512,
     ZVA_CSP_SIGN_RSA_SHA512},
    {ZVA_ST_ALG_RSA, ZVA_ST_HASH_SHA512_256, ZVA_OID_SHA512_256_WITH_RSA, ZVA_CSP_HASH_SHA512_256,
     ZVA_CSP_SIGN_RSA_SHA512_256},
    {ZVA_ST_ALG_RSA, ZVA_ST_HASH_SHA3_256, ZVA_OID_SHA3_256_WITH_RSA, ZVA_CSP_HASH_SHA3_256,
     ZVA_CSP_SIGN_RSA_SHA3_256},
    {ZVA_ST_ALG_DSA, ZVA_ST_HASH_SHA256, ZVA_OID_DSA_WITH_SHA256, ZVA_CSP_HASH_SHA256,
     ZVA_CSP_SIGN_DSA},
    {ZVA_ST_ALG_DSA, kAnyHash, ZVA_OID_DSA_WITH_SHA256, kNone, kNone},
    {ZVA_ST_ALG_EC, ZVA_ST_HASH_SHA256, ZVA_OID_ECDSA_WITH_SHA256, ZVA_CSP_HASH_SHA256,
     ZVA_CSP_SIGN_ECDSA_SHA256},
    {ZVA_ST_ALG_EC, ZVA_ST_HASH_SHA384, ZVA_OID_ECDSA_WITH_SHA384, ZVA_CSP_HASH_SHA384,
     ZVA_CSP_SIGN_ECDSA_SHA384},
};

// Signature algorithms by identifier, in the order the decoder tries them.
struct SignatureOidRow {
  int oid_number;
  int32_t alg_id;
  int32_t hash_id;
};

constexpr SignatureOidRow kSignatureOidTable[] = {
    {ZVA_OID_SHA224_WITH_RSA, ZVA_ST_ALG_RSA, ZVA_ST_HASH_SHA224},
    {ZVA_OID_SHA256_WITH_RSA, ZVA_ST_ALG_RSA, ZVA_ST_HASH_SHA256},
    {ZVA_OID_SHA512_WITH_RSA, ZVA_ST_ALG_RSA, ZVA_ST_HASH_SHA512},
    {ZVA_OID_SHA512_256_WITH_RSA, ZVA_ST_ALG_RSA, ZVA_ST_HASH_SHA512_256},
    {ZVA_OID_SHA3_256_WITH_RSA, ZVA_ST_ALG_RSA, ZVA_ST_HASH_SHA3_256},
    {ZVA_OID_DSA_WITH_SHA256, ZVA_ST_ALG_DSA, ZVA_ST_HASH_SHA256},
    {ZVA_OID_ECDSA_WITH_SHA256, ZVA_ST_ALG_EC, ZVA_ST_HASH_SHA256},
    {ZVA_OID_ECDSA_WITH_SHA384, ZVA_ST_ALG_EC, ZVA_ST_HASH_SHA384},
};

// A certificate's key algorithm to alg_id, in the order the identifiers are
// tried.
struct KeyAlgorithmRow {
  int oid_number;
  int32_t alg_id;
};

constexpr KeyAlgorithmRow kKeyAlgorithmTable[] = {
    {ZVA_OID_RSA_ENCRYPTION, ZVA_ST_ALG_RSA},
    {ZVA_OID_DSA, ZVA_ST_ALG_DSA},
    {ZVA_OID_EC_PUBLIC_KEY, ZVA_ST_ALG_EC},
};

// ---- Lookups over the tables -------------------------------------------------

const DigestRow *FindDigestRow(int32_t hash_id) {
  for (const DigestRow &row : kDigestTable) {
    if (row.hash_id == hash_id) return &row;
  }
  return nullptr;
}

bool IsKnownAlgId(int32_t alg_id) {
  for (const KeyAlgorithmRow &row : kKeyAlgorithmTable) {
    if (row.alg_id == alg_id) return true;
  }
  return false;
}

const SignatureRow *FindSignatureRow(int32_t alg_id, int32_t hash_id) {
  for (const SignatureRow &row : kSignatureTable) {
    if (row.alg_id == alg_id && (row.hash_id == hash_id || row.hash_id == kAnyHash)) return &row;
  }
  return nullptr;
}

bool IsOid(const ZVA_OID *oid, int number) {
  return ZVA_ASN_CmpOID(oid, ZVA_ASN_GetOID(number)) == 0;
}

void SetNullParameters(ZVA_ASN_AlgId *alg) {
  alg->flags = ZVA_ASN_ALGID_PARAMETERS_PRESENT;
  alg->parameters.length = sizeof ZVA_ST_NullParameters;
  alg->parameters.data = const_cast<uint8_t *>(ZVA_ST_NullParameters);
}

constexpr char kDigestEncodeName[] = "ZVA_ST_AsnDigestAlgorithm_Encode";
constexpr char kSignEncodeName[] = "ZVA_ST_AsnSignAlgorithm_Encode";
constexpr char kSignIdName[] = "ZVA_ST_AlgID_TO_SignID";
constexpr char kVerifyName[] = "ZVA_ST_VerifySignature";
constexpr char kNameCompareName[] = "ZVA_ST_AsnName_Compare";

int32_t EncodeDigestAlgorithm(ZVA_ASN_AlgId *alg, int32_t hash_id) {
  const DigestRow *row = FindDigestRow(hash_id);
  if (row == nullptr) return ZVA_ST_ERR_UNKNOWN_HASH_ID;
  int32_t code = ZVA_ASN_CopyOID(&alg->algorithm, ZVA_ASN_GetOID(row->oid_number));
  if (code != 0) return code;
  if (row->null_parameters) SetNullParameters(alg);
  return 0;
}

int32_t EncodeSignAlgorithm(ZVA_ASN_AlgId *alg, int32_t alg_id, int32_t hash_id) {
  const ZVA_OID *oid = ZVA_ST_SignAlgorithm_GetOID(alg_id, hash_id);
  if (oid == nullptr) return ZVA_ST_ERR_UNKNOWN_ALGORITHM_ID;
  int32_t code = ZVA_ASN_CopyOID(&alg->algorithm, oid);
  if (code != 0) return code;
  // RSA signature identifiers carry an explicit NULL; DSA and ECDSA ones omit
  // their parameters.
  if (alg_id == ZVA_ST_ALG_RSA) SetNullParameters(alg);
  return 0;
}

int32_t ConvertToSignId(int32_t *csp_hash_id, int32_t *sign_id, int32_t alg_id, int32_t hash_id) {
  const SignatureRow *row = FindSignatureRow(alg_id, hash_id);
  if (row == nullptr || row->sign_id == kNone) {
    return IsKnownAlgId(alg_id) ? ZVA_ST_ERR_UNKNOWN_HASH_ID : ZVA_ST_ERR_UNKNOWN_ALGORITHM_ID;
  }
  *csp_hash_id = row->csp_hash_id;
  *sign_id = row->sign_id;
  return 0;
}

}  // namespace

// ---- Algorithm identifiers ---------------------------------------------------

const ZVA_OID *ZVA_ST_DigestAlgorithm_GetOID(int32_t hash_id) {
  const DigestRow *row = FindDigestRow(hash_id);
  return row != nullptr ? ZVA_ASN_GetOID(row->oid_number) : nullptr;
}

int32_t ZVA_ST_AsnDigestAlgorithm_Decode(const ZVA_OID *oid) {
  for (const DigestRow &row : kDigestTable) {
    if (IsOid(oid, row.oid_number)) return row.hash_id;
  }
  return -1;
}

int32_t ZVA_ST_AsnDigestAlgorithm_Encode(ZVA_ASN_AlgId *alg, int32_t hash_id) {
  if (alg == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  return ZVA_ST_Traced(kDigestEncodeName, kSuiteStLocal, __LINE__,
                       EncodeDigestAlgorithm(alg, hash_id));
}

const ZVA_OID *ZVA_ST_SignAlgorithm_GetOID(int32_t alg_id, int32_t hash_id) {
  const SignatureRow *row = FindSignatureRow(alg_id, hash_id);
  if (row == nullptr || row->oid_number == kNone) return nullptr;
  return ZVA_ASN_GetOID(row->oid_number);
}

int32_t ZVA_ST_AsnSignAlgorithm_Decode(int32_t *alg_id, int32_t *hash_id, const ZVA_OID *oid) {
  if (alg_id == nullptr || hash_id == nullptr) return -1;
  for (const SignatureOidRow &row : kSignatureOidTable) {
    if (IsOid(oid, row.oid_number)) {
      *alg_id = row.alg_id;
      *hash_id = row.hash_id;
      return 0;
    }
  }
  return -1;
}

int32_t ZVA_ST_AsnSignAlgorithm_Encode(ZVA_ASN_AlgId *alg, int32_t alg_id, int32_t hash_id) {
  if (alg == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  return ZVA_ST_Traced(kSignEncodeName, kSuiteStLocal, __LINE__,
                       EncodeSignAlgorithm(alg, alg_id, hash_id));
}

int32_t ZVA_ST_AlgID_TO_SignID(int32_t *csp_hash_id, int32_t *sign_id, int32_t alg_id,
                               int32_t hash_id) {
  if (csp_hash_id == nullptr || sign_id == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  return ZVA_ST_Traced(kSignIdName, kSuiteStLocal, __LINE__,
                       ConvertToSignId(csp_hash_id, sign_id, alg_id, hash_id));
}

int32_t ZVA_ST_HashID_TO_CspHashID(int32_t hash_id) {
  const DigestRow *row = FindDigestRow(hash_id);
  return row != nullptr ? row->csp_hash_id : -1;
}

int32_t ZVA_ST_KeyAlgorithm_Decode(const ZVA_OID *oid) {
  for (const KeyAlgorithmRow &row : kKeyAlgorithmTable) {
    if (IsOid(oid, row.oid_number)) return row.alg_id;
  }
  return -1;
}

// ---- Signature verification ----------------------------------------------------

namespace {

using OwnedBin = ZVA_ST_OwnedBin;

// What the CSP mechanism needs besides the signature, digest and key: DSA
// takes the domain parameters, ECDSA the curve and the key again.
ZVA_CSP_VerifyParams VerifyParamsFor(int32_t alg_id, int32_t sign_id, const ZVA_BIN *public_key,
                                     const ZVA_BIN *key_params) {
  ZVA_CSP_VerifyParams params{};
  if (alg_id == ZVA_ST_ALG_RSA) return params;
  switch (sign_id) {
    case ZVA_CSP_SIGN_DSA:
      params.key_params = key_params;
      break;
    case ZVA_CSP_SIGN_ECDSA_SHA256:
    case ZVA_CSP_SIGN_ECDSA_SHA384:
      params.key_params = key_params;
      params.key = public_key;
      break;
    default:
      break;
  }
  return params;
}

int32_t VerifyWithCsp(const ZVA_BIN *signature, const ZVA_BIN *signed_data,
                      const ZVA_BIN *public_key, int32_t alg_id, int32_t hash_id,
                      const ZVA_BIN *key_params) {
  OwnedBin digest;
  int32_t csp_hash_id = 0;
  int32_t sign_id = 0;
  int32_t code = ZVA_ST_AlgID_TO_SignID(&csp_hash_id, &sign_id, alg_id, hash_id);
  if (code != 0) return code;
  const ZVA_CSP_VerifyParams params = VerifyParamsFor(alg_id, sign_id, public_key, key_params);
  code = ZVA_CSP_Hash(digest.get(), signed_data, csp_hash_id);
  if (code != 0) return code;
  code = ZVA_CSP_VerifySignature(signature, digest.get(), public_key, sign_id, &params);
  if (code == ZVA_CSP_ERR_SIGNATURE_INVALID) return ZVA_ST_ERR_SIGNATURE_INVALID;
  return code;
}

}  // namespace

int32_t ZVA_ST_VerifySignature(const ZVA_BIN *signature, const ZVA_BIN *signed_data,
                               const ZVA_BIN *public_key, int32_t alg_id, int32_t hash_id,
                               const ZVA_BIN *key_params) {
  if (signature == nullptr || signed_data == nullptr || public_key == nullptr) {
    return ZVA_ST_ERR_INVALID_INPUT;
  }
  return ZVA_ST_Traced(
      kVerifyName, kSuiteStLocal, __LINE__,
      VerifyWithCsp(signature, signed_data, public_key, alg_id, hash_id, key_params));
}

// ---- Issuer name comparison ----------------------------------------------------

namespace {

constexpr uint8_t kPrintableStringTag = 0x13;

// The tag and contents of one DER element held in an attribute value.
struct DerContents {
  uint8_t tag = 0;
  const uint8_t *bytes = nullptr;
  uint32_t length = 0;
};

// The tag octet and the contents of the element at the start of value;
// false when they do not lie within value.
bool ReadDerContents(const ZVA_BIN &value, DerContents *out) {
  if (value.data == nullptr) return false;
  zva_der::Input in(value.data, value.length);
  uint8_t tag = 0;
  size_t length = 0;
  zva_der::Input contents;
  if (!in.TakeByte(&tag)) return false;
  // Lenient on purpose: every value compared here was decoded, so it is one
  // DER element already, and the comparison has always taken the first octet
  // as the tag, any definite length form (0x80 as zero) and ignored bytes
  // after the contents. Only the bounds matter here.
  if (zva_der::ReadLength(&in, &length, zva_der::Lengths::kLenient) != zva_der::Fault::kNone) {
    return false;
  }
  if (!in.Take(length, &contents)) return false;
  out->tag = tag;
  out->bytes = contents.data();
  out->length = static_cast<uint32_t>(length);
  return true;
}

bool SameBytes(const DerContents &a, const DerContents &b) {
  if (a.length != b.length) return false;
  return a.length == 0 || std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

bool SamePrintableText(const DerContents &a, const DerContents &b) {
  // Contents too long for the text routine's signed lengths cannot be
  // normalised; they compare unequal.
  if (a.length > INT32_MAX || b.length > INT32_MAX) return false;
  return ZVA_ST_Text_CompareNormalized(a.bytes, static_cast<int32_t>(a.length), b.bytes,
                                       static_cast<int32_t>(b.length)) == 0;
}

bool AttributeListsMatch(const ZVA_ASN_Attribute *a, const ZVA_ASN_Attribute *b) {
  for (; a != nullptr || b != nullptr; a = a->next, b = b->next) {
    if (a == nullptr || b == nullptr) return false;  // one RDN holds more attributes
    if (ZVA_ST_AsnAttribute_Compare(a, b) != 0) return false;
  }
  return true;
}

bool NamesMatch(const ZVA_ASN_Name *a, const ZVA_ASN_Name *b) {
  const ZVA_ASN_RDN *rdn_a = a->first_rdn;
  const ZVA_ASN_RDN *rdn_b = b->first_rdn;
  for (; rdn_a != nullptr || rdn_b != nullptr; rdn_a = rdn_a->next, rdn_b = rdn_b->next) {
    if (rdn_a == nullptr || rdn_b == nullptr) return false;  // one name holds more RDNs
    if (!AttributeListsMatch(rdn_a->first_attribute, rdn_b->first_attribute)) return false;
  }
  return true;
}

struct FreeText {
  void operator()(char *text) const { ZVA_free(text); }
};
using OwnedText = std::unique_ptr<char, FreeText>;

OwnedText NormalizedCopy(const uint8_t *text, int32_t length) {
  OwnedText copy(ZVA_ST_Text_CopyN(reinterpret_cast<const char *>(text), length));
  ZVA_ST_Text_RemoveSpaces(copy.get());
  ZVA_ST_Text_ToUpper(copy.get());
  return copy;
}

}  // namespace

int32_t ZVA_ST_AsnName_Compare(const ZVA_ASN_Name *certificate_issuer,
                               const ZVA_ASN_Name *envelope_issuer) {
  if (certificate_issuer == nullptr || envelope_issuer == nullptr) return ZVA_ST_ERR_INVALID_INPUT;
  const bool match = NamesMatch(certificate_issuer, envelope_issuer);
  return ZVA_ST_Traced(kNameCompareName, kSuiteStLocal, __LINE__,
                       match ? 0 : ZVA_ST_ERR_MISMATCH_ISSUER);
}

int32_t ZVA_ST_AsnAttribute_Compare(const ZVA_ASN_Attribute *a, const ZVA_ASN_Attribute *b) {
  if (a == nullptr || b == nullptr) return -1;
  if (ZVA_ASN_CmpOID(&a->type, &b->type) != 0) return -1;
  DerContents contents_a;
  DerContents contents_b;
  if (!ReadDerContents(a->value, &contents_a)) return -1;
  if (!ReadDerContents(b->value, &contents_b)) return -1;
  if (contents_a.tag != contents_b.tag) return -1;
  const bool equal = contents_a.tag == kPrintableStringTag
                         ? SamePrintableText(contents_a, contents_b)
                         : SameBytes(contents_a, contents_b);
  return equal ? 0 : -1;
}

int32_t ZVA_ST_Text_CompareNormalized(const uint8_t *a, int32_t a_length, const uint8_t *b,
                                      int32_t b_length) {
  if (a_length < 0 || b_length < 0) return -1;
  if ((a == nullptr && a_length > 0) || (b == nullptr && b_length > 0)) return -1;
  // Most issuers are copied byte for byte into the envelope: no copies then.
  if (a_length == b_length && (a_length == 0 || std::memcmp(a, b, a_length) == 0)) return 0;
  OwnedText copy_a = NormalizedCopy(a, a_length);
  OwnedText copy_b = NormalizedCopy(b, b_length);
  if (copy_a == nullptr || copy_b == nullptr) return -1;
  return std::strcmp(copy_a.get(), copy_b.get()) == 0 ? 0 : -1;
}

char *ZVA_ST_Text_CopyN(const char *text, int32_t n) {
  if (text == nullptr || n < 0) return nullptr;
  char *copy = static_cast<char *>(ZVA_calloc(static_cast<size_t>(n) + 1, 1));
  if (copy == nullptr) return nullptr;
  for (int32_t i = 0; i < n && text[i] != '\0'; ++i) copy[i] = text[i];
  return copy;  // zero-filled, so terminated after the last byte copied
}

void ZVA_ST_Text_RemoveSpaces(char *text) {
  if (text == nullptr) return;
  char *write = text;
  for (const char *read = text; *read != '\0'; ++read) {
    if (*read != ' ') *write++ = *read;
  }
  *write = '\0';
}

void ZVA_ST_Text_ToUpper(char *text) {
  if (text == nullptr) return;
  for (char *p = text; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - ('a' - 'A'));
  }
}
