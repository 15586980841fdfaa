// SPDX-License-Identifier: Apache-2.0
// OpenSSL's own allocations failing under the CSP component. The program
// installs memory functions into OpenSSL before any other OpenSSL call (its
// own main), and sweeps digests and verifications: the first, second, ...
// allocation that OpenSSL makes during one call fails, until a call runs in
// which none did.
//
// OpenSSL absorbs some failures (a reason text it cannot store, a cache it
// fills later), so a call may still succeed after one; what can be held is
// this: a digest that succeeds is the right digest, and one that fails says
// so with the crypto library's or the out-of-memory code, its output left
// empty; a signature that does not verify is never accepted; a good one is
// accepted or refused with an error code, "does not verify" only when the
// failure was inside OpenSSL's verification itself, not while the key or the
// verification context was made. The call that runs without a failure gives
// the right answer again, so no failure leaves OpenSSL broken.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "key_parts.h"
#include "pki.h"
#include "zva_csp.h"
#include "zva_io.h"

namespace {

using zva_test::Bytes;
using zva_test::KeyType;

// ---- OpenSSL's memory functions ------------------------------------------------

// OpenSSL's allocations counted from the arming; the one numbered fail_at
// fails (-1: none). Any thread: a digest sweep runs each call on a new one.
std::atomic<long> g_fail_at{-1};
std::atomic<long> g_seen{0};
std::atomic<bool> g_fired{false};

bool AllocationFailsNow() {
  const long fail_at = g_fail_at.load();
  if (fail_at < 0) return false;
  if (g_seen.fetch_add(1) != fail_at) return false;
  g_fail_at.store(-1);
  g_fired.store(true);
  return true;
}

void *FailingMalloc(size_t bytes, const char *, int) {
  return AllocationFailsNow() ? nullptr : std::malloc(bytes);
}

void *FailingRealloc(void *block, size_t bytes, const char *, int) {
  return AllocationFailsNow() ? nullptr : std::realloc(block, bytes);
}

void PlainFree(void *block, const char *, int) {
  std::free(block);
}

void FailOpenSslAllocation(long n) {
  g_seen.store(0);
  g_fired.store(false);
  g_fail_at.store(n);
}

// Disarms; whether the armed failure happened.
bool Disarm() {
  g_fail_at.store(-1);
  return g_fired.load();
}

// OpenSSL's allocations during call, none failing.
long CountOpenSslAllocations(const std::function<void()> &call) {
  FailOpenSslAllocation(LONG_MAX);
  call();
  Disarm();
  return g_seen.load();
}

// ---- The sweep -------------------------------------------------------------------

// One run with OpenSSL's allocation n failing (n of fired_runs in all, known
// once the sweep ends) and its code.
struct FiredRun {
  long n;
  int code;
  std::string wrong;  // what the run's own check found, "" when nothing
};

struct Sweep {
  std::function<void()> before_each = [] {};  // unarmed
  std::function<int()> run;
  std::function<std::string(int code)> judge;  // of a run in which one fired
  int clean_code = 0;
  std::function<std::string()> clean_check = [] { return std::string(); };
};

// Runs until a run in which no allocation failed; returns the fired runs.
std::vector<FiredRun> RunSweep(const Sweep &sweep) {
  std::vector<FiredRun> fired;
  for (long n = 0; n < 100000; ++n) {
    sweep.before_each();
    FailOpenSslAllocation(n);
    const int code = sweep.run();
    if (!Disarm()) {
      EXPECT_EQ(code, sweep.clean_code) << "after " << n << " allocations, none failing";
      EXPECT_EQ(sweep.clean_check(), "");
      std::cout << "[ sites    ] " << n << " OpenSSL allocations, each failed in turn\n";
      return fired;
    }
    fired.push_back({n, code, sweep.judge(code)});
    EXPECT_EQ(fired.back().wrong, "") << "OpenSSL allocation " << n << " failed, code " << code;
    if (!fired.back().wrong.empty()) return fired;
  }
  ADD_FAILURE() << "OpenSSL still allocating after 100000 allocations";
  return fired;
}

std::string CodeIn(int code, const std::set<int> &codes) {
  if (codes.count(code) == 1) return "";
  std::string list;
  for (int c : codes) list += " " + std::to_string(c);
  return "code " + std::to_string(code) + ", not one of" + list;
}

// ---- Digests -----------------------------------------------------------------------

const Bytes kData = {'s', 'i', 'g', 'n', 'e', 'd', ' ', 'l', 'i', 's', 't'};

struct DigestCase {
  int csp_hash_id;
  const EVP_MD *(*md)();
};
const DigestCase kDigests[] = {{ZVA_CSP_HASH_SHA1, EVP_sha1},
                               {ZVA_CSP_HASH_SHA256, EVP_sha256},
                               {ZVA_CSP_HASH_SHA512, EVP_sha512},
                               {ZVA_CSP_HASH_SHA3_256, EVP_sha3_256}};

void PrintTo(const DigestCase &d, std::ostream *os) {
  *os << "csp_hash_id " << d.csp_hash_id;
}

Bytes Expected(const DigestCase &d) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(kData.data(), kData.size(), value, &length, d.md(), nullptr), 1);
  return Bytes(value, value + length);
}

// A digest on a new thread: the component's per-thread state and OpenSSL's
// per-thread error queue are made within the call, so their allocations are
// swept too.
int OnNewThread(const std::function<int()> &call) {
  int code = -1;
  std::thread([&] { code = call(); }).join();
  return code;
}

// A digest answered 0 is the right one; any other answer is the crypto
// library's failure or out of memory, with the output left empty.
std::string JudgeDigest(int code, const Bytes &got, const Bytes &expected) {
  if (code == 0) return got == expected ? "" : "success with a wrong digest";
  if (!got.empty()) return "output set by a failed digest";
  return CodeIn(code, {ZVA_CSP_ERR_CRYPTO_LIBRARY, ZVA_CSP_ERR_OUT_OF_MEMORY});
}

class OpenSslAllocationTest : public ::testing::TestWithParam<DigestCase> {};

// What the component and OpenSSL set up once per process (the fetched
// digest) is made before the sweep, by a digest that cannot fail.
void WarmUp(const DigestCase &d, const ZVA_BIN &in) {
  ZVA_BIN out{};
  EXPECT_EQ(ZVA_CSP_Hash(&out, &in, d.csp_hash_id), 0);
  ZVA_BIN_Reset(&out);
}

TEST_P(OpenSslAllocationTest, HashFailsWithACodeOrGivesTheRightDigest) {
  const DigestCase d = GetParam();
  const Bytes expected = Expected(d);
  Bytes got;
  ZVA_BIN in{static_cast<uint32_t>(kData.size()), const_cast<uint8_t *>(kData.data())};
  WarmUp(d, in);
  Sweep sweep;
  sweep.run = [&] {
    return OnNewThread([&] {
      ZVA_BIN out{};
      const int code = ZVA_CSP_Hash(&out, &in, d.csp_hash_id);
      got.assign(out.data, out.data + out.length);
      ZVA_BIN_Reset(&out);
      return code;
    });
  };
  sweep.judge = [&](int code) { return JudgeDigest(code, got, expected); };
  sweep.clean_check = [&] { return got == expected ? "" : "wrong digest"; };
  const std::vector<FiredRun> fired = RunSweep(sweep);
  EXPECT_GT(fired.size(), 0u) << "OpenSSL allocated nothing for a digest on a new thread";
}

TEST_P(OpenSslAllocationTest, DigestStreamFailsWithACodeOrGivesTheRightDigest) {
  const DigestCase d = GetParam();
  const Bytes expected = Expected(d);
  Bytes got;
  WarmUp(d, ZVA_BIN{static_cast<uint32_t>(kData.size()), const_cast<uint8_t *>(kData.data())});
  Sweep sweep;
  sweep.run = [&] {
    return OnNewThread([&] {
      ZVA_CSP_DigestStream stream{};
      got.clear();
      int code = ZVA_CSP_DigestStream_Begin(&stream, d.csp_hash_id);
      if (code == 0) code = ZVA_CSP_DigestStream_Update(&stream, kData.data(), 3);
      if (code == 0)
        code = ZVA_CSP_DigestStream_Update(&stream, kData.data() + 3, kData.size() - 3);
      uint8_t value[ZVA_CSP_MAX_DIGEST_LENGTH];
      uint32_t length = 0;
      if (code == 0) code = ZVA_CSP_DigestStream_Final(&stream, value, &length);
      if (code == 0) got.assign(value, value + length);
      ZVA_CSP_DigestStream_Free(&stream);
      return code;
    });
  };
  sweep.judge = [&](int code) { return JudgeDigest(code, got, expected); };
  sweep.clean_check = [&] { return got == expected ? "" : "wrong digest"; };
  const std::vector<FiredRun> fired = RunSweep(sweep);
  EXPECT_GT(fired.size(), 0u) << "OpenSSL allocated nothing for a new stream";
}

INSTANTIATE_TEST_SUITE_P(Digests, OpenSslAllocationTest, ::testing::ValuesIn(kDigests),
                         [](const ::testing::TestParamInfo<DigestCase> &param_info) {
                           return "hash_" + std::to_string(param_info.param.csp_hash_id);
                         });

// ---- Verification -----------------------------------------------------------------

struct Signed {
  Bytes signature, digest, key, params, spki;
  int sign_id = 0;
  bool rsa = false;
};

Signed MakeSigned(EVP_PKEY *key, int sign_id, bool rsa) {
  Signed s;
  s.sign_id = sign_id;
  s.rsa = rsa;
  s.signature = zva_test::Sign(key, EVP_sha256(), kData);
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(kData.data(), kData.size(), value, &length, EVP_sha256(), nullptr), 1);
  s.digest.assign(value, value + length);
  const zva_csp_test::KeyParts parts = zva_csp_test::PartsOfKey(key);
  s.key = parts.key;
  s.params = parts.params;
  unsigned char *der = nullptr;
  const int der_length = i2d_PUBKEY(key, &der);
  EXPECT_GT(der_length, 0);
  s.spki.assign(der, der + der_length);
  OPENSSL_free(der);
  return s;
}

int Verify(const Signed &s, const Bytes &digest) {
  ZVA_BIN signature{static_cast<uint32_t>(s.signature.size()),
                    const_cast<uint8_t *>(s.signature.data())};
  ZVA_BIN digest_bin{static_cast<uint32_t>(digest.size()), const_cast<uint8_t *>(digest.data())};
  ZVA_BIN key{static_cast<uint32_t>(s.key.size()), const_cast<uint8_t *>(s.key.data())};
  ZVA_BIN params{static_cast<uint32_t>(s.params.size()), const_cast<uint8_t *>(s.params.data())};
  ZVA_CSP_VerifyParams extra{&params, &key, nullptr};
  return ZVA_CSP_VerifySignature(&signature, &digest_bin, &key, s.sign_id,
                                 s.rsa ? nullptr : &extra);
}

// The allocations of OpenSSL's verification alone: a new key of the same
// public key (nothing computed on it yet, as for a key the component builds),
// its context prepared, then only EVP_PKEY_verify counted.
long VerifyStepAllocations(const Signed &s) {
  const unsigned char *der = s.spki.data();
  EVP_PKEY *key = d2i_PUBKEY(nullptr, &der, static_cast<long>(s.spki.size()));
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  EXPECT_EQ(EVP_PKEY_verify_init(ctx), 1);
  if (s.rsa) {
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()), 1);
  }
  int verdict = 0;
  const long allocations = CountOpenSslAllocations([&] {
    verdict = EVP_PKEY_verify(ctx, s.signature.data(), s.signature.size(), s.digest.data(),
                              s.digest.size());
  });
  EXPECT_EQ(verdict, 1);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  return allocations;
}

// The component keeps the last few keys it built; verifying with as many
// others pushes the key under test out, so that every run builds it again.
void PushKeyOut() {
  for (int i = 1; i <= 8; ++i) {
    static std::vector<Signed> others;
    if (others.size() < 8) {
      others.push_back(MakeSigned(zva_test::TestKey(KeyType::kEcP256, i), 21, false));
    }
    EXPECT_EQ(Verify(others[i - 1], others[i - 1].digest), 0);
  }
}

struct VerifyCase {
  const char *name;
  KeyType key_type;
  int sign_id;
  bool rsa;
};
const VerifyCase kVerifications[] = {{"rsa", KeyType::kRsa2048, ZVA_CSP_SIGN_RSA_SHA256, true},
                                     {"dsa", KeyType::kDsa2048, ZVA_CSP_SIGN_DSA, false},
                                     {"ecdsa", KeyType::kEcP256, ZVA_CSP_SIGN_ECDSA_SHA256, false}};

void PrintTo(const VerifyCase &c, std::ostream *os) {
  *os << c.name;
}

// The codes of a verification whose allocation failed: the key unusable,
// the crypto library's failure, out of memory; "does not verify" only from
// within the verification step.
const std::set<int> kFailureCodes = {ZVA_CSP_ERR_BAD_KEY, ZVA_CSP_ERR_CRYPTO_LIBRARY,
                                     ZVA_CSP_ERR_OUT_OF_MEMORY, ZVA_CSP_ERR_SIGNATURE_INVALID};

class OpenSslVerifyAllocationTest : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(OpenSslVerifyAllocationTest, AGoodSignatureIsAcceptedOrRefusedWithACode) {
  const VerifyCase c = GetParam();
  const Signed s = MakeSigned(zva_test::TestKey(c.key_type), c.sign_id, c.rsa);
  ASSERT_EQ(Verify(s, s.digest), 0);
  Sweep sweep;
  sweep.before_each = PushKeyOut;
  sweep.run = [&] { return Verify(s, s.digest); };
  sweep.judge = [](int code) { return code == 0 ? "" : CodeIn(code, kFailureCodes); };
  const std::vector<FiredRun> fired = RunSweep(sweep);
  ASSERT_GT(fired.size(), 0u) << "OpenSSL allocated nothing for a key built anew";

  // "Does not verify" from a failure before the verification step would be
  // a failed key or context taken for a bad signature.
  const long verify_step = VerifyStepAllocations(s);
  const long total = static_cast<long>(fired.size());
  for (const FiredRun &run : fired) {
    if (run.code != ZVA_CSP_ERR_SIGNATURE_INVALID) continue;
    EXPECT_GE(run.n, total - verify_step)
        << "allocation " << run.n << " of " << total << " (the verification step makes the last "
        << verify_step << ") failed and the signature was called invalid";
  }
}

TEST_P(OpenSslVerifyAllocationTest, ABadSignatureIsNeverAccepted) {
  const VerifyCase c = GetParam();
  const Signed s = MakeSigned(zva_test::TestKey(c.key_type), c.sign_id, c.rsa);
  Bytes other_digest = s.digest;
  other_digest[0] ^= 1;
  ASSERT_EQ(Verify(s, other_digest), ZVA_CSP_ERR_SIGNATURE_INVALID);
  Sweep sweep;
  sweep.before_each = PushKeyOut;
  sweep.run = [&] { return Verify(s, other_digest); };
  sweep.judge = [](int code) {
    return code == 0 ? "a signature over another digest was accepted" : CodeIn(code, kFailureCodes);
  };
  sweep.clean_code = ZVA_CSP_ERR_SIGNATURE_INVALID;
  EXPECT_GT(RunSweep(sweep).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Keys, OpenSslVerifyAllocationTest, ::testing::ValuesIn(kVerifications),
                         [](const ::testing::TestParamInfo<VerifyCase> &param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace

int main(int argc, char **argv) {
  // Before any other OpenSSL call: OpenSSL takes memory functions only
  // before its first allocation.
  if (CRYPTO_set_mem_functions(FailingMalloc, FailingRealloc, PlainFree) != 1) {
    std::fprintf(stderr, "CRYPTO_set_mem_functions refused: OpenSSL allocated before main\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
