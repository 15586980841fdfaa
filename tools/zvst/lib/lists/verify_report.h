/* SPDX-License-Identifier: Apache-2.0 */
// The --json result of `urls verify` and `tokens verify`: one object on
// standard output whatever the outcome, so a script reads one place.
//
//   {"status": "verified" | "refused" | "error",
//    "signed_list": "urls.signed",
//    "signer": {"issuer": "CN=...", "serial": "01:23:..."},
//    "signature_algorithm": {"name": "sha256WithRSAEncryption",
//                            "oid": "1.2.840.113549.1.1.11"},
//    "certificate": {"file": "cert.pem", "subject": "CN=...", "validated": false,
//                    "summary": "certificate not validated", ...},
//    "code": 45035, "error": "urls.signed: 45035 mismatch issuer (...)",
//    ... and the command's own fields}
//
// signer and signature_algorithm are what the signed list names (present
// once it decodes); code and error only when it is not verified: "refused"
// is status 1 (the library or the checks refused), "error" status 2.
#ifndef ZVST_LIB_LISTS_VERIFY_REPORT_H
#define ZVST_LIB_LISTS_VERIFY_REPORT_H

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/io/bytes.h"
#include "lib/lists/library_calls.h"
#include "lib/run/errors.h"

namespace zvst {

class VerifyReport {
 public:
  explicit VerifyReport(const std::string &signed_path);

  // The signer and algorithm the envelope names, when it decodes as kind.
  void SetEnvelope(const Bytes &envelope, ListKind kind);
  // A field of the command's own.
  nlohmann::ordered_json &operator[](const char *key) { return report_[key]; }

  // The JSON text with status "verified", or "refused" when refused is set.
  std::string Text(bool refused = false);
  // The JSON text for an error that ended the run.
  std::string FailureText(const ToolError &error);

 private:
  nlohmann::ordered_json report_;
};

// Runs verify with a report when json is set (nullptr otherwise). When an
// error ends the run, the report of the failure is written to out (the
// place the result would have gone) before the error goes on to main.
Outcome RunWithReport(bool json, const std::string &signed_path, const std::string &out,
                      const std::function<Outcome(VerifyReport *)> &verify);

}  // namespace zvst

#endif  // ZVST_LIB_LISTS_VERIFY_REPORT_H
