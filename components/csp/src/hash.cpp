// SPDX-License-Identifier: Apache-2.0
// ZVA_CSP_Hash: one digest of a whole buffer.
#include <cstring>

#include "algorithms.h"
#include "backend.h"
#include "zva_csp.h"

namespace {

// A block that out already owns with the digest's length is overwritten in
// place: a caller hashing item after item into one buffer then allocates
// once, not once per item. Otherwise out gets a new block of that length.
int StoreDigest(ZVA_BIN *out, const uint8_t *value, size_t value_length) {
  if (out->data != nullptr && out->length == value_length) {
    std::memcpy(out->data, value, value_length);
    return 0;
  }
  if (ZVA_BIN_Set(out, value, static_cast<uint32_t>(value_length)) != 0) {
    return ZVA_CSP_ERR_OUT_OF_MEMORY;
  }
  return 0;
}

int HashInto(ZVA_BIN *out, const ZVA_BIN *in, int csp_hash_id) {
  if (in == nullptr || (in->length > 0 && in->data == nullptr)) {
    return ZVA_CSP_ERR_INVALID_ARGUMENT;
  }
  zva_csp::Digest digest;
  if (!zva_csp::DigestOfHashId(csp_hash_id, &digest)) return ZVA_CSP_ERR_UNKNOWN_HASH;
  uint8_t value[zva_csp::kMaxDigestLength];
  size_t value_length = 0;
  if (int code = zva_csp::ComputeDigest(digest, in->data, in->length, value, &value_length);
      code != 0) {
    return code;
  }
  // The digest is taken before out is touched, so out may even be in.
  return StoreDigest(out, value, value_length);
}

zva_csp::DigestStreamState **StateOf(ZVA_CSP_DigestStream *stream) {
  return reinterpret_cast<zva_csp::DigestStreamState **>(&stream->state);
}

bool InProgress(const ZVA_CSP_DigestStream *stream) {
  return stream != nullptr && stream->csp_hash_id != 0 && stream->state != nullptr;
}

// One digest, whatever surrounds it: out is left empty on failure.
int HashOrReset(ZVA_BIN *out, const ZVA_BIN *in, int csp_hash_id) {
  int code = HashInto(out, in, csp_hash_id);
  if (code != 0) ZVA_BIN_Reset(out);
  return code;
}

}  // namespace

extern "C" {

int ZVA_CSP_Hash(ZVA_BIN *out, const ZVA_BIN *in, int csp_hash_id) {
  if (out == nullptr) return ZVA_CSP_ERR_INVALID_ARGUMENT;
  zva_csp::CryptoCallScope scope;
  return HashOrReset(out, in, csp_hash_id);
}

int ZVA_CSP_HashSeries_Begin(ZVA_CSP_HashSeries *series) {
  if (series == nullptr) return ZVA_CSP_ERR_INVALID_ARGUMENT;
  zva_csp::BeginCryptoCall();
  series->begun = 1;
  return 0;
}

// The series' Begin has done what ZVA_CSP_Hash's scope does per call.
int ZVA_CSP_HashSeries_Hash(ZVA_CSP_HashSeries *series, ZVA_BIN *out, const ZVA_BIN *in,
                            int csp_hash_id) {
  if (out == nullptr) return ZVA_CSP_ERR_INVALID_ARGUMENT;
  if (series == nullptr || series->begun == 0) {
    ZVA_BIN_Reset(out);
    return ZVA_CSP_ERR_INVALID_ARGUMENT;
  }
  return HashOrReset(out, in, csp_hash_id);
}

void ZVA_CSP_HashSeries_End(ZVA_CSP_HashSeries *series) {
  if (series == nullptr || series->begun == 0) return;
  series->begun = 0;
  zva_csp::EndCryptoCall();
}

int ZVA_CSP_DigestStream_Begin(ZVA_CSP_DigestStream *stream, int csp_hash_id) {
  if (stream == nullptr) return ZVA_CSP_ERR_INVALID_ARGUMENT;
  stream->csp_hash_id = 0;
  zva_csp::Digest digest;
  if (!zva_csp::DigestOfHashId(csp_hash_id, &digest)) return ZVA_CSP_ERR_UNKNOWN_HASH;
  if (stream->marked == 0) {
    zva_csp::BeginCryptoCall();
    stream->marked = 1;
  }
  const int code = zva_csp::BeginDigestStream(StateOf(stream), digest);
  if (code == 0) stream->csp_hash_id = csp_hash_id;
  return code;
}

int ZVA_CSP_DigestStream_Update(ZVA_CSP_DigestStream *stream, const uint8_t *bytes, size_t length) {
  if (!InProgress(stream) || (length > 0 && bytes == nullptr)) {
    return ZVA_CSP_ERR_INVALID_ARGUMENT;
  }
  return zva_csp::UpdateDigestStream(*StateOf(stream), bytes, length);
}

int ZVA_CSP_DigestStream_Final(ZVA_CSP_DigestStream *stream, uint8_t *value, uint32_t *length) {
  if (!InProgress(stream) || value == nullptr || length == nullptr) {
    return ZVA_CSP_ERR_INVALID_ARGUMENT;
  }
  stream->csp_hash_id = 0;
  size_t written = 0;
  const int code = zva_csp::FinishDigestStream(*StateOf(stream), value, &written);
  *length = code == 0 ? static_cast<uint32_t>(written) : 0;
  return code;
}

void ZVA_CSP_DigestStream_Free(ZVA_CSP_DigestStream *stream) {
  if (stream == nullptr) return;
  zva_csp::FreeDigestStream(*StateOf(stream));
  if (stream->marked != 0) zva_csp::EndCryptoCall();
  *stream = ZVA_CSP_DigestStream{};
}

}  // extern "C"
