// SPDX-License-Identifier: Apache-2.0
#include "options/names.h"

#include <CLI/CLI.hpp>

#include "lib/run/worker_pool.h"
#include "options/usage.h"

namespace zvst {

// Declares where a tokens command takes its file names from and how many threads work on them. The
// files argument is not made required here, since the names can come from --files-from instead.
// Neither of the two is marked with MarkStandardInputUse, so "-" given to either counts as a
// reader of standard input, and CheckOptionsOnTheLine refuses it beside a second reader.
void AddNameOptions(CLI::App &command, TokenNameOptions *options, const std::string &what) {
  command.add_option("files", options->files, what)->type_name("FILE");
  CLI::Option_group *names = command.add_option_group("Names", "where the names come from");
  CLI::Option *files_from =
      names
          ->add_option("--files-from", options->files_from,
                       "read further names from FILE, one per line (- for standard input)")
          ->type_name("FILE");
  // -0 alone would be silently ignored, leaving the names split at newlines.
  names
      ->add_flag("-0,--null", options->null_separated,
                 "names in --files-from end with a NUL byte instead (find -print0)")
      ->needs(files_from);
  names
      ->add_option("-C,--directory", options->directory,
                   "names are stored, and looked up, relative to DIR")
      ->type_name("DIR");
  // The core count is looked up while the option is being added, so the help text varies with the
  // machine.
  names
      ->add_option("-j,--jobs", options->jobs,
                   "threads that read, hash and prove files (default: every core, here " +
                       std::to_string(AvailableCores()) + "); output is the same for any number")
      ->type_name("N")
      ->check(WholeNumber(1, 1024, "a number of threads"));
}

}  // namespace zvst
