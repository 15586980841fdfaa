/* SPDX-License-Identifier: Apache-2.0 */
// Validation of the signer's certificate with --ca: OpenSSL's
// X509_verify_cert against the trust store of --ca and the CRLs of --crl,
// at the time of --at, for the purpose asked, with each failure told in
// words.
#ifndef ZVST_LIB_TRUST_VALIDATION_H
#define ZVST_LIB_TRUST_VALIDATION_H

#include <optional>

#include "lib/run/errors.h"
#include "lib/trust/signer_cert.h"

namespace zvst {

// Validates signer->certificate, filling in the outcome; a refusal fills it
// in as well, and is returned for the caller to throw once it has recorded
// the outcome.
std::optional<ToolError> Validate(const TrustOptions &options, SignerCert *signer);

}  // namespace zvst

#endif  // ZVST_LIB_TRUST_VALIDATION_H
