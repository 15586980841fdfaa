// SPDX-License-Identifier: Apache-2.0
// The checked sign token list and its item proofs against the exported
// verification: for many generated lists (duplicate names, several digest
// algorithms, one that maps to none, wrong digests) and item sets (listed,
// unlisted, nameless, changed data, any order), the exported function, the
// streamed item proof (pieces of every size), the proof of a digest the
// caller computed, and a plain model of the rules written here all give the
// same code. Also: the check's codes for refused envelopes, many threads on
// one checked list, and the index marking later entries of a name.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pki.h"
#include "st_internal.h"
#include "trace_capture.h"

namespace {

using zva_test::Bytes;
using zva_test::KeyType;
using zva_test::View;

// ---- Generated lists and item sets ----------------------------------------------

// One entry of a generated list; digest_of names the bytes its digest is of.
struct Listed {
  std::string name;
  int oid_number;
  int32_t hash_id;  // of oid_number; -1 for an identifier that maps to none
  std::string digest_of;
};

struct Item {
  bool named;
  std::string name;
  std::string data;
};

struct DigestAlgorithm {
  int oid_number;
  int32_t hash_id;
};
// The last one is a signature algorithm: listed as a digest algorithm, it
// maps to no hash_id.
constexpr DigestAlgorithm kAlgorithms[] = {
    {ZVA_OID_SHA256, 3},           {ZVA_OID_SHA1, 1}, {ZVA_OID_SHA512, 7}, {ZVA_OID_SHA3_256, 9},
    {ZVA_OID_SHA256_WITH_RSA, -1},
};

const char *const kNames[] = {"a",
                              "b",
                              "dir/c.bin",
                              "D",
                              "d",
                              "e-long-name-"
                              "0123456789abcdef"};
const char *const kData[] = {"", "x", "some bytes", "more bytes\n", "\x00\x01\x02"};

Bytes BytesOf(const std::string &text) {
  return Bytes(text.begin(), text.end());
}

Bytes ListedDigest(const Listed &entry) {
  return zva_test::DigestOf(entry.hash_id < 0 ? 3 : entry.hash_id, BytesOf(entry.digest_of));
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  std::vector<Listed> List() {
    std::vector<Listed> list(Below(12));
    for (Listed &entry : list) {
      // Mostly the common algorithm, so positions match and indexes help.
      const DigestAlgorithm &alg = kAlgorithms[Below(4) == 0 ? Below(5) : 0];
      entry = Listed{kNames[Below(6)], alg.oid_number, alg.hash_id, kData[Below(5)]};
    }
    return list;
  }

  std::vector<Item> Items(const std::vector<Listed> &list) {
    std::vector<Item> items(1 + Below(6));
    size_t next = 0;
    for (Item &item : items) {
      const unsigned kind = Below(10);
      if (kind < 6 && !list.empty()) {
        // A listed entry, often the next one in list order, its data right
        // or changed.
        const Listed &entry = list[kind < 4 ? next++ % list.size() : Below(list.size())];
        item = Item{true, entry.name, Below(5) == 0 ? kData[Below(5)] : entry.digest_of};
      } else if (kind < 9) {
        item = Item{true, kind == 8 ? "not-listed" : kNames[Below(6)], kData[Below(5)]};
      } else {
        item = Item{Below(2) == 0, "", kData[Below(5)]};
      }
    }
    return items;
  }

  unsigned Below(size_t n) { return static_cast<unsigned>(random_() % n); }

 private:
  std::mt19937 random_;
};

// ---- Signing ---------------------------------------------------------------------

Bytes EncodeList(const std::vector<Listed> &list) {
  std::vector<ZVA_ASN_SignToken> nodes(list.size());
  std::vector<Bytes> digests;
  digests.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    digests.push_back(ListedDigest(list[i]));
    nodes[i].name = const_cast<char *>(list[i].name.c_str());
    nodes[i].digest_alg.algorithm = *ZVA_ASN_GetOID(list[i].oid_number);
    nodes[i].digest = View(digests.back());
    nodes[i].next = i + 1 < list.size() ? &nodes[i + 1] : nullptr;
  }
  const ZVA_ASN_SignTokenList record{nodes.empty() ? nullptr : nodes.data()};
  ZVA_BIN out{};
  EXPECT_EQ(ZVA_ASN_EncodePDU(&out, &record, PDU_SIGN_TOKEN_TBS), 0);
  Bytes tbs = zva_test::ToBytes(out);
  ZVA_BIN_Reset(&out);
  return tbs;
}

struct Signer {
  EVP_PKEY *key = zva_test::TestKey(KeyType::kRsa2048);
  Bytes certificate = [this] {
    zva_test::CertSpec spec;
    spec.key = KeyType::kRsa2048;
    spec.signer_key = KeyType::kRsa2048;
    return zva_test::MakeCertificate(spec);
  }();

  Bytes Envelope(const Bytes &tbs) const {
    const Bytes signature = zva_test::Sign(key, zva_test::DigestForHashId(3), tbs);
    ZVA_BIN cert = View(certificate), sig = View(signature), tbs_bin = View(tbs);
    ZVA_BIN out{};
    EXPECT_EQ(ZVA_ST_EncodeSignToken_SignValue(&out, 3, &cert, &sig, &tbs_bin), 0);
    Bytes envelope = zva_test::ToBytes(out);
    ZVA_BIN_Reset(&out);
    return envelope;
  }
};

const Signer &TheSigner() {
  static const Signer *signer = new Signer();
  return *signer;
}

// ---- The ways of proving ---------------------------------------------------------

// The rules as plain code over the generated list: the first entry of the
// name, its algorithm, its digest; the first failing item decides.
int32_t Model(const std::vector<Listed> &list, const std::vector<Item> &items) {
  for (const Item &item : items) {
    if (!item.named) return ZVA_ST_ERR_INVALID_INPUT;
    const Listed *entry = nullptr;
    for (const Listed &candidate : list) {
      if (candidate.name == item.name) {
        entry = &candidate;
        break;
      }
    }
    if (entry == nullptr) return ZVA_ST_ERR_TOKEN_NOT_LISTED;
    if (entry->hash_id < 0) return ZVA_ST_ERR_UNKNOWN_HASH_ID;
    if (zva_test::DigestOf(entry->hash_id, BytesOf(item.data)) != ListedDigest(*entry)) {
      return ZVA_ST_ERR_DIGEST_MISMATCH;
    }
  }
  return 0;
}

int32_t Exported(const std::vector<Item> &items, const Bytes &envelope, const Bytes &certificate) {
  std::vector<ZVA_ST_SignTokenSet> nodes(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    nodes[i].name = items[i].named ? const_cast<char *>(items[i].name.c_str()) : nullptr;
    nodes[i].hash_id = 3;
    nodes[i].data = View(items[i].data);
    nodes[i].next = i + 1 < items.size() ? &nodes[i + 1] : nullptr;
  }
  ZVA_BIN envelope_bin = View(envelope), cert = View(certificate);
  return ZVA_ST_VerifySignToken_SignValue(nodes.data(), &envelope_bin, &cert);
}

// Each item's bytes streamed in pieces of piece bytes (the last one shorter).
int32_t Streamed(const ZVA_ST_CheckedTokenList *list, const std::vector<Item> &items,
                 size_t piece) {
  ZVA_ST_ItemProof proof;
  ZVA_ST_ItemProof_Init(&proof, list);
  int32_t code = 0;
  for (const Item &item : items) {
    code = ZVA_ST_ItemProof_Begin(&proof, item.named ? item.name.c_str() : nullptr);
    const auto *bytes = reinterpret_cast<const uint8_t *>(item.data.data());
    for (size_t at = 0; code == 0 && at < item.data.size(); at += piece) {
      code = ZVA_ST_ItemProof_Update(&proof, bytes + at, std::min(piece, item.data.size() - at));
    }
    if (code == 0) code = ZVA_ST_ItemProof_Finish(&proof);
    if (code != 0) break;
  }
  ZVA_ST_ItemProof_Reset(&proof);
  return code;
}

// The caller digests each item itself, with the algorithm of the entry that
// the list finds for its name.
int32_t ByDigest(const ZVA_ST_CheckedTokenList *list, const std::vector<Item> &items) {
  for (const Item &item : items) {
    const char *name = item.named ? item.name.c_str() : nullptr;
    size_t index = 0;
    int32_t hash_id = 3;
    if (ZVA_ST_CheckedTokenList_Find(list, name, 0, &index) == 0 &&
        list->entries[index].hash_id > 0) {
      hash_id = list->entries[index].hash_id;
    }
    const Bytes digest = zva_test::DigestOf(hash_id, BytesOf(item.data));
    const int32_t code = ZVA_ST_CheckedTokenList_ProveDigest(list, name, hash_id, digest.data(),
                                                             static_cast<uint32_t>(digest.size()));
    if (code != 0) return code;
  }
  return 0;
}

class TokenProofTest : public zva_test::LeakCheckedTest {};

TEST_F(TokenProofTest, EveryWayOfProvingGivesTheExportedCode) {
  const Signer &signer = TheSigner();
  std::vector<size_t> codes_seen(50000);
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    Generator generate(seed);
    const std::vector<Listed> list = generate.List();
    const Bytes envelope = signer.Envelope(EncodeList(list));
    for (bool indexed : {false, true}) {
      ZVA_ST_CheckedTokenList checked;
      ZVA_BIN envelope_bin = View(envelope), cert = View(signer.certificate);
      ASSERT_EQ(ZVA_ST_CheckedTokenList_Check(&checked, &envelope_bin, &cert, indexed), 0);
      ASSERT_EQ(checked.count, list.size());
      for (int round = 0; round < 8; ++round) {
        const std::vector<Item> items = generate.Items(list);
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        const int32_t expected = Model(list, items);
        ++codes_seen[expected % 50000];
        EXPECT_EQ(Exported(items, envelope, signer.certificate), expected);
        for (size_t piece : {1, 3, 64}) {
          EXPECT_EQ(Streamed(&checked, items, piece), expected) << "pieces of " << piece;
        }
        EXPECT_EQ(ByDigest(&checked, items), expected);
      }
      ZVA_ST_CheckedTokenList_Reset(&checked);
    }
  }
  // The generated sets reach every verdict.
  for (int32_t code : {0, 45001, 45011, 45016, 45017}) {
    EXPECT_GT(codes_seen[code % 50000], 10u) << code;
  }
}

// The check refuses what the exported function refuses, with its code.
TEST_F(TokenProofTest, CheckGivesTheExportedCodeForRefusedEnvelopes) {
  const Signer &signer = TheSigner();
  const std::vector<Listed> list = {{"a", ZVA_OID_SHA256, 3, "x"}};
  const Bytes good = signer.Envelope(EncodeList(list));
  zva_test::CertSpec other_issuer;
  other_issuer.key = KeyType::kRsa2048;
  other_issuer.signer_key = KeyType::kRsa2048;
  other_issuer.issuer = {{"CN", "Another Signer"}};
  const Bytes other_cert = zva_test::MakeCertificate(other_issuer);
  Bytes bad_signature = good;
  bad_signature.back() ^= 1;
  Bytes truncated(good.begin(), good.end() - 1);
  const struct {
    const char *name;
    Bytes envelope;
    Bytes certificate;
    int32_t code;
  } kCases[] = {
      {"good", good, signer.certificate, 0},
      {"signature changed", bad_signature, signer.certificate, ZVA_ST_ERR_SIGNATURE_INVALID},
      {"not an envelope", truncated, signer.certificate, ZVA_ST_ERR_BAD_SIGNATURE_VALUE},
      {"another issuer", good, other_cert, ZVA_ST_ERR_MISMATCH_ISSUER},
      {"not a certificate", good, Bytes{0x30, 0x00}, ZVA_ST_ERR_BAD_CERTIFICATE},
  };
  const std::vector<Item> items = {{true, "a", "x"}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    ZVA_ST_CheckedTokenList checked;
    ZVA_BIN envelope_bin = View(c.envelope), cert = View(c.certificate);
    EXPECT_EQ(ZVA_ST_CheckedTokenList_Check(&checked, &envelope_bin, &cert, true), c.code);
    if (c.code != 0) {
      EXPECT_EQ(checked.envelope, nullptr);
      EXPECT_EQ(checked.entries, nullptr);
    }
    ZVA_ST_CheckedTokenList_Reset(&checked);
    EXPECT_EQ(Exported(items, c.envelope, c.certificate), c.code);
  }
}

// The index keeps the first entry of each name and marks the later ones; a
// hint at a later entry of a name is not taken.
TEST_F(TokenProofTest, IndexMarksLaterEntriesOfAName) {
  const Signer &signer = TheSigner();
  const std::vector<Listed> list = {
      {"a", ZVA_OID_SHA256, 3, "1"}, {"b", ZVA_OID_SHA256, 3, "2"}, {"a", ZVA_OID_SHA256, 3, "3"}};
  const Bytes envelope = signer.Envelope(EncodeList(list));
  ZVA_ST_CheckedTokenList checked;
  ZVA_BIN envelope_bin = View(envelope), cert = View(signer.certificate);
  ASSERT_EQ(ZVA_ST_CheckedTokenList_Check(&checked, &envelope_bin, &cert, true), 0);
  EXPECT_TRUE(checked.entries[0].first_of_name);
  EXPECT_TRUE(checked.entries[1].first_of_name);
  EXPECT_FALSE(checked.entries[2].first_of_name);
  size_t index = 9;
  EXPECT_EQ(ZVA_ST_CheckedTokenList_Find(&checked, "a", 2, &index), 0);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(ZVA_ST_CheckedTokenList_Find(&checked, "b", 1, &index), 0);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(ZVA_ST_CheckedTokenList_Find(&checked, "c", 0, &index), ZVA_ST_ERR_TOKEN_NOT_LISTED);
  EXPECT_EQ(ZVA_ST_CheckedTokenList_Find(&checked, nullptr, 0, &index), ZVA_ST_ERR_INVALID_INPUT);
  // Proven in list order, the third item is proven against the first "a".
  EXPECT_EQ(Streamed(&checked, {{true, "a", "1"}, {true, "b", "2"}, {true, "a", "1"}}, 1), 0);
  EXPECT_EQ(Streamed(&checked, {{true, "a", "1"}, {true, "b", "2"}, {true, "a", "3"}}, 1),
            ZVA_ST_ERR_DIGEST_MISMATCH);
  ZVA_ST_CheckedTokenList_Reset(&checked);
}

// A digest by another algorithm than the entry's is no proof, nor is one
// cut short; an update or finish with no item begun is refused.
TEST_F(TokenProofTest, DigestOfAnotherAlgorithmAndMisuse) {
  const Signer &signer = TheSigner();
  const std::vector<Listed> list = {{"a", ZVA_OID_SHA256, 3, "x"}};
  const Bytes envelope = signer.Envelope(EncodeList(list));
  ZVA_ST_CheckedTokenList checked;
  ZVA_BIN envelope_bin = View(envelope), cert = View(signer.certificate);
  ASSERT_EQ(ZVA_ST_CheckedTokenList_Check(&checked, &envelope_bin, &cert, false), 0);
  const Bytes sha256 = zva_test::DigestOf(3, BytesOf("x"));
  const Bytes sha3 = zva_test::DigestOf(9, BytesOf("x"));
  EXPECT_EQ(ZVA_ST_CheckedTokenList_ProveDigest(&checked, "a", 3, sha256.data(), 32), 0);
  EXPECT_EQ(ZVA_ST_CheckedTokenList_ProveDigest(&checked, "a", 9, sha3.data(), 32),
            ZVA_ST_ERR_DIGEST_MISMATCH);
  EXPECT_EQ(ZVA_ST_CheckedTokenList_ProveDigest(&checked, "a", 3, sha256.data(), 31),
            ZVA_ST_ERR_DIGEST_MISMATCH);
  ZVA_ST_ItemProof proof;
  ZVA_ST_ItemProof_Init(&proof, &checked);
  const uint8_t byte = 'x';
  EXPECT_EQ(ZVA_ST_ItemProof_Update(&proof, &byte, 1), ZVA_ST_ERR_INVALID_INPUT);
  EXPECT_EQ(ZVA_ST_ItemProof_Finish(&proof), ZVA_ST_ERR_INVALID_INPUT);
  ASSERT_EQ(ZVA_ST_ItemProof_Begin(&proof, "a"), 0);
  EXPECT_EQ(ZVA_ST_ItemProof_Update(&proof, nullptr, 1), ZVA_CSP_ERR_INVALID_ARGUMENT);
  ASSERT_EQ(ZVA_ST_ItemProof_Begin(&proof, "a"), 0);
  EXPECT_EQ(ZVA_ST_ItemProof_Update(&proof, &byte, 1), 0);
  EXPECT_EQ(ZVA_ST_ItemProof_Finish(&proof), 0);
  EXPECT_EQ(ZVA_ST_ItemProof_Finish(&proof), ZVA_ST_ERR_INVALID_INPUT);
  ZVA_ST_ItemProof_Reset(&proof);
  ZVA_ST_CheckedTokenList_Reset(&checked);
}

// One checked list, many threads proving at once, each with its own proof.
TEST_F(TokenProofTest, ThreadsProveAgainstOneCheckedList) {
  const Signer &signer = TheSigner();
  std::vector<Listed> list;
  std::vector<Item> items;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "item-" + std::to_string(i);
    list.push_back({name, ZVA_OID_SHA256, 3, "data " + std::to_string(i)});
    items.push_back({true, name, "data " + std::to_string(i)});
  }
  const Bytes envelope = signer.Envelope(EncodeList(list));
  ZVA_ST_CheckedTokenList checked;
  ZVA_BIN envelope_bin = View(envelope), cert = View(signer.certificate);
  ASSERT_EQ(ZVA_ST_CheckedTokenList_Check(&checked, &envelope_bin, &cert, true), 0);
  std::vector<Item> changed = items;
  changed[150].data += "!";
  std::vector<int32_t> results(8, -1);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      int32_t code = 0;
      for (int repeat = 0; repeat < 20 && code == 0; ++repeat) {
        code = Streamed(&checked, t % 2 == 0 ? items : changed, 1 + t);
      }
      results[t] = code;
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (size_t t = 0; t < results.size(); ++t) {
    EXPECT_EQ(results[t], t % 2 == 0 ? 0 : ZVA_ST_ERR_DIGEST_MISMATCH) << "thread " << t;
  }
  ZVA_ST_CheckedTokenList_Reset(&checked);
}

}  // namespace
