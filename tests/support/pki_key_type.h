/* SPDX-License-Identifier: Apache-2.0 */
// The key types of the test PKI, shared by the helpers that make keys with
// OpenSSL (pki.h) and by those that replay what they made (the Windows
// build's pki_replay/pki.h), so that both number them alike.
#ifndef ZVA_TEST_PKI_KEY_TYPE_H
#define ZVA_TEST_PKI_KEY_TYPE_H

namespace zva_test {

enum class KeyType {
  kRsa2048,
  kEcP256,
  kEcP384,
  kDsa2048,
  kEcBrainpoolP256r1,
  kEcBrainpoolP384r1,
  kEcBrainpoolP512r1,
};

}  // namespace zva_test

#endif  // ZVA_TEST_PKI_KEY_TYPE_H
