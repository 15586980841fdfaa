// The zvst commands; each adds its subcommand to the application and, when
// it is the one parsed, sets the dispatch action that main runs.
#ifndef ZVST_COMMANDS_H
#define ZVST_COMMANDS_H

#include "cli_common.h"

namespace zvst {

void AddUrlsCommand(CLI::App &app, Dispatch *dispatch);
void AddTokensCommand(CLI::App &app, Dispatch *dispatch);
void AddDumpCommand(CLI::App &app, Dispatch *dispatch);
void AddDemoCommand(CLI::App &app, Dispatch *dispatch);
void AddReasonCommand(CLI::App &app, Dispatch *dispatch);
void AddVersionCommand(CLI::App &app, Dispatch *dispatch);

}  // namespace zvst

#endif  // ZVST_COMMANDS_H
