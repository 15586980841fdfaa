/* SPDX-License-Identifier: Apache-2.0 */
// Usage errors in zvst's words. The parser (CLI11) finds what is wrong with
// a command line; what the user reads is said here, from the parser's state
// rather than its text: a missing option names what to give and how, a bad
// value names the option and what it takes, a stray word names the command.
// Options that are required or checked are declared through these helpers,
// so that each brings the words its error needs.
#ifndef ZVST_OPTIONS_USAGE_H
#define ZVST_OPTIONS_USAGE_H

#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
class ParseError;
class Validator;
}  // namespace CLI

namespace zvst {

// option is required; left out, the error says "give WHAT: --key FILE"
// (for an argument, "give WHAT").
CLI::Option *Require(CLI::Option *option, const std::string &what);

// Of group's options exactly one (at_most_one: at most one) must be given;
// left out, the error says "give WHAT: --cert FILE or --certs FILE|DIR".
void RequireOneOf(CLI::App *group, const std::string &what, bool at_most_one);

// A whole number from min to max, else "-j/--jobs: expected a number of
// threads, a whole number from 1 to 1024, not "0"". what names the number
// in the message; say_range false leaves the bounds out (a type's limits).
CLI::Validator WholeNumber(long long min, long long max, const std::string &what,
                           bool say_range = true);
// One of the words, else "--crl-check: expected leaf or all, not some".
CLI::Validator OneOf(const std::vector<std::string> &words);

// How messages name an option: "--ca", "-C/--directory", or an argument's
// "SIGNED".
std::string OptionName(const CLI::Option &option);

// The last command named on the line, "urls" for `zvst urls frobnicate`
// (path "urls"; empty for zvst itself).
const CLI::App &DeepestCommand(const CLI::App &app, std::string *path);

// The one line that says what is wrong with the command line, for a parse
// error other than a call for help or the version; app is the whole
// command line as far as it was parsed.
std::string UsageErrorText(const CLI::App &app, const CLI::ParseError &error);

// The hints after a usage error of command (path "urls verify"): its first
// example, where it has a one-line one, and where its help is.
std::vector<std::string> UsageHints(const CLI::App &command, const std::string &path);

}  // namespace zvst

#endif  // ZVST_OPTIONS_USAGE_H
