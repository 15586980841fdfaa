// SPDX-License-Identifier: Apache-2.0
// zvst help [COMMAND...], and the names of the command tree that main's
// messages about unknown or missing commands use.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "lib/run/errors.h"

namespace zvst {

namespace {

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

void AddHelpCommand(CLI::App &app, Dispatch *dispatch) {
  auto names = std::make_shared<std::vector<std::string>>();
  CLI::App *command = app.add_subcommand("help", "Show the help of zvst or of a command");
  command->add_option("command", *names, "the command, e.g. urls sign")->type_name("COMMAND");
  command->footer("Example:\n  zvst help\n  zvst help urls sign");
  const CLI::App *root = &app;
  BindAction(*command, dispatch, [names, root] {
    std::printf("%s", HelpText(*root, *names).c_str());
    return Outcome::kDone;
  });
}

}  // namespace zvst
