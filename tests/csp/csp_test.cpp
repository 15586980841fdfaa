// SPDX-License-Identifier: Apache-2.0
// The CSP component: digests against OpenSSL's, signatures made by OpenSSL
// with fresh keys, the codes of every kind of bad input, allocation failures
// and concurrent use.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <ostream>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alloc_sweep.h"
#include "key_parts.h"
#include "pki.h"
#include "trace_capture.h"
#include "zva_csp.h"
#include "zva_io_testing.h"

namespace {

using zva_csp_test::KeyParts;
using zva_test::Bytes;
using zva_test::LeakCheckedTest;
using zva_test::View;

// ---- Helpers -------------------------------------------------------------

Bytes Text(const std::string &text) {
  // Takes the characters without a closing zero, so "abc" gives three bytes.
  return Bytes(text.begin(), text.end());
}

Bytes OpenSslDigest(const EVP_MD *md, const Bytes &data) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The buffer has room for the longest digest OpenSSL makes; length then says how many bytes this
  // one filled, 20 for SHA-1 or 32 for SHA-256.
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), value, &length, md, nullptr), 1);
  return Bytes(value, value + length);
}

Bytes FromHex(const std::string &hex) {
  Bytes out;
  // Two digits make one byte, and the i + 1 test drops an odd digit at the end instead of reading
  // past it: "abc" would give the single byte ab.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Our digest of data; fails the test when the component fails.
Bytes CspDigest(const Bytes &data, int csp_hash_id) {
  ZVA_BIN in = View(data), out{};
  EXPECT_EQ(ZVA_CSP_Hash(&out, &in, csp_hash_id), 0) << "csp_hash_id " << csp_hash_id;
  // The digest is copied out first, because the reset below releases the block that out holds.
  Bytes digest = zva_test::ToBytes(out);
  ZVA_BIN_Reset(&out);
  return digest;
}

// A few DER pieces for crafted keys and signatures.
Bytes Tlv(uint8_t tag, const Bytes &contents) {
  Bytes out{tag};
  // DER wants the shortest length form: below 128 one octet, up to 255 the octet 81 and one more,
  // above that 82 and two. Contents of 2049 octets get 82 08 01. Two octets reach to 65535, so
  // contents must not be longer.
  size_t n = contents.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}
// Adds no header of its own, so the parts may be whole TLVs or loose octets; the malformed keys
// below rely on that.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The fields must be encoded already and are kept in the given order.
Bytes Seq(std::initializer_list<Bytes> fields) {
  return Tlv(0x30, Cat(fields));
}
// A positive INTEGER from its big-endian magnitude.
Bytes Int(Bytes magnitude) {
  // A DER INTEGER is signed, so a magnitude with its top bit set needs a 00 in front: c5 becomes
  // 02 02 00 c5. An empty magnitude becomes zero, 02 01 00. Leading zeros are not removed, so
  // callers pass the shortest magnitude.
  if (magnitude.empty() || (magnitude[0] & 0x80)) magnitude.insert(magnitude.begin(), 0x00);
  return Tlv(0x02, magnitude);
}

// With bn null on entry OpenSSL allocates the number, which is freed here. BN_num_bytes counts no
// leading zeros, so the result is the shortest magnitude, as Int expects.
Bytes BigNumParam(EVP_PKEY *key, const char *name) {
  BIGNUM *bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1) << name;
  Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

void FlipBit(Bytes *bytes, size_t index, int bit = 0) {
  // A failed assertion leaves only this helper; the caller goes on with the bytes unchanged. Bits
  // count from the lowest, so bit 3 flips the value 8.
  ASSERT_LT(index, bytes->size());
  (*bytes)[index] ^= static_cast<uint8_t>(1u << bit);
}

// The family decides which test key KeyFor picks and which further inputs InputFor hands over.
enum class Family { kRsa, kDsa, kEc };

// One mechanism: the sign_id, the digest OpenSSL signs with and our
// csp_hash_id for the same digest.
struct Mechanism {
  const char *name;
  int sign_id;
  Family family;
  // A function, not its result, so that the tables can name the digest and OpenSSL is asked for it
  // only when a test uses it.
  const EVP_MD *(*md)();
  // Numbered apart from sign_id: RSA with SHA-512 has sign_id 4 but hash id 6.
  int csp_hash_id;
};

// kFreshCases copies these four and the bad-input cases point at them, so they stand at namespace
// scope ahead of both.
const Mechanism kRsaSha256 = {"RsaSha256", 3, Family::kRsa, EVP_sha256, 3};
const Mechanism kDsaSha256 = {"DsaSha256", 15, Family::kDsa, EVP_sha256, 3};
const Mechanism kEcdsaSha256 = {"EcdsaSha256", 21, Family::kEc, EVP_sha256, 3};
const Mechanism kEcdsaSha384 = {"EcdsaSha384", 22, Family::kEc, EVP_sha384, 4};

// Everything one verification takes, as owned bytes, and how the record of
// further inputs is filled (the way the library fills it by default).
struct VerifyInput {
  Bytes signature, digest, key, key_params;
  int sign_id = 0;
  // When false the whole record is passed as null, and the two flags below have no effect.
  bool pass_params = true;
  bool pass_key_params = false;
  // Sends the key a second time inside the record. While key_again is empty this is key itself, so
  // a test that changes key changes both together.
  bool pass_key_again = false;
  Bytes key_again;  // params->key when it is to differ from key
};

int Verify(const VerifyInput &in) {
  // The record below points at these locals, so they have to live until the call returns.
  ZVA_BIN signature = View(in.signature), digest = View(in.digest), key = View(in.key),
          key_params = View(in.key_params), key_again = View(in.key_again);
  // The record holds the key parameters, the key again and a reserved pointer, in that order. An
  // input that is switched off goes in as null, not as an empty value, so missing and empty can be
  // tested apart.
  ZVA_CSP_VerifyParams params{
      in.pass_key_params ? &key_params : nullptr,
      in.pass_key_again ? (in.key_again.empty() ? &key : &key_again) : nullptr, nullptr};
  return ZVA_CSP_VerifySignature(&signature, &digest, &key, in.sign_id,
                                 in.pass_params ? &params : nullptr);
}

// A signature by OpenSSL over data, with the inputs our component takes.
VerifyInput InputFor(const Mechanism &m, EVP_PKEY *key, const Bytes &data, const Bytes &digest) {
  VerifyInput in;
  KeyParts parts = zva_csp_test::PartsOfKey(key);
  in.signature = zva_test::Sign(key, m.md(), data);
  in.digest = digest;
  in.key = parts.key;
  in.key_params = parts.params;
  in.sign_id = m.sign_id;
  // RSA needs no further inputs, DSA needs its domain parameters, and EC needs both its curve and
  // the key a second time.
  in.pass_key_params = m.family != Family::kRsa;
  in.pass_key_again = m.family == Family::kEc;
  return in;
}

// The same with our digest of data.
VerifyInput SignedInput(const Mechanism &m, EVP_PKEY *key, const Bytes &data) {
  return InputFor(m, key, data, CspDigest(data, m.csp_hash_id));
}

// The keys are shared between tests and stay with the test library, so callers must not free them.
// For EC the sign_id picks the curve: 22 gives P-384, others P-256.
EVP_PKEY *KeyFor(const Mechanism &m) {
  switch (m.family) {
    case Family::kRsa:
      return zva_test::TestKey(zva_test::KeyType::kRsa2048);
    case Family::kDsa:
      return zva_test::TestKey(zva_test::KeyType::kDsa2048);
    case Family::kEc:
      return zva_test::TestKey(m.sign_id == 22 ? zva_test::KeyType::kEcP384
                                               : zva_test::KeyType::kEcP256);
  }
  // Each family returns above; this is reached only by a value outside the enum.
  return nullptr;
}

const Bytes kMessage = Text("ZelvanST signed list, to-be-signed bytes");

// ---- Digests -------------------------------------------------------------

struct HashCase {
  int csp_hash_id;
  const EVP_MD *(*md)();
};
// The ids run from 1 to 8 without 5, and the failure tests count on 5 being unknown.
const HashCase kHashes[] = {{1, EVP_sha1},   {2, EVP_sha224},     {3, EVP_sha256},  {4, EVP_sha384},
                            {6, EVP_sha512}, {7, EVP_sha512_256}, {8, EVP_sha3_256}};

// Shared by the tests of single digests, of the series and of the stream, which all run over the
// ids of kHashes.
class CspHashTest : public LeakCheckedTest {};

TEST_F(CspHashTest, EveryHashIdMatchesOpenSslIncludingTheEmptyInput) {
  Bytes long_input(100000);
  // The cast keeps the low eight bits, so i = 37 gives 259, stored as 3. The bytes are the same in
  // each run.
  for (size_t i = 0; i < long_input.size(); ++i) long_input[i] = static_cast<uint8_t>(i * 7);
  // No data, less than one hash block, and enough for many blocks.
  const Bytes inputs[] = {Bytes{}, Text("abc"), long_input};
  for (const HashCase &h : kHashes) {
    for (const Bytes &input : inputs) {
      SCOPED_TRACE("csp_hash_id " + std::to_string(h.csp_hash_id) + ", " +
                   std::to_string(input.size()) + " bytes");
      Bytes expected = OpenSslDigest(h.md(), input);
      EXPECT_EQ(CspDigest(input, h.csp_hash_id), expected);
      EXPECT_EQ(CspDigest(input, h.csp_hash_id), expected);  // the same every time
    }
  }
}

// Fixed digests matter because the backend may be OpenSSL itself; a comparison with OpenSslDigest
// would then set one library against itself.
TEST_F(CspHashTest, KnownAnswers) {
  EXPECT_EQ(CspDigest(Text("abc"), 3),
            FromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_EQ(CspDigest(Bytes{}, 1), FromHex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
  EXPECT_EQ(CspDigest(Text("abc"), 7),
            FromHex("53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"));
  EXPECT_EQ(CspDigest(Bytes{}, 8),
            FromHex("a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"));
}

TEST_F(CspHashTest, OutputReplacesWhatItHeldAndMayBeTheInput) {
  ZVA_BIN buffer{};
  ASSERT_EQ(ZVA_BIN_Set(&buffer, "abc", 3), 0);
  // Input and output are the same object, so the component must finish reading the text before it
  // releases or overwrites the block.
  ASSERT_EQ(ZVA_CSP_Hash(&buffer, &buffer, 3), 0);
  EXPECT_EQ(zva_test::ToBytes(buffer), OpenSslDigest(EVP_sha256(), Text("abc")));
  ZVA_BIN in = View(kMessage);
  ASSERT_EQ(ZVA_CSP_Hash(&buffer, &in, 1), 0);  // the old digest is released (leak check)
  // SHA-1 gives 20 bytes, so the length must follow the new digest and not stay at the 32 of the
  // one before.
  EXPECT_EQ(buffer.length, 20u);
  ZVA_BIN_Reset(&buffer);
}

TEST_F(CspHashTest, FailuresLeaveTheOutputEmpty) {
  const uint8_t byte = 1;
  // ZVA_BIN has a pointer to writable data, hence the cast; the byte is only passed as input.
  ZVA_BIN in{1, const_cast<uint8_t *>(&byte)};
  ZVA_BIN no_data{3, nullptr};
  struct Case {
    const char *name;
    const ZVA_BIN *in;
    int csp_hash_id;
    int expected;
  };
  const Case cases[] = {
      {"null input", nullptr, 3, ZVA_CSP_ERR_INVALID_ARGUMENT},
      {"length without data", &no_data, 3, ZVA_CSP_ERR_INVALID_ARGUMENT},
      {"hash id 0", &in, 0, ZVA_CSP_ERR_UNKNOWN_HASH},
      {"hash id 5", &in, 5, ZVA_CSP_ERR_UNKNOWN_HASH},
      {"hash id 9", &in, 9, ZVA_CSP_ERR_UNKNOWN_HASH},
      {"hash id -1", &in, -1, ZVA_CSP_ERR_UNKNOWN_HASH},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZVA_BIN out{};
    // Filled beforehand so that an output the call did not touch would show. After the failure it
    // must hold no block, which is why the loop has no reset.
    ASSERT_EQ(ZVA_BIN_Set(&out, "stale", 5), 0);
    EXPECT_EQ(ZVA_CSP_Hash(&out, c.in, c.csp_hash_id), c.expected);
    EXPECT_EQ(out.length, 0u);
    EXPECT_EQ(out.data, nullptr);
  }
  // With no output there is nothing to empty, so only the code can be checked.
  EXPECT_EQ(ZVA_CSP_Hash(nullptr, &in, 3), ZVA_CSP_ERR_INVALID_ARGUMENT);
}

// ---- A series of digests --------------------------------------------------

// Every digest of a series equals ZVA_CSP_Hash's, item after item into one
// buffer, whatever digests come before it.
TEST_F(CspHashTest, SeriesDigestsEqualSingleDigests) {
  const Bytes inputs[] = {Bytes{}, Text("abc"), kMessage, Bytes(5000, 0x5a)};
  ZVA_CSP_HashSeries series{};
  ASSERT_EQ(ZVA_CSP_HashSeries_Begin(&series), 0);
  ZVA_BIN out{};
  // The second round repeats each id after all the others have been used, so state left over from
  // another digest would show: 7 ids and 4 inputs make 28 items a round, 56 in all.
  for (int round = 0; round < 2; ++round) {
    for (const HashCase &h : kHashes) {
      for (const Bytes &input : inputs) {
        SCOPED_TRACE("csp_hash_id " + std::to_string(h.csp_hash_id) + ", " +
                     std::to_string(input.size()) + " bytes");
        ZVA_BIN in = View(input);
        // The same out is used without a reset in between, as each call replaces the digest it
        // held.
        ASSERT_EQ(ZVA_CSP_HashSeries_Hash(&series, &out, &in, h.csp_hash_id), 0);
        EXPECT_EQ(zva_test::ToBytes(out), OpenSslDigest(h.md(), input));
      }
    }
  }
  ZVA_CSP_HashSeries_End(&series);
  // Ending the series does not release the digest; that still belongs to the caller.
  ZVA_BIN_Reset(&out);
}

// The codes and the emptied output of ZVA_CSP_Hash; a failure does not end
// the series, and a series that is not begun, or ended, hashes nothing.
TEST_F(CspHashTest, SeriesFailuresAreThoseOfSingleDigests) {
  const uint8_t byte = 1;
  ZVA_BIN in{1, const_cast<uint8_t *>(&byte)};
  ZVA_BIN no_data{3, nullptr};
  ZVA_CSP_HashSeries series{};
  ZVA_CSP_HashSeries never_begun{};
  ZVA_CSP_HashSeries ended{};
  ASSERT_EQ(ZVA_CSP_HashSeries_Begin(&series), 0);
  ASSERT_EQ(ZVA_CSP_HashSeries_Begin(&ended), 0);
  // Begun and ended properly, so that this series differs from never_begun, which is only zeroed.
  ZVA_CSP_HashSeries_End(&ended);
  struct Case {
    const char *name;
    ZVA_CSP_HashSeries *series;
    const ZVA_BIN *in;
    int csp_hash_id;
    int expected;
  };
  const Case cases[] = {
      {"null input", &series, nullptr, 3, ZVA_CSP_ERR_INVALID_ARGUMENT},
      {"length without data", &series, &no_data, 3, ZVA_CSP_ERR_INVALID_ARGUMENT},
      {"hash id 5", &series, &in, 5, ZVA_CSP_ERR_UNKNOWN_HASH},
      {"hash id -1", &series, &in, -1, ZVA_CSP_ERR_UNKNOWN_HASH},
      {"null series", nullptr, &in, 3, ZVA_CSP_ERR_INVALID_ARGUMENT},
      {"series never begun", &never_begun, &in, 3, ZVA_CSP_ERR_INVALID_ARGUMENT},
      {"series ended", &ended, &in, 3, ZVA_CSP_ERR_INVALID_ARGUMENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZVA_BIN out{};
    ASSERT_EQ(ZVA_BIN_Set(&out, "stale", 5), 0);
    // Uses the series of the case, which may be null, unbegun or ended, while the check for
    // recovery below goes to the one good series.
    EXPECT_EQ(ZVA_CSP_HashSeries_Hash(c.series, &out, c.in, c.csp_hash_id), c.expected);
    EXPECT_EQ(out.length, 0u);
    EXPECT_EQ(out.data, nullptr);
    // The series goes on after a failure.
    ASSERT_EQ(ZVA_CSP_HashSeries_Hash(&series, &out, &in, 3), 0);
    EXPECT_EQ(zva_test::ToBytes(out), OpenSslDigest(EVP_sha256(), Bytes{1}));
    ZVA_BIN_Reset(&out);
  }
  EXPECT_EQ(ZVA_CSP_HashSeries_Hash(&series, nullptr, &in, 3), ZVA_CSP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZVA_CSP_HashSeries_Begin(nullptr), ZVA_CSP_ERR_INVALID_ARGUMENT);
  ZVA_CSP_HashSeries_End(&series);
  ZVA_CSP_HashSeries_End(&series);  // a second End does nothing
  ZVA_CSP_HashSeries_End(nullptr);
}

// On OpenSSL the series marks the thread's error queue once: what is queued
// while it runs is dropped at its end, what the caller queued before stays.
TEST_F(CspHashTest, SeriesLeavesTheCallersErrorQueueAsItWas) {
  if (std::strcmp(ZVA_CSP_BACKEND_NAME, "OpenSSL") != 0) {
    GTEST_SKIP() << "the error queue is OpenSSL's";
  }
  // Starts from an empty queue, so the two reads at the end see only what this test put there.
  ERR_clear_error();
  ERR_raise_data(ERR_LIB_USER, 101, "the caller's own error");
  ZVA_CSP_HashSeries series{};
  ASSERT_EQ(ZVA_CSP_HashSeries_Begin(&series), 0);
  ZVA_BIN in = View(kMessage), out{};
  EXPECT_EQ(ZVA_CSP_HashSeries_Hash(&series, &out, &in, 3), 0);
  // Queued between two digests, so it lies inside the span that the end of the series must drop.
  ERR_raise_data(ERR_LIB_USER, 102, "queued during the series");
  EXPECT_EQ(ZVA_CSP_HashSeries_Hash(&series, &out, &in, 8), 0);
  ZVA_CSP_HashSeries_End(&series);
  ZVA_BIN_Reset(&out);
  // ERR_get_error takes the oldest entry off the queue: first the caller's 101, and then 0, which
  // shows that 102 is gone.
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), 101);
  EXPECT_EQ(ERR_get_error(), 0u);
}

// Tests that make allocations of the IO heap fail, or count its blocks.
class CspAllocationTest : public LeakCheckedTest {};

// ---- Digests over pieces -----------------------------------------------------

// The digest of input fed in pieces of piece bytes through one stream.
Bytes StreamDigest(ZVA_CSP_DigestStream *stream, const Bytes &input, size_t piece,
                   int csp_hash_id) {
  // The stream belongs to the caller and is not freed here, so one stream can serve many calls and
  // keep its state between them.
  EXPECT_EQ(ZVA_CSP_DigestStream_Begin(stream, csp_hash_id), 0);
  // The last piece is cut to what is left: 70000 bytes in pieces of 4096 make 17 full ones and one
  // of 368. An empty input gets no Update at all, just Begin and Final. A piece of 0 would never
  // advance.
  for (size_t at = 0; at < input.size(); at += piece) {
    EXPECT_EQ(
        ZVA_CSP_DigestStream_Update(stream, input.data() + at, std::min(piece, input.size() - at)),
        0);
  }
  // The digest goes into a buffer of the caller, so there is no output block to release, unlike
  // with ZVA_CSP_Hash.
  uint8_t value[ZVA_CSP_MAX_DIGEST_LENGTH];
  uint32_t length = 0;
  EXPECT_EQ(ZVA_CSP_DigestStream_Final(stream, value, &length), 0);
  return Bytes(value, value + length);
}

// One stream for every digest, each one fed in pieces of several sizes, and
// the digest ids mixed from one item to the next: each equals OpenSSL's.
TEST_F(CspHashTest, StreamDigestsInPiecesEqualOpenSsl) {
  Bytes long_input(70000);
  for (size_t i = 0; i < long_input.size(); ++i) long_input[i] = static_cast<uint8_t>(i * 13);
  const Bytes inputs[] = {Bytes{}, Text("abc"), long_input};
  ZVA_CSP_DigestStream stream{};
  for (int round = 0; round < 2; ++round) {
    for (const HashCase &h : kHashes) {
      for (const Bytes &input : inputs) {
        // Single bytes, one byte less than a SHA-256 block so that the pieces drift across block
        // borders, a larger even size, and one beyond the longest input, which then goes in with
        // one Update.
        for (size_t piece : {1, 63, 4096, 100000}) {
          SCOPED_TRACE("csp_hash_id " + std::to_string(h.csp_hash_id) + ", " +
                       std::to_string(input.size()) + " bytes in pieces of " +
                       std::to_string(piece));
          EXPECT_EQ(StreamDigest(&stream, input, piece, h.csp_hash_id),
                    OpenSslDigest(h.md(), input));
        }
      }
    }
  }
  ZVA_CSP_DigestStream_Free(&stream);
  // Free clears the pointer, and that is what makes a second Free harmless.
  EXPECT_EQ(stream.state, nullptr);
  ZVA_CSP_DigestStream_Free(&stream);  // a second Free does nothing
  ZVA_CSP_DigestStream_Free(nullptr);
}

TEST_F(CspHashTest, StreamRefusesMisuseWithItsCodes) {
  ZVA_CSP_DigestStream stream{};
  uint8_t value[ZVA_CSP_MAX_DIGEST_LENGTH];
  uint32_t length = 7;
  const uint8_t byte = 1;
  EXPECT_EQ(ZVA_CSP_DigestStream_Begin(nullptr, 3), ZVA_CSP_ERR_INVALID_ARGUMENT);
  // The refused Begin leaves no digest in progress, so the Update and the Final below are refused
  // as well.
  EXPECT_EQ(ZVA_CSP_DigestStream_Begin(&stream, 5), ZVA_CSP_ERR_UNKNOWN_HASH);
  EXPECT_EQ(ZVA_CSP_DigestStream_Update(&stream, &byte, 1), ZVA_CSP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZVA_CSP_DigestStream_Final(&stream, value, &length), ZVA_CSP_ERR_INVALID_ARGUMENT);
  ASSERT_EQ(ZVA_CSP_DigestStream_Begin(&stream, 3), 0);
  // Null data is refused only when the length is not 0, and the refusal leaves the digest running.
  EXPECT_EQ(ZVA_CSP_DigestStream_Update(&stream, nullptr, 1), ZVA_CSP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZVA_CSP_DigestStream_Update(&stream, nullptr, 0), 0);
  // A Final with nowhere to write does not end the digest, so the next one still succeeds.
  EXPECT_EQ(ZVA_CSP_DigestStream_Final(&stream, nullptr, &length), ZVA_CSP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZVA_CSP_DigestStream_Final(&stream, value, &length), 0);
  // None of the accepted updates added a byte, so this must be the digest of the empty input.
  EXPECT_EQ(Bytes(value, value + length), OpenSslDigest(EVP_sha256(), Bytes{}));
  // Final ends the digest.
  EXPECT_EQ(ZVA_CSP_DigestStream_Final(&stream, value, &length), ZVA_CSP_ERR_INVALID_ARGUMENT);
  // A Begin with an unknown id ends the digest in progress too.
  ASSERT_EQ(ZVA_CSP_DigestStream_Begin(&stream, 3), 0);
  EXPECT_EQ(ZVA_CSP_DigestStream_Begin(&stream, 0), ZVA_CSP_ERR_UNKNOWN_HASH);
  EXPECT_EQ(ZVA_CSP_DigestStream_Update(&stream, &byte, 1), ZVA_CSP_ERR_INVALID_ARGUMENT);
  ZVA_CSP_DigestStream_Free(&stream);
}

// The stream's state is one block of the IO heap, taken by its first Begin
// and kept by the next ones.
TEST_F(CspAllocationTest, StreamStateIsOneBlockTakenOnce) {
  ZVA_CSP_DigestStream stream{};
  const Bytes input = Text("abc");
  // Later counts are compared with this one, so blocks that were live before the test do not
  // matter.
  const size_t before = ZVA_IO_LiveBlocks();
  ZVA_IO_FailAllocationAfter(0);
  EXPECT_EQ(ZVA_CSP_DigestStream_Begin(&stream, 3), ZVA_CSP_ERR_OUT_OF_MEMORY);
  ZVA_IO_FailAllocationAfter(-1);
  // A Begin that found no memory leaves the stream as it was, and the next call can try again with
  // it.
  EXPECT_EQ(stream.state, nullptr);
  EXPECT_EQ(StreamDigest(&stream, input, 1, 3), OpenSslDigest(EVP_sha256(), input));
  // Final has run by now, yet the one block stays until Free.
  EXPECT_EQ(ZVA_IO_LiveBlocks(), before + 1);
  // Each allocation would fail from here, so the next digest succeeds only if it reuses the block,
  // even though it is SHA3-256 after SHA-256.
  ZVA_IO_FailAllocationAfter(0);
  EXPECT_EQ(StreamDigest(&stream, input, 2, 8), OpenSslDigest(EVP_sha3_256(), input));
  ZVA_IO_FailAllocationAfter(-1);
  ZVA_CSP_DigestStream_Free(&stream);
  EXPECT_EQ(ZVA_IO_LiveBlocks(), before);
}

// ---- Signatures by OpenSSL with fresh keys ---------------------------------

struct FreshCase {
  // A whole copy, not a pointer, because many rows describe a mechanism of their own with a name
  // for the curve.
  Mechanism mechanism;
  const char *curve;  // EC keys: the curve; nullptr for the shared test keys
  // What a flipped bit in the middle of the key gives: a changed RSA modulus
  // or DSA y is still a usable key, so the signature fails (6012); a changed
  // EC point leaves the curve, so OpenSSL refuses the key (6004).
  int flipped_key_code;
};

// Its name in test output (the bytes of the struct would hold pointers, and
// so change from run to run).
void PrintTo(const FreshCase &c, std::ostream *os) {
  *os << c.mechanism.name;
}

// The sign_id fixes the digest and not the curve, so 21 and 22 each appear with several curves,
// and brainpoolP512r1 with both. In the P-224 row the SHA-256 digest is longer than the group
// order, so ECDSA uses only its leftmost 224 bits.
const FreshCase kFreshCases[] = {
    {{"RsaSha1", 1, Family::kRsa, EVP_sha1, 1}, nullptr, ZVA_CSP_ERR_SIGNATURE_INVALID},
    {{"RsaSha224", 2, Family::kRsa, EVP_sha224, 2}, nullptr, ZVA_CSP_ERR_SIGNATURE_INVALID},
    {kRsaSha256, nullptr, ZVA_CSP_ERR_SIGNATURE_INVALID},
    {{"RsaSha512", 4, Family::kRsa, EVP_sha512, 6}, nullptr, ZVA_CSP_ERR_SIGNATURE_INVALID},
    {{"RsaSha512_256", 5, Family::kRsa, EVP_sha512_256, 7}, nullptr, ZVA_CSP_ERR_SIGNATURE_INVALID},
    {{"RsaSha3_256", 6, Family::kRsa, EVP_sha3_256, 8}, nullptr, ZVA_CSP_ERR_SIGNATURE_INVALID},
    {kDsaSha256, nullptr, ZVA_CSP_ERR_SIGNATURE_INVALID},
    {kEcdsaSha256, nullptr, ZVA_CSP_ERR_BAD_KEY},
    {kEcdsaSha384, nullptr, ZVA_CSP_ERR_BAD_KEY},
    {{"EcdsaSha256P224", 21, Family::kEc, EVP_sha256, 3}, "P-224", ZVA_CSP_ERR_BAD_KEY},
    {{"EcdsaSha384P521", 22, Family::kEc, EVP_sha384, 4}, "P-521", ZVA_CSP_ERR_BAD_KEY},
    {{"EcdsaSha256Secp256k1", 21, Family::kEc, EVP_sha256, 3}, "secp256k1", ZVA_CSP_ERR_BAD_KEY},
    {{"EcdsaSha256BrainpoolP256r1", 21, Family::kEc, EVP_sha256, 3},
     "brainpoolP256r1",
     ZVA_CSP_ERR_BAD_KEY},
    {{"EcdsaSha384BrainpoolP384r1", 22, Family::kEc, EVP_sha384, 4},
     "brainpoolP384r1",
     ZVA_CSP_ERR_BAD_KEY},
    {{"EcdsaSha256BrainpoolP512r1", 21, Family::kEc, EVP_sha256, 3},
     "brainpoolP512r1",
     ZVA_CSP_ERR_BAD_KEY},
    {{"EcdsaSha384BrainpoolP512r1", 22, Family::kEc, EVP_sha384, 4},
     "brainpoolP512r1",
     ZVA_CSP_ERR_BAD_KEY},
};

// Each test starts with a key and a signed input that verifies; the tests copy the input and
// change the copy.
class CspFreshSignatureTest : public LeakCheckedTest,
                              public ::testing::WithParamInterface<FreshCase> {
 protected:
  void SetUp() override {
    // The base goes first here and last in TearDown, so its checks enclose all that the test does.
    LeakCheckedTest::SetUp();
    const FreshCase &c = GetParam();
    if (c.curve != nullptr) {
      own_key_ = EVP_EC_gen(c.curve);
      // Ends SetUp early when OpenSSL cannot make the curve; TearDown still runs, and freeing a
      // null key does nothing.
      ASSERT_NE(own_key_, nullptr);
    }
    key_ = own_key_ != nullptr ? own_key_ : KeyFor(c.mechanism);
    input_ = SignedInput(c.mechanism, key_, kMessage);
  }
  void TearDown() override {
    // Only the key made for a curve is freed. key_ may point at a shared test key, which other
    // tests go on using.
    EVP_PKEY_free(own_key_);
    LeakCheckedTest::TearDown();
  }
  EVP_PKEY *own_key_ = nullptr;
  // The key in use: own_key_ when there is one, else a shared key that is only borrowed.
  EVP_PKEY *key_ = nullptr;
  VerifyInput input_;
};

TEST_P(CspFreshSignatureTest, VerifiesAndOneFlippedBitFails) {
  // Checked first, so that the failures below can be put down to the flipped bit.
  EXPECT_EQ(Verify(input_), 0);

  VerifyInput flipped = input_;
  // In a DSA or ECDSA signature the middle may fall on the tag of s as well as on a value. Broken
  // form and wrong numbers have the same code, so the expectation holds for both.
  FlipBit(&flipped.signature, flipped.signature.size() / 2, 3);
  EXPECT_EQ(Verify(flipped), ZVA_CSP_ERR_SIGNATURE_INVALID) << "flipped signature bit";

  flipped = input_;
  FlipBit(&flipped.digest, 0);  // the first byte: ECDSA keeps it when it cuts the digest
  EXPECT_EQ(Verify(flipped), ZVA_CSP_ERR_SIGNATURE_INVALID) << "flipped digest bit";

  flipped = input_;
  // In a P-256 point of 65 bytes this is index 32, the last byte of x; with y unchanged the point
  // no longer lies on the curve. In an RSA key the middle lies inside the modulus.
  FlipBit(&flipped.key, flipped.key.size() / 2, 4);
  EXPECT_EQ(Verify(flipped), GetParam().flipped_key_code) << "flipped key bit";
}

TEST_P(CspFreshSignatureTest, SignatureOfAnotherMessageFails) {
  VerifyInput other = SignedInput(GetParam().mechanism, key_, Text("another message"));
  // Both halves are good on their own: a true signature by the same key and a true digest, but of
  // different messages.
  other.digest = input_.digest;
  EXPECT_EQ(Verify(other), ZVA_CSP_ERR_SIGNATURE_INVALID);
}

INSTANTIATE_TEST_SUITE_P(EverySignId, CspFreshSignatureTest, ::testing::ValuesIn(kFreshCases),
                         [](const auto &param_info) {
                           // gtest needs names that are unique and made of letters, digits and
                           // underscores, which is why the rows with a curve carry it in their
                           // name.
                           return std::string(param_info.param.mechanism.name);
                         });

// ---- Input forms ---------------------------------------------------------

class CspVerifyTest : public LeakCheckedTest {};

TEST_F(CspVerifyTest, RsaDigestInfoMustNameTheMechanismsDigest) {
  // SHA-256, SHA-512/256 and SHA3-256 digests all have 32 bytes; only the
  // DigestInfo tells them apart.
  VerifyInput in = SignedInput(kRsaSha256, KeyFor(kRsaSha256), kMessage);
  EXPECT_EQ(Verify(in), 0);
  // Both ids take 32-byte digests as well, so the length check lets them through and the answer is
  // an invalid signature, not a wrong digest length.
  for (int other_sign_id : {5, 6}) {
    in.sign_id = other_sign_id;
    EXPECT_EQ(Verify(in), ZVA_CSP_ERR_SIGNATURE_INVALID) << "sign_id " << other_sign_id;
  }
}

// An RSA public key of an odd modulus of length octets (top bit set), e 65537.
Bytes OddModulusKey(size_t length) {
  Bytes modulus(length);
  for (size_t i = 0; i < length; ++i) modulus[i] = static_cast<uint8_t>(i * 37 + 11);
  // The set top bit gives the modulus its full size, so 2048 octets are 16384 bits, and makes Int
  // put a 00 in front.
  modulus[0] = 0xc5;
  // An even modulus is refused as a bad key, and the signature would then never be looked at.
  modulus[length - 1] |= 0x01;
  // No private key goes with this number, so it serves only for signatures that must be refused.
  return Seq({Int(modulus), Int({0x01, 0x00, 0x01})});
}

// Keys around the size the component keeps built keys for (1,600 octets of
// parts: moduli up to 1,588 octets) and past it, up to RSA-16384: each is read
// whole and a signature below the modulus that is none is refused, twice (a
// kept key or not, the same answer).
TEST_F(CspVerifyTest, RsaKeysAroundAndPastTheKeptSizeAreReadWhole) {
  const Bytes digest = OpenSslDigest(EVP_sha256(), kMessage);
  // 1588 and 1589 stand on the two sides of the limit; the others lie well below it and past it.
  for (size_t length : {size_t{512}, size_t{1588}, size_t{1589}, size_t{1600}, size_t{2048}}) {
    SCOPED_TRACE("modulus of " + std::to_string(length) + " octets");
    const Bytes key = OddModulusKey(length);
    Bytes signature(length, 0x5a);
    // The modulus starts with c5, so a first byte of 01 keeps the signature below it at the same
    // length. A larger value could be refused for its range alone.
    signature[0] = 0x01;
    VerifyInput in;
    in.signature = signature;
    in.digest = digest;
    in.key = key;
    in.sign_id = ZVA_CSP_SIGN_RSA_SHA256;
    // RSA reads no record, so null is enough here.
    in.pass_params = false;
    EXPECT_EQ(Verify(in), ZVA_CSP_ERR_SIGNATURE_INVALID);
    EXPECT_EQ(Verify(in), ZVA_CSP_ERR_SIGNATURE_INVALID);
  }
  // A real key still verifies afterwards.
  EXPECT_EQ(Verify(SignedInput(kRsaSha256, KeyFor(kRsaSha256), kMessage)), 0);
}

TEST_F(CspVerifyTest, CompressedEcPointVerifies) {
  VerifyInput in = SignedInput(kEcdsaSha256, KeyFor(kEcdsaSha256), kMessage);
  ASSERT_EQ(in.key.size(), 65u);
  ASSERT_EQ(in.key[0], 0x04);
  // The uncompressed point is 04, 32 bytes of x and 32 of y; the first 33 bytes keep the tag and
  // x.
  Bytes compressed(in.key.begin(), in.key.begin() + 33);
  // The tag carries the parity of y, 02 for even and 03 for odd, and the lowest bit of the last
  // byte of y gives it.
  compressed[0] = static_cast<uint8_t>(0x02 | (in.key.back() & 1));
  // key_again stays empty, so Verify sends the compressed form in both places.
  in.key = compressed;
  EXPECT_EQ(Verify(in), 0);
  compressed[0] ^= 1;  // the other y: the same x, another point, a failing signature
  in.key = compressed;
  EXPECT_EQ(Verify(in), ZVA_CSP_ERR_SIGNATURE_INVALID);
}

TEST_F(CspVerifyTest, ParametersRecordIsIgnoredForRsaAndReservedIsNotRead) {
  VerifyInput in = SignedInput(kRsaSha256, KeyFor(kRsaSha256), kMessage);
  // The record would carry nothing RSA uses, so leaving it out must not change the answer.
  in.pass_params = false;  // NULL record
  EXPECT_EQ(Verify(in), 0);
  ZVA_BIN signature = View(in.signature), digest = View(in.digest), key = View(in.key);
  ZVA_BIN junk = View(Text("junk"));
  ZVA_CSP_VerifyParams filled{&junk, &junk, &junk};
  EXPECT_EQ(ZVA_CSP_VerifySignature(&signature, &digest, &key, 3, &filled), 0);

  VerifyInput ec = SignedInput(kEcdsaSha256, KeyFor(kEcdsaSha256), kMessage);
  ZVA_BIN ec_signature = View(ec.signature), ec_digest = View(ec.digest), ec_key = View(ec.key),
          ec_params = View(ec.key_params);
  ZVA_CSP_VerifyParams with_reserved{&ec_params, &ec_key, &junk};
  EXPECT_EQ(ZVA_CSP_VerifySignature(&ec_signature, &ec_digest, &ec_key, 21, &with_reserved), 0);
}

TEST_F(CspVerifyTest, NullPointersAreInvalidArguments) {
  VerifyInput in = SignedInput(kRsaSha256, KeyFor(kRsaSha256), kMessage);
  ZVA_BIN signature = View(in.signature), digest = View(in.digest), key = View(in.key);
  // The length is that of a SHA-256 digest, so where this stands for the digest the missing data
  // is the only thing wrong.
  ZVA_BIN no_data{32, nullptr};
  const int kInvalid = ZVA_CSP_ERR_INVALID_ARGUMENT;
  // RSA accepts a null record, so in each of these calls exactly one argument is at fault.
  EXPECT_EQ(ZVA_CSP_VerifySignature(nullptr, &digest, &key, 3, nullptr), kInvalid);
  EXPECT_EQ(ZVA_CSP_VerifySignature(&signature, nullptr, &key, 3, nullptr), kInvalid);
  EXPECT_EQ(ZVA_CSP_VerifySignature(&signature, &digest, nullptr, 3, nullptr), kInvalid);
  EXPECT_EQ(ZVA_CSP_VerifySignature(&no_data, &digest, &key, 3, nullptr), kInvalid);
  EXPECT_EQ(ZVA_CSP_VerifySignature(&signature, &no_data, &key, 3, nullptr), kInvalid);
  EXPECT_EQ(ZVA_CSP_VerifySignature(&signature, &digest, &no_data, 3, nullptr), kInvalid);
}

// ---- Bad inputs, one change each ---------------------------------------------

struct BadInputCase {
  const char *name;
  const Mechanism *base;
  // Applied to an input that has just verified. A std::function is used because many of the
  // changes capture key numbers by value and run after the function that made them has returned.
  std::function<void(VerifyInput &)> change;
  int expected;
};

// Replaces the INTEGER r of a DER signature (the first field).
Bytes WithFirstInteger(const Bytes &der_signature, const Bytes &integer_tlv) {
  // SEQUENCE header, then r's TLV; our signatures are short enough for
  // one-octet lengths.
  size_t r_start = der_signature[1] < 0x80 ? 2 : 3;
  // Skips the tag and length octets of r and then its contents: with r_start 2 and a length of 32,
  // s begins at 36. Seq then writes a new outer length to fit the new integer.
  size_t r_end = r_start + 2 + der_signature[r_start + 1];
  Bytes s(der_signature.begin() + static_cast<long>(r_end), der_signature.end());
  return Seq({integer_tlv, s});
}

std::vector<BadInputCase> BadInputCases() {
  // EveryBadInputHasItsCode signs with these same shared keys, so the numbers read here belong to
  // the key that each case changes.
  EVP_PKEY *rsa = KeyFor(kRsaSha256);
  const Bytes n = BigNumParam(rsa, OSSL_PKEY_PARAM_RSA_N);
  const Bytes e = BigNumParam(rsa, OSSL_PKEY_PARAM_RSA_E);
  EVP_PKEY *dsa = KeyFor(kDsaSha256);
  const Bytes p = BigNumParam(dsa, OSSL_PKEY_PARAM_FFC_P);
  const Bytes q = BigNumParam(dsa, OSSL_PKEY_PARAM_FFC_Q);
  const Bytes g = BigNumParam(dsa, OSSL_PKEY_PARAM_FFC_G);
  const int kBadKey = ZVA_CSP_ERR_BAD_KEY;
  const int kBadSig = ZVA_CSP_ERR_SIGNATURE_INVALID;
  const int kInvalid = ZVA_CSP_ERR_INVALID_ARGUMENT;
  const int kLength = ZVA_CSP_ERR_DIGEST_LENGTH;
  const int kUnknown = ZVA_CSP_ERR_UNKNOWN_SIGN;
  Bytes even_n = n;
  // An RSA modulus is odd, so flipping the lowest bit gives n - 1, of the same length.
  even_n.back() ^= 1;

  std::vector<BadInputCase> cases = {
      // Numbers we do not know.
      {"sign id 0", &kRsaSha256, [](VerifyInput &in) { in.sign_id = 0; }, kUnknown},
      {"sign id 7", &kRsaSha256, [](VerifyInput &in) { in.sign_id = 7; }, kUnknown},
      {"sign id 14", &kRsaSha256, [](VerifyInput &in) { in.sign_id = 14; }, kUnknown},
      {"sign id 16", &kDsaSha256, [](VerifyInput &in) { in.sign_id = 16; }, kUnknown},
      {"sign id 20", &kEcdsaSha256, [](VerifyInput &in) { in.sign_id = 20; }, kUnknown},
      {"sign id 23", &kEcdsaSha384, [](VerifyInput &in) { in.sign_id = 23; }, kUnknown},
      {"sign id -1", &kRsaSha256, [](VerifyInput &in) { in.sign_id = -1; }, kUnknown},
      // Digests of the wrong length.
      {"RSA digest one byte short", &kRsaSha256, [](VerifyInput &in) { in.digest.pop_back(); },
       kLength},
      {"RSA digest one byte long", &kRsaSha256, [](VerifyInput &in) { in.digest.push_back(0); },
       kLength},
      {"RSA empty digest", &kRsaSha256, [](VerifyInput &in) { in.digest.clear(); }, kLength},
      {"DSA SHA-1 sized digest", &kDsaSha256, [](VerifyInput &in) { in.digest.resize(20); },
       kLength},
      {"ECDSA SHA-256 with a SHA-384 digest", &kEcdsaSha256,
       [](VerifyInput &in) { in.digest = CspDigest(kMessage, 4); }, kLength},
      {"ECDSA SHA-384 with a SHA-256 digest", &kEcdsaSha384,
       [](VerifyInput &in) { in.digest = CspDigest(kMessage, 3); }, kLength},
      // Missing further inputs.
      {"DSA without a parameters record", &kDsaSha256,
       [](VerifyInput &in) { in.pass_params = false; }, kInvalid},
      {"DSA without key parameters", &kDsaSha256,
       [](VerifyInput &in) { in.pass_key_params = false; }, kInvalid},
      {"ECDSA without a parameters record", &kEcdsaSha256,
       [](VerifyInput &in) { in.pass_params = false; }, kInvalid},
      {"ECDSA without key parameters", &kEcdsaSha384,
       [](VerifyInput &in) { in.pass_key_params = false; }, kInvalid},
      {"ECDSA without the key again", &kEcdsaSha256,
       [](VerifyInput &in) { in.pass_key_again = false; }, kInvalid},
      {"ECDSA with a different key again", &kEcdsaSha256,
       [](VerifyInput &in) {
         // Only the second copy differs; key itself is still the right point, so the mismatch
         // alone must cause the refusal.
         in.key_again = in.key;
         in.key_again[10] ^= 1;
       },
       kInvalid},
      // RSA keys that do not parse or are unusable.
      {"RSA empty key", &kRsaSha256, [](VerifyInput &in) { in.key.clear(); }, kBadKey},
      {"RSA garbage key", &kRsaSha256, [](VerifyInput &in) { in.key = Text("garbage"); }, kBadKey},
      {"RSA key with a trailing byte", &kRsaSha256, [](VerifyInput &in) { in.key.push_back(0); },
       kBadKey},
      {"RSA key cut short", &kRsaSha256, [](VerifyInput &in) { in.key.pop_back(); }, kBadKey},
      {"RSA key in SubjectPublicKeyInfo form", &kRsaSha256,
       [rsa](VerifyInput &in) {
         // With a null pointer OpenSSL allocates the encoding, which is freed once it has been
         // copied. This form wraps the key in an algorithm identifier and a BIT STRING, where the
         // component expects the bare pair of integers.
         unsigned char *der = nullptr;
         int length = i2d_PUBKEY(rsa, &der);
         in.key.assign(der, der + length);
         OPENSSL_free(der);
       },
       kBadKey},
      {"RSA key with a negative modulus", &kRsaSha256,
       [n, e](VerifyInput &in) {
         Bytes negative = n;  // n's top bit is set: without the 00 it is negative
         in.key = Seq({Tlv(0x02, negative), Int(e)});
       },
       kBadKey},
      {"RSA key with a non-minimal exponent", &kRsaSha256,
       [n, e](VerifyInput &in) {
         // The value stays the same and only the shortest-form rule of DER is broken: 65537 would
         // be 02 04 00 01 00 01 instead of 02 03 01 00 01.
         in.key = Seq({Int(n), Tlv(0x02, Cat({Bytes{0x00}, e}))});
       },
       kBadKey},
      {"RSA key with a long-form length that fits the short form", &kRsaSha256,
       [n, e](VerifyInput &in) {
         // An exponent of three octets gets the length 81 03 where DER requires the single octet
         // 03.
         Bytes e_long = Cat({Bytes{0x02, 0x81, static_cast<uint8_t>(e.size())}, e});
         in.key = Seq({Int(n), e_long});
       },
       kBadKey},
      {"RSA key with an indefinite length", &kRsaSha256,
       [n, e](VerifyInput &in) {
         // Length 80 with 00 00 at the end is allowed in BER but not in DER.
         in.key = Cat({Bytes{0x30, 0x80}, Int(n), Int(e), Bytes{0x00, 0x00}});
       },
       kBadKey},
      {"RSA key with an even modulus", &kRsaSha256,
       [even_n, e](VerifyInput &in) {
         in.key = Seq({Int(even_n), Int(e)});
       },
       kBadKey},
      {"RSA key with exponent 1", &kRsaSha256,
       [n](VerifyInput &in) {
         in.key = Seq({Int(n), Int({0x01})});
       },
       kBadKey},
      {"RSA key with exponent 0", &kRsaSha256,
       [n](VerifyInput &in) {
         in.key = Seq({Int(n), Tlv(0x02, {0x00})});
       },
       kBadKey},
      {"RSA key with an exponent above the modulus", &kRsaSha256,
       [n](VerifyInput &in) {
         // One octet longer than n, so it is larger whatever the modulus is.
         Bytes big(n.size() + 1, 0xff);
         in.key = Seq({Int(n), Int(big)});
       },
       kBadKey},
      // DSA keys and parameters.
      {"DSA garbage parameters", &kDsaSha256,
       [](VerifyInput &in) { in.key_params = Text("garbage"); }, kBadKey},
      {"DSA empty parameters", &kDsaSha256, [](VerifyInput &in) { in.key_params.clear(); },
       kBadKey},
      {"DSA parameters with a trailing byte", &kDsaSha256,
       [](VerifyInput &in) { in.key_params.push_back(0); }, kBadKey},
      {"DSA parameters without g", &kDsaSha256,
       [p, q](VerifyInput &in) {
         in.key_params = Seq({Int(p), Int(q)});
       },
       kBadKey},
      {"DSA q of 255 bits", &kDsaSha256,
       [p, g](VerifyInput &in) {
         // A first byte of 7f clears the top bit of 32 bytes, which leaves 255 bits.
         Bytes short_q(32, 0xff);
         short_q[0] = 0x7f;
         in.key_params = Seq({Int(p), Int(short_q), Int(g)});
       },
       kBadKey},
      {"DSA generator 1", &kDsaSha256,
       [p, q](VerifyInput &in) {
         in.key_params = Seq({Int(p), Int(q), Int({0x01})});
       },
       kBadKey},
      {"DSA key y = 1", &kDsaSha256, [](VerifyInput &in) { in.key = Int({0x01}); }, kBadKey},
      {"DSA key y = p", &kDsaSha256, [p](VerifyInput &in) { in.key = Int(p); }, kBadKey},
      {"DSA key y = p - 1", &kDsaSha256,
       [p](VerifyInput &in) {
         // p is an odd prime, so clearing its lowest bit gives p - 1. With 1 and p above, this
         // covers the values just outside the range 2 to p - 2.
         Bytes p_minus_1 = p;
         p_minus_1.back() ^= 1;
         in.key = Int(p_minus_1);
       },
       kBadKey},
      {"DSA key with a trailing byte", &kDsaSha256, [](VerifyInput &in) { in.key.push_back(0); },
       kBadKey},
      {"DSA key as an OCTET STRING", &kDsaSha256, [](VerifyInput &in) { in.key[0] = 0x04; },
       kBadKey},
      // EC keys and parameters.
      {"EC point not on the curve", &kEcdsaSha256,
       [](VerifyInput &in) {
         in.key.back() ^= 1;
         // The second copy has to change too; if the two differed, the answer would be an invalid
         // argument and the point would not be what is tested.
         in.key_again = in.key;
       },
       kBadKey},
      {"EC point at infinity", &kEcdsaSha256,
       [](VerifyInput &in) { in.key = in.key_again = {0x00}; }, kBadKey},
      {"EC point cut short", &kEcdsaSha256,
       [](VerifyInput &in) {
         in.key.pop_back();
         in.key_again = in.key;
       },
       kBadKey},
      {"EC empty point", &kEcdsaSha256,
       [](VerifyInput &in) {
         in.key.clear();
         in.pass_key_again = true;
       },
       kBadKey},
      {"EC P-256 point under P-384 parameters", &kEcdsaSha256,
       [](VerifyInput &in) {
         // The key is still a point of 65 octets, where an uncompressed P-384 point has 97.
         in.key_params = zva_csp_test::PartsOfKey(KeyFor(kEcdsaSha384)).params;
       },
       kBadKey},
      {"EC unsupported curve (brainpoolP256t1)", &kEcdsaSha256,
       [](VerifyInput &in) {
         in.key_params = {0x06, 0x09, 0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x08};
       },
       kBadKey},
      {"EC implicit curve (NULL)", &kEcdsaSha256,
       [](VerifyInput &in) {
         in.key_params = {0x05, 0x00};
       },
       kBadKey},
      {"EC curve OID with a trailing byte", &kEcdsaSha256,
       [](VerifyInput &in) { in.key_params.push_back(0); }, kBadKey},
      {"EC curve OID cut inside a subidentifier", &kEcdsaSha256,
       [](VerifyInput &in) {
         // The length of 3 is right, but the last octet has its top bit set, which announces
         // another octet that is not there.
         in.key_params = {0x06, 0x03, 0x2B, 0x81, 0x84};
       },
       kBadKey},
      // Signatures that do not verify because of their form.
      {"RSA signature one byte short", &kRsaSha256,
       [](VerifyInput &in) { in.signature.pop_back(); }, kBadSig},
      {"RSA signature with a leading zero byte", &kRsaSha256,
       [](VerifyInput &in) { in.signature.insert(in.signature.begin(), 0x00); }, kBadSig},
      {"RSA empty signature", &kRsaSha256, [](VerifyInput &in) { in.signature.clear(); }, kBadSig},
      {"RSA signature equal to the modulus", &kRsaSha256,
       [n](VerifyInput &in) { in.signature = n; }, kBadSig},
      {"RSA signature all ones", &kRsaSha256,
       [](VerifyInput &in) { in.signature.assign(in.signature.size(), 0xff); }, kBadSig},
      {"DSA empty signature", &kDsaSha256, [](VerifyInput &in) { in.signature.clear(); }, kBadSig},
      {"DSA signature with a trailing byte", &kDsaSha256,
       [](VerifyInput &in) { in.signature.push_back(0); }, kBadSig},
      {"DSA signature with a long-form length", &kDsaSha256,
       [](VerifyInput &in) {
         // Removes the two header octets and writes the same body length after 81. The body is
         // shorter than 128 octets, so the long form is not allowed.
         Bytes body(in.signature.begin() + 2, in.signature.end());
         in.signature = Cat({Bytes{0x30, 0x81, static_cast<uint8_t>(body.size())}, body});
       },
       kBadSig},
      {"DSA signature r = 0", &kDsaSha256,
       [](VerifyInput &in) {
         in.signature = WithFirstInteger(in.signature, {0x02, 0x01, 0x00});
       },
       kBadSig},
      {"DSA signature r = q", &kDsaSha256,
       [q](VerifyInput &in) { in.signature = WithFirstInteger(in.signature, Int(q)); }, kBadSig},
      {"ECDSA signature r negative", &kEcdsaSha256,
       [](VerifyInput &in) {
         // One content octet of ff is -1 as a signed DER integer.
         in.signature = WithFirstInteger(in.signature, {0x02, 0x01, 0xff});
       },
       kBadSig},
      {"ECDSA signature as raw r || s", &kEcdsaSha256,
       [](VerifyInput &in) { in.signature = Bytes(64, 0x11); }, kBadSig},
      {"ECDSA signature with r and s swapped", &kEcdsaSha384,
       [](VerifyInput &in) {
         // Two octets of outer header, two of r's header, and r's length at index 3. Two P-384
         // integers take at most 102 octets together, so the outer length is one octet.
         size_t r_end = 2 + 2 + in.signature[3];
         Bytes r(in.signature.begin() + 2, in.signature.begin() + static_cast<long>(r_end));
         Bytes s(in.signature.begin() + static_cast<long>(r_end), in.signature.end());
         in.signature = Seq({s, r});
       },
       kBadSig},
      {"ECDSA signature with a third INTEGER", &kEcdsaSha256,
       [](VerifyInput &in) {
         Bytes body(in.signature.begin() + 2, in.signature.end());
         // The body already holds r and s, so the added integer is a third field inside a correct
         // outer length.
         in.signature = Seq({body, Int({0x01})});
       },
       kBadSig},
  };
  return cases;
}

TEST_F(CspVerifyTest, EveryBadInputHasItsCode) {
  for (const BadInputCase &c : BadInputCases()) {
    SCOPED_TRACE(c.name);
    // Signed anew for each case, so one change cannot carry over into the next.
    VerifyInput in = SignedInput(*c.base, KeyFor(*c.base), kMessage);
    ASSERT_EQ(Verify(in), 0) << "the unchanged input must verify";
    c.change(in);
    EXPECT_EQ(Verify(in), c.expected);
  }
}

// ---- Reason texts ----------------------------------------------------------

TEST(CspReasonTest, EveryCodeHasItsOwnTextAndLanguageIsIgnored) {
  const int codes[] = {6001, 6002, 6003, 6004, 6005, 6012, 6020, 6030};
  std::vector<std::string> seen;
  for (int code : codes) {
    const char *text = ZVA_CSP_GetErrorReason(code, 1);
    ASSERT_NE(text, nullptr);
    EXPECT_GT(std::strlen(text), 0u);
    // The second argument is the language; another number must give the same text.
    EXPECT_STREQ(ZVA_CSP_GetErrorReason(code, 7), text);
    // Compares with each text seen so far, so two codes that share one are reported with the later
    // code.
    for (const std::string &other : seen) EXPECT_NE(other, text) << code;
    seen.push_back(text);
  }
  // Codes without an entry still get some text, so a caller can print the result without a null
  // check.
  for (int code : {0, -1, 6000, 6199, 45015}) EXPECT_NE(ZVA_CSP_GetErrorReason(code, 1), nullptr);
}

// ---- Allocation failures ------------------------------------------------------

// Runs call with the n-th allocation failing for n = 0, 1, ... until a run
// in which none failed; every run in which one did must answer out of memory
// and leave no block. Returns the number of those runs.
long SweepAllocationFailures(
    const std::function<int()> &call, const std::function<void()> &release = [] {}) {
  zva_test::FailureSweep sweep;
  sweep.run = call;
  sweep.release = release;
  sweep.failure_codes = {ZVA_CSP_ERR_OUT_OF_MEMORY};
  // The sweep gives up after the limit of 50, and the check below then fails: a call that never
  // gets through cleanly must not pass as a short count.
  const zva_test::SweepResult result = zva_test::SweepAllocationFailures(sweep, 50);
  EXPECT_TRUE(result.reached_clean_run);
  return result.failed_runs;
}

TEST_F(CspAllocationTest, HashAndVerifyAnswerOutOfMemoryAndLeakNothing) {
  ZVA_BIN in = View(kMessage), out{};
  long hash_failures = SweepAllocationFailures(
      [&] {
        int code = ZVA_CSP_Hash(&out, &in, 3);
        if (code != 0) {
          // A failed call must leave no block, so there is nothing for the caller to release.
          EXPECT_EQ(out.data, nullptr);
        }
        return code;
      },
      [&] { ZVA_BIN_Reset(&out); });
  EXPECT_EQ(hash_failures, 1);  // the digest block
  ZVA_BIN_Reset(&out);

  // RSA and DSA keys go to OpenSSL through one scratch block; EC keys need
  // none, so their sweep succeeds at once. libgcrypt takes the integers as
  // they stand in the DER and needs none for any key.
  const int key_blocks = std::strcmp(ZVA_CSP_BACKEND_NAME, "OpenSSL") == 0 ? 1 : 0;
  const struct {
    const Mechanism *mechanism;
    long expected_failures;
  } verifications[] = {{&kRsaSha256, key_blocks}, {&kDsaSha256, key_blocks}, {&kEcdsaSha256, 0}};
  for (const auto &v : verifications) {
    SCOPED_TRACE(v.mechanism->name);
    // Built outside the sweep, so only the allocations made while verifying are made to fail.
    VerifyInput input = SignedInput(*v.mechanism, KeyFor(*v.mechanism), kMessage);
    EXPECT_EQ(SweepAllocationFailures([&] { return Verify(input); }), v.expected_failures);
  }
}

// ---- Concurrency ---------------------------------------------------------------

TEST(CspConcurrencyTest, ThreadsHashAndVerifyAtOnce) {
  // Built before the threads start; the component's one-time digest fetch
  // happens in the threads, all at once.
  std::vector<VerifyInput> inputs;
  for (const Mechanism *m : {&kRsaSha256, &kDsaSha256, &kEcdsaSha256, &kEcdsaSha384}) {
    // The digests come from OpenSSL and not from SignedInput, which would call the component on
    // this thread before the others start.
    inputs.push_back(InputFor(*m, KeyFor(*m), kMessage, OpenSslDigest(m->md(), kMessage)));
  }
  const Bytes expected_digest = OpenSslDigest(EVP_sha3_256(), kMessage);
  // One counter for each thread, and the vector never grows, so the threads need no lock.
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < failures.size(); ++t) {
    // t is copied because the loop changes it; the rest is captured by reference and outlives the
    // threads, which are joined below.
    threads.emplace_back([&, t] {
      // 25 rounds in 8 threads give 200 digests and, with four inputs each, 800 verifications.
      for (int round = 0; round < 25; ++round) {
        ZVA_BIN in = View(kMessage), out{};
        if (ZVA_CSP_Hash(&out, &in, 8) != 0 || zva_test::ToBytes(out) != expected_digest) {
          ++failures[t];
        }
        ZVA_BIN_Reset(&out);
        for (const VerifyInput &v : inputs) {
          if (Verify(v) != 0) ++failures[t];
        }
      }
    });
  }
  // The counters may be read only after the joins, when no thread writes to them any more.
  for (std::thread &thread : threads) thread.join();
  for (size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
