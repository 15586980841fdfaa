// SPDX-License-Identifier: Apache-2.0
// What a caller's process keeps once the library's calls have returned: the
// resident memory before and after proofs of every item of a list of
// 1,000,000 items, and how much of it is lazily freed, pages the kernel
// takes back whenever it needs them (the IO component's kept blocks). A
// program of its own, so that no benchmark's blocks are counted.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixture.h"
#include "zva_st.h"

namespace {

// A line of /proc/self/smaps_rollup in bytes (its figure is in kB); 0 when
// the file or the line is missing.
size_t RollupBytes(const char *field) {
  FILE *file = std::fopen("/proc/self/smaps_rollup", "r");
  if (file == nullptr) return 0;
  char line[256];
  size_t kib = 0;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      kib = std::strtoull(line + length + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(file);
  return kib << 10;
}

double Mib(size_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void Prove(const zva_bench::SignedTokenList &input) {
  const ZVA_BIN envelope{static_cast<uint32_t>(input.envelope.size()),
                         const_cast<uint8_t *>(input.envelope.data())};
  const auto &certificate = zva_bench::SignerOf(zva_bench::KeyKind::kRsa2048).certificate;
  const ZVA_BIN cert{static_cast<uint32_t>(certificate.size()),
                     const_cast<uint8_t *>(certificate.data())};
  if (ZVA_ST_VerifySignToken_SignValue(input.tokens, &envelope, &cert) != 0) {
    zva_bench::Fail("ZVA_ST_VerifySignToken_SignValue of every item");
  }
}

}  // namespace

int main() {
  constexpr size_t kItems = 1000000;
  // Making the input checks the envelope once already.
  const zva_bench::SignedTokenList input = zva_bench::MakeSignedTokenList(kItems, 64);
  const size_t lazy_before = RollupBytes("LazyFree");
  const size_t resident_before = RollupBytes("Rss");
  for (int call = 0; call < 3; ++call) Prove(input);
  std::printf("What stays after proofs of all %zu items (%.2f MiB of DER) have returned\n\n",
              kItems, Mib(input.envelope.size()));
  std::printf("  resident with the inputs, after one proof     %8.2f MiB (lazily freed %.2f)\n",
              Mib(resident_before), Mib(lazy_before));
  std::printf("  resident after three more                     %8.2f MiB\n",
              Mib(RollupBytes("Rss")));
  std::printf("  of it lazily freed, the kernel's to take back %8.2f MiB\n\n",
              Mib(RollupBytes("LazyFree")));
  return 0;
}
