/* SPDX-License-Identifier: Apache-2.0 */
// Helpers of the hardening tests: sample lists of both kinds built through the
// library, signed with real OpenSSL keys and wrapped into envelopes, and owners
// that release what the library hands out.
#ifndef ZVA_HARDENING_SIGNED_LISTS_H
#define ZVA_HARDENING_SIGNED_LISTS_H

#include <cstdint>
#include <string>

#include "owned_bin.h"
#include "pki.h"
#include "zva_st.h"

namespace zva_hardening {

using zva_test::Bytes;

// A signer: its key, its self-signed certificate and the hash_id it signs with.
struct Signer {
  EVP_PKEY *key = nullptr;
  Bytes certificate;
  int32_t hash_id = ZVA_ST_HASH_SHA256;
};

// The signer of (type, index), with a certificate whose issuer names the index
// and whose serial number is serial.
Signer MakeSigner(zva_test::KeyType type, int index, const Bytes &serial = {0x01, 0x23, 0x45},
                  int32_t hash_id = ZVA_ST_HASH_SHA256);

// Owners of what the library fills; each releases in its destructor.
using Bin = zva_test::OwnedBin;

struct UrlList {
  ZVA_ST_TokenDistURLSet *head = nullptr;
  UrlList() = default;
  UrlList(const UrlList &) = delete;
  UrlList &operator=(const UrlList &) = delete;
  ~UrlList() { ZVA_ST_TokenDistURLSet_Free(head); }
  void Clear() {
    ZVA_ST_TokenDistURLSet_Free(head);
    head = nullptr;
  }
};

struct TokenList {
  ZVA_ST_SignTokenSet *head = nullptr;
  TokenList() = default;
  TokenList(const TokenList &) = delete;
  TokenList &operator=(const TokenList &) = delete;
  ~TokenList() { ZVA_ST_SignTokenSet_Free(head); }
};

struct DriverList {
  ZVA_ST_DriverInfoSet *head = nullptr;
  DriverList() = default;
  DriverList(const DriverList &) = delete;
  DriverList &operator=(const DriverList &) = delete;
  ~DriverList() { ZVA_ST_DriverInfoSet_Free(head); }
};

// A URL list of two URLs whose texts carry tag: the first with two drivers
// (byte-string and text forms, with and without text_e), the second with one.
// Returns the first failing code of the appenders, 0 on success.
int32_t BuildUrlList(UrlList &list, const std::string &tag);
// Three sign tokens named after tag, digested with SHA-256, SHA-1 and SHA3-256.
int32_t BuildTokenList(TokenList &list, const std::string &tag);

// True when decoded holds the entries of original in order, texts and forms as
// the decoder gives them back (a text_d of any form but 1 returns as form 3).
bool SameUrlLists(const ZVA_ST_TokenDistURLSet *original, const ZVA_ST_TokenDistURLSet *decoded,
                  std::string *why);

// tbs encoding, OpenSSL signature and envelope of a list; 0 or the first
// failing code. The envelope's bytes go to envelope.
int32_t SignUrlList(const Signer &signer, const UrlList &list, Bytes &envelope);
int32_t SignTokenList(const Signer &signer, const TokenList &list, Bytes &envelope);

}  // namespace zva_hardening

#endif  // ZVA_HARDENING_SIGNED_LISTS_H
