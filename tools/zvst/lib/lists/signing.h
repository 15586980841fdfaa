/* SPDX-License-Identifier: Apache-2.0 */
// Making and checking a signed list from the parts a producer has: a signer
// here, or a signature made elsewhere with its certificate. Signing reads in
// two steps: SignerFor (the key and certificate chosen and checked before
// anything is hashed), then SignAndWrap.
#ifndef ZVST_LIB_LISTS_SIGNING_H
#define ZVST_LIB_LISTS_SIGNING_H

#include <string>

#include "lib/crypto/signature_check.h"
#include "lib/crypto/signer.h"
#include "lib/io/bytes.h"
#include "lib/lists/library_calls.h"

namespace zvst {

// The signer the options name, on a token when --key or --cert is a
// pkcs11: URI, else from the key file; checked before anything is hashed
// or signed: a digest (hash_id) its key has no signature algorithm with is
// a usage error naming those it has; a certificate that verifiers
// validating the signer will refuse (expired, not yet valid, a keyUsage
// that does not allow signing) is warned of, and the list is signed all
// the same.
Signer SignerFor(const KeyOptions &options, int32_t hash_id);

// Signs tbs with signer and wraps the signature into the envelope of kind.
// hash_id is the digest asked for; a DSA key signs with SHA-256 whatever it
// is, and a note on standard error says so.
Bytes SignAndWrap(ListKind kind, const Signer &signer, int32_t hash_id, const Bytes &tbs,
                  const std::string &input);

// Checks a wrapped URL list the way a consumer will: the library decodes it
// and verifies its signature against the certificate. Refuses (exit 1) with
// the library's code. (The library checks a sign token list only together
// with tokens to prove, which wrap does not have; CheckSignatureFits covers
// its signature.)
void CheckWrappedUrlList(const Bytes &envelope, const Certificate &certificate,
                         const WrapInputs &names);

}  // namespace zvst

#endif  // ZVST_LIB_LISTS_SIGNING_H
