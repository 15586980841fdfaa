// SPDX-License-Identifier: Apache-2.0
// The internal proof against the exported verification: a fuzzed sign token
// envelope against the fixed RSA certificate, with an item set made from the
// fixed tokens. The exported function's code, and the code of the checked
// list with each item's bytes streamed through an item proof, must be the
// same for every input; a difference is a finding.
//
// Input: two plan bytes, then the envelope. First byte: bits 0 to 2 which
// fixed tokens are items, bit 3 their order reversed, bit 4 the first of
// them repeated at the end, bit 5 one item's data changed, bit 6 one item
// without name, bit 7 the index built. Second byte: the size of the pieces
// the bytes are streamed in, plus one.
#include <algorithm>
#include <string>
#include <vector>

#include "st_fuzz.h"
#include "st_internal.h"

namespace {

using zva_fuzz::Bytes;

struct Item {
  const char *name;
  std::string data;
};

std::vector<Item> PlanItems(uint8_t plan) {
  std::vector<Item> items;
  for (int i = 0; i < 3; ++i) {
    if ((plan >> i & 1) != 0)
      items.push_back({zva_fuzz::kFixedTokens[i].name, zva_fuzz::kFixedTokens[i].data});
  }
  if (items.empty()) items.push_back({"not-listed", ""});
  if ((plan & 0x08) != 0) std::reverse(items.begin(), items.end());
  if ((plan & 0x10) != 0) items.push_back(items.front());
  if ((plan & 0x20) != 0) items.back().data += "!";
  if ((plan & 0x40) != 0) items[items.size() / 2].name = nullptr;
  return items;
}

int32_t Exported(const std::vector<Item> &items, ZVA_BIN *envelope, ZVA_BIN *certificate) {
  std::vector<ZVA_ST_SignTokenSet> nodes(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    nodes[i].name = const_cast<char *>(items[i].name);
    nodes[i].hash_id = ZVA_ST_HASH_SHA256;
    nodes[i].data = zva_fuzz::View(reinterpret_cast<const uint8_t *>(items[i].data.data()),
                                   items[i].data.size());
    nodes[i].next = i + 1 < items.size() ? &nodes[i + 1] : nullptr;
  }
  return ZVA_ST_VerifySignToken_SignValue(nodes.data(), envelope, certificate);
}

int32_t Streamed(const std::vector<Item> &items, ZVA_BIN *envelope, ZVA_BIN *certificate,
                 bool indexed, size_t piece) {
  ZVA_ST_CheckedTokenList list;
  int32_t code = ZVA_ST_CheckedTokenList_Check(&list, envelope, certificate, indexed);
  if (code != 0) return code;
  ZVA_ST_ItemProof proof;
  ZVA_ST_ItemProof_Init(&proof, &list);
  for (const Item &item : items) {
    code = ZVA_ST_ItemProof_Begin(&proof, item.name);
    const auto *bytes = reinterpret_cast<const uint8_t *>(item.data.data());
    for (size_t at = 0; code == 0 && at < item.data.size(); at += piece) {
      code = ZVA_ST_ItemProof_Update(&proof, bytes + at, std::min(piece, item.data.size() - at));
    }
    if (code == 0) code = ZVA_ST_ItemProof_Finish(&proof);
    if (code != 0) break;
  }
  ZVA_ST_ItemProof_Reset(&proof);
  ZVA_ST_CheckedTokenList_Reset(&list);
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zva_fuzz;
  if (size < 2) return 0;
  LeakGuard guard;
  const std::vector<Item> items = PlanItems(data[0]);
  const size_t piece = static_cast<size_t>(data[1]) + 1;
  const Bytes &certificate = FixtureCertificate(SignerKind::kRsa);
  ZVA_BIN envelope = View(data + 2, size - 2);
  ZVA_BIN certificate_bin = View(certificate);
  const int32_t exported = Exported(items, &envelope, &certificate_bin);
  const int32_t streamed =
      Streamed(items, &envelope, &certificate_bin, (data[0] & 0x80) != 0, piece);
  if (exported != streamed) {
    Finding("the exported verification gives " + std::to_string(exported) +
            ", the streamed item proof " + std::to_string(streamed));
  }
  return 0;
}
