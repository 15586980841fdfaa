// SPDX-License-Identifier: Apache-2.0
// The parts of st_fuzz.h that do not need the fixture, so that the corpus
// generator, which makes the fixture, can use them too.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "st_fuzz.h"

namespace zva_fuzz {

const FixedToken kFixedTokens[3] = {
    {"drivers/token-driver.bin", ZVA_ST_HASH_SHA256, "the bytes of the token driver"},
    {"config/token.conf", ZVA_ST_HASH_SHA1, "slot=1\nlabel=signing\n"},
    {"firmware.img", ZVA_ST_HASH_SHA3_256,
     "\x7f"
     "ELF firmware image"},
};

ZVA_ST_SignTokenSet *BuildFixedTokens() {
  ZVA_ST_SignTokenSet *list = nullptr;
  for (const FixedToken &t : kFixedTokens) {
    std::string data = t.data;
    ZVA_ST_SignToken token{const_cast<char *>(t.name), t.hash_id,
                           View(reinterpret_cast<const uint8_t *>(data.data()), data.size())};
    if (ZVA_ST_SignTokenSet_Add(&list, &token) != 0) Finding("cannot build the fixed tokens");
  }
  return list;
}

void Finding(const std::string &what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::abort();
}

}  // namespace zva_fuzz
