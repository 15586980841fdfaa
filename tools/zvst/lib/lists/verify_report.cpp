// SPDX-License-Identifier: Apache-2.0
#include "lib/lists/verify_report.h"

#include "lib/io/output.h"
#include "lib/lists/json_lists.h"
#include "lib/lists/signed_files.h"
#include "lib/run/errors.h"

namespace zvst {

using ojson = nlohmann::ordered_json;

VerifyReport::VerifyReport(const std::string &signed_path) {
  // The status comes first for the reader; it is set when the run ends.
  report_["status"] = nullptr;
  report_["signed_list"] = signed_path;
}

void VerifyReport::SetEnvelope(const Bytes &envelope, ListKind kind) {
  const std::optional<EnvelopeFacts> facts = ReadEnvelopeFacts(envelope, kind);
  if (!facts) return;
  report_["signer"] = {{"issuer", facts->issuer}, {"serial", facts->serial}};
  report_["signature_algorithm"] = {{"name", facts->signature_algorithm},
                                    {"oid", facts->signature_algorithm_id}};
}

std::string VerifyReport::Text(bool refused) {
  report_["status"] = refused ? "refused" : "verified";
  return JsonText(report_);
}

std::string VerifyReport::FailureText(const ToolError &error) {
  report_["status"] = error.kind() == ErrorKind::kRefusal ? "refused" : "error";
  if (error.code() != 0) report_["code"] = error.code();
  report_["error"] = error.what();
  return JsonText(report_);
}

Outcome RunWithReport(bool json, const std::string &signed_path, const std::string &out,
                      const std::function<Outcome(VerifyReport *)> &verify) {
  if (!json) return verify(nullptr);
  VerifyReport report(signed_path);
  try {
    return verify(&report);
  } catch (const ToolError &error) {
    try {
      WriteOutput(out, report.FailureText(error));
    } catch (const ToolError &) {
      // An output that cannot be written: the first error is the one to tell.
    }
    throw;
  }
}

}  // namespace zvst
