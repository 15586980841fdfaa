// SPDX-License-Identifier: Apache-2.0
// zvst reason CODE and zvst version (and -V).
#include <openssl/crypto.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cmd/commands.h"
#include "lib/lists/code_meanings.h"
#include "lib/run/errors.h"
#include "options/usage.h"
#include "zva_st.h"

namespace zvst {

namespace {

// Tries the library's own reason text first, then the CodeMeaning table, and throws only when
// neither knows the code. Zero is answered before either lookup, because it stands for success
// rather than an error.
Outcome RunReason(int32_t code) {
  if (code == 0) {
    std::printf("(no error: success)\n");
    return Outcome::kDone;
  }
  const char *reason = ZVA_ST_GetErrorReason(code);
  if (reason[0] != '\0') {
    std::printf("%s\n", reason);
    return Outcome::kDone;
  }
  // Reached only when the library's text is empty. The brackets in the output mark the line as
  // this tool's wording, not a reason text of the library.
  if (const char *meaning = CodeMeaning(CodeContext::kReason, code); meaning != nullptr) {
    std::printf("(no reason text; returned for %s)\n", meaning);
    return Outcome::kDone;
  }
  throw ToolError(ErrorKind::kUsage, "reason " + std::to_string(code) +
                                         ": unknown code (not one the libraries return)");
}

Outcome RunVersion() {
  std::printf("%s\n", VersionText().c_str());
  return Outcome::kDone;
}

}  // namespace

std::string VersionText() {
  return std::string("zvst ") + ZVST_VERSION + " (ZelvanST_v20 " + ZVA_ST_GetVersion() + ", " +
         OpenSSL_version(OPENSSL_VERSION) + ")";
}

void AddReasonCommand(CLI::App &app, Dispatch *dispatch) {
  // The parser writes the number here after this function has returned, so the lambda holds a
  // shared pointer to keep the storage alive.
  auto code = std::make_shared<int32_t>(0);
  CLI::App *command = app.add_subcommand("reason", "Print the reason text of an error code");
  // The bounds are those of int32_t, the type the value is stored in, so a number that would not
  // fit is refused.
  Require(command->add_option("code", *code, "the code, e.g. 45035")
              ->type_name("CODE")
              ->check(WholeNumber(INT32_MIN, INT32_MAX, "an error code", false)),
          "the error code, a number such as 45035");
  command->footer("Example:\n  zvst reason 45035");
  BindAction(*command, dispatch, [code] { return RunReason(*code); });
}

void AddVersionCommand(CLI::App &app, Dispatch *dispatch) {
  CLI::App *command = app.add_subcommand("version", "Print the versions of zvst and the library");
  command->footer("Example:\n  zvst version");
  BindAction(*command, dispatch, RunVersion);
}

}  // namespace zvst
