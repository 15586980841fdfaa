/* SPDX-License-Identifier: Apache-2.0 */
/*
 * ZelvanASN_v20: strict DER encoding and decoding of numbered record types
 * (PDUs), X.509 certificates and object identifiers.
 *
 * Records are plain C structs. Under 32-bit pointers their layout is fixed
 * (offsets asserted at the end of this header); under 64 bits the same structs
 * take their natural layout. A decoded record and everything it points to is
 * owned by the record and released at once by ZVA_ASN_FreePDU; nothing in it
 * points into the caller's input.
 */
#ifndef ZVA_ASN_H
#define ZVA_ASN_H

#include <stddef.h>
#include <stdint.h>

#include "zva_io.h"

#if defined(_WIN32)
#if defined(ZVA_BUILDING_ZelvanASN_v20)
#define ZVA_ASN_API __declspec(dllexport)
#else
#define ZVA_ASN_API __declspec(dllimport)
#endif
#else
#define ZVA_ASN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Codes -------------------------------------------------------------- */
#define ZVA_ASN_ERR_INVALID_ARGUMENT 1001
#define ZVA_ASN_ERR_UNKNOWN_PDU 1002
#define ZVA_ASN_ERR_OUT_OF_MEMORY 1003
#define ZVA_ASN_ERR_MALFORMED 1010     /* not well-formed DER: truncated, bad length */
#define ZVA_ASN_ERR_NOT_DER 1011       /* a BER-only form: indefinite, non-minimal */
#define ZVA_ASN_ERR_STRUCTURE 1012     /* well-formed, but not the PDU's structure */
#define ZVA_ASN_ERR_TRAILING_DATA 1013 /* bytes after the outer element */
#define ZVA_ASN_ERR_INVALID_TEXT 1014  /* invalid UTF-8 or a NUL byte in a text */
#define ZVA_ASN_ERR_OUT_OF_RANGE 1015  /* a number that does not fit its field */
#define ZVA_ASN_ERR_TOO_DEEP 1016      /* nesting past the decoder's bound */
#define ZVA_ASN_ERR_CANNOT_ENCODE 1020 /* a record that has no DER form */

/* ---- PDU numbers -------------------------------------------------------- */
#define PDU_CERTIFICATE 136           /* ZVA_ASN_Certificate, decode only */
#define PDU_SIGN_TOKEN_TBS 247        /* ZVA_ASN_SignTokenList */
#define PDU_SIGN_TOKEN_SIGNED 248     /* ZVA_ASN_SignedEnvelope */
#define PDU_TOKEN_DIST_URL_TBS 249    /* ZVA_ASN_TokenDistURLList */
#define PDU_TOKEN_DIST_URL_SIGNED 250 /* ZVA_ASN_SignedEnvelope */

/* ---- Object identifier numbers (ZVA_ASN_GetOID) ------------------------- */
#define ZVA_OID_SHA1 194                /* 1.3.14.3.2.26 */
#define ZVA_OID_SHA224 12               /* 2.16.840.1.101.3.4.2.4 */
#define ZVA_OID_SHA256 11               /* 2.16.840.1.101.3.4.2.1 */
#define ZVA_OID_SHA384 248              /* 2.16.840.1.101.3.4.2.2 */
#define ZVA_OID_SHA512 351              /* 2.16.840.1.101.3.4.2.3 */
#define ZVA_OID_SHA512_256 352          /* 2.16.840.1.101.3.4.2.6 */
#define ZVA_OID_SHA3_256 353            /* 2.16.840.1.101.3.4.2.8 */
#define ZVA_OID_SHA224_WITH_RSA 196     /* 1.2.840.113549.1.1.14 */
#define ZVA_OID_SHA256_WITH_RSA 197     /* 1.2.840.113549.1.1.11 */
#define ZVA_OID_SHA512_WITH_RSA 354     /* 1.2.840.113549.1.1.13 */
#define ZVA_OID_SHA512_256_WITH_RSA 355 /* 1.2.840.113549.1.1.16 */
#define ZVA_OID_SHA3_256_WITH_RSA 356   /* 2.16.840.1.101.3.4.3.14 */
#define ZVA_OID_DSA_WITH_SHA256 198     /* 2.16.840.1.101.3.4.3.2 */
#define ZVA_OID_ECDSA_WITH_SHA256 279   /* 1.2.840.10045.4.3.2 */
#define ZVA_OID_ECDSA_WITH_SHA384 278   /* 1.2.840.10045.4.3.3 */
#define ZVA_OID_RSA_ENCRYPTION 13       /* 1.2.840.113549.1.1.1 */
#define ZVA_OID_DSA 200                 /* 1.2.840.10040.4.1 */
#define ZVA_OID_EC_PUBLIC_KEY 277       /* 1.2.840.10045.2.1 */

/* ---- Records ------------------------------------------------------------ */

/* An object identifier: the content octets of its DER encoding. Equal
 * identifiers have equal content octets. All zero is empty. */
typedef struct ZVA_OID {
  uint32_t length;
  uint8_t *data;
} ZVA_OID;

#define ZVA_ASN_ALGID_PARAMETERS_PRESENT 0x80

/* AlgorithmIdentifier. parameters, when present (flags bit 0x80), holds the
 * complete DER of the parameters element. */
typedef struct ZVA_ASN_AlgId {
  uint8_t flags;
  uint8_t reserved[3];
  ZVA_OID algorithm;
  ZVA_BIN parameters;
} ZVA_ASN_AlgId;

/* One attribute of an RDN: its type and the complete DER of its value (tag,
 * length and contents), byte for byte as encoded. */
typedef struct ZVA_ASN_Attribute {
  struct ZVA_ASN_Attribute *next;
  ZVA_OID type;
  ZVA_BIN value;
} ZVA_ASN_Attribute;

typedef struct ZVA_ASN_RDN {
  struct ZVA_ASN_RDN *next;
  ZVA_ASN_Attribute *first_attribute;
} ZVA_ASN_RDN;

/* A distinguished name; RDNs and attributes in encoded order. */
typedef struct ZVA_ASN_Name {
  uint32_t reserved; /* the number of RDNs; not read by the comparison */
  ZVA_ASN_RDN *first_rdn;
} ZVA_ASN_Name;

/* INTEGER content octets (two's complement, big-endian, minimal). */
typedef struct ZVA_ASN_SerialNumber {
  uint16_t length;
  uint16_t reserved;
  uint8_t *data;
} ZVA_ASN_SerialNumber;

/* A counted byte or bit string. Whether count counts bits or bytes is the
 * containing field's (see each field). */
typedef struct ZVA_ASN_BitString {
  uint32_t count;
  uint8_t *data;
} ZVA_ASN_BitString;

#define ZVA_ASN_TEXT_CHOICE_TEXT 7  /* UTF8String: value.text */
#define ZVA_ASN_TEXT_CHOICE_BYTES 8 /* OCTET STRING: value.bytes */

/* DriverText ::= CHOICE { text UTF8String, bytes OCTET STRING }. */
typedef struct ZVA_ASN_TextChoice {
  uint16_t selector; /* 0 while unset */
  uint16_t reserved;
  union {
    ZVA_BIN bytes; /* selector 8 */
    char *text;    /* selector 7 */
    uint8_t area[276];
  } value;
} ZVA_ASN_TextChoice;

typedef struct ZVA_ASN_DriverInfo {
  struct ZVA_ASN_DriverInfo *next;
  char *text_a;
  char *text_b;
  ZVA_ASN_TextChoice text_c;
  int32_t asn_token_id; /* ENUMERATED */
  ZVA_ASN_TextChoice text_d;
  char *text_e; /* NULL when absent */
} ZVA_ASN_DriverInfo;

typedef struct ZVA_ASN_TokenDistURL {
  struct ZVA_ASN_TokenDistURL *next;
  char *url;
  ZVA_ASN_DriverInfo *drivers;
} ZVA_ASN_TokenDistURL;

/* PDU 249. */
typedef struct ZVA_ASN_TokenDistURLList {
  ZVA_ASN_TokenDistURL *first;
} ZVA_ASN_TokenDistURLList;

typedef struct ZVA_ASN_SignToken {
  struct ZVA_ASN_SignToken *next;
  char *name;
  ZVA_ASN_AlgId digest_alg;
  ZVA_BIN digest;
} ZVA_ASN_SignToken;

/* PDU 247. */
typedef struct ZVA_ASN_SignTokenList {
  ZVA_ASN_SignToken *first;
} ZVA_ASN_SignTokenList;

/* PDUs 250 and 248. For 250 signature_value.count is a number of bits (the
 * BIT STRING's), for 248 a number of bytes (the OCTET STRING's). */
typedef struct ZVA_ASN_SignedEnvelope {
  union {
    ZVA_ASN_TokenDistURLList url_list; /* PDU 250 */
    ZVA_ASN_SignTokenList token_list;  /* PDU 248 */
  } to_be_signed;
  ZVA_ASN_AlgId signature_alg;
  ZVA_ASN_Name issuer;
  ZVA_ASN_SerialNumber serial_number;
  ZVA_ASN_BitString signature_value;
} ZVA_ASN_SignedEnvelope;

#define ZVA_ASN_TIME_UTC 23
#define ZVA_ASN_TIME_GENERALIZED 24

typedef struct ZVA_ASN_Time {
  uint16_t tag; /* 23 UTCTime, 24 GeneralizedTime */
  uint16_t reserved;
  char text[16]; /* the time as encoded, NUL-terminated */
} ZVA_ASN_Time;

/* PDU 136, an X.509 v1 to v3 certificate; decoded only. */
typedef struct ZVA_ASN_Certificate {
  int32_t version; /* 0 v1, 1 v2, 2 v3 */
  uint32_t reserved;
  ZVA_ASN_SerialNumber serial_number;
  ZVA_ASN_AlgId signature; /* inside the TBSCertificate */
  ZVA_ASN_Name issuer;
  ZVA_ASN_Time not_before;
  ZVA_ASN_Time not_after;
  ZVA_ASN_Name subject;
  ZVA_ASN_AlgId key_alg;             /* parameters: their complete DER */
  ZVA_ASN_BitString public_key;      /* bit count; the bytes after the unused-bits octet */
  ZVA_BIN extensions;                /* DER of the [3] field's SEQUENCE; empty when absent */
  ZVA_ASN_AlgId signature_alg;       /* the outer one */
  ZVA_ASN_BitString signature_value; /* bit count */
} ZVA_ASN_Certificate;

/* ---- Functions ---------------------------------------------------------- */

/* Encodes record as PDU pdu into out (released first; on failure out is left
 * empty). The record is only read. */
ZVA_ASN_API int ZVA_ASN_EncodePDU(ZVA_BIN *out, const void *record, int pdu);
/* Decodes in as PDU pdu. On success *record holds a new record to release with
 * ZVA_ASN_FreePDU(record, pdu); on failure *record is NULL. */
ZVA_ASN_API int ZVA_ASN_DecodePDU(void **record, const ZVA_BIN *in, int pdu);
/* Releases a decoded record and all it owns. NULL is ignored. */
ZVA_ASN_API void ZVA_ASN_FreePDU(void *record, int pdu);

/* The identifier of a number of the table above; NULL for any other number.
 * Owned by the component, never freed. */
ZVA_ASN_API const ZVA_OID *ZVA_ASN_GetOID(int number);
/* 0 when a and b are the same identifier, non-zero otherwise. */
ZVA_ASN_API int ZVA_ASN_CmpOID(const ZVA_OID *a, const ZVA_OID *b);
/* Releases what dst held, then gives it its own copy of src. */
ZVA_ASN_API int ZVA_ASN_CopyOID(ZVA_OID *dst, const ZVA_OID *src);
/* Releases what oid owns and leaves it empty; harmless on an empty one. */
ZVA_ASN_API void ZVA_ASN_ResetOID(ZVA_OID *oid);

/* Reason text of one of this component's codes; language 1 is English and
 * every other value answers as 1. Never NULL. */
ZVA_ASN_API const char *ZVA_ASN_GetErrorReason(int code, int language);

#ifdef __cplusplus
} /* extern "C" */
#endif

#if defined(__cplusplus) && UINTPTR_MAX == 0xffffffffu
/* The binary layout under 32-bit pointers. */
static_assert(sizeof(ZVA_OID) == 8, "ZVA_OID");
static_assert(sizeof(ZVA_ASN_AlgId) == 20, "ZVA_ASN_AlgId");
static_assert(offsetof(ZVA_ASN_AlgId, algorithm) == 4, "AlgId.algorithm");
static_assert(offsetof(ZVA_ASN_AlgId, parameters) == 12, "AlgId.parameters");
static_assert(sizeof(ZVA_ASN_Name) == 8 && offsetof(ZVA_ASN_Name, first_rdn) == 4, "Name");
static_assert(sizeof(ZVA_ASN_RDN) == 8 && offsetof(ZVA_ASN_RDN, first_attribute) == 4, "RDN");
static_assert(offsetof(ZVA_ASN_Attribute, type) == 4, "Attribute.type");
static_assert(offsetof(ZVA_ASN_Attribute, value) == 12, "Attribute.value");
static_assert(sizeof(ZVA_ASN_SerialNumber) == 8 && offsetof(ZVA_ASN_SerialNumber, data) == 4,
              "SerialNumber");
static_assert(sizeof(ZVA_ASN_BitString) == 8 && offsetof(ZVA_ASN_BitString, data) == 4,
              "BitString");
static_assert(sizeof(ZVA_ASN_TextChoice) == 280, "TextChoice");
static_assert(offsetof(ZVA_ASN_TextChoice, value) == 4, "TextChoice.value");
static_assert(sizeof(ZVA_ASN_DriverInfo) == 580, "DriverInfo");
static_assert(offsetof(ZVA_ASN_DriverInfo, text_a) == 4, "DriverInfo.text_a");
static_assert(offsetof(ZVA_ASN_DriverInfo, text_b) == 8, "DriverInfo.text_b");
static_assert(offsetof(ZVA_ASN_DriverInfo, text_c) == 12, "DriverInfo.text_c");
static_assert(offsetof(ZVA_ASN_DriverInfo, text_c.value.bytes.length) == 16, "text_c length");
static_assert(offsetof(ZVA_ASN_DriverInfo, text_c.value.bytes.data) == 20, "text_c data");
static_assert(offsetof(ZVA_ASN_DriverInfo, asn_token_id) == 292, "DriverInfo.asn_token_id");
static_assert(offsetof(ZVA_ASN_DriverInfo, text_d) == 296, "DriverInfo.text_d");
static_assert(offsetof(ZVA_ASN_DriverInfo, text_d.value.bytes.data) == 304, "text_d data");
static_assert(offsetof(ZVA_ASN_DriverInfo, text_e) == 576, "DriverInfo.text_e");
static_assert(sizeof(ZVA_ASN_TokenDistURL) == 12, "TokenDistURL");
static_assert(offsetof(ZVA_ASN_TokenDistURL, url) == 4, "TokenDistURL.url");
static_assert(offsetof(ZVA_ASN_TokenDistURL, drivers) == 8, "TokenDistURL.drivers");
static_assert(sizeof(ZVA_ASN_TokenDistURLList) == 4, "TokenDistURLList");
static_assert(sizeof(ZVA_ASN_SignToken) == 36, "SignToken");
static_assert(offsetof(ZVA_ASN_SignToken, name) == 4, "SignToken.name");
static_assert(offsetof(ZVA_ASN_SignToken, digest_alg) == 8, "SignToken.digest_alg");
static_assert(offsetof(ZVA_ASN_SignToken, digest) == 28, "SignToken.digest");
static_assert(sizeof(ZVA_ASN_SignTokenList) == 4, "SignTokenList");
static_assert(sizeof(ZVA_ASN_SignedEnvelope) == 48, "SignedEnvelope");
static_assert(offsetof(ZVA_ASN_SignedEnvelope, signature_alg) == 4, "Envelope.signature_alg");
static_assert(offsetof(ZVA_ASN_SignedEnvelope, issuer) == 24, "Envelope.issuer");
static_assert(offsetof(ZVA_ASN_SignedEnvelope, serial_number) == 32, "Envelope.serial_number");
static_assert(offsetof(ZVA_ASN_SignedEnvelope, signature_value) == 40, "Envelope.signature_value");
static_assert(sizeof(ZVA_ASN_Time) == 20, "Time");
static_assert(offsetof(ZVA_ASN_Certificate, serial_number) == 8, "Certificate.serial_number");
static_assert(offsetof(ZVA_ASN_Certificate, signature) == 16, "Certificate.signature");
static_assert(offsetof(ZVA_ASN_Certificate, issuer) == 36, "Certificate.issuer");
static_assert(offsetof(ZVA_ASN_Certificate, not_before) == 44, "Certificate.not_before");
static_assert(offsetof(ZVA_ASN_Certificate, not_after) == 64, "Certificate.not_after");
static_assert(offsetof(ZVA_ASN_Certificate, subject) == 84, "Certificate.subject");
static_assert(offsetof(ZVA_ASN_Certificate, key_alg) == 92, "Certificate.key_alg");
static_assert(offsetof(ZVA_ASN_Certificate, public_key) == 112, "Certificate.public_key");
static_assert(offsetof(ZVA_ASN_Certificate, extensions) == 120, "Certificate.extensions");
static_assert(offsetof(ZVA_ASN_Certificate, signature_alg) == 128, "Certificate.signature_alg");
static_assert(offsetof(ZVA_ASN_Certificate, signature_value) == 148, "Certificate.signature_value");
#endif

#endif /* ZVA_ASN_H */
