// SPDX-License-Identifier: Apache-2.0
// zvst: sign and check security-token lists from the shell. main parses,
// runs the one command parsed, and is the one place an exit status is
// decided: from the outcome the command returned, or the kind of the error
// that ended the run (lib/run/errors.h).
#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "lib/io/input_record.h"
#include "lib/run/errors.h"
#include "lib/run/messages.h"
#include "options/line_checks.h"
#include "options/usage.h"
#include "zva_io.h"

namespace {

// An option given several times shows "--crl FILE (repeatable)" in the
// help, where CLI11 would write "--crl TEXT ...", which reads as several
// values after one --crl.
bool IsRepeatable(const CLI::Option &option) {
  return option.nonpositional() &&
         option.get_expected_max() == CLI::detail::expected_max_vector_size;
}

class HelpFormatter : public CLI::Formatter {
 public:
  // The parser's labels in zvst's words: "--crl FILE (repeatable) (needs
  // --ca)", "--key FILE|URI (required)".
  std::string make_option_opts(const CLI::Option *option) const override {
    std::string text = CLI::Formatter::make_option_opts(option);
    const size_t more = text.find(" ...");
    if (IsRepeatable(*option) && more != std::string::npos) text.replace(more, 4, " (repeatable)");
    const size_t required = text.find(" REQUIRED");
    if (required != std::string::npos) text.replace(required, 9, " (required)");
    const size_t needs = text.find(" Needs:");
    if (needs != std::string::npos)
      text = text.substr(0, needs) + " (needs" + text.substr(needs + 7) + ")";
    return text;
  }
  // A group's own description only: what must be given is said there
  // ("give one of these"), in zvst's words, not in the parser's brackets.
  std::string make_description(const CLI::App *app) const override {
    const std::string description = app->get_description();
    return description.empty() ? description : description + "\n";
  }
};

// Each time a repeatable option is given it takes one value, as its help
// says: `--crl a.crl b.bin` leaves b.bin to the command.
void OneValueEachTime(CLI::App &command) {
  for (CLI::Option *option : command.get_options()) {
    if (IsRepeatable(*option)) option->allow_extra_args(false);
  }
  for (CLI::App *sub : command.get_subcommands({})) OneValueEachTime(*sub);
}

// The help lists a command's commands under "Commands:", zvst's word for
// them (the parser's is "Subcommands"). Option groups, nameless, keep theirs.
void ListUnderCommands(CLI::App &command) {
  for (CLI::App *sub : command.get_subcommands({})) {
    if (sub->get_name().empty()) continue;
    sub->group("Commands");
    ListUnderCommands(*sub);
  }
}

void BuildApp(CLI::App &app, zvst::Dispatch *dispatch) {
  // Set first: every command and option group made after takes it.
  auto formatter = std::make_shared<HelpFormatter>();
  formatter->label("SUBCOMMAND", "COMMAND");  // zvst's word for them, in every message
  app.formatter(formatter);
  app.set_help_flag("-h,--help", "print this help and exit");
  // A missing or unknown command is reported by main, naming the commands.
  app.require_subcommand(0, 1);
  app.fallthrough();  // --trace and --quiet are accepted after the subcommand too
  app.set_version_flag(
      "-V,--version", [] { return zvst::VersionText(); },
      "print the versions of zvst, the library and OpenSSL, and exit");
  app.add_flag_callback(
      "--trace", [] { zvst::PrintTraceRecords(); },
      "print the libraries' trace records on standard error");
  app.add_flag_callback(
      "-q,--quiet", [] { zvst::SetQuiet(true); },
      "print errors only: no summaries, notes, warnings or progress");
  app.footer(
      "Exit status: 0 success, 1 refused: a signed list that does not decode or verify\n"
      "(cut short, bytes after it, a bad signature), a file not proven, 2 a usage error, an\n"
      "unreadable input or one of the wrong kind, an output error, or an internal failure.\n"
      "Run `zvst COMMAND --help` for each command.\n\n"
      "Example:\n  zvst demo\n  zvst urls sign urls.json --key key.pem --cert cert.pem -o "
      "urls.signed");
  zvst::AddDemoCommand(app, dispatch);
  zvst::AddUrlsCommand(app, dispatch);
  zvst::AddTokensCommand(app, dispatch);
  zvst::AddDumpCommand(app, dispatch);
  zvst::AddReasonCommand(app, dispatch);
  zvst::AddVersionCommand(app, dispatch);
  zvst::AddPkcs11Command(app, dispatch);
  zvst::AddSignerCommand(app, dispatch);
  zvst::AddHelpCommand(app, dispatch);
  OneValueEachTime(app);
  ListUnderCommands(app);
}

// A word where a command was expected, or nothing there at all.
std::string CommandError(const CLI::App &app) {
  std::string path;
  const CLI::App &command = zvst::DeepestCommand(app, &path);
  const std::vector<std::string> extras = app.remaining(true);
  if (!extras.empty()) return zvst::UnknownCommandText(command, path, extras.front());
  return "give a command" + (path.empty() ? "" : " after \"" + path + "\"") + " (" +
         (path.empty() ? "" : path + " ") + "commands: " + zvst::CommandNames(command) + ")";
}

bool ExpectsCommand(const CLI::App &app) {
  std::string path;
  return !zvst::NamedCommands(zvst::DeepestCommand(app, &path)).empty();
}

// Text printed to standard output (help, dump, reason, --all's lines) is
// known to have arrived only once flushed: a full disk or a closed pipe is
// an error there too, not a silent success. A run reports one error: when
// the command stopped on one already (a write to standard output that
// failed, most likely), a failed flush adds no second line.
int FlushStandardOutput(int status, bool error_reported = false) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::ferror(stdout) == 0) return status;
  if (error_reported) return status;
  // An earlier write that failed leaves only the error flag, not its errno.
  const int error = flushed ? 0 : errno;
  zvst::PrintError(std::string("standard output: ") +
                   (error != 0 ? std::strerror(error) : "write error"));
  return zvst::ExitStatusOf(zvst::ErrorKind::kOutput);
}

// CLI11 reports --help as an "error" with status 0; every real parse error
// is a usage error, status 2, said in zvst's words (options/usage.h).
int ReportParseError(CLI::App &app, const CLI::ParseError &error) {
  if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
    return FlushStandardOutput(app.exit(error));
  }
  std::string path;
  const CLI::App &command = zvst::DeepestCommand(app, &path);
  if (dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr && ExpectsCommand(app)) {
    zvst::PrintErrorWithHints(CommandError(app), {"see `zvst help`"});
  } else {
    zvst::PrintErrorWithHints(zvst::UsageErrorText(app, error), zvst::UsageHints(command, path));
  }
  return zvst::ExitStatusOf(zvst::ErrorKind::kUsage);
}

}  // namespace

int main(int argc, char **argv) {
  // The state of this run (lib/run/run_scoped.h), made before the options are added.
  zvst::InputRecord inputs;
  zvst::MessageSettings messages;
  zvst::StandardInputUses standard_input_uses;
  CLI::App app("zvst: sign and check token distribution URL lists and sign token lists", "zvst");
  zvst::Dispatch dispatch;
  BuildApp(app, &dispatch);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    return ReportParseError(app, error);
  }
  int status = zvst::ExitStatusOf(zvst::ErrorKind::kInternal);
  bool error_reported = false;
  try {
    if (!dispatch.action) throw zvst::ToolError(zvst::ErrorKind::kUsage, CommandError(app));
    zvst::CheckOptionsOnTheLine(app);
    status = zvst::ExitStatusOf(dispatch.action());
  } catch (const zvst::ToolError &error) {
    // Error lines name files and quote texts of the input: escaped whole.
    zvst::PrintError(error.what());
    status = error.status();
    error_reported = true;
  } catch (const std::exception &error) {
    // Anything else that escaped a command (out of memory) is internal.
    zvst::PrintError(error.what());
    status = zvst::ExitStatusOf(zvst::ErrorKind::kInternal);
    error_reported = true;
  }
  ZVA_Trace_SetHandler(nullptr, nullptr);
  return FlushStandardOutput(status, error_reported);
}
