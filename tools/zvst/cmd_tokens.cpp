// zvst tokens encode|sign|wrap|verify: sign token lists, whose tokens are
// files named by their paths.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "crypto_files.h"
#include "sign_wrap.h"
#include "token_files.h"

namespace zvst {

namespace {

void AddFilesOption(CLI::App &command, std::vector<std::string> *files, const std::string &what) {
  command.add_option("files", *files, what)->required();
}

// ---- encode -------------------------------------------------------------

struct EncodeOptions {
  std::vector<std::string> files;
  std::string hash = "sha256";
  std::string out = "-";
};

int RunEncode(const EncodeOptions &options) {
  const int32_t hash_id = ParseHashOption(options.hash);
  const TokenList list = ReadTokenList(CheckTokenFiles(options.files), hash_id);
  WriteOutput(options.out, EncodeTokensToBeSigned(list, "the sign token list"), true);
  return kExitOk;
}

void AddEncode(CLI::App &tokens, Dispatch *dispatch) {
  auto options = std::make_shared<EncodeOptions>();
  CLI::App *command =
      tokens.add_subcommand("encode", "Write the to-be-signed DER listing files and their digests");
  AddFilesOption(*command, &options->files, "the files; each is listed under its path as given");
  AddHashOption(*command, &options->hash, "the digest of each file");
  AddOutputOption(*command, &options->out, "the to-be-signed DER");
  command->footer("Example:\n  zvst tokens encode driver.bin policy.xml -o tokens.tbs");
  command->callback(
      [options, dispatch] { dispatch->action = [options] { return RunEncode(*options); }; });
}

// ---- sign ---------------------------------------------------------------

struct TokenSignOptions {
  std::vector<std::string> files;
  SignOptions sign;
};

int RunSign(const TokenSignOptions &options) {
  const int32_t hash_id = ParseHashOption(options.sign.hash);
  const Signer signer = Signer::FromFiles(options.sign.key_path, options.sign.cert_path);
  const TokenList list = ReadTokenList(CheckTokenFiles(options.files), hash_id);
  const Bytes tbs = EncodeTokensToBeSigned(list, "the sign token list");
  const Bytes envelope = SignAndWrap(ListKind::kTokens, signer, hash_id, tbs, "the sign token list",
                                     options.sign.cert_path);
  WriteOutput(options.sign.out, envelope, true);
  return kExitOk;
}

void AddSign(CLI::App &tokens, Dispatch *dispatch) {
  auto options = std::make_shared<TokenSignOptions>();
  CLI::App *command =
      tokens.add_subcommand("sign", "List files with their digests, sign with a key file, wrap");
  AddFilesOption(*command, &options->files, "the files; each is listed under its path as given");
  AddSignOptions(*command, &options->sign);
  command->footer(
      "--hash gives both the digest of each file and the signature's digest.\n\n"
      "Example:\n"
      "  zvst tokens sign driver.bin policy.xml --key key.pem --cert cert.pem -o tokens.signed");
  command->callback(
      [options, dispatch] { dispatch->action = [options] { return RunSign(*options); }; });
}

// ---- wrap ---------------------------------------------------------------

void AddWrap(CLI::App &tokens, Dispatch *dispatch) {
  auto options = std::make_shared<WrapOptions>();
  CLI::App *command = tokens.add_subcommand(
      "wrap", "Wrap a signature made elsewhere (an HSM, openssl) into a signed sign token list");
  AddWrapOptions(*command, options.get());
  command->footer(
      "Example:\n"
      "  zvst tokens encode driver.bin policy.xml -o tokens.tbs\n"
      "  openssl dgst -sha256 -sign key.pem -out tokens.sig tokens.tbs\n"
      "  zvst tokens wrap --tbs tokens.tbs --sig tokens.sig --cert cert.pem -o tokens.signed");
  command->callback([options, dispatch] {
    dispatch->action = [options] { return RunWrap(ListKind::kTokens, *options); };
  });
}

// ---- verify -------------------------------------------------------------

struct VerifyOptions {
  std::string signed_path;
  std::vector<std::string> files;
  std::string cert_path;
};

// Proves one file: reads it and has the library check the envelope and the
// file's digest. Returns the library's code.
int32_t ProveFile(const TokenFile &file, const Bytes &envelope, const Bytes &certificate,
                  Progress *progress) {
  const Bytes data = ReadTokenFile(file, progress);
  TokenList single;
  AddToken(&single, file.path, ZVA_ST_HASH_SHA256, data, file.path);
  return VerifyTokens(single, envelope, certificate);
}

// Each file is proven on its own, so that every file that fails is named and
// only one file is held in memory at a time. A refusal of the envelope
// itself ends the run at the first file.
int RunVerify(const VerifyOptions &options) {
  const std::vector<TokenFile> files = CheckTokenFiles(options.files);
  const Bytes envelope = ReadInputFile(options.signed_path);
  const Certificate certificate = LoadCertificate(options.cert_path);
  std::vector<std::string> failures;
  {
    Progress progress("verifying", TotalSize(files), files.size());
    for (const TokenFile &file : files) {
      const int32_t code = ProveFile(file, envelope, certificate.der, &progress);
      if (code == 0) continue;
      if (!IsTokenProofCode(code)) ThrowRefusal(options.signed_path, code, TokenProofHint(code));
      failures.push_back(file.path + ": " + DescribeCode(code, TokenProofHint(code)));
    }
  }
  for (const std::string &failure : failures) std::fprintf(stderr, "zvst: %s\n", failure.c_str());
  std::printf("%zu of %zu files proven by %s\n", files.size() - failures.size(), files.size(),
              options.signed_path.c_str());
  return failures.empty() ? kExitOk : kExitRefused;
}

void AddVerify(CLI::App &tokens, Dispatch *dispatch) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App *command =
      tokens.add_subcommand("verify", "Check a signed sign token list and prove files against it");
  command->add_option("signed", options->signed_path, "the signed sign token list, DER")
      ->required();
  AddFilesOption(*command, &options->files,
                 "the files to prove; each must be listed under its path as given");
  command->add_option("--cert", options->cert_path, "the signer's certificate, PEM or DER")
      ->required();
  command->footer(
      "The certificate is used as given: its validity period and chain are not checked,\n"
      "so pin it or validate it first.\n\n"
      "Example:\n  zvst tokens verify tokens.signed driver.bin policy.xml --cert cert.pem");
  command->callback(
      [options, dispatch] { dispatch->action = [options] { return RunVerify(*options); }; });
}

}  // namespace

void AddTokensCommand(CLI::App &app, Dispatch *dispatch) {
  CLI::App *tokens = app.add_subcommand("tokens", "Sign token lists: files and their digests");
  tokens->require_subcommand(1);
  AddEncode(*tokens, dispatch);
  AddSign(*tokens, dispatch);
  AddWrap(*tokens, dispatch);
  AddVerify(*tokens, dispatch);
}

}  // namespace zvst
