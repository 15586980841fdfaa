// SPDX-License-Identifier: Apache-2.0
#include "lib/pkcs11/public_key.h"

#include <dlfcn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <p11-kit/pkcs11.h>

#include <cstring>
#include <vector>

#include "lib/crypto/key_policy.h"
#include "lib/crypto/openssl_util.h"

namespace zvst {

namespace {

using Attribute = std::vector<unsigned char>;

// The module's functions: it is open already (libp11 opened it by the same
// path), so RTLD_NOLOAD finds it without loading a second copy.
CK_FUNCTION_LIST_PTR FunctionsOf(const std::string &module_path) {
  void *module = dlopen(module_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return nullptr;
  // C_GetFunctionList is the entry point PKCS#11 has each module export; the table it hands back
  // belongs to the module, so it stays usable after the dlclose below only while another reference
  // keeps the module loaded.
  const auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
  CK_FUNCTION_LIST_PTR functions = nullptr;
  if (get == nullptr || get(&functions) != CKR_OK) functions = nullptr;
  dlclose(module);  // drops only the reference taken here
  return functions;
}

// A read-only session, closed when it goes.
class Session {
 public:
  Session(CK_FUNCTION_LIST_PTR functions, CK_SLOT_ID slot) : functions_(functions) {
    // PKCS#11 requires CKF_SERIAL_SESSION on every open; leaving out CKF_RW_SESSION is what makes
    // the session read-only.
    if (functions_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle_) != CKR_OK) {
      // Whatever a failed open left in the handle is discarded, so open() reports false and the
      // destructor closes nothing.
      handle_ = CK_INVALID_HANDLE;
    }
  }
  ~Session() {
    if (handle_ != CK_INVALID_HANDLE) functions_->C_CloseSession(handle_);
  }
  // A copy would close the same handle a second time.
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;
  bool open() const { return handle_ != CK_INVALID_HANDLE; }
  CK_SESSION_HANDLE get() const { return handle_; }

 private:
  CK_FUNCTION_LIST_PTR functions_;
  CK_SESSION_HANDLE handle_ = CK_INVALID_HANDLE;
};

// Searches by class, narrowed by id and label where given, and takes the first match the token
// returns. With neither given, any public key matches. CK_INVALID_HANDLE means no match or a
// failed call.
CK_OBJECT_HANDLE FindPublicKey(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                               const unsigned char *id, size_t id_length, const char *label) {
  CK_OBJECT_CLASS type = CKO_PUBLIC_KEY;
  // The template only points at type, id and label, so these must stay alive until
  // C_FindObjectsInit has returned.
  std::vector<CK_ATTRIBUTE> match = {{CKA_CLASS, &type, sizeof type}};
  if (id != nullptr && id_length > 0) {
    match.push_back({CKA_ID, const_cast<unsigned char *>(id), id_length});
  }
  if (label != nullptr) {
    // PKCS#11 labels carry no terminating zero, so the length is strlen alone. An empty label,
    // unlike an empty id, still takes part in the match.
    match.push_back({CKA_LABEL, const_cast<char *>(label), std::strlen(label)});
  }
  CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
  CK_ULONG count = 0;
  if (f->C_FindObjectsInit(session, match.data(), match.size()) != CKR_OK) return found;
  // A search that matches nothing also returns CKR_OK, with count 0, so the count has to be tested
  // too.
  if (f->C_FindObjects(session, &found, 1, &count) != CKR_OK || count != 1) {
    found = CK_INVALID_HANDLE;
  }
  // Ends the search even when it failed; a session whose search is still active refuses to start
  // another.
  f->C_FindObjectsFinal(session);
  return found;
}

// The bytes of one attribute; empty when the token gives none.
Attribute Read(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
               CK_ATTRIBUTE_TYPE type) {
  // With a null pValue the first call only reports the length; the second fills a buffer of that
  // size.
  CK_ATTRIBUTE attribute = {type, nullptr, 0};
  if (f->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK ||
      attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
    return {};
  }
  Attribute value(attribute.ulValueLen);
  attribute.pValue = value.data();
  if (f->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK) return {};
  // The second call sets the length actually written, which may be shorter than the one announced.
  value.resize(attribute.ulValueLen);
  return value;
}

// An OpenSSL key of the public values, for DescribeKey: the modulus and
// exponent of an RSA key, the named curve of an EC key.
PkeyPtr PublicKeyOf(CK_KEY_TYPE type, const Attribute &first, const Attribute &second) {
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder) return nullptr;
  std::vector<BignumPtr> numbers;  // the builder points at them
  const char *algorithm = nullptr;
  int selection = 0;
  std::string group;
  if (type == CKK_RSA) {
    algorithm = "RSA";
    selection = EVP_PKEY_PUBLIC_KEY;
    for (const auto &[name, bytes] :
         {std::pair{OSSL_PKEY_PARAM_RSA_N, &first}, std::pair{OSSL_PKEY_PARAM_RSA_E, &second}}) {
      // PKCS#11 stores big integers as unsigned big-endian bytes, the form BN_bin2bn reads: 01 00
      // 01 becomes 65537.
      numbers.emplace_back(BN_bin2bn(bytes->data(), static_cast<int>(bytes->size()), nullptr));
      if (!numbers.back() || OSSL_PARAM_BLD_push_BN(builder.get(), name, numbers.back().get()) != 1)
        return nullptr;
    }
  } else if (type == CKK_EC) {
    // CKA_EC_PARAMS: the DER of the curve's OBJECT IDENTIFIER.
    const unsigned char *der = first.data();
    // d2i_ASN1_OBJECT advances the pointer it is given, hence the separate der. Parameters in
    // another form than an OBJECT IDENTIFIER do not parse, and end as NID_undef.
    Asn1ObjectPtr curve(d2i_ASN1_OBJECT(nullptr, &der, static_cast<long>(first.size())));
    const int nid = curve ? OBJ_obj2nid(curve.get()) : NID_undef;
    if (nid == NID_undef) return nullptr;
    algorithm = "EC";
    // Only the group is supplied, no public point, so the resulting key holds the curve's
    // parameters and nothing more.
    selection = EVP_PKEY_KEY_PARAMETERS;
    // The builder keeps a pointer to this text until OSSL_PARAM_BLD_to_param copies it, so group
    // is declared outside the branch.
    group = OBJ_nid2sn(nid);
    if (OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, group.c_str(),
                                        0) != 1)
      return nullptr;
  } else {
    return nullptr;
  }
  ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr));
  EVP_PKEY *key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, selection, params.get()) != 1) {
    return nullptr;
  }
  return PkeyPtr(key);
}

}  // namespace

// Finds the object, reads its type and public values, and rebuilds them as an OpenSSL key to
// describe. Any step that fails gives "", never an error.
std::string DescribePublicKeyObject(const std::string &module_path, unsigned long slot_id,
                                    const unsigned char *id, size_t id_length, const char *label) {
  CK_FUNCTION_LIST_PTR f = FunctionsOf(module_path);
  if (f == nullptr) return "";
  const Session session(f, slot_id);
  if (!session.open()) return "";
  const CK_OBJECT_HANDLE object = FindPublicKey(f, session.get(), id, id_length, label);
  if (object == CK_INVALID_HANDLE) return "";
  const Attribute type = Read(f, session.get(), object, CKA_KEY_TYPE);
  // The type arrives as raw bytes in the module's native CK_KEY_TYPE; the exact size is checked
  // before the copy below.
  if (type.size() != sizeof(CK_KEY_TYPE)) return "";
  CK_KEY_TYPE key_type = 0;
  std::memcpy(&key_type, type.data(), sizeof key_type);
  const bool rsa = key_type == CKK_RSA;
  // Any type but RSA is read as if it were EC; PublicKeyOf then turns away those that are neither.
  const Attribute first = Read(f, session.get(), object, rsa ? CKA_MODULUS : CKA_EC_PARAMS);
  const Attribute second = rsa ? Read(f, session.get(), object, CKA_PUBLIC_EXPONENT) : Attribute{};
  if (first.empty() || (rsa && second.empty())) return "";
  const PkeyPtr key = PublicKeyOf(key_type, first, second);
  // Failed OpenSSL calls above leave records in this thread's error queue, which a later error
  // report could take for its own.
  ERR_clear_error();
  return key ? DescribeKey(key.get()) : "";
}

}  // namespace zvst
