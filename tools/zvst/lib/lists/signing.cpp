// SPDX-License-Identifier: Apache-2.0
#include "lib/lists/signing.h"

#include <ctime>

#include "lib/crypto/digests.h"
#include "lib/crypto/signing_fitness.h"
#include "lib/pkcs11/token_signer.h"
#include "lib/run/errors.h"
#include "lib/run/messages.h"

namespace zvst {

namespace {

// Picks a signer and checks it, signs and wraps to-be-signed bytes, and verifies a wrapped URL
// list through the library. SignerFor throws when the key has no signature algorithm for the
// digest, but only warns of a certificate that verifiers would refuse. SignAndWrap derives the
// signing digest again from hash_id, so it needs the hash_id SignerFor was given for that check to
// hold.
void RequireSignatureAlgorithm(const Signer &signer, int32_t hash_id) {
  const int32_t signing_hash = signer.SigningHashId(hash_id);
  if (DigestOfHashId(signing_hash) == nullptr) return;  // Sign names such numbers
  const int32_t asked[] = {signing_hash};
  if (!SignatureHashIds(signer.certificate().der, asked).empty()) return;
  ThrowNoSignatureAlgorithm(signer.certificate().der, signing_hash,
                            signer.key_name() + " (" + signer.key_description() + ")");
}

void WarnOfRefusedCertificate(const Signer &signer) {
  for (const std::string &refusal : SigningRefusals(signer.certificate(), std::time(nullptr))) {
    PrintWarning(signer.certificate_name() + " " + refusal +
                 "; verifiers that validate the signer will refuse this list");
  }
}

}  // namespace

Signer SignerFor(const KeyOptions &options, int32_t hash_id) {
  Signer signer = NamesTokenObject(options) ? TokenSigner(options) : Signer::FromKeyFile(options);
  // Comes before the warnings, so a key that cannot sign ends in the error alone.
  RequireSignatureAlgorithm(signer, hash_id);
  WarnOfRefusedCertificate(signer);
  return signer;
}

Bytes SignAndWrap(ListKind kind, const Signer &signer, int32_t hash_id, const Bytes &tbs,
                  const std::string &input) {
  const int32_t signing_hash = signer.SigningHashId(hash_id);
  // For a DSA key asked for hash_id 3 both are 3 and no note is printed; a different hash_id
  // becomes 3 and is noted.
  if (signing_hash != hash_id) {
    PrintNote("a DSA key signs with sha256 (hash_id 3), not " + HashName(hash_id));
  }
  const Bytes signature = signer.Sign(tbs, signing_hash);
  // The envelope gets signing_hash, not hash_id, because a verifier must use the digest that was
  // really signed with.
  return WrapSignature(kind, signing_hash, WrapParts{tbs, signature, signer.certificate().der},
                       WrapInputs{input, signer.key_name(), signer.certificate_name()});
}

void CheckWrappedUrlList(const Bytes &envelope, const Certificate &certificate,
                         const WrapInputs &names) {
  // The decoded list and hash_id are dropped; only the returned code decides.
  UrlList list;
  int32_t hash_id = 0;
  const int32_t code = DecodeSignedUrlsInto(&list, &hash_id, envelope, certificate.der);
  if (code != 0) {
    throw ToolError(ErrorKind::kRefusal, names.signature + ": the wrapped list does not verify: " +
                                             DescribeCode(code, EnvelopeHint(code)));
  }
}

}  // namespace zvst
