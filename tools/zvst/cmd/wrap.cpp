#include "cmd/wrap.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "lib/crypto/certificates.h"
#include "lib/crypto/signature_check.h"
#include "lib/lists/signed_files.h"

namespace zvst {

Bytes SignAndWrap(ListKind kind, const Signer &signer, int32_t hash_id, const Bytes &tbs,
                  const std::string &input) {
  const int32_t signing_hash = signer.SigningHashId(hash_id);
  if (signing_hash != hash_id) {
    PrintNote("note: a DSA key signs with sha256 (hash_id 3), not " + HashName(hash_id));
  }
  const Bytes signature = signer.Sign(tbs, signing_hash);
  return WrapSignature(kind, signing_hash, signer.certificate().der, signature, tbs, input,
                       signer.certificate_name());
}

void AddWrapOptions(CLI::App &command, WrapOptions *options) {
  command.add_option("--tbs", options->tbs_path, "the to-be-signed DER that was signed")
      ->required();
  command.add_option("--sig", options->signature_path, "the raw signature bytes")->required();
  command.add_option("--cert", options->cert_path, "the signer's certificate, PEM or DER")
      ->required();
  AddHashOption(command, &options->hash, "the digest the signature was made with");
  AddOutputOption(command, &options->out, "the signed list, DER (PEM with --pem)");
  AddPemOption(command, &options->pem);
}

int RunWrap(ListKind kind, const WrapOptions &options) {
  const int32_t hash_id = ParseHashOption(options.hash);
  const Bytes tbs = ReadInputFile(options.tbs_path);
  if (kind == ListKind::kTokens && IsEmptyList(tbs)) {
    ThrowInputError(DisplayInputName(options.tbs_path),
                    "the sign token list names no files; a signed list of none proves nothing");
  }
  const Bytes signature = ReadInputFile(options.signature_path);
  const Certificate certificate = LoadCertificate(options.cert_path);
  const WrapInputs names{options.tbs_path, options.signature_path, options.cert_path};
  RequireSignature(signature, names);
  const Bytes envelope = WrapSignature(kind, hash_id, certificate.der, signature, tbs,
                                       options.tbs_path, options.cert_path);
  CheckSignatureFits(certificate, hash_id, signature, tbs, names);
  if (kind == ListKind::kUrls) CheckWrappedUrlList(envelope, certificate, names);
  WriteSignedList(options.out, kind, envelope, options.pem);
  return kExitOk;
}

void AddSignOptions(CLI::App &command, SignOptions *options) {
  AddKeyOptions(command, &options->key);
  AddHashOption(command, &options->hash, "the digest to sign with");
  AddOutputOption(command, &options->out, "the signed list, DER (PEM with --pem)");
  AddPemOption(command, &options->pem);
}

}  // namespace zvst
