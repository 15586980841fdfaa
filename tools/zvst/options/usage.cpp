// SPDX-License-Identifier: Apache-2.0
#include "options/usage.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace zvst {

namespace {

// What each required option or group is, for "give WHAT: ...".
std::map<const CLI::App *, std::string> &GroupWhats() {
  // Turns a CLI11 parse error into one line in the tool's own words, with hints to follow it.
  // While options are declared, Require and RequireOneOf record what each option or group stands
  // for in two maps, and the validators carry their own wording. After a failed parse,
  // UsageErrorText finds the deepest command, picks a text function by the type of the error, and
  // that function reads the parser's state and the maps. The maps are keyed by address, so lookups
  // must use the very objects that were registered.
  static std::map<const CLI::App *, std::string> whats;
  return whats;
}

std::map<const CLI::Option *, std::string> &OptionWhats() {
  static std::map<const CLI::Option *, std::string> whats;
  return whats;
}

// The last separator replaces the comma before the final word and brings its own spaces: with " or
// ", a, b, c gives "a, b or c", and a single word stands alone.
std::string Joined(const std::vector<std::string> &words, const std::string &last_separator) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? last_separator : ", ";
    text += words[i];
  }
  return text;
}

// The option groups of a command, which CLI11 makes nameless subcommands.
std::vector<const CLI::App *> GroupsOf(const CLI::App &command) {
  // The filter matters: called without one, get_subcommands returns the subcommands chosen on the
  // line rather than those declared.
  return command.get_subcommands([](const CLI::App *sub) { return sub->get_name().empty(); });
}

// Every option of a command, its groups' included, in the order declared.
std::vector<const CLI::Option *> OptionsOf(const CLI::App &command) {
  std::vector<const CLI::Option *> options = command.get_options();
  for (const CLI::App *group : GroupsOf(command)) {
    // Recursion reaches groups inside groups. A command's own options come before those of its
    // groups, which decides which missing option is reported first.
    for (const CLI::Option *option : OptionsOf(*group)) options.push_back(option);
  }
  return options;
}

// The option of command that CLI11 calls name ("--cert", "code").
const CLI::Option *FindOption(const CLI::App &command, const std::string &name) {
  for (const CLI::Option *option : OptionsOf(command)) {
    // get_name gives one display form, while check_name also matches the other spellings, so "-o"
    // and "--out" find the same option.
    if (option->get_name() == name || option->check_name(name)) return option;
  }
  return nullptr;
}

// How to give an option: "--cert FILE", "--all", "SIGNED".
std::string HowToGive(const CLI::Option &option) {
  if (!option.nonpositional()) return OptionName(option);
  // One spelling is enough for an instruction, and the long one is preferred: "-o,--out" with type
  // FILE gives "--out FILE".
  std::string name = option.get_lnames().empty() ? "-" + option.get_snames().front()
                                                 : "--" + option.get_lnames().front();
  // A flag has a type size of 0, so no value is shown after it.
  if (option.get_type_size_max() > 0) name += " " + option.get_type_name();
  return name;
}

std::string GiveText(const std::string &what, const std::vector<std::string> &hows) {
  // Without recorded words only the options are named, as in "give --key FILE".
  if (what.empty()) return "give " + Joined(hows, " or ");
  return "give " + what + (hows.empty() ? "" : ": " + Joined(hows, " or "));
}

std::string MissingOptionText(const CLI::Option &option) {
  const auto what = OptionWhats().find(&option);
  const std::string named = what == OptionWhats().end() ? "" : what->second;
  // An argument with recorded words is described by them alone, as its upper-case name is nothing
  // the user types.
  if (!option.nonpositional() && !named.empty()) return "give " + named;
  return GiveText(named, {HowToGive(option)});
}

// The group's requirement that is not met, or "".
std::string GroupRequirementText(const CLI::App &group) {
  std::vector<std::string> hows;
  size_t used = 0;
  for (const CLI::Option *option : group.get_options()) {
    // A help flag belonging to the group is no way to meet its requirement, so it is neither
    // listed nor counted.
    if (option == group.get_help_ptr()) continue;
    hows.push_back(HowToGive(*option));
    // Counts options, not occurrences: --cert given twice is still one option used, and its
    // repetition is a matter for ValueCountText.
    if (option->count() > 0) ++used;
  }
  const auto what = GroupWhats().find(&group);
  const std::string named = what == GroupWhats().end() ? "" : what->second;
  if (used < group.get_require_option_min()) return GiveText(named, hows);
  const size_t max = group.get_require_option_max();
  // A maximum of 0 means no limit in CLI11. With a maximum of 1 and both options used, the text is
  // "give one of --cert FILE and --certs FILE|DIR, not both".
  if (max > 0 && used > max) {
    return "give " + std::string(max == 1 ? "one" : std::to_string(max)) + " of " +
           Joined(hows, " and ") + ", not " + (hows.size() == 2 ? "both" : "more");
  }
  return "";
}

// The first requirement of command (or one of its groups) that the line
// does not meet, as CLI11 checks them: required options, then groups.
std::string RequirementText(const CLI::App &command) {
  // Only the first unmet requirement is returned, so the user is told one thing to add at a time.
  for (const CLI::Option *option : OptionsOf(command)) {
    if (option->get_required() && option->count() == 0) return MissingOptionText(*option);
  }
  for (const CLI::App *group : GroupsOf(command)) {
    std::string text = GroupRequirementText(*group);
    if (!text.empty()) return text;
  }
  return "";
}

// "--crl needs --ca: give --ca FILE|DIR too", for an option given without
// the one it needs.
std::string NeedsText(const CLI::App &command) {
  for (const CLI::Option *option : OptionsOf(command)) {
    if (option->count() == 0) continue;
    // Needs are looked at only for options that were given; the first absent one is reported.
    for (const CLI::Option *need : option->get_needs()) {
      if (need->count() == 0) {
        return OptionName(*option) + " needs " + OptionName(*need) + ": give " + HowToGive(*need) +
               " too";
      }
    }
  }
  return "";
}

// The option whose name starts CLI11's message ("--cert: ..."), if any.
const CLI::Option *NamedInMessage(const CLI::App &command, const std::string &message) {
  // Yields null when the message has no colon or its start names no option; callers must handle
  // both.
  const size_t colon = message.find(':');
  if (colon == std::string::npos) return nullptr;
  return FindOption(command, message.substr(0, colon));
}

// What follows "NAME: " in CLI11's message: the words of one of the
// validators below.
std::string ValidatorWords(const std::string &message) {
  // Cuts at the first ": " only, so a colon inside the quoted value survives.
  const size_t colon = message.find(": ");
  return colon == std::string::npos ? message : message.substr(colon + 2);
}

// An option given more values than it takes (given twice), or none.
std::string ValueCountText(const CLI::Option &option) {
  // At least 1, so that an option with a lower maximum is not called repeated after a single
  // value. For a one-value option, two results mean repetition; anything up to the limit is taken
  // as a missing value.
  const size_t most = static_cast<size_t>(std::max(option.get_items_expected_max(), 1));
  if (option.results().size() > most) {
    return OptionName(option) + " is given more than once: give it once, " + HowToGive(option);
  }
  return OptionName(option) + " needs a value: " + HowToGive(option);
}

std::string ArgumentsText(const CLI::App &command) {
  std::vector<std::string> names;
  // Looks at the command's own options, not at those in its groups.
  for (const CLI::Option *option : command.get_options()) {
    if (!option->nonpositional()) names.push_back(OptionName(*option));
  }
  if (names.empty()) return "takes no arguments";
  return "takes " + Joined(names, " and ") + " and options";
}

std::string ExtrasText(const CLI::App &app, const CLI::App &command, const std::string &path) {
  // The argument true collects leftovers from the subcommands as well; only the first is reported.
  const std::vector<std::string> extras = app.remaining(true);
  const std::string word = extras.empty() ? "" : extras.front();
  const std::string name = path.empty() ? "zvst" : "\"" + path + "\"";
  // A lone "-" commonly stands for standard input, so it is treated as a stray argument and not as
  // an option.
  if (word.size() > 1 && word[0] == '-') {
    return "not expected: " + word + " (" + name + " has no such option)";
  }
  return "not expected: " + word + " (" + name + " " + ArgumentsText(command) + ")";
}

std::string BadValueText(const CLI::App &command, const CLI::ParseError &error) {
  const CLI::Option *option = NamedInMessage(command, error.what());
  if (option == nullptr) return "a value on the command line is not one its option takes";
  // A flag has no type to expect, so it gets a sentence of its own.
  if (option->get_type_size_max() == 0) return OptionName(*option) + " takes no value";
  std::string given;
  for (const std::string &value : option->results()) given += (given.empty() ? "" : " ") + value;
  return OptionName(*option) + ": expected " + option->get_type_name() + ", not \"" + given + "\"";
}

}  // namespace

// Records the words before the parse, so MissingOptionText can find them; returns the option to
// allow chaining.
CLI::Option *Require(CLI::Option *option, const std::string &what) {
  OptionWhats()[option] = what;
  return option->required();
}

void RequireOneOf(CLI::App *group, const std::string &what, bool at_most_one) {
  GroupWhats()[group] = what;
  if (at_most_one) {
    // The pair is minimum and maximum. With a minimum of 0 an unused group passes, while the
    // single argument below demands exactly one.
    group->require_option(0, 1);
  } else {
    group->require_option(1);
  }
}

// Builds a validator for CLI11, which takes an empty result as acceptance and any other text as
// the error. The bounds are inclusive, and the lambda copies all it uses because it runs long
// after this call returns.
CLI::Validator WholeNumber(long long min, long long max, const std::string &what, bool say_range) {
  const std::string range =
      say_range ? " from " + std::to_string(min) + " to " + std::to_string(max) : "";
  return CLI::Validator(
      [min, max, what, range](std::string &value) -> std::string {
        if (value.empty()) return "";  // named by the line's check of empty values
        // strtoll sets errno on overflow but never clears it, so a stale value would reject a good
        // number.
        errno = 0;
        char *end = nullptr;
        const long long number = std::strtoll(value.c_str(), &end, 10);
        // "12x" fails because end stops at the x, and " 12" because strtoll would skip the blank.
        // An overflowing number is clamped to the type's limit, which might lie in range, so errno
        // must be checked too.
        const bool whole = !value.empty() && *end == '\0' && errno == 0 &&
                           std::isspace(static_cast<unsigned char>(value[0])) == 0;
        if (whole && number >= min && number <= max) return "";
        return "expected " + what + ", a whole number" + range + ", not \"" + value + "\"";
      },
      "");
}

CLI::Validator OneOf(const std::vector<std::string> &words) {
  return CLI::Validator(
      [words](std::string &value) -> std::string {
        if (value.empty()) return "";  // named by the line's check of empty values
        for (const std::string &word : words) {
          // The comparison is exact, so case matters: "Leaf" is refused where "leaf" is listed.
          if (value == word) return "";
        }
        return "expected " + Joined(words, " or ") + ", not \"" + value + "\"";
      },
      "");
}

// Short names come first, then long ones, joined by slashes: "-C,--directory" gives
// "-C/--directory". An argument is its name in upper case.
std::string OptionName(const CLI::Option &option) {
  if (!option.nonpositional()) {
    std::string name = option.get_name();
    for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }
  std::string names;
  for (const std::string &name : option.get_snames()) names += (names.empty() ? "-" : "/-") + name;
  for (const std::string &name : option.get_lnames()) {
    names += (names.empty() ? "--" : "/--") + name;
  }
  return names;
}

const CLI::App &DeepestCommand(const CLI::App &app, std::string *path) {
  const CLI::App *command = &app;
  path->clear();
  // Without a filter get_subcommands gives the commands chosen on the line. The first is followed
  // at each level, so `zvst urls verify` ends at verify with the path "urls verify".
  for (std::vector<CLI::App *> chosen = app.get_subcommands(); !chosen.empty();
       chosen = chosen.front()->get_subcommands()) {
    command = chosen.front();
    *path += (path->empty() ? "" : " ") + command->get_name();
  }
  return *command;
}

std::string UsageErrorText(const CLI::App &app, const CLI::ParseError &error) {
  std::string path;
  const CLI::App &command = DeepestCommand(app, &path);
  std::string text;
  // The error classes tested here are siblings under ParseError, so the order of the tests does
  // not matter. CLI11 also raises RequiredError when a group has too many options used, which is
  // why GroupRequirementText handles both directions.
  if (dynamic_cast<const CLI::RequiredError *>(&error) != nullptr) {
    text = RequirementText(command);
  } else if (dynamic_cast<const CLI::RequiresError *>(&error) != nullptr) {
    text = NeedsText(command);
  } else if (dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr) {
    text = ExtrasText(app, command, path);
  } else if (dynamic_cast<const CLI::ArgumentMismatch *>(&error) != nullptr) {
    const CLI::Option *option = NamedInMessage(command, error.what());
    if (option != nullptr) text = ValueCountText(*option);
  } else if (dynamic_cast<const CLI::ValidationError *>(&error) != nullptr) {
    const CLI::Option *option = NamedInMessage(command, error.what());
    if (option != nullptr) text = OptionName(*option) + ": " + ValidatorWords(error.what());
  } else if (dynamic_cast<const CLI::ConversionError *>(&error) != nullptr) {
    text = BadValueText(command, error);
  }
  // Catches error types not listed above and text functions that found nothing to name, so the
  // result is never empty.
  if (text.empty()) {
    text = "the command line of " + (path.empty() ? "zvst" : "\"zvst " + path + "\"") +
           " cannot be read as given";
  }
  return text;
}

std::vector<std::string> UsageHints(const CLI::App &command, const std::string &path) {
  std::vector<std::string> hints;
  const std::string footer = command.get_footer();
  // The first line of the footer's example that runs this very command,
  // whole on its line.
  const size_t example = footer.find("Example:\n");
  // The trailing space keeps a command from matching a longer name that starts the same way; the
  // leading two are the example's indent.
  const std::string command_line = "  zvst " + path + " ";
  // A footer without the heading leaves start at npos, and an empty path has no command to match;
  // either way the loop does not run.
  for (size_t start = example; start != std::string::npos && !path.empty();) {
    start = footer.find(command_line, start);
    if (start == std::string::npos) break;
    const size_t end = footer.find('\n', start);
    // Skips the two-space indent. Without a final newline the line runs to the footer's end. It
    // holds at least the matched command, so back() below has a character to read.
    const std::string line =
        footer.substr(start + 2, end == std::string::npos ? end : end - start - 2);
    // A trailing backslash means the example continues on the next line and would be cut short
    // here, so the search goes on from the end of this one.
    if (line.back() != '\\') {
      hints.push_back("for example: " + line);
      break;
    }
    start = end;
  }
  hints.push_back("see `zvst " + (path.empty() ? "help" : path + " --help") + "`");
  return hints;
}

}  // namespace zvst
