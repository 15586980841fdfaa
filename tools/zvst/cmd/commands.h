/* SPDX-License-Identifier: Apache-2.0 */
// The zvst commands; each adds its subcommand to the application and, when
// it is the one parsed, sets the dispatch action that main runs.
#ifndef ZVST_CMD_COMMANDS_H
#define ZVST_CMD_COMMANDS_H

#include <string>
#include <vector>

#include "options/bind.h"

namespace zvst {

void AddUrlsCommand(CLI::App &app, Dispatch *dispatch);
void AddTokensCommand(CLI::App &app, Dispatch *dispatch);
void AddDumpCommand(CLI::App &app, Dispatch *dispatch);
void AddDemoCommand(CLI::App &app, Dispatch *dispatch);
void AddReasonCommand(CLI::App &app, Dispatch *dispatch);
void AddVersionCommand(CLI::App &app, Dispatch *dispatch);
void AddPkcs11Command(CLI::App &app, Dispatch *dispatch);
void AddSignerCommand(CLI::App &app, Dispatch *dispatch);
void AddHelpCommand(CLI::App &app, Dispatch *dispatch);

// "zvst 1.7.0.0 (ZelvanST_v20 ..., OpenSSL ...)", for `version` and -V.
std::string VersionText();
// A command's subcommands, without the nameless ones CLI11 makes of option
// groups: a command with none (`urls verify`) takes no command words.
std::vector<const CLI::App *> NamedCommands(const CLI::App &command);
// The names of a command's subcommands: "encode, sign, wrap, verify".
std::string CommandNames(const CLI::App &command);
// `unknown command "urls frob" (urls commands: encode, ...)`; path names
// parent ("urls"; empty for zvst itself); `"urls verify" has no commands`
// when parent has none.
std::string UnknownCommandText(const CLI::App &parent, const std::string &path,
                               const std::string &name);

}  // namespace zvst

#endif  // ZVST_CMD_COMMANDS_H
