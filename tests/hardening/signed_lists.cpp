// SPDX-License-Identifier: Apache-2.0
#include "signed_lists.h"

#include <cstring>

namespace zva_hardening {
namespace {

// Builds sample URL and token lists through the library, signs them into envelopes and compares a
// URL list with its decoded copy. The builders describe entries in local structs whose text
// pointers borrow from local strings, then append them to the caller's list. The signing functions
// encode such a list, sign the encoded bytes with the signer's key and pass bytes, signature and
// certificate to the envelope encoder. Library failures come back as the first nonzero code, while
// the comparison reports the first mismatch through its why string.
char *Text(const std::string &text) {
  return const_cast<char *>(text.c_str());
}

bool SameText(const char *a, const char *b) {
  // Null matches only null, so an absent text differs from an empty one.
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// The text_d_form that a decoded entry reports for an encoded form.
int32_t DecodedTextDForm(int32_t form) {
  return form == ZVA_ST_TEXT_FORM_BYTES ? ZVA_ST_TEXT_FORM_BYTES : ZVA_ST_TEXT_FORM_DECODED_TEXT;
}

// The argument order matters: a is the original and b the decoded list, since only a's text_d_form
// is mapped before the comparison.
bool SameDrivers(const ZVA_ST_DriverInfoSet *a, const ZVA_ST_DriverInfoSet *b, std::string *why) {
  // Advancing both pointers is valid because the body returns once just one list has ended; two
  // null lists skip the loop and count as equal.
  for (int i = 0; a != nullptr || b != nullptr; ++i, a = a->next, b = b->next) {
    if (a == nullptr || b == nullptr) {
      *why = "driver lists differ in length at " + std::to_string(i);
      return false;
    }
    bool same = SameText(a->text_a, b->text_a) && SameText(a->text_b, b->text_b) &&
                SameText(a->text_c, b->text_c) && a->text_c_form == b->text_c_form &&
                a->token_id == b->token_id && SameText(a->text_d, b->text_d) &&
                DecodedTextDForm(a->text_d_form) == b->text_d_form &&
                SameText(a->text_e, b->text_e);
    if (!same) {
      *why = "driver " + std::to_string(i) + " differs";
      return false;
    }
  }
  return true;
}

}  // namespace

Signer MakeSigner(zva_test::KeyType type, int index, const Bytes &serial, int32_t hash_id) {
  zva_test::CertSpec spec;
  spec.issuer = {{"CN", "Hardening Signer " + std::to_string(index)}, {"O", "ZelvanST"}};
  spec.serial = serial;
  spec.key = type;
  // The same type and index select the key below, so the certificate and the signing key belong
  // together.
  spec.key_index = index;
  Signer signer;
  signer.key = zva_test::TestKey(type, index);
  signer.certificate = zva_test::MakeCertificate(spec);
  signer.hash_id = hash_id;
  return signer;
}

int32_t BuildUrlList(UrlList &list, const std::string &tag) {
  std::string a = "vendor " + tag, b = "model", c = "bytes-" + tag, d = "text-" + tag;
  std::string e = "extra", url1 = "https://tokens.example/" + tag, url2 = url1 + "/second";
  // These own the driver sets that entries borrows, and release them on each return path,
  // including the early ones.
  DriverList first, second;
  ZVA_ST_DriverInfo drivers[] = {
      {Text(a), Text(b), Text(c), ZVA_ST_TEXT_FORM_BYTES, 1, Text(d), ZVA_ST_TEXT_FORM_TEXT,
       Text(e)},
      {Text(b), Text(a), Text(d), ZVA_ST_TEXT_FORM_TEXT, 2, Text(c), ZVA_ST_TEXT_FORM_BYTES,
       nullptr},
  };
  for (const ZVA_ST_DriverInfo &driver : drivers) {
    if (int32_t rc = ZVA_ST_DriverInfoSet_Add(&first.head, &driver)) return rc;
  }
  // Reuses the driver without text_e, so the second URL's only driver has a null text.
  if (int32_t rc = ZVA_ST_DriverInfoSet_Add(&second.head, &drivers[1])) return rc;
  ZVA_ST_TokenDistURL entries[] = {{Text(url1), first.head}, {Text(url2), second.head}};
  for (const ZVA_ST_TokenDistURL &entry : entries) {
    if (int32_t rc = ZVA_ST_TokenDistURLSet_Add(&list.head, &entry)) return rc;
  }
  return 0;
}

int32_t BuildTokenList(TokenList &list, const std::string &tag) {
  const std::string names[] = {"token-a-" + tag, "token-b-" + tag, "token-c-" + tag};
  const int32_t hash_ids[] = {ZVA_ST_HASH_SHA256, ZVA_ST_HASH_SHA1, ZVA_ST_HASH_SHA3_256};
  for (int i = 0; i < 3; ++i) {
    // With tag "x", the first token is named "token-a-x" and its data is "the bytes of token-a-x".
    std::string data = "the bytes of " + names[i];
    ZVA_ST_SignToken token{Text(names[i]), hash_ids[i], zva_test::View(data)};
    if (int32_t rc = ZVA_ST_SignTokenSet_Add(&list.head, &token)) return rc;
  }
  return 0;
}

bool SameUrlLists(const ZVA_ST_TokenDistURLSet *original, const ZVA_ST_TokenDistURLSet *decoded,
                  std::string *why) {
  for (int i = 0; original != nullptr || decoded != nullptr;
       ++i, original = original->next, decoded = decoded->next) {
    if (original == nullptr || decoded == nullptr) {
      *why = "URL lists differ in length at " + std::to_string(i);
      return false;
    }
    if (!SameText(original->url, decoded->url)) {
      *why = "url " + std::to_string(i) + " differs";
      return false;
    }
    // SameDrivers fills why itself, giving the driver's position within this URL's list.
    if (!SameDrivers(original->drivers, decoded->drivers, why)) return false;
  }
  return true;
}

int32_t SignUrlList(const Signer &signer, const UrlList &list, Bytes &envelope) {
  Bin tbs, out;
  if (int32_t rc = ZVA_ST_EncodeTokenDistURL_ToBeSigned(&tbs.bin, list.head)) return rc;
  // The digest follows from the same hash_id that is passed to the envelope encoder below, so the
  // declared and the used hash agree.
  Bytes signature = zva_test::Sign(signer.key, zva_test::DigestForHashId(signer.hash_id), tbs.bin);
  ZVA_BIN certificate = zva_test::View(signer.certificate);
  ZVA_BIN signature_bin = zva_test::View(signature);
  if (int32_t rc = ZVA_ST_EncodeTokenDistURL_SignValue(&out.bin, signer.hash_id, &certificate,
                                                       &signature_bin, &tbs.bin)) {
    return rc;
  }
  // Assigned only after both encoders succeed; on an error code the caller's envelope keeps its
  // earlier content.
  envelope = out.bytes();
  return 0;
}

// Follows the same order as SignUrlList, with the sign-token encoders: the signature covers
// exactly the tbs bytes that go into the envelope.
int32_t SignTokenList(const Signer &signer, const TokenList &list, Bytes &envelope) {
  Bin tbs, out;
  if (int32_t rc = ZVA_ST_EncodeSignToken_ToBeSigned(&tbs.bin, list.head)) return rc;
  Bytes signature = zva_test::Sign(signer.key, zva_test::DigestForHashId(signer.hash_id), tbs.bin);
  ZVA_BIN certificate = zva_test::View(signer.certificate);
  ZVA_BIN signature_bin = zva_test::View(signature);
  if (int32_t rc = ZVA_ST_EncodeSignToken_SignValue(&out.bin, signer.hash_id, &certificate,
                                                    &signature_bin, &tbs.bin)) {
    return rc;
  }
  envelope = out.bytes();
  return 0;
}

}  // namespace zva_hardening
