/* SPDX-License-Identifier: Apache-2.0 */
// What verifiers that validate a signer refuse of its certificate, known
// before anything is signed with it: its validity period and its keyUsage.
#ifndef ZVST_LIB_CRYPTO_SIGNING_FITNESS_H
#define ZVST_LIB_CRYPTO_SIGNING_FITNESS_H

#include <openssl/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "lib/crypto/certificates.h"

namespace zvst {

// keyUsage, where present, allows digitalSignature or nonRepudiation (the
// rule of the verify commands' signing purposes).
bool FitForSigning(const X509 *x);

// Why a verifier that validates the signer at time now will refuse
// certificate, each as words that follow its name: "expired on
// 2021-03-01T00:00:00Z", "is not valid before ...", "has a keyUsage without
// digitalSignature or nonRepudiation". None for a fit certificate.
std::vector<std::string> SigningRefusals(const Certificate &certificate, time_t now);

}  // namespace zvst

#endif  // ZVST_LIB_CRYPTO_SIGNING_FITNESS_H
