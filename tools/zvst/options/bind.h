/* SPDX-License-Identifier: Apache-2.0 */
// How a command's action is bound: while parsing, the command that CLI11
// selects sets the one action main runs once parsing is complete, so that no
// work starts before every argument has been checked.
#ifndef ZVST_OPTIONS_BIND_H
#define ZVST_OPTIONS_BIND_H

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <utility>

#include "lib/run/errors.h"

namespace zvst {

// The action of the command parsed; main runs it.
struct Dispatch {
  std::function<Outcome()> action;
};

// When command is the one parsed, run becomes the action.
inline void BindAction(CLI::App &command, Dispatch *dispatch, std::function<Outcome()> run) {
  command.callback([dispatch, run = std::move(run)] { dispatch->action = run; });
}

// The same for a command whose options fill a struct: run(*options).
template <class Options>
void BindAction(CLI::App &command, Dispatch *dispatch, std::shared_ptr<Options> options,
                Outcome (*run)(const Options &)) {
  BindAction(command, dispatch, [options, run] { return run(*options); });
}

}  // namespace zvst

#endif  // ZVST_OPTIONS_BIND_H
