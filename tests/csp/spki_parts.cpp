// SPDX-License-Identifier: Apache-2.0
#include "spki_parts.h"

#include <cstddef>

namespace zva_csp_test {

namespace {

// One DER element at the front of [p, end): its tag, where its contents
// start and end, and where it ends. false when it does not fit.
struct Element {
  uint8_t tag = 0;
  const uint8_t *begin = nullptr;  // the whole element
  const uint8_t *contents = nullptr;
  const uint8_t *end = nullptr;
};

bool ReadElement(const uint8_t *p, const uint8_t *end, Element *e) {
  if (end - p < 2) return false;
  e->begin = p;
  e->tag = p[0];
  size_t length = p[1];
  p += 2;
  if (length & 0x80) {
    const size_t octets = length & 0x7f;
    if (octets == 0 || octets > 4 || static_cast<size_t>(end - p) < octets) return false;
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = length << 8 | *p++;
  }
  if (static_cast<size_t>(end - p) < length) return false;
  e->contents = p;
  e->end = p + length;
  return true;
}

}  // namespace

// SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier,
// subjectPublicKey BIT STRING }; AlgorithmIdentifier ::= SEQUENCE {
// algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }.
KeyParts PartsOfSpki(const Bytes &spki) {
  const uint8_t *end = spki.data() + spki.size();
  Element outer, algorithm, oid, key;
  if (!ReadElement(spki.data(), end, &outer) || outer.tag != 0x30 || outer.end != end) return {};
  if (!ReadElement(outer.contents, outer.end, &algorithm) || algorithm.tag != 0x30) return {};
  if (!ReadElement(algorithm.contents, algorithm.end, &oid) || oid.tag != 0x06) return {};
  if (!ReadElement(algorithm.end, outer.end, &key) || key.tag != 0x03 || key.end != outer.end ||
      key.contents == key.end || key.contents[0] != 0) {
    return {};
  }
  KeyParts parts;
  parts.key.assign(key.contents + 1, key.end);
  // RSA keys carry NULL parameters; DSA and EC keys their DER parameters.
  if (oid.end != algorithm.end) {
    Element params;
    if (!ReadElement(oid.end, algorithm.end, &params) || params.end != algorithm.end) return {};
    if (params.tag != 0x05) parts.params.assign(params.begin, params.end);
  }
  return parts;
}

}  // namespace zva_csp_test
