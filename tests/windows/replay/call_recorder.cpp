// SPDX-License-Identifier: Apache-2.0
// Preloaded (LD_PRELOAD) into a Linux test program, this library records the
// program's calls of ZVA_CSP_Hash, ZVA_CSP_VerifySignature and
// ZVA_ASN_DecodePDU, with their inputs and results, to the file named by
// ZVA_CALL_RECORD (see call_records.h), and passes each call on to the real
// function. The CSP and ASN tests make their inputs with OpenSSL; replayed
// under Wine, the same inputs reach the Windows DLLs.
//
// Calls that failed for lack of memory are not recorded: they answer an
// allocation failure that the test injected, which a replay does not repeat.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "call_records.h"
#include "zva_asn.h"
#include "zva_csp.h"

namespace {

using zva_replay::BufferField;
using zva_replay::Hex;

std::mutex g_mutex;

void WriteLine(const std::string &line) {
  static FILE *file = [] {
    const char *path = std::getenv("ZVA_CALL_RECORD");
    return path != nullptr ? std::fopen(path, "a") : nullptr;
  }();
  if (file == nullptr) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  std::fputs(line.c_str(), file);
  std::fputc('\n', file);
  std::fflush(file);
}

template <typename Function>
Function Real(const char *name) {
  void *symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "call_recorder: %s not found\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(symbol);
}

std::string ParamsField(const ZVA_CSP_VerifyParams *params) {
  if (params == nullptr) return "N";
  return "P/" + BufferField(params->key_params) + "/" + BufferField(params->key) + "/" +
         (params->reserved != nullptr ? "R" : "N");
}

}  // namespace

extern "C" {

int ZVA_CSP_Hash(ZVA_BIN *out, const ZVA_BIN *in, int csp_hash_id) {
  using Hash = int (*)(ZVA_BIN *, const ZVA_BIN *, int);
  static const Hash real = Real<Hash>("ZVA_CSP_Hash");
  // out may be in: the input is taken down first.
  const std::string in_field = BufferField(in);
  const bool out_given = out != nullptr;
  const int code = real(out, in, csp_hash_id);
  if (code != ZVA_CSP_ERR_OUT_OF_MEMORY) {
    WriteLine("hash " + std::to_string(csp_hash_id) + " " + in_field + " " + std::to_string(code) +
              " " + (out_given ? BufferField(out) : "N"));
  }
  return code;
}

int ZVA_CSP_VerifySignature(const ZVA_BIN *signature, const ZVA_BIN *digest,
                            const ZVA_BIN *public_key, int sign_id,
                            const ZVA_CSP_VerifyParams *params) {
  using Verify =
      int (*)(const ZVA_BIN *, const ZVA_BIN *, const ZVA_BIN *, int, const ZVA_CSP_VerifyParams *);
  static const Verify real = Real<Verify>("ZVA_CSP_VerifySignature");
  const int code = real(signature, digest, public_key, sign_id, params);
  if (code != ZVA_CSP_ERR_OUT_OF_MEMORY) {
    WriteLine("verify " + std::to_string(sign_id) + " " + BufferField(signature) + " " +
              BufferField(digest) + " " + BufferField(public_key) + " " + ParamsField(params) +
              " " + std::to_string(code));
  }
  return code;
}

int ZVA_ASN_DecodePDU(void **record, const ZVA_BIN *in, int pdu) {
  using Decode = int (*)(void **, const ZVA_BIN *, int);
  static const Decode real = Real<Decode>("ZVA_ASN_DecodePDU");
  const int code = real(record, in, pdu);
  if (code != ZVA_ASN_ERR_OUT_OF_MEMORY) {
    // Reading the record allocates nothing, so the test's block count and
    // allocation-failure schedule stay as they were.
    const std::string dump =
        code == 0 && record != nullptr ? zva_replay::DescribeAsnRecord(*record, pdu) : "";
    WriteLine("decode " + std::to_string(pdu) + " " + BufferField(in) + " " +
              (record != nullptr ? "R" : "N") + " " + std::to_string(code) + " x" +
              Hex(reinterpret_cast<const uint8_t *>(dump.data()), dump.size()));
  }
  return code;
}

}  // extern "C"
