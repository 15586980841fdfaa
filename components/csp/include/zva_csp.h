/* SPDX-License-Identifier: Apache-2.0 */
/*
 * ZelvanCSP_v20: digests and signature verification, on OpenSSL 3's libcrypto
 * (on libgcrypt in the Windows build; the same numbers, codes and checks).
 * The component implements no cryptographic algorithm of its own and never
 * signs.
 */
#ifndef ZVA_CSP_H
#define ZVA_CSP_H

#include <stddef.h>
#include <stdint.h>

#include "zva_io.h"

#if defined(_WIN32)
#if defined(ZVA_BUILDING_ZelvanCSP_v20)
#define ZVA_CSP_API __declspec(dllexport)
#else
#define ZVA_CSP_API __declspec(dllimport)
#endif
#else
#define ZVA_CSP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Codes -------------------------------------------------------------- */
#define ZVA_CSP_ERR_INVALID_ARGUMENT 6001
#define ZVA_CSP_ERR_UNKNOWN_HASH 6002
#define ZVA_CSP_ERR_UNKNOWN_SIGN 6003
#define ZVA_CSP_ERR_BAD_KEY 6004           /* public key or parameters unusable */
#define ZVA_CSP_ERR_DIGEST_LENGTH 6005     /* digest length wrong for the mechanism */
#define ZVA_CSP_ERR_SIGNATURE_INVALID 6012 /* does not verify; malformed included */
#define ZVA_CSP_ERR_CRYPTO_LIBRARY 6020
#define ZVA_CSP_ERR_OUT_OF_MEMORY 6030

/* ---- csp_hash_id -------------------------------------------------------- */
#define ZVA_CSP_HASH_SHA1 1
#define ZVA_CSP_HASH_SHA224 2
#define ZVA_CSP_HASH_SHA256 3
#define ZVA_CSP_HASH_SHA384 4
#define ZVA_CSP_HASH_SHA512 6
#define ZVA_CSP_HASH_SHA512_256 7
#define ZVA_CSP_HASH_SHA3_256 8

/* ---- sign_id ------------------------------------------------------------ */
/* RSASSA-PKCS1-v1_5; public key: RSAPublicKey DER; no parameters. */
#define ZVA_CSP_SIGN_RSA_SHA1 1
#define ZVA_CSP_SIGN_RSA_SHA224 2
#define ZVA_CSP_SIGN_RSA_SHA256 3
#define ZVA_CSP_SIGN_RSA_SHA512 4
#define ZVA_CSP_SIGN_RSA_SHA512_256 5
#define ZVA_CSP_SIGN_RSA_SHA3_256 6
/* DSA; signature Dss-Sig-Value DER; public key: INTEGER y DER; parameters:
 * Dss-Parms DER. */
#define ZVA_CSP_SIGN_DSA 15
/* ECDSA; signature ECDSA-Sig-Value DER; public key: the EC point octets;
 * parameters: ECParameters DER (a named curve). */
#define ZVA_CSP_SIGN_ECDSA_SHA256 21
#define ZVA_CSP_SIGN_ECDSA_SHA384 22

/* Further inputs of ZVA_CSP_VerifySignature; only read. */
typedef struct ZVA_CSP_VerifyParams {
  const ZVA_BIN *key_params; /* sign_id 15, 21, 22: the key's parameters DER */
  const ZVA_BIN *key;        /* sign_id 21, 22: the public key again */
  const void *reserved;      /* NULL */
} ZVA_CSP_VerifyParams;

/* The digest of in's bytes into out. A block out already owns with the
 * digest's length is overwritten in place; any other is released and out gets
 * a new one. On failure out is empty. */
ZVA_CSP_API int ZVA_CSP_Hash(ZVA_BIN *out, const ZVA_BIN *in, int csp_hash_id);

/* A series of digests on one thread, for a caller that hashes item after
 * item: each ZVA_CSP_HashSeries_Hash gives what ZVA_CSP_Hash gives, with the
 * same codes and the same handling of out, while what the crypto library wants
 * set up and put back around a call (OpenSSL: a mark on the thread's error
 * queue) is done once, by Begin and End, for the whole series. The record is
 * the caller's own storage; Begin and End run on the thread that hashes, End
 * once for each successful Begin (it accepts NULL and a series not begun). */
typedef struct ZVA_CSP_HashSeries {
  uint32_t begun; /* set by Begin, cleared by End */
} ZVA_CSP_HashSeries;

/* 0; 6001 for a NULL series. */
ZVA_CSP_API int ZVA_CSP_HashSeries_Begin(ZVA_CSP_HashSeries *series);
/* As ZVA_CSP_Hash; 6001 also for a series that is not begun. */
ZVA_CSP_API int ZVA_CSP_HashSeries_Hash(ZVA_CSP_HashSeries *series, ZVA_BIN *out, const ZVA_BIN *in,
                                        int csp_hash_id);
ZVA_CSP_API void ZVA_CSP_HashSeries_End(ZVA_CSP_HashSeries *series);

/* A digest over pieces, for an item that arrives in parts (a file read
 * through a fixed buffer). The record is the caller's own, zeroed before its
 * first Begin; it keeps the crypto library's state from one digest to the
 * next, so a record reused item after item allocates once, and
 * ZVA_CSP_DigestStream_Free releases that state. Every call on a record runs
 * on one thread; records on several threads run at once. What the crypto
 * library wants set up around its calls (OpenSSL: a mark on the thread's
 * error queue) is done by the record's first Begin and put back by Free, as
 * for a series, so the reasons a failed digest queues are dropped there. */
#define ZVA_CSP_MAX_DIGEST_LENGTH 64
typedef struct ZVA_CSP_DigestStream {
  void *state;         /* the component's; NULL until the first Begin */
  int32_t csp_hash_id; /* of the digest in progress; 0 when none */
  uint32_t marked;     /* set by the first Begin, cleared by Free */
} ZVA_CSP_DigestStream;

/* Starts a digest, ending any in progress. 0; 6001 for a NULL stream; 6002
 * for an unknown csp_hash_id; 6030 when the state cannot be had; 6020. */
ZVA_CSP_API int ZVA_CSP_DigestStream_Begin(ZVA_CSP_DigestStream *stream, int csp_hash_id);
/* Adds length bytes (bytes may be NULL when length is 0). 0; 6001 for a NULL
 * stream, one with no digest in progress, or NULL bytes with a length; 6020. */
ZVA_CSP_API int ZVA_CSP_DigestStream_Update(ZVA_CSP_DigestStream *stream, const uint8_t *bytes,
                                            size_t length);
/* Ends the digest: its octets into value (room for ZVA_CSP_MAX_DIGEST_LENGTH)
 * and their count into *length, the same digest ZVA_CSP_Hash gives for the
 * bytes added. 0; 6001 for a NULL argument or no digest in progress; 6020.
 * After it, no digest is in progress, whatever the result. */
ZVA_CSP_API int ZVA_CSP_DigestStream_Final(ZVA_CSP_DigestStream *stream, uint8_t *value,
                                           uint32_t *length);
/* Releases the state and zeroes the record; NULL accepted. */
ZVA_CSP_API void ZVA_CSP_DigestStream_Free(ZVA_CSP_DigestStream *stream);

/* 0 when signature is valid for digest under public_key and the mechanism;
 * the digest must have the mechanism's digest length. params may be NULL for
 * sign_id 1 to 6. */
ZVA_CSP_API int ZVA_CSP_VerifySignature(const ZVA_BIN *signature, const ZVA_BIN *digest,
                                        const ZVA_BIN *public_key, int sign_id,
                                        const ZVA_CSP_VerifyParams *params);

/* Reason text of one of this component's codes; language 1 is English and
 * every other value answers as 1. Never NULL. */
ZVA_CSP_API const char *ZVA_CSP_GetErrorReason(int code, int language);

#ifdef __cplusplus
} /* extern "C" */
#endif

#if defined(__cplusplus) && UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(ZVA_CSP_VerifyParams) == 12, "ZVA_CSP_VerifyParams");
static_assert(offsetof(ZVA_CSP_VerifyParams, key) == 4, "VerifyParams.key");
static_assert(offsetof(ZVA_CSP_VerifyParams, reserved) == 8, "VerifyParams.reserved");
#endif

#endif /* ZVA_CSP_H */
