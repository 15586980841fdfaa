// SPDX-License-Identifier: Apache-2.0
#include "options/line_checks.h"

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

#include "lib/crypto/secrets.h"
#include "lib/io/input_record.h"
#include "lib/run/errors.h"
#include "options/usage.h"

namespace zvst {

namespace {

// Every option of the commands named on the line, option groups included
// (they are nameless subcommands of their command).
void AddCommandOptions(const CLI::App &command, std::vector<const CLI::Option *> *options) {
  for (const CLI::Option *option : command.get_options()) options->push_back(option);
  for (const CLI::App *group :
       command.get_subcommands([](const CLI::App *sub) { return sub->get_name().empty(); })) {
    AddCommandOptions(*group, options);
  }
}

std::vector<const CLI::Option *> OptionsOnTheLine(const CLI::App &app) {
  std::vector<const CLI::Option *> options;
  for (const CLI::App *command = &app; command != nullptr;) {
    AddCommandOptions(*command, &options);
    const std::vector<CLI::App *> chosen = command->get_subcommands();
    command = chosen.empty() ? nullptr : chosen.front();
  }
  return options;
}

// The words for the empty value number index of option: a file name given
// as an argument is an empty name (as an empty line of --files-from is),
// naming which argument when several are taken.
std::string EmptyValueText(const CLI::Option &option, size_t index) {
  if (!option.nonpositional() && option.get_type_name() == "FILE") {
    const bool several = option.get_expected_max() > 1;
    return OptionName(option) + (several ? " argument " + std::to_string(index + 1) : "") +
           ": empty name";
  }
  return OptionName(option) + ": empty value (give a value, or leave the option out)";
}

// Every value given is used: an empty one (`--ca "$UNSET"`) would read as
// the option left out and switch its check off, so it is a usage error.
void CheckNoEmptyValues(const std::vector<const CLI::Option *> &options) {
  for (const CLI::Option *option : options) {
    if (option->get_type_size_max() == 0) continue;  // a flag takes no value
    const std::vector<std::string> &values = option->results();
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i].empty()) throw ToolError(ErrorKind::kUsage, EmptyValueText(*option, i));
    }
  }
}

bool ReadsStandardInput(const CLI::Option &option, const std::string &value) {
  const std::map<const CLI::Option *, StandardInputUse> &uses = StandardInputUses::Current().uses;
  const auto marked = uses.find(&option);
  if (marked == uses.end()) return value == "-";
  return marked->second == StandardInputUse::kPassSource && PassSourceReadsStdin(value);
}

// Standard input feeds one input at most: each option value that reads it
// is declared to the input module, which refuses a second one before any of
// them is read.
void DeclareStandardInputReaders(const std::vector<const CLI::Option *> &options) {
  for (const CLI::Option *option : options) {
    for (const std::string &value : option->results()) {
      if (ReadsStandardInput(*option, value)) {
        DeclareStandardInputReader(option->get_name() + " " + value);
      }
    }
  }
}

}  // namespace

void CheckOptionsOnTheLine(const CLI::App &app) {
  const std::vector<const CLI::Option *> options = OptionsOnTheLine(app);
  CheckNoEmptyValues(options);
  DeclareStandardInputReaders(options);
}

void MarkStandardInputUse(const CLI::Option *option, StandardInputUse use) {
  StandardInputUses::Current().uses[option] = use;
}

}  // namespace zvst
