// SPDX-License-Identifier: Apache-2.0
#include "public_key.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "zva_csp.h"

namespace zva_csp {

namespace {

// OSSL_PARAM carries big numbers as unsigned integers in the host's byte
// order, DER big-endian: each is copied, reversed on little-endian hosts,
// into one scratch block that lives as long as the parameters.
class NativeIntegers {
 public:
  bool Allocate(size_t total) { return scratch_.Allocate(total); }

  OSSL_PARAM Param(const char *name, Bytes big_endian) {
    unsigned char *native = scratch_.data() + used_;
    used_ += big_endian.length;
    if constexpr (std::endian::native == std::endian::little) {
      for (size_t i = 0; i < big_endian.length; ++i) {
        native[i] = big_endian.data[big_endian.length - 1 - i];
      }
    } else {
      std::memcpy(native, big_endian.data, big_endian.length);
    }
    return OSSL_PARAM_construct_BN(name, native, big_endian.length);
  }

 private:
  ScratchBlock scratch_;
  size_t used_ = 0;
};

int FromData(const char *key_type, OSSL_PARAM *params, PkeyPtr *key) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, key_type, nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return ZVA_CSP_ERR_CRYPTO_LIBRARY;
  EVP_PKEY *built = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &built, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return ZVA_CSP_ERR_BAD_KEY;
  }
  key->reset(built);
  return 0;
}

// ---- Built keys, kept for the next verification with the same key ----
//
// Building a key costs a large share of a verification: for RSA-2048 about
// 14 of 38 us (fromdata, then the Montgomery set-up of the first operation
// with the key, which OpenSSL keeps in the key), for P-256 about 23 of 95 us.
// A consumer usually verifies every list with the same pinned certificate, so
// the last few keys built are kept, found by their type and every part byte
// for byte, and shared: an OpenSSL key may serve verifications on several
// threads at once as long as nobody changes it, and nothing here does after
// building. The lookup comes after the call's own allocation, so what a call
// allocates and how it fails are the same whether the key is kept or not; a
// key that OpenSSL refuses is never kept. The table lives in static storage,
// under one lock, and replaces its oldest entry; the keys it holds are never
// released, like the fetched digests.

// A key's type and parts, each with its length, as the table compares them.
// Keys whose parts do not fit are simply not kept.
class KeyMaterial {
 public:
  static constexpr size_t kCapacity = 1600;  // RSA-8192, DSA-3072, every curve

  KeyMaterial(uint8_t type, std::initializer_list<Bytes> parts) {
    Append(&type, 1);
    for (Bytes part : parts) {
      const uint32_t length = static_cast<uint32_t>(part.length);
      Append(reinterpret_cast<const uint8_t *>(&length), sizeof length);
      Append(part.data, part.length);
    }
  }

  bool fits() const { return fits_; }
  size_t length() const { return length_; }
  const uint8_t *bytes() const { return bytes_; }

 private:
  void Append(const uint8_t *data, size_t count) {
    if (!fits_ || count > kCapacity - length_) {
      fits_ = false;
      return;
    }
    if (count != 0) std::memcpy(bytes_ + length_, data, count);
    length_ += count;
  }

  uint8_t bytes_[kCapacity];
  size_t length_ = 0;
  bool fits_ = true;
};

class KeyCache {
 public:
  // The kept key of this material, with a reference of the caller's own.
  bool Find(const KeyMaterial &material, PkeyPtr *key) {
    if (!material.fits()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry &entry : entries_) {
      if (entry.key != nullptr && entry.length == material.length() &&
          std::memcmp(entry.material, material.bytes(), material.length()) == 0 &&
          EVP_PKEY_up_ref(entry.key) == 1) {
        key->reset(entry.key);
        return true;
      }
    }
    return false;
  }

  void Keep(const KeyMaterial &material, EVP_PKEY *key) {
    if (!material.fits()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry &entry : entries_) {
      // Built by another thread meanwhile.
      if (entry.length == material.length() &&
          std::memcmp(entry.material, material.bytes(), material.length()) == 0) {
        return;
      }
    }
    if (EVP_PKEY_up_ref(key) != 1) return;
    Entry &oldest = entries_[next_];
    next_ = (next_ + 1) % kEntries;
    EVP_PKEY_free(oldest.key);
    oldest.key = key;
    oldest.length = material.length();
    std::memcpy(oldest.material, material.bytes(), material.length());
  }

 private:
  static constexpr size_t kEntries = 8;
  struct Entry {
    EVP_PKEY *key = nullptr;
    size_t length = 0;
    uint8_t material[KeyMaterial::kCapacity];
  };

  std::mutex mutex_;
  Entry entries_[kEntries];
  size_t next_ = 0;
};

KeyCache &Kept() {
  static KeyCache cache;
  return cache;
}

// A key built from params, then kept under its material.
int FromDataAndKeep(const KeyMaterial &material, const char *key_type, OSSL_PARAM *params,
                    PkeyPtr *key) {
  int code = FromData(key_type, params, key);
  if (code == 0) Kept().Keep(material, key->get());
  return code;
}

// Type octets of the kept keys' material.
constexpr uint8_t kRsaMaterial = 1, kDsaMaterial = 2, kEcMaterial = 3;

// OpenSSL's group names, indexed by Curve.
constexpr const char *kGroupNames[] = {
    "prime256v1", "secp384r1",       "secp521r1",       "secp224r1",
    "secp256k1",  "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1",
};
static_assert(sizeof kGroupNames / sizeof kGroupNames[0] == kCurveCount);

}  // namespace

int BuildRsaPublicKey(const RsaKeyParts &parts, PkeyPtr *key) {
  NativeIntegers integers;
  if (!integers.Allocate(parts.n.length + parts.e.length)) return ZVA_CSP_ERR_OUT_OF_MEMORY;
  const KeyMaterial material(kRsaMaterial, {parts.n, parts.e});
  if (Kept().Find(material, key)) return 0;
  OSSL_PARAM params[] = {integers.Param(OSSL_PKEY_PARAM_RSA_N, parts.n),
                         integers.Param(OSSL_PKEY_PARAM_RSA_E, parts.e),
                         OSSL_PARAM_construct_end()};
  return FromDataAndKeep(material, "RSA", params, key);
}

int BuildDsaPublicKey(const DsaKeyParts &parts, PkeyPtr *key) {
  NativeIntegers integers;
  if (!integers.Allocate(parts.p.length + parts.q.length + parts.g.length + parts.y.length)) {
    return ZVA_CSP_ERR_OUT_OF_MEMORY;
  }
  const KeyMaterial material(kDsaMaterial, {parts.p, parts.q, parts.g, parts.y});
  if (Kept().Find(material, key)) return 0;
  OSSL_PARAM params[] = {integers.Param(OSSL_PKEY_PARAM_FFC_P, parts.p),
                         integers.Param(OSSL_PKEY_PARAM_FFC_Q, parts.q),
                         integers.Param(OSSL_PKEY_PARAM_FFC_G, parts.g),
                         integers.Param(OSSL_PKEY_PARAM_PUB_KEY, parts.y),
                         OSSL_PARAM_construct_end()};
  return FromDataAndKeep(material, "DSA", params, key);
}

int BuildEcPublicKey(const EcKeyParts &parts, PkeyPtr *key) {
  // fromdata decodes the point and refuses one off the curve or with
  // coordinates beyond the field. OSSL_PARAM takes non-const buffers; fromdata
  // only reads them.
  const uint8_t curve = static_cast<uint8_t>(parts.curve);
  const KeyMaterial material(kEcMaterial, {Bytes{&curve, 1}, parts.point});
  if (Kept().Find(material, key)) return 0;
  const char *group = kGroupNames[static_cast<size_t>(parts.curve)];
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char *>(group), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                        const_cast<unsigned char *>(parts.point.data),
                                        parts.point.length),
      OSSL_PARAM_construct_end()};
  return FromDataAndKeep(material, "EC", params, key);
}

}  // namespace zva_csp
