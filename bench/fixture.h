/* SPDX-License-Identifier: Apache-2.0 */
// What the benchmarks and the heap probe work on: signer keys and
// self-signed certificates made with OpenSSL, URL and sign token lists built
// with the library's own appenders, and the signed envelopes over them.
//
// Everything here is set up once per process, outside any timed region, and
// checked before use: a benchmark that times a failing call measures nothing.
#ifndef ZVA_BENCH_FIXTURE_H
#define ZVA_BENCH_FIXTURE_H

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zva_st.h"

namespace zva_bench {

using Bytes = std::vector<uint8_t>;

// Stops the process with a message; setup failures are not recoverable.
[[noreturn]] void Fail(const std::string &what);

// A non-owning view of bytes as the library's buffer.
ZVA_BIN View(const Bytes &bytes);

enum class KeyKind { kRsa2048, kEcP256 };

struct Signer {
  const char *label;  // "RSA-2048", "P-256"
  EVP_PKEY *key;      // the key pair, kept for the process's lifetime
  Bytes certificate;  // self-signed X.509 v3, DER
};

// The signer of the kind, made on first use.
const Signer &SignerOf(KeyKind kind);

// SHA-256 fetched once; the anchors use it as the library does.
const EVP_MD *Sha256();

// EVP_DigestSign with SHA-256 (PKCS #1 v1.5 for RSA, DER ECDSA-Sig-Value).
Bytes DigestSign(EVP_PKEY *key, const Bytes &data);

// A detached CMS SignedData over content, DER: SHA-256, no signed
// attributes, no certificates inside (the verifier supplies the signer's).
Bytes DetachedCms(const Signer &signer, const Bytes &content);

// ---- Token distribution URL lists ----

// A list of count URLs, each with two drivers (one with text_c as a byte
// string, one as text, one without text_e). Built with the public appender.
ZVA_ST_TokenDistURLSet *BuildUrlList(size_t count);
// Number of entries of a list.
size_t CountUrls(const ZVA_ST_TokenDistURLSet *list);

// The to-be-signed bytes of a list.
Bytes EncodeUrlTbs(const ZVA_ST_TokenDistURLSet *list);

struct SignedUrlList {
  KeyKind kind;
  size_t count;
  Bytes tbs;        // the to-be-signed bytes
  Bytes signature;  // over tbs, SHA-256
  Bytes envelope;   // PDU 250
};

// A list of count URLs, its bytes and envelope, signed by the kind's signer;
// the envelope is checked to decode back into count URLs.
SignedUrlList MakeSignedUrlList(KeyKind kind, size_t count);

// ---- Sign token lists ----

struct SignedTokenList {
  ZVA_ST_SignTokenSet *tokens;  // the caller's items; owned, never freed
  Bytes envelope;               // PDU 248 over their SHA-256 digests
};

// count items of item_size bytes each, listed with SHA-256 and signed with
// RSA-2048; the envelope is checked to verify against the items.
SignedTokenList MakeSignedTokenList(size_t count, size_t item_size);

}  // namespace zva_bench

#endif  // ZVA_BENCH_FIXTURE_H
