// SPDX-License-Identifier: Apache-2.0
// zvst tokens encode|sign|wrap|verify: sign token lists, whose tokens are
// files named by their paths.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "cmd/commands.h"
#include "cmd/wrap.h"
#include "lib/crypto/certificates.h"
#include "lib/crypto/der_objects.h"
#include "lib/crypto/key_policy.h"
#include "lib/io/input.h"
#include "lib/io/output.h"
#include "lib/lists/json_lists.h"
#include "lib/lists/signed_files.h"
#include "lib/lists/signing.h"
#include "lib/lists/token_files.h"
#include "lib/lists/token_proof.h"
#include "lib/lists/token_tree.h"
#include "lib/lists/verify_report.h"
#include "lib/run/messages.h"
#include "lib/run/test_seams.h"
#include "lib/text/escape.h"
#include "lib/trust/signer_cert.h"
#include "options/bind.h"
#include "options/check.h"
#include "options/digest.h"
#include "options/inputs.h"
#include "options/names.h"
#include "options/output.h"
#include "options/sign.h"
#include "options/signer_cert.h"
#include "options/tree.h"
#include "options/trust.h"

namespace zvst {

namespace {

constexpr char kListInput[] = "the sign token list";
// The test seam (lib/run/test_seams.h) between the read of the signed list
// and the walk of --strict.
constexpr char kSeamBeforeWalk[] = "before-walk";

constexpr char kNamesHelp[] =
    "Names come from the command line and from --files-from (one per line, or\n"
    "NUL-terminated with -0), and are stored relative to -C DIR when given.\n"
    "Two files under one name are refused. Files are hashed on -j N threads\n"
    "(default: every core); the output is the same for any N.\n"
    "A name with a NUL byte, an empty or a . component (./a) is refused.\n"
    "--all lists every file beneath -C DIR (default: the current directory)\n"
    "instead, in byte order of the names, but the output file and names\n"
    "matching --exclude; a symbolic link to a regular file inside DIR is\n"
    "listed under its own name, any other link or special file is refused.\n\n";

constexpr char kAllHelp[] =
    "list every file beneath -C DIR (default: the current directory), recursively";

// Where the names to check came from: the user, or the walk of --all.
enum class NameSource { kGiven, kWalked };

// A glob for --exclude that leaves out the component of name that is not
// UTF-8, to be typed as the message shows it: each byte that messages show
// escaped (of an ill-formed sequence, a control byte, a backslash, an
// invisible character) and each quote as `?`, which fnmatch matches to any
// one byte; fnmatch's `*`, `?` and `[` each in brackets.
std::string ExcludeGlobFor(const std::string &name) {
  const size_t start = [&name] {
    size_t begin = 0;
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', begin)) {
      if (!IsValidUtf8(std::string_view(name).substr(begin, slash - begin))) return begin;
      begin = slash + 1;
    }
    return begin;
  }();
  const std::string_view component =
      std::string_view(name).substr(start, name.find('/', start) - start);
  std::string glob;
  for (size_t i = 0; i < component.size();) {
    size_t length = 1;  // of the UTF-8 sequence at i, if there is one
    while (length <= 4 && i + length <= component.size() &&
           !IsValidUtf8(component.substr(i, length))) {
      ++length;
    }
    if (length > 4 || i + length > component.size()) length = 1;
    const std::string_view character = component.substr(i, length);
    if (!IsValidUtf8(character) || character == "'" || EscapeForDisplay(character) != character) {
      glob.append(length, '?');
    } else if (character == "*" || character == "?" || character == "[") {
      glob += "[" + std::string(character) + "]";
    } else {
      glob += character;
    }
    i += length;
  }
  return glob;
}

// The names, checked as names (CheckGivenNames, and as UTF-8, the text a
// list holds); with a directory, each name must stay inside it, as
// `tokens verify --all` will require.
std::vector<TokenName> CheckedNames(std::vector<TokenName> names, const BaseDirectory &dir,
                                    NameSource source = NameSource::kGiven) {
  // Refused by name before any file is read; the encoder would refuse the
  // whole list later with only its code. A walked name is one the user
  // never typed: the hint says how to leave it out.
  for (const TokenName &name : names) {
    if (!IsValidUtf8(name.name)) {
      ThrowInputError(name.name,
                      "the name is not valid UTF-8, and a sign token list holds names "
                      "as UTF-8 text" +
                          std::string(source == NameSource::kWalked
                                          ? "; rename it, or leave it out with --exclude '" +
                                                ExcludeGlobFor(name.name) + "'"
                                          : ""));
    }
  }
  CheckGivenNames(names, !dir.is_current(), true);
  return names;
}

std::vector<TokenName> GivenNames(const TokenNameOptions &options, const BaseDirectory &dir) {
  std::vector<TokenName> names = CollectTokenNames(options, false);
  RefuseDuplicateNames(names);
  return CheckedNames(std::move(names), dir);
}

// A sign token list names each file, so no token can come from standard
// input (a name given as "-" would be stored as the name "-").
void RefuseStandardInput(const TokenNameOptions &names) {
  for (const std::string &name : names.files) {
    if (name == "-") {
      throw ToolError(ErrorKind::kUsage,
                      "-: a sign token list names each file by its name, so a token cannot "
                      "come from standard input; use --files-from - to read names from "
                      "standard input");
    }
  }
}

// -o inside the tree may replace a list of ours (recognised by its bytes:
// a signed sign token list, or the to-be-signed one encode writes), as
// signing a tree again in place needs, but no other file of the tree: that
// file would be left out of the list and then overwritten.
void RefuseOutputOverTreeFile(const std::string &out, const BaseDirectory &dir) {
  const std::optional<Bytes> replaced = ReadOutputTarget(out, kSignedListLimit.most);
  struct stat top {};
  if (!replaced || fstatat(dir.fd(), ".", &top, 0) != 0 || !OutputLiesBeneath(out, top) ||
      HoldsSignedList(*replaced, ListKind::kTokens) ||
      DescribeDer(*replaced) == "a to-be-signed sign token list") {
    return;
  }
  throw ToolError(ErrorKind::kUsage,
                  out +
                      ": a file of the tree being signed, not a sign token list; -o may "
                      "replace only a list of ours there (write the list outside " +
                      dir.Described() + ")");
}

// What sign --all cannot list, said of entry, or nothing: a link is
// listed only when it leads to a regular file inside the directory (its
// data proven by verify through the same opener), and no special file is.
std::string UnlistableEntry(const BaseDirectory &dir, const TreeEntry &entry) {
  constexpr char kHint[] = "; leave it out with --exclude";
  if (entry.kind == EntryKind::kRegular) return "";
  if (entry.kind != EntryKind::kSymlink) {
    return std::string("a ") + EntryKindName(entry.kind) +
           "; sign --all lists regular files and symbolic links to them" + kHint;
  }
  const OpenedFile target = OpenTokenFile(dir, entry.name);
  if (target.error.none()) return "";
  return "a symbolic link that cannot be listed: " + target.error.why +
         "; sign --all lists a link only when it leads to a regular file inside " +
         dir.Described() + kHint;
}

// The names of every entry the walk of the tree finds, each a regular file
// or a link to one; out, the list being written, is never one of them.
// *summary says what was listed.
std::vector<TokenName> WalkedNames(const TokenNameOptions &names, const TreeOptions &tree,
                                   const BaseDirectory &dir, const std::string &out,
                                   std::string *summary) {
  if (!names.files.empty() || !names.files_from.empty()) {
    throw ToolError(ErrorKind::kUsage,
                    "--all lists every file beneath the directory; name no files with it");
  }
  RefuseOutputOverTreeFile(out, dir);
  const TokenTree walked = WalkTokenTree(dir, tree.excludes, RegularFileAt(out), names.Jobs());
  if (walked.entries.empty()) ThrowInputError(dir.Described(), "no file to list");
  std::vector<TokenName> listed;
  listed.reserve(walked.entries.size());
  for (const TreeEntry &entry : walked.entries) {
    const std::string why = UnlistableEntry(dir, entry);
    if (!why.empty()) ThrowInputError(dir.Shown(entry.name), why);
    listed.push_back(TokenName{entry.name, "the walk"});
  }
  *summary = DescribeListedTree(walked);
  return CheckedNames(std::move(listed), dir, NameSource::kWalked);
}

// The to-be-signed list of the files named or walked; with --all, *summary
// gets what the walk found, for the caller to print once the list is out.
Bytes EncodeFiles(const TokenNameOptions &names, const TreeOptions &tree, int32_t hash_id,
                  const std::string &out, std::string *summary) {
  if (!tree.all && !tree.excludes.empty()) {
    throw ToolError(ErrorKind::kUsage,
                    "--exclude leaves names out of the walk of --all; give --all");
  }
  RefuseStandardInput(names);
  // With -C, and for --all always, every name is opened beneath DIR, as
  // `tokens verify --all` will open it.
  const BaseDirectory dir(names.directory, tree.all || !names.directory.empty());
  if (tree.all) {
    return EncodeTokenFilesToBeSigned(dir, WalkedNames(names, tree, dir, out, summary), hash_id,
                                      names.Jobs(), kListInput);
  }
  return EncodeTokenFilesToBeSigned(dir, GivenNames(names, dir), hash_id, names.Jobs(), kListInput);
}

// ---- encode -------------------------------------------------------------

struct EncodeOptions {
  TokenNameOptions names;
  TreeOptions tree;
  HashOptions digest;
  OutputOptions output;
};

Outcome RunEncode(const EncodeOptions &options) {
  const int32_t hash_id = ParseHashOption(options.digest.hash);
  std::string summary;
  WriteOutput(options.output.out,
              EncodeFiles(options.names, options.tree, hash_id, options.output.out, &summary),
              true);
  if (!summary.empty()) PrintSummary(summary);
  return Outcome::kDone;
}

void AddEncode(CLI::App &tokens, Dispatch *dispatch) {
  auto options = std::make_shared<EncodeOptions>();
  CLI::App *command =
      tokens.add_subcommand("encode", "Write the to-be-signed DER listing files and their digests");
  AddNameOptions(*command, &options->names, "the files; each is listed under its path as given");
  AddTreeOptions(*command, &options->tree, kAllHelp);
  AddHashOptions(*command, &options->digest, "the digest of each file");
  AddOutputOptions(*command, &options->output, OutputSpec{"the to-be-signed DER"});
  command->footer(std::string(kNamesHelp) +
                  "Example:\n  zvst tokens encode --all -C tree --exclude '*.tmp' -o tree.tbs\n"
                  "  zvst tokens encode driver.bin policy.xml -o tokens.tbs\n"
                  "  find . -type f -printf '%P\\0' | zvst tokens encode --files-from - -0 -o "
                  "tree.tbs");
  BindAction(*command, dispatch, options, RunEncode);
}

// ---- sign ---------------------------------------------------------------

struct TokenSignOptions {
  TokenNameOptions names;
  TreeOptions tree;
  SignOptions sign;
};

Outcome RunSign(const TokenSignOptions &options) {
  const int32_t hash_id = ParseHashOption(options.sign.digest.hash);
  const Signer signer = SignerFor(options.sign.key, hash_id);
  std::string summary;
  const Bytes tbs =
      EncodeFiles(options.names, options.tree, hash_id, options.sign.output.out, &summary);
  const Bytes envelope = SignAndWrap(ListKind::kTokens, signer, hash_id, tbs, kListInput);
  WriteSignedList(options.sign.output.out, ListKind::kTokens, envelope, options.sign.output.pem);
  if (!summary.empty()) PrintSummary(summary);
  return Outcome::kDone;
}

void AddSign(CLI::App &tokens, Dispatch *dispatch) {
  auto options = std::make_shared<TokenSignOptions>();
  CLI::App *command =
      tokens.add_subcommand("sign", "List files with their digests, sign with a key file, wrap");
  AddNameOptions(*command, &options->names, "the files; each is listed under its path as given");
  AddTreeOptions(*command, &options->tree, kAllHelp);
  AddSignOptions(*command, &options->sign);
  command->footer(
      std::string(kNamesHelp) +
      "--hash gives both the digest of each file and the signature's digest.\n\n"
      "Example:\n"
      "  zvst tokens sign --all -C tree --key key.pem --cert cert.pem -o tree.signed\n"
      "  zvst tokens sign driver.bin policy.xml --key key.pem --cert cert.pem -o tokens.signed\n"
      "  zvst tokens sign driver.bin --key enc.key --cert cert.pem --passin file:pass.txt \\\n"
      "      -o tokens.signed\n"
      "  (cd tree && find . -type f -printf '%P\\0') |\n"
      "    zvst tokens sign -C tree --files-from - -0 --key key.pem --cert cert.pem -o "
      "tree.signed\n"
      "  zvst tokens sign driver.bin policy.xml --key \\\n"
      "      'pkcs11:token=signer;object=fw-key' --cert fw.pem -o tokens.signed");
  BindAction(*command, dispatch, options, RunSign);
}

// ---- verify -------------------------------------------------------------

struct VerifyOptions {
  std::string signed_path;
  TokenNameOptions names;
  TreeOptions tree;  // --all; --exclude for --strict's walk
  CheckOptions check;
  SignerCertChoice signer;
  TrustOptions trust;
  OutputOptions output;
};

// What follows "NAME: FAILED" on a file's line, as sha256sum -c prints
// them: nothing for a file whose digest differs, else what went wrong.
std::string FailureLineDetail(const ItemResult &result) {
  switch (result.outcome) {
    case ItemOutcome::kRefused:
      return result.code == ZVA_ST_ERR_DIGEST_MISMATCH
                 ? ""
                 : " " + DescribeCode(result.code, TokenProofHint(result.code));
    case ItemOutcome::kUnreadable:
    case ItemOutcome::kOutside:
      return " " + result.why;
    case ItemOutcome::kUnsafe:
      return " unsafe name, not opened";
    case ItemOutcome::kDuplicate:
      return " listed more than once; only its first entry is proven";
    default:
      return "";
  }
}

// The same for the error text of --json, which has said "open or read
// (WHY)" of a file that could not be read since it was first written.
std::string FailureJsonDetail(const ItemResult &result) {
  if (result.outcome == ItemOutcome::kUnreadable) return " open or read (" + result.why + ")";
  return FailureLineDetail(result);
}

// The outcomes counted in the summary, in its order.
struct Tally {
  size_t proven = 0, differ = 0, unreadable = 0, unsafe = 0, outside = 0, duplicate = 0, other = 0,
         unlisted = 0, ignored = 0;
  size_t failed() const {
    return differ + unreadable + unsafe + outside + duplicate + other + unlisted;
  }

  void Count(const ItemResult &result) {
    switch (result.outcome) {
      case ItemOutcome::kProven:
        ++proven;
        return;
      case ItemOutcome::kRefused:
        ++(result.code == ZVA_ST_ERR_DIGEST_MISMATCH ? differ : other);
        return;
      case ItemOutcome::kUnreadable:
        ++unreadable;
        return;
      case ItemOutcome::kUnsafe:
        ++unsafe;
        return;
      case ItemOutcome::kOutside:
        ++outside;
        return;
      case ItemOutcome::kDuplicate:
        ++duplicate;
        return;
      case ItemOutcome::kIgnored:
        ++ignored;
        return;
      default:
        ++other;
        return;
    }
  }

  // ": 1 differ, 2 unlisted" (nothing when none failed).
  std::string Failures() const {
    std::string counts;
    for (const auto &[count, what] :
         {std::pair{differ, "differ"}, std::pair{unreadable, "missing or unreadable"},
          std::pair{unsafe, "unsafe"}, std::pair{outside, "outside the directory"},
          std::pair{duplicate, "listed more than once"}, std::pair{other, "refused"},
          std::pair{unlisted, "unlisted"}}) {
      if (count > 0) counts += (counts.empty() ? ": " : ", ") + std::to_string(count) + " " + what;
    }
    return counts;
  }
};

// How much goes to standard output: every line, the FAILED ones (-q), or
// none (--status, and --json, which prints its object instead).
enum class LineOutput { kAll, kFailures, kNone };

void PrintFileLine(LineOutput lines, const std::string &name, const char *verdict,
                   const std::string &detail) {
  if (lines == LineOutput::kNone) return;
  std::printf("%s: %s%s\n", EscapeChecksumResultName(name).c_str(), verdict, detail.c_str());
}

// One line per file in order (an ignored one gets none), then one per entry
// of the tree the list does not name, with its kind; the tally of them all.
Tally ReportFiles(const std::vector<NamedFile> &files, const std::vector<ItemResult> &results,
                  const std::vector<TreeEntry> &unlisted, LineOutput lines) {
  Tally tally;
  for (size_t i = 0; i < files.size(); ++i) {
    const ItemResult &result = results[i];
    tally.Count(result);
    if (result.outcome == ItemOutcome::kIgnored) continue;
    if (result.outcome == ItemOutcome::kProven) {
      if (lines == LineOutput::kAll) PrintFileLine(lines, files[i].name, "OK", "");
      continue;
    }
    PrintFileLine(lines, files[i].name, "FAILED", FailureLineDetail(result));
  }
  for (const TreeEntry &entry : unlisted) {
    PrintFileLine(lines, entry.name, "UNLISTED", std::string(" ") + EntryKindName(entry.kind));
  }
  tally.unlisted = unlisted.size();
  return tally;
}

// The files of names, each pending, to be opened once by the proof.
std::vector<NamedFile> FilesOf(const std::vector<std::string> &names,
                               std::vector<ItemResult> *results) {
  std::vector<NamedFile> files(names.size());
  results->assign(names.size(), ItemResult{});
  for (size_t i = 0; i < names.size(); ++i) files[i].name = names[i];
  return files;
}

// The files of a list's entries, in list order: unsafe names and later
// entries of a name (which the checked list marks) are settled here.
std::vector<NamedFile> ListedFilesOf(const CheckedTokenList &list,
                                     std::vector<ItemResult> *results) {
  std::vector<NamedFile> files(list.size());
  results->assign(files.size(), ItemResult{});
  for (size_t i = 0; i < files.size(); ++i) {
    files[i].name = list.NameOf(i);
    if (IsUnsafeName(files[i].name)) {
      (*results)[i].outcome = ItemOutcome::kUnsafe;
    } else if (list.IsLaterEntryOfItsName(i)) {
      (*results)[i].outcome = ItemOutcome::kDuplicate;
    }
  }
  return files;
}

// Pins file to the regular file entry is, or for a link to the regular
// file it leads to; other entries are left to the proof to refuse.
void Pin(const BaseDirectory &dir, const TreeEntry &entry, NamedFile *file) {
  FileIdentity identity = entry.identity;
  uint64_t size = entry.size;
  if (entry.kind == EntryKind::kSymlink) {
    const OpenedFile target = OpenTokenFile(dir, entry.name);
    if (!target.error.none()) return;
    identity = FileIdentity{target.info.st_dev, target.info.st_ino};
    size = static_cast<uint64_t>(target.info.st_size);
  } else if (entry.kind != EntryKind::kRegular) {
    return;
  }
  file->device = identity.device;
  file->inode = identity.inode;
  file->size = size;
  file->checked = true;
}

// The entries --strict found unlisted, for --json: each name (with
// name_hex when it is not UTF-8, so that no two names read alike) and kind.
nlohmann::ordered_json UnlistedResults(const std::vector<TreeEntry> &unlisted) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const TreeEntry &entry : unlisted) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    PutLosslessText(&item, "name", entry.name);
    item["kind"] = EntryKindName(entry.kind);
    list.push_back(std::move(item));
  }
  return list;
}

// The status of each file for --json, in the order given or listed.
nlohmann::ordered_json FileResults(const std::vector<NamedFile> &files,
                                   const std::vector<ItemResult> &results) {
  static constexpr const char *kStatus[] = {"pending", "proven",    "refused", "unreadable",
                                            "unsafe",  "duplicate", "outside", "ignored"};
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (size_t i = 0; i < files.size(); ++i) {
    const ItemResult &result = results[i];
    nlohmann::ordered_json entry = {{"name", files[i].name},
                                    {"status", kStatus[static_cast<int>(result.outcome)]}};
    if (result.outcome == ItemOutcome::kRefused) {
      entry["code"] = result.code;
      entry["error"] =
          files[i].name + ": " + DescribeCode(result.code, TokenProofHint(result.code));
    } else if (result.outcome != ItemOutcome::kProven && result.outcome != ItemOutcome::kIgnored) {
      entry["error"] = files[i].name + ":" + FailureJsonDetail(result);
    }
    list.push_back(std::move(entry));
  }
  return list;
}

// The entries of the tree, walked as `sign --all` walks it, that are no
// file the list names, in byte order; the signed list itself, the file
// (device and inode) it was read from, is none of them. Each listed file
// the walk found is pinned to what it found (through a link: what the link
// leads to now, beneath the directory), so that the files proven are the
// very files the walk accounted for: a folder or link swapped in between
// fails them as replaced.
std::vector<TreeEntry> WalkAndPin(const VerifyOptions &options, const BaseDirectory &dir,
                                  const std::optional<FileIdentity> &signed_list,
                                  const std::vector<ItemResult> &results,
                                  std::vector<NamedFile> *files) {
  std::unordered_map<std::string_view, size_t> listed;
  listed.reserve(files->size());
  for (size_t i = 0; i < files->size(); ++i) listed.emplace((*files)[i].name, i);
  TokenTree tree = WalkTokenTree(dir, options.tree.excludes, signed_list, options.names.Jobs());
  std::vector<TreeEntry> unlisted;
  for (TreeEntry &entry : tree.entries) {
    const auto found = listed.find(entry.name);
    if (found == listed.end()) {
      unlisted.push_back(std::move(entry));
    } else if (results[found->second].outcome == ItemOutcome::kPending) {
      Pin(dir, entry, &(*files)[found->second]);
    }
  }
  return unlisted;
}

void RefuseVerifyUsage(const VerifyOptions &options) {
  const bool named = !options.names.files.empty() || !options.names.files_from.empty();
  if (options.tree.all && named) {
    throw ToolError(ErrorKind::kUsage,
                    "--all proves the files the list names; name no files with it");
  }
  if (options.check.strict && !options.tree.all) {
    throw ToolError(ErrorKind::kUsage, "--strict checks the tree of --all; give --all");
  }
  if (!options.tree.all && !named) {
    throw ToolError(ErrorKind::kUsage,
                    "no files: name them, give --files-from FILE, or prove every file "
                    "the list names with --all");
  }
  if (!options.check.strict && !options.tree.excludes.empty()) {
    throw ToolError(ErrorKind::kUsage,
                    "--exclude leaves names out of the walk of --strict; give --strict");
  }
  if (options.check.status && options.output.json) {
    throw ToolError(ErrorKind::kUsage,
                    "--status prints nothing and --json prints a report; give one");
  }
  RefuseStandardInput(options.names);
}

Outcome VerifyFiles(const VerifyOptions &options, VerifyReport *report) {
  RefuseVerifyUsage(options);
  // A signed list names the files --all opens: they stay beneath the
  // directory, the current one too. Named files stay beneath -C DIR.
  const BaseDirectory dir(options.names.directory,
                          options.tree.all || !options.names.directory.empty());
  // Readers beyond a few spend their time in the kernel's lock of the
  // descriptor table: the default stops there.
  const unsigned jobs = options.names.jobs != 0
                            ? options.names.jobs
                            : std::min(options.names.Jobs(), kMaxDefaultProofJobs);
  std::vector<ItemResult> results;
  std::vector<NamedFile> files;
  if (!options.tree.all) {
    const std::vector<TokenName> given = CollectTokenNames(options.names, false);
    CheckGivenNames(given, dir.beneath(), false);
    std::vector<std::string> names;
    for (const TokenName &name : given) names.push_back(name.name);
    files = FilesOf(names, &results);
  }
  struct stat read_from {};
  Bytes envelope = ReadSignedList(options.signed_path, ListKind::kTokens, &read_from);
  if (report) report->SetEnvelope(envelope, ListKind::kTokens);
  const ResolvedSigner resolved = ResolveSignerCert(options.signer, options.trust, envelope,
                                                    ListKind::kTokens, options.signed_path);
  if (report) (*report)["certificate"] = resolved.signer.Json();
  const SignerCert &signer = resolved.Accepted();
  const Bytes &certificate = signer.certificate.der;
  const CheckedTokenList checked(envelope, certificate, options.signed_path);
  // The checked list holds all the proof reads: the DER goes.
  Bytes().swap(envelope);
  if (checked.size() == 0) {
    throw ToolError(ErrorKind::kRefusal, options.signed_path + ": the signed list names no files");
  }
  if (options.tree.all) files = ListedFilesOf(checked, &results);
  // The walk comes first: the files proven are then those it found.
  if (options.check.strict) PassTestSeam(kSeamBeforeWalk);
  const std::vector<TreeEntry> unlisted =
      options.check.strict
          ? WalkAndPin(options, dir, FileIdentity{read_from.st_dev, read_from.st_ino}, results,
                       &files)
          : std::vector<TreeEntry>();
  const TokenProof proof{checked, options.signed_path,          dir,
                         jobs,    options.check.ignore_missing, options.tree.all};
  ProveTokenFiles(proof, files, &results);
  WarnOfSha1Proofs(checked, files, options.signed_path);
  WarnIfWeakSigner(X509_get0_pubkey(signer.certificate.x509.get()), signer.source);
  const LineOutput lines = report != nullptr || options.check.status ? LineOutput::kNone
                           : IsQuiet()                               ? LineOutput::kFailures
                                                                     : LineOutput::kAll;
  const Tally tally = ReportFiles(files, results, unlisted, lines);
  if (options.check.ignore_missing && tally.ignored == files.size() && unlisted.empty()) {
    throw ToolError(ErrorKind::kRefusal, options.signed_path + ": no listed file was found");
  }
  if (report) {
    (*report)["proven"] = tally.proven;
    (*report)["total"] = files.size() - tally.ignored;
    (*report)["files"] = FileResults(files, results);
    if (options.check.strict) (*report)["unlisted"] = UnlistedResults(unlisted);
    WriteOutput("-", report->Text(tally.failed() != 0));
  }
  const std::string ignored =
      tally.ignored > 0 ? "; " + std::to_string(tally.ignored) + " missing, ignored" : "";
  PrintSummary(std::to_string(tally.proven) + " of " +
               std::to_string(files.size() - tally.ignored) + (options.tree.all ? " listed" : "") +
               " files proven by " + options.signed_path + tally.Failures() + ignored + "; " +
               signer.Summary());
  return tally.failed() == 0 ? Outcome::kDone : Outcome::kRefused;
}

Outcome RunVerify(const VerifyOptions &options) {
  if (options.check.status) SetQuiet(true);  // the exit status only: no summary, note or warning
  return RunWithReport(options.output.json, options.signed_path, "-",
                       [&options](VerifyReport *report) { return VerifyFiles(options, report); });
}

void AddVerify(CLI::App &tokens, Dispatch *dispatch) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App *command =
      tokens.add_subcommand("verify", "Check a signed sign token list and prove files against it");
  AddSignedListArgument(*command, &options->signed_path, ListKind::kTokens);
  AddNameOptions(*command, &options->names,
                 "the files to prove; each must be listed under its path as given");
  AddTreeOptions(*command, &options->tree,
                 "prove every file the list names, in list order (with -C DIR: under DIR)",
                 "with --strict: leave names that match GLOB, whole or in any one component, "
                 "out of the walk");
  AddCheckOptions(*command, &options->check);
  AddSignerCertOptions(*command, &options->signer, SignerCertNeed::kRequired);
  AddTrustOptions(*command, &options->trust);
  AddOutputOptions(*command, &options->output, OutputSpec{nullptr, false, kJsonReport});
  command->footer(
      TrustHelp("zvst tokens verify tree.signed -C tree --all --cert cert.pem\n"
                "  zvst tokens verify tree.signed -C tree --all --strict --cert cert.pem\n"
                "  zvst tokens verify tokens.signed driver.bin policy.xml --cert cert.pem\n"
                "  zvst tokens verify tokens.signed driver.bin --certs signers/ --ca root.pem \\\n"
                "      --untrusted ca.pem --at 2026-03-01\n\n"
                "Each file gets a line on standard output, as sha256sum -c prints them: NAME: OK,\n"
                "or NAME: FAILED and why (-q: the FAILED lines only; --status: no line), then a\n"
                "summary on standard error. A listed name that is empty, absolute or has a ..\n"
                "component is reported unsafe and never opened. With --strict, the tree is\n"
                "walked first, as sign --all walks it (with the same --exclude): each entry\n"
                "that is no folder and that the list does not name is NAME: UNLISTED KIND, and\n"
                "each listed file must be the one the walk found. The exit status is 1 when\n"
                "any file fails."));
  BindAction(*command, dispatch, options, RunVerify);
}

}  // namespace

void AddTokensCommand(CLI::App &app, Dispatch *dispatch) {
  CLI::App *tokens = app.add_subcommand("tokens", "Sign token lists: files and their digests");
  tokens->require_subcommand(0, 1);  // main names a missing or unknown one
  tokens->footer(
      "Each file is listed under its path as given, with the digest of its bytes.\n\n"
      "Example:\n"
      "  zvst tokens sign --all -C tree --key key.pem --cert cert.pem -o tree.signed\n"
      "  zvst tokens sign driver.bin policy.xml --key key.pem --cert cert.pem -o tokens.signed\n"
      "  zvst tokens verify tokens.signed driver.bin policy.xml --cert cert.pem");
  AddEncode(*tokens, dispatch);
  AddSign(*tokens, dispatch);
  AddWrapCommand(*tokens, dispatch, ListKind::kTokens);
  AddVerify(*tokens, dispatch);
}

}  // namespace zvst
