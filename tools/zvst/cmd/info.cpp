// zvst reason CODE and zvst version.
#include <openssl/crypto.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "zva_st.h"

namespace zvst {

namespace {

struct Meaning {
  int32_t code;
  const char *text;
};

// The library gives these codes no reason text; what each is returned for.
constexpr Meaning kMeanings[] = {
    {45013, "a sign token without a name"},
    {45014, "a driver without text_c or text_d, or a text_c_form other than 1 and 2"},
    {45015, "a driver without text_a, or a signature that does not verify"},
    {45016, "a driver without text_b, or a sign token the signed list does not hold"},
    {45017, "a sign token whose digest differs from the signed digest"},
    {45031, "to-be-signed bytes that are not a sign token list"},
};

int RunReason(int32_t code) {
  if (code == 0) {
    std::printf("(no error: success)\n");
    return kExitOk;
  }
  const char *reason = ZVA_ST_GetErrorReason(code);
  if (reason[0] != '\0') {
    std::printf("%s\n", reason);
    return kExitOk;
  }
  for (const Meaning &meaning : kMeanings) {
    if (meaning.code == code) {
      std::printf("(no reason text; returned for %s)\n", meaning.text);
      return kExitOk;
    }
  }
  throw ToolError(ErrorKind::kUsage, "reason " + std::to_string(code) +
                                         ": unknown code (not one the libraries return)");
}

int RunVersion() {
  std::printf("%s\n", VersionText().c_str());
  return kExitOk;
}

// The help of the command `zvst help NAME...` names, found from the top; a
// usage error naming the first word that is no command.
std::string HelpText(const CLI::App &app, const std::vector<std::string> &names) {
  const CLI::App *command = &app;
  std::string path;
  for (const std::string &name : names) {
    const CLI::App *next = nullptr;
    for (const CLI::App *sub : NamedCommands(*command)) {
      if (sub->get_name() == name) next = sub;
    }
    if (next == nullptr)
      throw ToolError(ErrorKind::kUsage, UnknownCommandText(*command, path, name));
    command = next;
    path += (path.empty() ? "" : " ") + name;
  }
  // The formatter itself: App::help would show the help command's own help,
  // it being the command parsed.
  return command->get_formatter()->make_help(command, path.empty() ? "zvst" : "zvst " + path,
                                             CLI::AppFormatMode::Normal);
}

}  // namespace

std::string VersionText() {
  return std::string("zvst ") + ZVST_VERSION + " (ZelvanST_v20 " + ZVA_ST_GetVersion() + ", " +
         OpenSSL_version(OPENSSL_VERSION) + ")";
}

std::vector<const CLI::App *> NamedCommands(const CLI::App &command) {
  std::vector<const CLI::App *> named;
  for (const CLI::App *sub : command.get_subcommands({})) {
    if (!sub->get_name().empty()) named.push_back(sub);
  }
  return named;
}

std::string CommandNames(const CLI::App &command) {
  std::string names;
  for (const CLI::App *sub : NamedCommands(command)) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
  }
  return names;
}

std::string UnknownCommandText(const CLI::App &parent, const std::string &path,
                               const std::string &name) {
  const std::string full = path.empty() ? name : path + " " + name;
  if (NamedCommands(parent).empty()) {
    return "unknown command \"" + full + "\" (\"" + path + "\" has no commands)";
  }
  return "unknown command \"" + full + "\" (" + (path.empty() ? "" : path + " ") +
         "commands: " + CommandNames(parent) + ")";
}

void AddReasonCommand(CLI::App &app, Dispatch *dispatch) {
  auto code = std::make_shared<int32_t>(0);
  CLI::App *command = app.add_subcommand("reason", "Print the reason text of an error code");
  command->add_option("code", *code, "the code, e.g. 45035")->required();
  command->footer("Example:\n  zvst reason 45035");
  BindAction(*command, dispatch, [code] { return RunReason(*code); });
}

void AddHelpCommand(CLI::App &app, Dispatch *dispatch) {
  auto names = std::make_shared<std::vector<std::string>>();
  CLI::App *command = app.add_subcommand("help", "Show the help of zvst or of a command");
  command->add_option("command", *names, "the command, e.g. urls sign");
  command->footer("Example:\n  zvst help\n  zvst help urls sign");
  const CLI::App *root = &app;
  BindAction(*command, dispatch, [names, root] {
    std::printf("%s", HelpText(*root, *names).c_str());
    return kExitOk;
  });
}

void AddVersionCommand(CLI::App &app, Dispatch *dispatch) {
  CLI::App *command = app.add_subcommand("version", "Print the versions of zvst and the library");
  command->footer("Example:\n  zvst version");
  BindAction(*command, dispatch, RunVersion);
}

}  // namespace zvst
