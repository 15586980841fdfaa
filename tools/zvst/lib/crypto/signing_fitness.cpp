// SPDX-License-Identifier: Apache-2.0
#include "lib/crypto/signing_fitness.h"

#include <openssl/x509v3.h>

#include "lib/text/times.h"

namespace zvst {

bool FitForSigning(const X509 *x) {
  // OpenSSL caches the extensions on the first question and takes a
  // non-const certificate only to fill that cache.
  X509 *cached = const_cast<X509 *>(x);
  return (X509_get_key_usage(cached) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) != 0;
}

std::vector<std::string> SigningRefusals(const Certificate &certificate, time_t now) {
  const X509 *x = certificate.x509.get();
  std::vector<std::string> refusals;
  // X509_cmp_time: negative when the certificate's time is before now,
  // positive when after.
  if (X509_cmp_time(X509_get0_notAfter(x), &now) < 0) {
    refusals.push_back("expired on " + IsoTime(X509_get0_notAfter(x)));
  }
  if (X509_cmp_time(X509_get0_notBefore(x), &now) > 0) {
    refusals.push_back("is not valid before " + IsoTime(X509_get0_notBefore(x)));
  }
  if (!FitForSigning(x)) {
    refusals.emplace_back("has a keyUsage without digitalSignature or nonRepudiation");
  }
  return refusals;
}

}  // namespace zvst
