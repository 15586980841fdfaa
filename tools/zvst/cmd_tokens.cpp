// zvst tokens encode|sign|wrap|verify: sign token lists, whose tokens are
// files named by their paths.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <memory>

#include "commands.h"
#include "crypto_files.h"
#include "key_policy.h"
#include "sign_wrap.h"
#include "signed_files.h"
#include "signer_cert.h"
#include "text_escape.h"
#include "token_files.h"
#include "verify_report.h"

namespace zvst {

namespace {

// Binding a vector lets one positional argument take many values, and required() means at least
// one file must be given.
void AddFilesOption(CLI::App &command, std::vector<std::string> *files, const std::string &what) {
  command.add_option("files", *files, what)->required();
}

// ---- encode -------------------------------------------------------------

struct EncodeOptions {
  std::vector<std::string> files;
  std::string hash = "sha256";
  std::string out = "-";
};

// The digest name is parsed before any file is read, so a wrong one costs no hashing. The list is
// built from files and has no path of its own, so a fixed phrase names it in messages.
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
  // The callback fires during parsing and only stores the action; the work is done when dispatch's
  // action is run. The inner lambda copies the shared pointer, so the options outlive this
  // function and the callback.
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
  // The key is loaded before the files are read, so a wrong passphrase or missing key shows up
  // before what may be a long run of hashing.
  const Signer signer = Signer::FromOptions(options.sign.key);
  const TokenList list = ReadTokenList(CheckTokenFiles(options.files), hash_id);
  // The same buffer is signed and wrapped, since the signature holds only for these exact bytes.
  const Bytes tbs = EncodeTokensToBeSigned(list, "the sign token list");
  const Bytes envelope =
      SignAndWrap(ListKind::kTokens, signer, hash_id, tbs, "the sign token list");
  WriteSignedList(options.sign.out, ListKind::kTokens, envelope, options.sign.pem);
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
      "  zvst tokens sign driver.bin policy.xml --key key.pem --cert cert.pem -o tokens.signed\n"
      "  zvst tokens sign driver.bin --key enc.key --cert cert.pem --passin file:pass.txt \\\n"
      "      -o tokens.signed");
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
    // The token kind makes RunWrap refuse a list that names no files, and leaves out its extra
    // check for URL lists.
    dispatch->action = [options] { return RunWrap(ListKind::kTokens, *options); };
  });
}

// ---- verify -------------------------------------------------------------

struct VerifyOptions {
  std::string signed_path;
  std::vector<std::string> files;
  SignerCertOptions signer;
  bool json = false;
};

// A file that was not proven, with the library's code.
struct FileFailure {
  std::string path;
  // Never zero for a recorded failure: Prove returns on zero before it records anything.
  int32_t code;

  // Used for both the line on standard error and the report's "error" field, so the two agree word
  // for word.
  std::string Text() const { return path + ": " + DescribeCode(code, TokenProofHint(code)); }
};

// Files are proven in batches: one library call checks the envelope and a
// whole batch, so the envelope is decoded and its signature verified once per
// batch, and no more than a batch is held in memory. A batch that fails is
// halved until every file that fails is named.
constexpr size_t kBatchFiles = 1024;
// 64 MiB, or 67108864 bytes. The limit is tested after a file has been added, so a batch can run
// over it by its last file: 60 MiB followed by a 30 MiB file makes a batch of 90 MiB.
constexpr uint64_t kBatchBytes = 64ull << 20;

// files and data run in parallel: data[i] holds the contents of files[i]. The file pointers are
// borrowed from the caller's vector, which must neither grow nor go away while the batch is in
// use.
struct Batch {
  std::vector<const TokenFile *> files;
  std::vector<Bytes> data;
  uint64_t bytes = 0;

  bool full() const { return files.size() >= kBatchFiles || bytes >= kBatchBytes; }
  void Add(const TokenFile &file, Bytes contents) {
    // The size is added before the contents are moved away, because a moved-from buffer no longer
    // tells it.
    bytes += contents.size();
    files.push_back(&file);
    data.push_back(std::move(contents));
  }
};

// Holds references to the envelope, certificate and path, so these must outlive it. failures
// gathers across batches, and since the left half is proven before the right, it stays in the
// order the files were given.
struct Proof {
  const Bytes &envelope;
  const Bytes &certificate;
  const std::string &signed_path;
  std::vector<FileFailure> failures;

  // The library's code for the files [first, last) of batch.
  int32_t Check(const Batch &batch, size_t first, size_t last) const {
    TokenList list;
    for (size_t i = first; i < last; ++i) {
      const std::string &path = batch.files[i]->path;
      AddToken(&list, path, ZVA_ST_HASH_SHA256, batch.data[i], path);
    }
    // The code is returned and not thrown, because Prove has to tell a file that fails from an
    // envelope that is refused.
    return VerifyTokens(list, envelope, certificate);
  }

  // Proves the files [first, last) of batch, halving a range that fails
  // until each failing file is found. A refusal of the envelope itself,
  // which no file can pass, ends the run.
  void Prove(const Batch &batch, size_t first, size_t last) {
    // A range that passes costs this one call, so a batch without failures is never split.
    const int32_t code = Check(batch, first, last);
    if (code == 0) return;
    // This must come before the halving. A refused envelope fails for every range, so splitting
    // would blame each file in turn for a fault that is not its own.
    if (!IsTokenProofCode(code)) ThrowRefusal(signed_path, code, TokenProofHint(code));
    // A single file ends the recursion. Halving it would give an empty left half and the same
    // range again on the right, without end.
    if (last - first == 1) {
      failures.push_back(FileFailure{batch.files[first]->path, code});
      return;
    }
    // With files 0 to 4 and only file 3 failing, [0,5) splits at 2 and [0,2) passes; [2,5) splits
    // at 3 and [2,3) passes; [3,5) splits at 4, [3,4) fails and is recorded, and [4,5) passes.
    // That is seven calls. A full batch of 1024 files is halved at most ten times deep.
    const size_t middle = first + (last - first) / 2;
    Prove(batch, first, middle);
    Prove(batch, middle, last);
  }
  // The batch must hold at least one file, since the recursion stops only at a pass or at a range
  // of one.
  void Prove(const Batch &batch) { Prove(batch, 0, batch.files.size()); }
};

// Each file with its outcome, in the order given.
nlohmann::ordered_json FileResults(const std::vector<TokenFile> &files,
                                   const std::vector<FileFailure> &failures) {
  // The map points into failures, which must stay unchanged while the results are built.
  std::map<std::string, const FileFailure *> failed;
  for (const FileFailure &failure : failures) failed[failure.path] = &failure;
  // Starting from an explicit array makes an empty result print as [] and not null. The ordered
  // type keeps the fields as inserted, with the name first.
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  for (const TokenFile &file : files) {
    const auto found = failed.find(file.path);
    if (found == failed.end()) {
      results.push_back({{"name", file.path}, {"status", "proven"}});
    } else {
      results.push_back({{"name", file.path},
                         {"status", "refused"},
                         {"code", found->second->code},
                         {"error", found->second->Text()}});
    }
  }
  return results;
}

int VerifyFiles(const VerifyOptions &options, VerifyReport *report) {
  // The files are checked and the signer is resolved before any contents are read, so a bad path
  // or certificate ends the run early.
  const std::vector<TokenFile> files = CheckTokenFiles(options.files);
  const Bytes envelope = ReadSignedList(options.signed_path, ListKind::kTokens);
  if (report) report->SetEnvelope(envelope, ListKind::kTokens);
  const SignerCert signer =
      ResolveSignerCert(options.signer, envelope, ListKind::kTokens, options.signed_path);
  if (report) report->SetCertificateCheck(signer.Summary());
  // The envelope, the signer and the options all live to the end of this function, as the
  // references held here require.
  Proof proof{envelope, signer.certificate.der, options.signed_path, {}};
  {
    // The inner block ends the progress display before any warning, failure line or note is
    // printed.
    Progress progress("verifying", TotalSize(files), files.size());
    Batch batch;
    for (const TokenFile &file : files) {
      batch.Add(file, ReadTokenFile(file, &progress));
      // Testing after the add means that a file larger than the byte limit still goes through,
      // closing the batch it lands in.
      if (batch.full()) {
        proof.Prove(batch);
        // A fresh batch releases the contents held so far and sets the byte count back to zero.
        batch = Batch();
      }
    }
    // Proves what is left over. When the last file happened to fill a batch, nothing is left and
    // the call is skipped.
    if (!batch.files.empty()) proof.Prove(batch);
  }
  WarnIfWeakSigner(X509_get0_pubkey(signer.certificate.x509.get()), signer.source);
  for (const FileFailure &failure : proof.failures) {
    // Paths can hold control characters, so the text is escaped for the terminal. Standard error
    // is used so that standard output carries only the report.
    std::fprintf(stderr, "zvst: %s\n", EscapeForDisplay(failure.Text()).c_str());
  }
  if (report) {
    (*report)["proven"] = files.size() - proof.failures.size();
    (*report)["total"] = files.size();
    (*report)["files"] = FileResults(files, proof.failures);
    // Failed files do not keep the report from being written; it is told of them through the
    // argument.
    WriteOutput("-", report->Text(!proof.failures.empty()));
  }
  PrintNote(std::to_string(files.size() - proof.failures.size()) + " of " +
            std::to_string(files.size()) + " files proven by " + options.signed_path + "; " +
            signer.Summary());
  // A file that fails does not stop the others from being checked. The exit code tells of it only
  // here, once every file has its result.
  return proof.failures.empty() ? kExitOk : kExitRefused;
}

int RunVerify(const VerifyOptions &options) {
  return RunWithReport(options.json, options.signed_path, "-",
                       [&options](VerifyReport *report) { return VerifyFiles(options, report); });
}

void AddVerify(CLI::App &tokens, Dispatch *dispatch) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App *command =
      tokens.add_subcommand("verify", "Check a signed sign token list and prove files against it");
  // CLI11 fills positionals in the order they are added, so this has to come before the files: the
  // first argument is the signed list and the rest are the files to prove.
  command->add_option("signed", options->signed_path, "the signed sign token list, DER or PEM")
      ->required();
  AddFilesOption(*command, &options->files,
                 "the files to prove; each must be listed under its path as given");
  AddSignerCertOptions(*command, &options->signer, SignerCertNeed::kRequired);
  AddJsonReportOption(*command, &options->json);
  command->footer(SignerCertHelp(
      "zvst tokens verify tokens.signed driver.bin policy.xml --cert cert.pem\n"
      "  zvst tokens verify tokens.signed driver.bin --certs signers/ --ca root.pem \\\n"
      "      --untrusted ca.pem --at 2026-03-01"));
  command->callback(
      [options, dispatch] { dispatch->action = [options] { return RunVerify(*options); }; });
}

}  // namespace

void AddTokensCommand(CLI::App &app, Dispatch *dispatch) {
  CLI::App *tokens = app.add_subcommand("tokens", "Sign token lists: files and their digests");
  tokens->require_subcommand(0, 1);  // main names a missing or unknown one
  tokens->footer(
      "Each file is listed under its path as given, with the digest of its bytes.\n\n"
      "Example:\n"
      "  zvst tokens sign driver.bin policy.xml --key key.pem --cert cert.pem -o tokens.signed\n"
      "  zvst tokens verify tokens.signed driver.bin policy.xml --cert cert.pem");
  AddEncode(*tokens, dispatch);
  AddSign(*tokens, dispatch);
  AddWrap(*tokens, dispatch);
  AddVerify(*tokens, dispatch);
}

}  // namespace zvst
