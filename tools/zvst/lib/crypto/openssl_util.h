/* SPDX-License-Identifier: Apache-2.0 */
// Owning handles for the OpenSSL objects the tool uses, and the text of
// OpenSSL's most recent error.
#ifndef ZVST_LIB_CRYPTO_OPENSSL_UTIL_H
#define ZVST_LIB_CRYPTO_OPENSSL_UTIL_H

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

namespace zvst {

// Ties each OpenSSL object to a unique_ptr whose free function is part of the type, so a handle
// stores no deleter state. The Free functions must take one pointer and return void; the small
// wrappers below adapt calls that do not fit that shape. OpenSslErrorText is separate from the
// handles: it empties the calling thread's error queue, so it has to run after the failing call
// and before anything else clears or adds entries.
template <typename T, void (*Free)(T *)>
struct OpenSslDeleter {
  void operator()(T *p) const { Free(p); }
};

template <typename T, void (*Free)(T *)>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<T, Free>>;

// BIO_free returns an int, so it cannot be the Free argument itself; the result is dropped here.
inline void FreeBio(BIO *bio) {
  BIO_free(bio);
}
inline void FreeOsslParams(OSSL_PARAM *params) {
  OSSL_PARAM_free(params);
}
// Frees the certificates as well as the stack, so a stack held this way must own a reference to
// each element. Borrowed certificates would be freed twice.
inline void FreeX509Stack(STACK_OF(X509) * stack) {
  sk_X509_pop_free(stack, X509_free);
}

using PkeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using X509Ptr = OpenSslPtr<X509, X509_free>;
using X509StackPtr = OpenSslPtr<STACK_OF(X509), FreeX509Stack>;
using X509CrlPtr = OpenSslPtr<X509_CRL, X509_CRL_free>;
using X509StorePtr = OpenSslPtr<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using BioPtr = OpenSslPtr<BIO, FreeBio>;
using BignumPtr = OpenSslPtr<BIGNUM, BN_free>;
using ParamBldPtr = OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamsPtr = OpenSslPtr<OSSL_PARAM, FreeOsslParams>;
using Asn1ObjectPtr = OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using X509NamePtr = OpenSslPtr<X509_NAME, X509_NAME_free>;
using X509ReqPtr = OpenSslPtr<X509_REQ, X509_REQ_free>;
using X509ExtensionPtr = OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free>;

// OpenSSL's error queue as one short text (its last entry), then cleared.
inline std::string OpenSslErrorText() {
  // ERR_get_error removes the oldest entry first, so with A, B and C queued the loop ends with C
  // in last and the queue empty.
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return "OpenSSL reported no detail";
  const char *reason = ERR_reason_error_string(last);
  // Some codes have no reason string; those fall through to the formatted form, which is cut to
  // fit text and still terminated.
  if (reason != nullptr) return reason;
  char text[256];
  ERR_error_string_n(last, text, sizeof text);
  return text;
}

}  // namespace zvst

#endif  // ZVST_LIB_CRYPTO_OPENSSL_UTIL_H
