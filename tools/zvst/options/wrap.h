/* SPDX-License-Identifier: Apache-2.0 */
// The Signature to wrap option group of `urls wrap` and `tokens wrap`:
// --tbs, --sig and the wrap's --cert.
#ifndef ZVST_OPTIONS_WRAP_H
#define ZVST_OPTIONS_WRAP_H

#include <string>

namespace CLI {
class App;
}

namespace zvst {

// The files a wrap reads: the to-be-signed DER, a raw signature over it made
// elsewhere, the signer's certificate.
struct WrapInputPaths {
  std::string tbs;
  std::string signature;
  std::string cert;
};

void AddWrapInputOptions(CLI::App &command, WrapInputPaths *paths);

}  // namespace zvst

#endif  // ZVST_OPTIONS_WRAP_H
