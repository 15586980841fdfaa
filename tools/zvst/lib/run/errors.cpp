// SPDX-License-Identifier: Apache-2.0
#include "lib/run/errors.h"

#include "zva_st.h"

namespace zvst {

namespace {

// Turns failures into ToolError throws whose message begins with the input or output concerned.
// For a library code, the step named by the caller picks the error kind through a small table, and
// DescribeCode builds the text from the number, the library's reason and an optional hint.
struct LibraryStepRow {
  LibraryStep step;
  ErrorKind kind;
};

// The one table from what the library was doing to the kind of its codes.
constexpr LibraryStepRow kLibrarySteps[] = {
    {LibraryStep::kEncoding, ErrorKind::kInput},
    {LibraryStep::kChecking, ErrorKind::kRefusal},
};

ErrorKind KindOfStep(LibraryStep step) {
  for (const LibraryStepRow &row : kLibrarySteps) {
    if (row.step == step) return row.kind;
  }
  // A step without a row in kLibrarySteps ends up here.
  return ErrorKind::kInternal;
}

}  // namespace

void ThrowInputError(const std::string &input, const std::string &message) {
  throw ToolError(ErrorKind::kInput, input + ": " + message);
}

void ThrowOutputError(const std::string &output, const std::string &message) {
  throw ToolError(ErrorKind::kOutput, output + ": " + message);
}

std::string DescribeCode(int32_t code, const std::string &hint) {
  std::string text = std::to_string(code);
  const char *reason = ZVA_ST_GetErrorReason(code);
  if (reason[0] != '\0') text += std::string(" ") + reason;
  // A hint is shown even when the reason is empty, so code 7 with hint x reads "7 (x)"; the
  // placeholder needs both to be missing.
  if (!hint.empty()) {
    text += " (" + hint + ")";
  } else if (reason[0] == '\0') {
    text += " (no reason text)";
  }
  return text;
}

void ThrowLibraryError(LibraryStep step, const std::string &input, int32_t code,
                       const std::string &hint) {
  throw ToolError(KindOfStep(step), input + ": " + DescribeCode(code, hint), code);
}

}  // namespace zvst
