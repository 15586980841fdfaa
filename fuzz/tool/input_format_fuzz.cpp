// SPDX-License-Identifier: Apache-2.0
// The DER-or-PEM decision and the PEM reader, for every kind of input: the
// decision is DER exactly when the input is one DER element; the blocks it
// returns lie in the input, are of the kind asked for, and decode; one
// object is never given where one is read; an error is an error.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "lib/crypto/der_objects.h"
#include "lib/io/input_format.h"

namespace {

const zvst::ObjectKind *const kKinds[] = {
    &zvst::kCertificateInput,     &zvst::kCrlInput,
    &zvst::kPrivateKeyInput,      &zvst::kSignedUrlListInput,
    &zvst::kSignedTokenListInput, &zvst::kCertificateOrListInput};

bool Inside(std::string_view part, std::span<const uint8_t> input) {
  const auto *begin = reinterpret_cast<const uint8_t *>(part.data());
  return part.empty() ||
         (begin >= input.data() && begin + part.size() <= input.data() + input.size());
}

void Check(std::span<const uint8_t> input, const zvst::ObjectKind &kind) {
  const zvst::InputFormat format = zvst::DecideInputFormat(input, kind, "fuzz");
  if (format.der != zvst::IsOneDerElement(input)) std::abort();
  if (format.der) {
    if (!format.error.empty() || !format.blocks.empty()) std::abort();
    (void)zvst::DescribeDer(input);
    return;
  }
  if (format.error.empty() == format.blocks.empty()) std::abort();
  if (format.blocks.size() > 1 && !kind.several) std::abort();
  for (const zvst::PemBlock &block : format.blocks) {
    if (!Inside(block.text, input) || !Inside(block.base64, input)) std::abort();
    if (std::find(kind.labels.begin(), kind.labels.end(), block.label) == kind.labels.end()) {
      std::abort();
    }
    if (!zvst::DecodeBase64(block.base64, nullptr)) std::abort();
    (void)zvst::DescribeDer(zvst::BlockDer(block));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  for (const zvst::ObjectKind *kind : kKinds) Check(input, *kind);
  return 0;
}
