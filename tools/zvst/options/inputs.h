/* SPDX-License-Identifier: Apache-2.0 */
// The positional arguments more than one command takes: a URL list and a
// signed list, each declared once.
#ifndef ZVST_OPTIONS_INPUTS_H
#define ZVST_OPTIONS_INPUTS_H

#include <string>

#include "lib/lists/library_calls.h"

namespace CLI {
class App;
}

namespace zvst {

// The required argument "list": a URL list, JSON.
void AddListArgument(CLI::App &command, std::string *path);
// The required argument "signed": a signed list of kind, DER or PEM.
void AddSignedListArgument(CLI::App &command, std::string *path, ListKind kind);

}  // namespace zvst

#endif  // ZVST_OPTIONS_INPUTS_H
