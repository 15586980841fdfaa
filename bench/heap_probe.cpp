// SPDX-License-Identifier: Apache-2.0
// Peak heap and allocation counts of decoding a long signed URL list.
//
// This program replaces the C allocator's entry points (malloc, calloc,
// realloc, free and the aligned forms) with thin wrappers over glibc's own,
// which count calls and track the bytes in use and their high-water mark. The
// IO component's ZVA_calloc, OpenSSL and the C++ runtime all allocate through
// them, so the figures cover everything a decode costs. It is a program of
// its own because the counting would slow down the timed benchmarks.
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixture.h"
#include "zva_asn.h"
#include "zva_st.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *p);
}

namespace {

std::atomic<size_t> g_in_use{0};
std::atomic<size_t> g_peak{0};
std::atomic<size_t> g_calls{0};

void Gained(void *p) {
  if (p == nullptr) return;
  g_calls.fetch_add(1, std::memory_order_relaxed);
  size_t now =
      g_in_use.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  size_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void Lost(void *p) {
  if (p != nullptr) g_in_use.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}

}  // namespace

#define ZVA_EXPORTED __attribute__((visibility("default")))

extern "C" {

ZVA_EXPORTED void *malloc(size_t size) {
  void *p = __libc_malloc(size);
  Gained(p);
  return p;
}

ZVA_EXPORTED void *calloc(size_t count, size_t size) {
  void *p = __libc_calloc(count, size);
  Gained(p);
  return p;
}

ZVA_EXPORTED void *realloc(void *old, size_t size) {
  size_t old_size = old != nullptr ? malloc_usable_size(old) : 0;
  void *p = __libc_realloc(old, size);
  if (p != nullptr || size == 0) g_in_use.fetch_sub(old_size, std::memory_order_relaxed);
  Gained(p);
  return p;
}

ZVA_EXPORTED void free(void *p) {
  Lost(p);
  __libc_free(p);
}

ZVA_EXPORTED void *memalign(size_t alignment, size_t size) {
  void *p = __libc_memalign(alignment, size);
  Gained(p);
  return p;
}

ZVA_EXPORTED void *aligned_alloc(size_t alignment, size_t size) {
  return memalign(alignment, size);
}

ZVA_EXPORTED int posix_memalign(void **out, size_t alignment, size_t size) {
  void *p = memalign(alignment, size);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}

// The IO component keeps big freed blocks and hands them out again, which
// would hide them from the counts above (a reused block is never allocated
// again). The probe serves the component's heap itself, straight from
// calloc and free, so that every block a call asks for is counted as if none
// were reused: these figures are what a call holds, not what it allocates
// afresh.
std::atomic<size_t> g_zva_live{0};

ZVA_EXPORTED void *ZVA_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void *p = calloc(count * size == 0 ? 1 : count * size, 1);
  if (p != nullptr) g_zva_live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

ZVA_EXPORTED void ZVA_free(void *p) {
  if (p == nullptr) return;
  g_zva_live.fetch_sub(1, std::memory_order_relaxed);
  free(p);
}

ZVA_EXPORTED size_t ZVA_IO_LiveBlocks(void) {
  return g_zva_live.load(std::memory_order_relaxed);
}

}  // extern "C"

namespace {

using zva_bench::Bytes;
using zva_bench::KeyKind;
using zva_bench::View;

struct Usage {
  size_t calls;       // allocations made
  size_t peak;        // bytes in use at the high-water mark, above the start
  size_t kept;        // bytes still in use at the end, above the start
  size_t zva_blocks;  // ZVA_IO_LiveBlocks at the end, above the start
  long page_faults;   // minor faults: pages the kernel had to supply
};

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Runs work() and reports what it allocated.
template <class Work>
Usage Measure(Work &&work) {
  const size_t start = g_in_use.load();
  const size_t calls = g_calls.load();
  const size_t blocks = ZVA_IO_LiveBlocks();
  const long faults = MinorFaults();
  g_peak.store(start);
  work();
  return Usage{g_calls.load() - calls, g_peak.load() - start, g_in_use.load() - start,
               ZVA_IO_LiveBlocks() - blocks, MinorFaults() - faults};
}

struct DecodeFigures {
  size_t urls;
  size_t der_size;
  Usage decode;  // ZVA_ST_DecodeTokenDistURL_SignValue alone; the list is kept
  Usage asn;     // ZVA_ASN_DecodePDU(250) and FreePDU alone
  Usage encode;  // ZVA_ST_EncodeTokenDistURL_ToBeSigned of the same list, output released
};

DecodeFigures MeasureDecode(size_t count) {
  const zva_bench::SignedUrlList input = zva_bench::MakeSignedUrlList(KeyKind::kRsa2048, count);
  const ZVA_BIN envelope = View(input.envelope),
                cert = View(zva_bench::SignerOf(KeyKind::kRsa2048).certificate);
  DecodeFigures figures{count, input.envelope.size(), {}, {}, {}};
  ZVA_ST_TokenDistURLSet *list = nullptr;
  int32_t hash_id = 0, code = 0;
  figures.decode = Measure(
      [&] { code = ZVA_ST_DecodeTokenDistURL_SignValue(&list, &hash_id, &envelope, &cert); });
  if (code != 0 || zva_bench::CountUrls(list) != count) zva_bench::Fail("decode of the list");
  ZVA_ST_TokenDistURLSet_Free(list);
  figures.asn = Measure([&] {
    void *record = nullptr;
    code = ZVA_ASN_DecodePDU(&record, &envelope, PDU_TOKEN_DIST_URL_SIGNED);
    ZVA_ASN_FreePDU(record, PDU_TOKEN_DIST_URL_SIGNED);
  });
  if (code != 0) zva_bench::Fail("ZVA_ASN_DecodePDU(250)");
  ZVA_ST_TokenDistURLSet *source = zva_bench::BuildUrlList(count);
  figures.encode = Measure([&] {
    ZVA_BIN out{0, nullptr};
    code = ZVA_ST_EncodeTokenDistURL_ToBeSigned(&out, source);
    ZVA_BIN_Reset(&out);
  });
  ZVA_ST_TokenDistURLSet_Free(source);
  if (code != 0) zva_bench::Fail("ZVA_ST_EncodeTokenDistURL_ToBeSigned");
  return figures;
}

// One proof call of two items against a list of count items of 64 bytes:
// what the tool's planner reserves per call beside the files' bytes.
struct ProofFigures {
  size_t items;
  size_t der_size;
  Usage proof;
};

ProofFigures MeasureProof(size_t count) {
  const zva_bench::SignedTokenList input = zva_bench::MakeSignedTokenList(count, 64);
  const ZVA_BIN envelope = View(input.envelope),
                cert = View(zva_bench::SignerOf(KeyKind::kRsa2048).certificate);
  ZVA_ST_SignTokenSet two[2] = {*input.tokens, *input.tokens->next};
  two[0].next = &two[1];
  two[1].next = nullptr;
  int32_t code = 0;
  const Usage proof =
      Measure([&] { code = ZVA_ST_VerifySignToken_SignValue(two, &envelope, &cert); });
  if (code != 0) zva_bench::Fail("ZVA_ST_VerifySignToken_SignValue of two items");
  return ProofFigures{count, input.envelope.size(), proof};
}

double PerUrl(size_t large, size_t small, const DecodeFigures &a, const DecodeFigures &b) {
  return static_cast<double>(large - small) / static_cast<double>(a.urls - b.urls);
}

std::string Mib(size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace

int main() {
  // Making the inputs also runs each path once, so keys, certificates and
  // OpenSSL's one-time setup fall outside every measurement.
  const DecodeFigures one = MeasureDecode(1);
  const DecodeFigures large = MeasureDecode(100000);
  const double der = static_cast<double>(large.der_size);

  std::printf("Heap of decode+verify of %zu URLs (2 drivers each, RSA-2048), all allocations\n\n",
              large.urls);
  std::printf("  envelope DER size                      %s\n", Mib(large.der_size).c_str());
  std::printf("  peak heap during the call              %s  (%.2f x the DER size)\n",
              Mib(large.decode.peak).c_str(), static_cast<double>(large.decode.peak) / der);
  std::printf("  held by the returned list              %s  (%.2f x the DER size)\n",
              Mib(large.decode.kept).c_str(), static_cast<double>(large.decode.kept) / der);
  std::printf("  peak of the ASN decode of PDU 250      %s  (%.2f x the DER size)\n",
              Mib(large.asn.peak).c_str(), static_cast<double>(large.asn.peak) / der);
  std::printf(
      "  allocations per decoded URL            %.2f  (%zu in all for %zu URLs, %zu for 1)\n",
      PerUrl(large.decode.calls, one.decode.calls, large, one), large.decode.calls, large.urls,
      one.decode.calls);
  std::printf("  blocks the list keeps per URL          %.2f\n",
              PerUrl(large.decode.zva_blocks, one.decode.zva_blocks, large, one));
  std::printf("  allocations of the ASN decode per URL  %.2f  (%zu in all)\n",
              PerUrl(large.asn.calls, one.asn.calls, large, one), large.asn.calls);
  std::printf("  page faults during the call            %ld  (%.2f per URL)\n",
              large.decode.page_faults,
              static_cast<double>(large.decode.page_faults) / static_cast<double>(large.urls));
  std::printf("\nHeap of the to-be-signed encoding of the same list\n\n");
  std::printf("  peak heap during the call              %s  (%.2f x the DER size)\n",
              Mib(large.encode.peak).c_str(), static_cast<double>(large.encode.peak) / der);
  std::printf("  allocations per URL                    %.2f\n",
              PerUrl(large.encode.calls, one.encode.calls, large, one));
  std::printf("  page faults during the call            %ld  (%.2f per URL)\n\n",
              large.encode.page_faults,
              static_cast<double>(large.encode.page_faults) / static_cast<double>(large.urls));
  for (size_t count : {size_t{10000}, size_t{100000}}) {
    const ProofFigures proof = MeasureProof(count);
    std::printf("Heap of one sign token proof of 2 items against %zu listed items\n\n", count);
    std::printf("  envelope DER size                      %s\n", Mib(proof.der_size).c_str());
    std::printf("  peak heap during the call              %s  (%.2f x the DER size)\n\n",
                Mib(proof.proof.peak).c_str(),
                static_cast<double>(proof.proof.peak) / static_cast<double>(proof.der_size));
  }
  return 0;
}
