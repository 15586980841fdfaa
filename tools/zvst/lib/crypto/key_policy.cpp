// SPDX-License-Identifier: Apache-2.0
#include "lib/crypto/key_policy.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include "lib/crypto/openssl_util.h"
#include "lib/run/errors.h"
#include "lib/run/messages.h"

namespace zvst {

namespace {

// The curves the library verifies ECDSA on: OpenSSL's group name and the
// name shown.
struct CurveEntry {
  const char *group;
  const char *shown;
};

// GroupName's result is compared with the left column exactly, so it must hold OpenSSL's own
// spelling: P-256 is found as "prime256v1", not as "secp256r1". Row order is the order in which
// VerifiableKeysText lists the curves.
constexpr CurveEntry kCurves[] = {
    {"secp224r1", "P-224"},
    {"prime256v1", "P-256"},
    {"secp384r1", "P-384"},
    {"secp521r1", "P-521"},
    {"secp256k1", "secp256k1"},
    {"brainpoolP256r1", "brainpoolP256r1"},
    {"brainpoolP384r1", "brainpoolP384r1"},
    {"brainpoolP512r1", "brainpoolP512r1"},
};

struct FamilyEntry {
  int base_id;
  KeyFamily family;
};

// Matching is by OpenSSL's base id, so a key type with an id of its own, such as RSA-PSS or
// ED25519, finds no row and is refused, even though the first is RSA arithmetic.
constexpr FamilyEntry kFamilies[] = {
    {EVP_PKEY_RSA, KeyFamily::kRsa},
    {EVP_PKEY_DSA, KeyFamily::kDsa},
    {EVP_PKEY_EC, KeyFamily::kEc},
};

// OpenSSL's group name of an EC key; empty for explicit parameters.
std::string GroupName(const EVP_PKEY *key) {
  // The size counts the terminating zero. A name that does not fit makes the call fail, and the
  // key is then treated like one without a group name.
  char group[80] = {0};
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     nullptr) != 1) {
    // The failure is an expected answer here; left in the queue, it could surface later as the
    // reason for an unrelated error.
    ERR_clear_error();
    return "";
  }
  return group;
}

const CurveEntry *FindCurve(const std::string &group) {
  for (const CurveEntry &entry : kCurves) {
    if (group == entry.group) return &entry;
  }
  return nullptr;
}

std::string CurveText(const EVP_PKEY *key) {
  const std::string group = GroupName(key);
  if (group.empty()) return "with explicit curve parameters";
  if (const CurveEntry *known = FindCurve(group)) return known->shown;
  // Reached for named curves outside the table, which still need a readable name in the refusal:
  // "sect233k1" becomes "K-233", while a curve without a NIST name, such as "secp224k1", is shown
  // by its group name.
  const char *nist = EC_curve_nid2nist(OBJ_sn2nid(group.c_str()));
  return nist != nullptr ? nist : group;
}

int BitsOfParam(const EVP_PKEY *key, const char *name) {
  BIGNUM *raw = nullptr;
  // A null raw makes OpenSSL allocate the number, which then belongs to the caller; BignumPtr
  // takes it over below. A key without the parameter yields 0 bits.
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) {
    ERR_clear_error();
    return 0;
  }
  BignumPtr value(raw);
  return BN_num_bits(value.get());
}

// "RSA, DSA, and EC on P-224, ...": the families and curves of the tables.
std::string VerifiableKeysText() {
  std::string text = "RSA, DSA, and EC on ";
  for (const CurveEntry &entry : kCurves) {
    if (&entry != &kCurves[0]) text += ", ";
    text += entry.shown;
  }
  return text;
}

}  // namespace

std::string DescribeKey(const EVP_PKEY *key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      return "RSA " + std::to_string(EVP_PKEY_get_bits(key));
    case EVP_PKEY_DSA:
      // The two numbers are the sizes of the primes p and q, so a 2048-bit p with a 256-bit q
      // gives "DSA 2048/256".
      return "DSA " + std::to_string(EVP_PKEY_get_bits(key)) + "/" +
             std::to_string(BitsOfParam(key, OSSL_PKEY_PARAM_FFC_Q));
    case EVP_PKEY_EC:
      return "EC " + CurveText(key);
    default: {
      const char *type = EVP_PKEY_get0_type_name(key);
      return type != nullptr ? type : "unknown";
    }
  }
}

KeyFamily RequireVerifiableKey(const EVP_PKEY *key, const std::string &name) {
  const int base_id = EVP_PKEY_get_base_id(key);
  for (const FamilyEntry &entry : kFamilies) {
    if (entry.base_id != base_id) continue;
    // An EC key also needs a curve from kCurves. Explicit parameters give an empty group name,
    // which matches no row, so such a key leaves the loop and reaches the error below even if its
    // numbers equal a listed curve.
    if (entry.family != KeyFamily::kEc || FindCurve(GroupName(key)) != nullptr) {
      return entry.family;
    }
  }
  ThrowInputError(name, "the key is " + DescribeKey(key) +
                            ", which the library cannot verify signatures of; it verifies " +
                            VerifiableKeysText());
}

bool IsWeakKey(const EVP_PKEY *key) {
  const int base_id = EVP_PKEY_get_base_id(key);
  // EC keys are left out because their sizes are on another scale: P-256 has 256 bits and would
  // fail a 2048-bit limit. The comparison is strict, so exactly 2048 bits passes.
  return (base_id == EVP_PKEY_RSA || base_id == EVP_PKEY_DSA) &&
         EVP_PKEY_get_bits(key) < kMinimumKeyBits;
}

void RequireStrongKey(const EVP_PKEY *key, const std::string &name, bool allow_weak) {
  if (allow_weak || !IsWeakKey(key)) return;
  ThrowInputError(name, "the key is " + DescribeKey(key) + ", too weak (RSA and DSA keys need " +
                            std::to_string(kMinimumKeyBits) +
                            " bits or more); give --allow-weak-key to sign with it anyway");
}

void WarnIfWeakSigner(const EVP_PKEY *key, const std::string &name) {
  // Unlike RequireStrongKey, this lets the caller go on with a weak key.
  if (!IsWeakKey(key)) return;
  // The whole line is escaped, the name included.
  PrintWarning(name + ": the signer's key is " + DescribeKey(key) + ", weaker than " +
               std::to_string(kMinimumKeyBits) + " bits; signatures made with it may be forged");
}

}  // namespace zvst
