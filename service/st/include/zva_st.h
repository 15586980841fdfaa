/* SPDX-License-Identifier: Apache-2.0 */
/*
 * ZelvanST_v20: the security-token library. Builds and checks two kinds of
 * signed lists: the token distribution URL list (URLs with their driver
 * entries) and the sign token list (named items with the digest of each
 * item's bytes).
 *
 * The library never signs and never holds a private key. It checks neither a
 * certificate's validity period nor its chain: it uses the signer certificate
 * only for its identity and public key, so the caller pins or validates it.
 *
 * Every function that can fail returns 0 on success or an error code; the
 * routine that fails writes one trace record through ZVA_Trace_PutError.
 */
#ifndef ZVA_ST_H
#define ZVA_ST_H

#include <stddef.h>
#include <stdint.h>

#include "zva_io.h"

#if defined(_WIN32)
#if defined(ZVA_BUILDING_ZelvanST_v20)
#define ZVA_ST_API __declspec(dllexport)
#else
#define ZVA_ST_API __declspec(dllimport)
#endif
#else
#define ZVA_ST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Error codes -------------------------------------------------------- */
#define ZVA_ST_OK 0
#define ZVA_ST_ERR_INVALID_INPUT 45001
#define ZVA_ST_ERR_MALLOC 45003
#define ZVA_ST_ERR_UNKNOWN_TOKEN_ID 45010
#define ZVA_ST_ERR_UNKNOWN_HASH_ID 45011
#define ZVA_ST_ERR_UNKNOWN_ALGORITHM_ID 45012
#define ZVA_ST_ERR_SIGN_TOKEN_NO_NAME 45013
#define ZVA_ST_ERR_DRIVER_NO_TEXT_C_D 45014 /* also: text_c_form not 1 or 2 */
#define ZVA_ST_ERR_BAD_TEXT_FORM 45014
#define ZVA_ST_ERR_DRIVER_NO_TEXT_A 45015
#define ZVA_ST_ERR_SIGNATURE_INVALID 45015 /* the signature does not verify */
#define ZVA_ST_ERR_DRIVER_NO_TEXT_B 45016
#define ZVA_ST_ERR_TOKEN_NOT_LISTED 45016 /* a caller's token the signed list lacks */
#define ZVA_ST_ERR_DIGEST_MISMATCH 45017
#define ZVA_ST_ERR_ASN_ENCODING 45020
#define ZVA_ST_ERR_ASN_DECODING 45021
#define ZVA_ST_ERR_BAD_CERTIFICATE 45030
#define ZVA_ST_ERR_BAD_SIGN_TOKEN_LIST 45031
#define ZVA_ST_ERR_BAD_TOKEN_DIST_URL 45032
#define ZVA_ST_ERR_BAD_SIGNATURE_VALUE 45033
#define ZVA_ST_ERR_MISMATCH_ISSUER 45035
#define ZVA_ST_ERR_MISMATCH_SERIAL 45036

/* ---- Algorithm numbers -------------------------------------------------- */
/* hash_id: the digest with which a list is signed and a token digested. */
#define ZVA_ST_HASH_SHA1 1
#define ZVA_ST_HASH_SHA224 2
#define ZVA_ST_HASH_SHA256 3
#define ZVA_ST_HASH_SHA384 5
#define ZVA_ST_HASH_SHA512 7
#define ZVA_ST_HASH_SHA512_256 8
#define ZVA_ST_HASH_SHA3_256 9
/* alg_id: the signer certificate's key family. */
#define ZVA_ST_ALG_RSA 1
#define ZVA_ST_ALG_DSA 3
#define ZVA_ST_ALG_EC 11

/* text_c_form and text_d_form. */
#define ZVA_ST_TEXT_FORM_BYTES 1 /* travels as OCTET STRING */
#define ZVA_ST_TEXT_FORM_TEXT 2  /* travels as UTF8String; a decoded text_d says 3 */
#define ZVA_ST_TEXT_FORM_DECODED_TEXT 3

/* ---- Records ------------------------------------------------------------ */
/* Texts are NUL-terminated; in lists built by the library each is a private
 * copy from ZVA_calloc. A list is named by a pointer to its first node, the
 * empty list by NULL. Each node begins with the whole element record, so a
 * node may be passed (cast) wherever the element record is expected. */

typedef struct ZVA_ST_DriverInfo {
  char *text_a;        /* required */
  char *text_b;        /* required */
  char *text_c;        /* required */
  int32_t text_c_form; /* 1 byte string, 2 text */
  int32_t token_id;    /* 1 or 2 */
  char *text_d;        /* required */
  int32_t text_d_form; /* 1 byte string, any other value text */
  char *text_e;        /* optional; NULL when absent */
} ZVA_ST_DriverInfo;

typedef struct ZVA_ST_DriverInfoSet {
  char *text_a;
  char *text_b;
  char *text_c;
  int32_t text_c_form;
  int32_t token_id;
  char *text_d;
  int32_t text_d_form;
  char *text_e;
  struct ZVA_ST_DriverInfoSet *next;
} ZVA_ST_DriverInfoSet;

typedef struct ZVA_ST_TokenDistURL {
  char *url;                     /* required */
  ZVA_ST_DriverInfoSet *drivers; /* NULL for none */
} ZVA_ST_TokenDistURL;

typedef struct ZVA_ST_TokenDistURLSet {
  char *url;
  ZVA_ST_DriverInfoSet *drivers;
  struct ZVA_ST_TokenDistURLSet *next;
} ZVA_ST_TokenDistURLSet;

typedef struct ZVA_ST_SignToken {
  char *name;      /* required */
  int32_t hash_id; /* digest to list the item with */
  ZVA_BIN data;    /* the item's bytes */
} ZVA_ST_SignToken;

typedef struct ZVA_ST_SignTokenSet {
  char *name;
  int32_t hash_id;
  ZVA_BIN data;
  struct ZVA_ST_SignTokenSet *next;
} ZVA_ST_SignTokenSet;

/* ---- Driver information lists ------------------------------------------- */
/* A new zeroed node, or NULL when memory is exhausted. */
ZVA_ST_API ZVA_ST_DriverInfoSet *ZVA_ST_DriverInfoSet_New(void);
/* Releases the record's texts and zeroes its eight fields; a node's next is
 * left alone. */
ZVA_ST_API void ZVA_ST_DriverInfo_Reset(ZVA_ST_DriverInfo *info);
/* Releases every node after first and first's texts; first is left all zero
 * and still allocated. */
ZVA_ST_API void ZVA_ST_DriverInfoSet_Reset(ZVA_ST_DriverInfoSet *first);
/* As _Reset, then releases first too. */
ZVA_ST_API void ZVA_ST_DriverInfoSet_Free(ZVA_ST_DriverInfoSet *first);
/* Appends one node holding a deep copy of info at the end of *set. On failure
 * the partly filled node stays linked; the caller releases the list in every
 * case. */
ZVA_ST_API int32_t ZVA_ST_DriverInfoSet_Add(ZVA_ST_DriverInfoSet **set,
                                            const ZVA_ST_DriverInfo *info);

/* ---- Token distribution URL lists --------------------------------------- */
ZVA_ST_API ZVA_ST_TokenDistURLSet *ZVA_ST_TokenDistURLSet_New(void);
ZVA_ST_API void ZVA_ST_TokenDistURL_Reset(ZVA_ST_TokenDistURL *entry);
ZVA_ST_API void ZVA_ST_TokenDistURLSet_Reset(ZVA_ST_TokenDistURLSet *first);
ZVA_ST_API void ZVA_ST_TokenDistURLSet_Free(ZVA_ST_TokenDistURLSet *first);
ZVA_ST_API int32_t ZVA_ST_TokenDistURLSet_Add(ZVA_ST_TokenDistURLSet **set,
                                              const ZVA_ST_TokenDistURL *entry);

/* ---- Sign token lists --------------------------------------------------- */
ZVA_ST_API ZVA_ST_SignTokenSet *ZVA_ST_SignTokenSet_New(void);
ZVA_ST_API void ZVA_ST_SignToken_Reset(ZVA_ST_SignToken *token);
ZVA_ST_API void ZVA_ST_SignTokenSet_Reset(ZVA_ST_SignTokenSet *first);
ZVA_ST_API void ZVA_ST_SignTokenSet_Free(ZVA_ST_SignTokenSet *first);
ZVA_ST_API int32_t ZVA_ST_SignTokenSet_Add(ZVA_ST_SignTokenSet **set,
                                           const ZVA_ST_SignToken *token);

/* ---- Token distribution URL codec --------------------------------------- */
/* The DER to-be-signed bytes of a URL list into out (caller releases with
 * ZVA_BIN_Reset). */
ZVA_ST_API int32_t ZVA_ST_EncodeTokenDistURL_ToBeSigned(ZVA_BIN *out,
                                                        const ZVA_ST_TokenDistURLSet *set);
/* Wraps a signature made elsewhere over tbs into the signed envelope, naming
 * the signer certificate's issuer and serial number. The envelope holds the
 * signature as a BIT STRING whose bit count must fit 32 bits: a signature of
 * 2^29 bytes or more is refused with 45001, once tbs has decoded (a bad tbs
 * gives 45032 whatever the signature). */
ZVA_ST_API int32_t ZVA_ST_EncodeTokenDistURL_SignValue(ZVA_BIN *out, int32_t hash_id,
                                                       const ZVA_BIN *certificate,
                                                       const ZVA_BIN *signature,
                                                       const ZVA_BIN *tbs);
/* Checks an envelope against certificate, verifies its signature and appends
 * the signed URLs to *set; *hash_id receives the signature's digest number. */
ZVA_ST_API int32_t ZVA_ST_DecodeTokenDistURL_SignValue(ZVA_ST_TokenDistURLSet **set,
                                                       int32_t *hash_id,
                                                       const ZVA_BIN *signed_envelope,
                                                       const ZVA_BIN *certificate);

/* ---- Sign token codec --------------------------------------------------- */
ZVA_ST_API int32_t ZVA_ST_EncodeSignToken_ToBeSigned(ZVA_BIN *out, const ZVA_ST_SignTokenSet *set);
ZVA_ST_API int32_t ZVA_ST_EncodeSignToken_SignValue(ZVA_BIN *out, int32_t hash_id,
                                                    const ZVA_BIN *certificate,
                                                    const ZVA_BIN *signature, const ZVA_BIN *tbs);
/* Checks an envelope against certificate, verifies its signature, then proves
 * every token of set: listed under its name, with the digest of its data. */
ZVA_ST_API int32_t ZVA_ST_VerifySignToken_SignValue(const ZVA_ST_SignTokenSet *set,
                                                    const ZVA_BIN *signed_envelope,
                                                    const ZVA_BIN *certificate);

/* ---- Frame -------------------------------------------------------------- */
/* The reason text of any code, the library's or a sibling component's; never
 * NULL, never to be freed. */
ZVA_ST_API const char *ZVA_ST_GetErrorReason(int32_t code);
/* "1.7.0.0". */
ZVA_ST_API const char *ZVA_ST_GetVersion(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#if defined(__cplusplus) && UINTPTR_MAX == 0xffffffffu
/* The binary layout under 32-bit pointers: fields in order, four bytes each. */
static_assert(sizeof(ZVA_ST_DriverInfo) == 32, "ZVA_ST_DriverInfo");
static_assert(offsetof(ZVA_ST_DriverInfo, text_c_form) == 12, "DriverInfo.text_c_form");
static_assert(offsetof(ZVA_ST_DriverInfo, token_id) == 16, "DriverInfo.token_id");
static_assert(offsetof(ZVA_ST_DriverInfo, text_d) == 20, "DriverInfo.text_d");
static_assert(offsetof(ZVA_ST_DriverInfo, text_d_form) == 24, "DriverInfo.text_d_form");
static_assert(offsetof(ZVA_ST_DriverInfo, text_e) == 28, "DriverInfo.text_e");
static_assert(sizeof(ZVA_ST_DriverInfoSet) == 36 && offsetof(ZVA_ST_DriverInfoSet, next) == 32,
              "ZVA_ST_DriverInfoSet");
static_assert(sizeof(ZVA_ST_TokenDistURL) == 8, "ZVA_ST_TokenDistURL");
static_assert(offsetof(ZVA_ST_TokenDistURL, drivers) == 4, "TokenDistURL.drivers");
static_assert(sizeof(ZVA_ST_TokenDistURLSet) == 12 && offsetof(ZVA_ST_TokenDistURLSet, next) == 8,
              "ZVA_ST_TokenDistURLSet");
static_assert(sizeof(ZVA_ST_SignToken) == 16, "ZVA_ST_SignToken");
static_assert(offsetof(ZVA_ST_SignToken, hash_id) == 4, "SignToken.hash_id");
static_assert(offsetof(ZVA_ST_SignToken, data) == 8, "SignToken.data");
static_assert(sizeof(ZVA_ST_SignTokenSet) == 20 && offsetof(ZVA_ST_SignTokenSet, next) == 16,
              "ZVA_ST_SignTokenSet");
#endif

#endif /* ZVA_ST_H */
