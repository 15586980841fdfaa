/* SPDX-License-Identifier: Apache-2.0 */
// Validation of the signer's certificate with --ca: OpenSSL's
// X509_verify_cert against the trust store of --ca and the CRLs of --crl,
// at the time of --at, for the purpose asked, with each failure told in
// words.
#ifndef ZVST_LIB_TRUST_VALIDATION_H
#define ZVST_LIB_TRUST_VALIDATION_H

#include <nlohmann/json.hpp>

#include "lib/trust/signer_cert.h"

namespace zvst {

// Validates signer->certificate, filling in the outcome; a refusal fills it
// in as well, and json when given, before it is thrown.
void Validate(const TrustOptions &options, SignerCert *signer, nlohmann::ordered_json *json);

}  // namespace zvst

#endif  // ZVST_LIB_TRUST_VALIDATION_H
