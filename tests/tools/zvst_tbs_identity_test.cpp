// SPDX-License-Identifier: Apache-2.0
// zvst builds the to-be-signed list of `tokens encode` and `tokens sign` from
// digests it streams itself; its bytes must be exactly those the library's
// ZVA_ST_EncodeSignToken_ToBeSigned gives for the same files, for every
// digest, for empty files and for files larger than one read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "owned_bin.h"
#include "pki.h"
#include "zva_st.h"

namespace {

namespace fs = std::filesystem;
using zva_test::Bytes;

Bytes ReadAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class TbsIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zvst-tbs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "tree" / "sub");
    uint32_t state = 12345;
    auto bytes = [&state](size_t size) {
      Bytes data(size);
      for (uint8_t &byte : data)
        byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
      return data;
    };
    // Empty, one byte, an odd size, and more than one 1 MiB read.
    files_ = {{"empty", {}},
              {"one", {0x5a}},
              {"sub/odd.bin", bytes(4099)},
              {"sub/large.bin", bytes((3u << 20) + 17)}};
    for (const auto &[name, data] : files_) WriteAll(dir_ / "tree" / name, data);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The library's to-be-signed bytes for the files with hash_id.
  Bytes LibraryTbs(int32_t hash_id) const {
    ZVA_ST_SignTokenSet *list = nullptr;
    for (const auto &[name, data] : files_) {
      const ZVA_ST_SignToken token{const_cast<char *>(name.c_str()), hash_id, zva_test::View(data)};
      EXPECT_EQ(ZVA_ST_SignTokenSet_Add(&list, &token), 0);
    }
    zva_test::OwnedBin tbs;
    EXPECT_EQ(ZVA_ST_EncodeSignToken_ToBeSigned(&tbs.bin, list), 0);
    ZVA_ST_SignTokenSet_Free(list);
    return tbs.bytes();
  }

  // What `zvst tokens encode -C tree ... --hash NAME -j jobs` writes.
  Bytes ToolTbs(const std::string &hash, int jobs) const {
    const fs::path out = dir_ / "out.tbs";
    std::string command = std::string("'") + ZVST_PATH + "' tokens encode -C '" +
                          (dir_ / "tree").string() + "' --hash " + hash + " -j " +
                          std::to_string(jobs) + " -o '" + out.string() + "'";
    for (const auto &file : files_) command += " '" + file.first + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadAll(out);
  }

  fs::path dir_;
  std::vector<std::pair<std::string, Bytes>> files_;
};

TEST_F(TbsIdentityTest, EncodeGivesTheLibrarysBytesForEveryDigest) {
  const struct {
    const char *name;
    int32_t hash_id;
  } kDigests[] = {{"sha1", 1},   {"sha224", 2},     {"sha256", 3},  {"sha384", 5},
                  {"sha512", 7}, {"sha512-256", 8}, {"sha3-256", 9}};
  for (const auto &digest : kDigests) {
    SCOPED_TRACE(digest.name);
    const Bytes expected = LibraryTbs(digest.hash_id);
    ASSERT_FALSE(expected.empty());
    for (int jobs : {1, 3}) {
      EXPECT_EQ(ToolTbs(digest.name, jobs), expected) << "-j " << jobs;
    }
  }
}

}  // namespace
