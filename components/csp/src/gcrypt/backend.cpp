// SPDX-License-Identifier: Apache-2.0
// The CSP component on libgcrypt (the Windows build's crypto library). Keys,
// signatures and digests go to libgcrypt as S-expressions built from the
// parts our DER reader took out; integers travel as unsigned big-endian
// octets, just as DER holds them.
#include <gcrypt.h>

#include <cstring>

#include "backend.h"
#include "zva_csp.h"

namespace zva_csp {

namespace {

// libgcrypt's numbers, indexed by Digest.
constexpr int kDigestAlgorithms[kDigestCount] = {
    GCRY_MD_SHA1,   GCRY_MD_SHA224,     GCRY_MD_SHA256,   GCRY_MD_SHA384,
    GCRY_MD_SHA512, GCRY_MD_SHA512_256, GCRY_MD_SHA3_256,
};

// libgcrypt's curve names, indexed by Curve.
constexpr const char *kCurveNames[] = {
    "NIST P-256", "NIST P-384",      "NIST P-521",      "NIST P-224",
    "secp256k1",  "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1",
};
static_assert(sizeof kCurveNames / sizeof kCurveNames[0] == kCurveCount);

int AlgorithmOf(Digest digest) {
  return kDigestAlgorithms[static_cast<size_t>(digest)];
}

// libgcrypt wants gcry_check_version before any other call. An application
// that uses libgcrypt itself may have set it up already; otherwise we do it,
// once per process (thread-safe construction of the function-local static).
// Only public keys are handled, so no secure memory is needed.
bool GcryptReady() {
  static const bool ready = [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return true;
    if (gcry_check_version(nullptr) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

int LibraryCode(gcry_error_t error) {
  return gcry_err_code(error) == GPG_ERR_ENOMEM ? ZVA_CSP_ERR_OUT_OF_MEMORY
                                                : ZVA_CSP_ERR_CRYPTO_LIBRARY;
}

// Owners of one call's libgcrypt objects.
class Sexp {
 public:
  Sexp() = default;
  ~Sexp() { gcry_sexp_release(sexp_); }
  Sexp(const Sexp &) = delete;
  Sexp &operator=(const Sexp &) = delete;
  gcry_sexp_t *out() { return &sexp_; }
  gcry_sexp_t get() const { return sexp_; }
  gcry_sexp_t release() {
    gcry_sexp_t s = sexp_;
    sexp_ = nullptr;
    return s;
  }

 private:
  gcry_sexp_t sexp_ = nullptr;
};

struct EcContext {
  gcry_ctx_t ctx = nullptr;
  gcry_mpi_point_t q = nullptr;
  gcry_mpi_t p = nullptr, x = nullptr, y = nullptr;
  ~EcContext() {
    gcry_mpi_release(y);
    gcry_mpi_release(x);
    gcry_mpi_release(p);
    gcry_mpi_point_release(q);
    gcry_ctx_release(ctx);
  }
};

// %b in a template takes an int length and a pointer.
int Length(Bytes bytes) {
  return static_cast<int>(bytes.length);
}

int BuildRsa(const RsaKeyParts &k, Sexp *key) {
  gcry_error_t error = gcry_sexp_build(key->out(), nullptr, "(public-key(rsa(n%b)(e%b)))",
                                       Length(k.n), k.n.data, Length(k.e), k.e.data);
  return error ? LibraryCode(error) : 0;
}

int BuildDsa(const DsaKeyParts &k, Sexp *key) {
  gcry_error_t error = gcry_sexp_build(key->out(), nullptr, "(public-key(dsa(p%b)(q%b)(g%b)(y%b)))",
                                       Length(k.p), k.p.data, Length(k.q), k.q.data, Length(k.g),
                                       k.g.data, Length(k.y), k.y.data);
  return error ? LibraryCode(error) : 0;
}

// libgcrypt checks the point only as far as it needs to compute with it: the
// point must decode, lie on the curve and have both coordinates below the
// field prime, or the key is refused here, as OpenSSL refuses it when it
// builds the key.
int CheckEcPoint(gcry_sexp_t key) {
  EcContext ec;
  if (gcry_mpi_ec_new(&ec.ctx, key, nullptr) != 0) return ZVA_CSP_ERR_BAD_KEY;
  ec.q = gcry_mpi_ec_get_point("q", ec.ctx, 1);
  ec.p = gcry_mpi_ec_get_mpi("p", ec.ctx, 1);
  if (ec.q == nullptr || ec.p == nullptr) return ZVA_CSP_ERR_BAD_KEY;
  ec.x = gcry_mpi_new(0);
  ec.y = gcry_mpi_new(0);
  if (gcry_mpi_ec_get_affine(ec.x, ec.y, ec.q, ec.ctx) != 0) return ZVA_CSP_ERR_BAD_KEY;
  if (gcry_mpi_cmp(ec.x, ec.p) >= 0 || gcry_mpi_cmp(ec.y, ec.p) >= 0) return ZVA_CSP_ERR_BAD_KEY;
  return gcry_mpi_ec_curve_point(ec.q, ec.ctx) ? 0 : ZVA_CSP_ERR_BAD_KEY;
}

int BuildEc(const EcKeyParts &k, Sexp *key) {
  gcry_error_t error =
      gcry_sexp_build(key->out(), nullptr, "(public-key(ecc(curve %s)(q%b)))",
                      kCurveNames[static_cast<size_t>(k.curve)], Length(k.point), k.point.data);
  if (error) return LibraryCode(error);
  return CheckEcPoint(key->get());
}

// The DER DigestInfo prefix of each digest, up to the digest itself
// (PKCS #1 v2.2, section 9.2, note 1; SHA3-256 with its NIST object
// identifier), indexed by Digest. libgcrypt 1.10 knows no DigestInfo for
// SHA3-256, so the component encodes the block for every RSA digest itself.
struct DigestInfoPrefix {
  uint8_t length;
  uint8_t bytes[19];
};
constexpr DigestInfoPrefix kDigestInfoPrefixes[kDigestCount] = {
    {15,
     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
    {19,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04,
      0x05, 0x00, 0x04, 0x1c}},
    {19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01,
      0x05, 0x00, 0x04, 0x20}},
    {19,
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02,
      0x05, 0x00, 0x04, 0x30}},
    {19,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03,
      0x05, 0x00, 0x04, 0x40}},
    {19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x06,
      0x05, 0x00, 0x04, 0x20}},
    {19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x08,
      0x05, 0x00, 0x04, 0x20}},
};

// The largest modulus the front lets through, in octets.
constexpr size_t kMaxRsaModulusLength = 16384 / 8;

// EMSA-PKCS1-v1_5: 00 01 FF..FF 00 DigestInfo, as long as the modulus. false
// when the modulus is too short for the DigestInfo and eight FF octets; no
// signature verifies then.
bool EncodeRsaBlock(Digest digest_type, Bytes digest, size_t modulus_length, uint8_t *block) {
  const DigestInfoPrefix &prefix = kDigestInfoPrefixes[static_cast<size_t>(digest_type)];
  const size_t t_length = prefix.length + digest.length;
  if (modulus_length > kMaxRsaModulusLength || modulus_length < t_length + 11) return false;
  const size_t padding = modulus_length - t_length - 3;
  block[0] = 0x00;
  block[1] = 0x01;
  std::memset(block + 2, 0xff, padding);
  block[2 + padding] = 0x00;
  std::memcpy(block + 3 + padding, prefix.bytes, prefix.length);
  std::memcpy(block + 3 + padding + prefix.length, digest.data, digest.length);
  return true;
}

// RSA: the encoded block, which libgcrypt compares with s^e mod n as a whole,
// so no other padding or DigestInfo form passes. DSA and ECDSA: the digest as
// it stands, cut by libgcrypt to the group order's length where it is longer.
// *usable false: the block does not fit the modulus.
int BuildData(const Mechanism &mechanism, Bytes digest, size_t modulus_length, Sexp *data,
              bool *usable) {
  gcry_error_t error = 0;
  *usable = true;
  if (mechanism.key_type == KeyType::kRsa) {
    uint8_t block[kMaxRsaModulusLength];
    if (!EncodeRsaBlock(mechanism.digest, digest, modulus_length, block)) {
      *usable = false;
      return 0;
    }
    error = gcry_sexp_build(data->out(), nullptr, "(data(value %b))",
                            static_cast<int>(modulus_length), block);
  } else {
    const char *name = gcry_md_algo_name(AlgorithmOf(mechanism.digest));
    error = gcry_sexp_build(data->out(), nullptr, "(data(flags raw)(hash %s %b))", name,
                            Length(digest), digest.data);
  }
  return error ? LibraryCode(error) : 0;
}

int BuildSignature(const Mechanism &mechanism, const SignatureParts &signature, Sexp *sig) {
  gcry_error_t error = 0;
  switch (mechanism.key_type) {
    case KeyType::kRsa:
      error = gcry_sexp_build(sig->out(), nullptr, "(sig-val(rsa(s%b)))", Length(signature.der),
                              signature.der.data);
      break;
    case KeyType::kDsa:
      error = gcry_sexp_build(sig->out(), nullptr, "(sig-val(dsa(r%b)(s%b)))", Length(signature.r),
                              signature.r.data, Length(signature.s), signature.s.data);
      break;
    case KeyType::kEc:
      error =
          gcry_sexp_build(sig->out(), nullptr, "(sig-val(ecdsa(r%b)(s%b)))", Length(signature.r),
                          signature.r.data, Length(signature.s), signature.s.data);
      break;
  }
  return error ? LibraryCode(error) : 0;
}

}  // namespace

// libgcrypt keeps no per-thread state that a call would have to put back.
void BeginCryptoCall() {}
void EndCryptoCall() {}

int ComputeDigest(Digest digest, const uint8_t *bytes, size_t length, uint8_t *value,
                  size_t *value_length) {
  const int algorithm = AlgorithmOf(digest);
  if (!GcryptReady() || gcry_md_test_algo(algorithm) != 0) return ZVA_CSP_ERR_CRYPTO_LIBRARY;
  // An empty input may come without data; libgcrypt still wants a pointer.
  static const uint8_t kNoBytes[1] = {0};
  gcry_md_hash_buffer(algorithm, value, length > 0 ? bytes : kNoBytes, length);
  *value_length = gcry_md_get_algo_dlen(algorithm);
  return 0;
}

// A stream is a libgcrypt digest handle, opened on the first Begin and
// reset for each later one of the same digest.
struct DigestStreamState {
  gcry_md_hd_t handle = nullptr;
  int algorithm = 0;
};

int BeginDigestStream(DigestStreamState **state, Digest digest) {
  const int algorithm = AlgorithmOf(digest);
  if (!GcryptReady() || gcry_md_test_algo(algorithm) != 0) return ZVA_CSP_ERR_CRYPTO_LIBRARY;
  if (*state == nullptr) {
    *state = static_cast<DigestStreamState *>(ZVA_calloc(1, sizeof(DigestStreamState)));
    if (*state == nullptr) return ZVA_CSP_ERR_OUT_OF_MEMORY;
  }
  DigestStreamState *s = *state;
  if (s->handle != nullptr && s->algorithm == algorithm) {
    gcry_md_reset(s->handle);
    return 0;
  }
  gcry_md_close(s->handle);
  s->handle = nullptr;
  if (const gcry_error_t error = gcry_md_open(&s->handle, algorithm, 0); error != 0) {
    s->handle = nullptr;
    return LibraryCode(error);
  }
  s->algorithm = algorithm;
  return 0;
}

int UpdateDigestStream(DigestStreamState *state, const uint8_t *bytes, size_t length) {
  if (length > 0) gcry_md_write(state->handle, bytes, length);
  return 0;
}

int FinishDigestStream(DigestStreamState *state, uint8_t *value, size_t *value_length) {
  const unsigned char *digest = gcry_md_read(state->handle, state->algorithm);
  if (digest == nullptr) return ZVA_CSP_ERR_CRYPTO_LIBRARY;
  *value_length = gcry_md_get_algo_dlen(state->algorithm);
  std::memcpy(value, digest, *value_length);
  return 0;
}

void FreeDigestStream(DigestStreamState *state) {
  if (state == nullptr) return;
  gcry_md_close(state->handle);
  ZVA_free(state);
}

VerificationKey::~VerificationKey() {
  gcry_sexp_release(static_cast<gcry_sexp_t>(key_));
}

int VerificationKey::Build(const PublicKeyParts &parts) {
  if (!GcryptReady() || gcry_md_test_algo(AlgorithmOf(mechanism_.digest)) != 0) {
    return ZVA_CSP_ERR_CRYPTO_LIBRARY;
  }
  Sexp key;
  int code = 0;
  switch (mechanism_.key_type) {
    case KeyType::kRsa:
      code = BuildRsa(parts.rsa, &key);
      break;
    case KeyType::kDsa:
      code = BuildDsa(parts.dsa, &key);
      break;
    case KeyType::kEc:
      code = BuildEc(parts.ec, &key);
      break;
  }
  if (code == 0) key_ = key.release();
  return code;
}

int VerificationKey::Verify(const SignatureParts &signature, Bytes digest) const {
  Sexp sig, data;
  bool usable = true;
  if (int code = BuildSignature(mechanism_, signature, &sig); code != 0) return code;
  // An RSA signature is as long as the modulus.
  if (int code = BuildData(mechanism_, digest, signature.der.length, &data, &usable); code != 0) {
    return code;
  }
  if (!usable) return ZVA_CSP_ERR_SIGNATURE_INVALID;
  // Every refusal (a bad signature, values out of range) means that the
  // signature does not verify.
  gcry_error_t error = gcry_pk_verify(sig.get(), data.get(), static_cast<gcry_sexp_t>(key_));
  return error == 0 ? 0 : ZVA_CSP_ERR_SIGNATURE_INVALID;
}

}  // namespace zva_csp
