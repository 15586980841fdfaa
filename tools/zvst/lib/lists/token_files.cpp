// SPDX-License-Identifier: Apache-2.0
#include "lib/lists/token_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "lib/crypto/digests.h"
#include "lib/crypto/openssl_util.h"
#include "lib/io/input.h"
#include "lib/io/input_record.h"
#include "lib/lists/library_calls.h"
#include "lib/run/errors.h"
#include "lib/run/messages.h"
#include "lib/run/progress.h"
#include "lib/run/test_seams.h"
#include "lib/run/worker_pool.h"
#include "zva_asn.h"

namespace zvst {

namespace {

constexpr size_t kReadChunk = 1 << 20;

// ---- Names ------------------------------------------------------------------

// The text of --files-from: a file, or standard input for "-". Read as any
// other input is, so no output may replace the list.
std::string ReadNameList(const std::string &path) {
  const Bytes bytes = ReadInputFile(path, kListLimit);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::vector<TokenName> ParseNameList(std::string_view text, char separator,
                                     const std::string &list_name) {
  std::vector<TokenName> names;
  const char *unit = separator == '\0' ? " entry " : " line ";
  size_t start = 0, number = 1;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string origin = list_name + unit + std::to_string(number);
    if (end == start) ThrowInputError(origin, "empty name");
    names.push_back(TokenName{std::string(text.substr(start, end - start)), std::move(origin)});
    start = end + 1;
    ++number;
  }
  return names;
}

std::vector<TokenName> CollectTokenNames(const TokenNameOptions &options, bool allow_none) {
  std::vector<TokenName> names;
  for (size_t i = 0; i < options.files.size(); ++i) {
    names.push_back(TokenName{options.files[i], "argument " + std::to_string(i + 1)});
  }
  if (!options.files_from.empty()) {
    const std::string shown = options.files_from == "-" ? "standard input" : options.files_from;
    std::vector<TokenName> listed = ParseNameList(ReadNameList(options.files_from),
                                                  options.null_separated ? '\0' : '\n', shown);
    names.insert(names.end(), std::make_move_iterator(listed.begin()),
                 std::make_move_iterator(listed.end()));
  }
  if (names.empty() && !allow_none) {
    throw ToolError(ErrorKind::kUsage, "no files: name them, or give --files-from FILE");
  }
  return names;
}

NameFault CheckTokenName(std::string_view name) {
  if (name.empty()) return NameFault::kEmpty;
  if (name.find('\0') != std::string_view::npos) return NameFault::kNul;
  const bool absolute = name.front() == '/';
  bool dot_dot = false;
  // The components after the leading "/" of an absolute name.
  size_t start = absolute ? 1 : 0;
  for (;;) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty()) return NameFault::kEmptyComponent;
    if (part == ".") return NameFault::kDotComponent;
    dot_dot = dot_dot || part == "..";
    if (end == name.size()) break;
    start = end + 1;
  }
  return absolute ? NameFault::kAbsolute : dot_dot ? NameFault::kDotDot : NameFault::kNone;
}

namespace {

// name without its "." components: what to give instead.
std::string WithoutDotComponents(std::string_view name) {
  std::string kept;
  for (const std::string &step : ResolutionSteps(name)) {
    if (step == ".") continue;
    if (!kept.empty() || name.front() == '/') kept.push_back('/');
    kept += step;
  }
  return kept;
}

}  // namespace

std::string NameFaultText(NameFault fault, std::string_view name) {
  switch (fault) {
    case NameFault::kNone:
      return "";
    case NameFault::kEmpty:
      return "empty name";
    case NameFault::kNul:
      return "a NUL byte in the name; a name ends at its first NUL, so it would be listed as "
             "another";
    case NameFault::kEmptyComponent:
      return "an empty component (\"//\", or a \"/\" at the end); a name names a file, once";
    case NameFault::kDotComponent:
      return "a . component; a list holds each name as given, and one file has one name in it: "
             "give it as " +
             WithoutDotComponents(name);
    case NameFault::kAbsolute:
    case NameFault::kDotDot:
      return "absolute or with a .. component";
  }
  return "";
}

bool IsUnsafeName(std::string_view name) {
  return CheckTokenName(name) != NameFault::kNone;
}

namespace {

bool LeavesDirectory(NameFault fault) {
  return fault == NameFault::kAbsolute || fault == NameFault::kDotDot;
}

// Without -C the names are taken as given, but a list naming a file by an
// absolute name or through ".." can never be proven with `verify --all`,
// which opens only names inside its directory: said once, naming the first.
void WarnOfUncheckableNames(const std::vector<TokenName> &names) {
  const auto leaves = [](const TokenName &name) {
    return LeavesDirectory(CheckTokenName(name.name));
  };
  const auto first = std::find_if(names.begin(), names.end(), leaves);
  if (first == names.end()) return;
  const size_t others = static_cast<size_t>(std::count_if(first + 1, names.end(), leaves));
  PrintWarning(first->name + (others > 0 ? " (and " + std::to_string(others) + " more)" : "") +
               ": absolute or with a .. component; tokens verify --all cannot check such names "
               "(use -C DIR and names inside it)");
}

}  // namespace

void CheckGivenNames(const std::vector<TokenName> &names, bool beneath, bool warn) {
  for (const TokenName &name : names) {
    const NameFault fault = CheckTokenName(name.name);
    if (fault == NameFault::kNone || (LeavesDirectory(fault) && !beneath)) continue;
    const std::string origin = name.origin.empty() ? "" : " (" + name.origin + ")";
    if (fault == NameFault::kNul) {
      // No message can hold the NUL itself: named by where it was given.
      ThrowInputError(name.origin.empty() ? name.name.c_str() : name.origin,
                      NameFaultText(fault, name.name) + " (after " + name.name.c_str() + ")");
    }
    if (LeavesDirectory(fault)) {
      ThrowInputError(name.name, NameFaultText(fault, name.name) + origin +
                                     "; with -C, names stay inside the directory");
    }
    ThrowInputError(name.name, NameFaultText(fault, name.name) + origin);
  }
  if (warn && !beneath) WarnOfUncheckableNames(names);
}

// ---- Files --------------------------------------------------------------------

namespace {

constexpr char kTooLarge[] =
    "4 GiB or larger; a sign token holds at most 4 GiB - 1 byte (4294967295 bytes)";

OpenedFile RefusedIfTooLarge(OpenedFile opened) {
  if (opened.error.none() &&
      static_cast<uint64_t>(opened.info.st_size) > std::numeric_limits<uint32_t>::max()) {
    opened.fd = ScopedFd();
    opened.error = FileError{kTooLarge};
  }
  return opened;
}

}  // namespace

OpenedFile OpenTokenFile(const BaseDirectory &dir, const std::string &name,
                         const NamedFile *checked) {
  return RefusedIfTooLarge(OpenFileIn(dir, name, checked));
}

namespace {

// The size, device and inode of a file's descriptor, which a later open of
// the same name must find again.
void TakeIdentity(const struct stat &info, NamedFile *file) {
  file->size = static_cast<uint64_t>(info.st_size);
  file->device = info.st_dev;
  file->inode = info.st_ino;
}

}  // namespace

FileError CheckTokenFile(const BaseDirectory &dir, NamedFile *file, struct stat *info) {
  OpenedFile opened = OpenTokenFile(dir, file->name);
  if (!opened.error.none()) return opened.error;
  TakeIdentity(opened.info, file);
  file->checked = true;
  if (info != nullptr) *info = opened.info;
  return {};
}

std::vector<NamedFile> CheckTokenFiles(const BaseDirectory &dir,
                                       const std::vector<TokenName> &names, unsigned jobs) {
  std::vector<NamedFile> files(names.size());
  std::vector<struct stat> infos(names.size());
  RunInParallel(names.size(), jobs, [&](size_t i) {
    files[i].name = names[i].name;
    const FileError error = CheckTokenFile(dir, &files[i], &infos[i]);
    if (!error.none()) ThrowInputError(dir.Shown(names[i].name), error.why);
  });
  // Recorded as inputs, so that no output is written over one of them.
  for (size_t i = 0; i < names.size(); ++i) NoteInputStat(infos[i], dir.Shown(names[i].name));
  return files;
}

void RefuseDuplicateNames(const std::vector<TokenName> &names) {
  std::unordered_map<std::string_view, size_t> first_of;
  first_of.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    auto [found, added] = first_of.emplace(names[i].name, i);
    if (!added) {
      ThrowInputError(names[i].name, "given twice, as " + names[found->second].origin + " and " +
                                         names[i].origin +
                                         "; a list holds each name once, or the second could "
                                         "never be proven");
    }
  }
}

uint64_t TotalSize(const std::vector<NamedFile> &files) {
  uint64_t total = 0;
  for (const NamedFile &file : files) total += file.size;
  return total;
}

namespace {

// The file opened for reading: the one checked, when it was.
OpenedFile OpenTokenFileToRead(const BaseDirectory &dir, const NamedFile &file) {
  PassTestSeam(kSeamBeforeOpen);
  return OpenTokenFile(dir, file.name, file.checked ? &file : nullptr);
}

}  // namespace

// ---- The to-be-signed list ------------------------------------------------------

namespace {

// A progress bar that threads may advance.
class SharedProgress {
 public:
  SharedProgress(const char *label, uint64_t total, size_t files)
      : progress_(label, total, files) {}
  void Advance(uint64_t units) {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.Advance(units);
  }

 private:
  std::mutex mutex_;
  Progress progress_;
};

// The digest of a file read chunk by chunk: one buffer per thread, reused.
// An unchecked file gets the size, device and inode of its descriptor.
Bytes DigestOfFile(const BaseDirectory &dir, NamedFile *file, const EVP_MD *md,
                   SharedProgress *progress) {
  thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReadChunk]);
  const OpenedFile opened = OpenTokenFileToRead(dir, *file);
  if (!opened.error.none()) ThrowInputError(dir.Shown(file->name), opened.error.why);
  TakeIdentity(opened.info, file);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1) {
    throw ToolError(ErrorKind::kInternal, "OpenSSL could not start a digest");
  }
  const FileError error =
      ReadOpenedFile(opened, buffer.get(), kReadChunk, [&](const uint8_t *data, size_t size) {
        if (EVP_DigestUpdate(ctx.get(), data, size) != 1) {
          throw ToolError(ErrorKind::kInternal,
                          "OpenSSL could not digest " + dir.Shown(file->name));
        }
        progress->Advance(size);
      });
  if (!error.none()) ThrowInputError(dir.Shown(file->name), error.why);
  Bytes digest(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) {
    throw ToolError(ErrorKind::kInternal, "OpenSSL could not digest " + dir.Shown(file->name));
  }
  digest.resize(length);
  return digest;
}

// The digest algorithm identifier the library records for hash_id, taken
// from the library's own encoding of one empty token, so that the list
// names each digest exactly as the library would; a hash_id it refuses is
// refused here with its code.
class DigestAlgorithmOf {
 public:
  DigestAlgorithmOf(int32_t hash_id, const std::string &input) {
    TokenList probe;
    AddToken(&probe, "", hash_id, {}, input);
    const Bytes tbs = EncodeTokensToBeSigned(probe, input);
    const ZVA_BIN view = ViewOf(tbs);
    if (ZVA_ASN_DecodePDU(&record_, &view, PDU_SIGN_TOKEN_TBS) != 0) {
      ThrowLibraryError(LibraryStep::kEncoding, input, ZVA_ST_ERR_ASN_ENCODING);
    }
  }
  ~DigestAlgorithmOf() { ZVA_ASN_FreePDU(record_, PDU_SIGN_TOKEN_TBS); }
  DigestAlgorithmOf(const DigestAlgorithmOf &) = delete;
  DigestAlgorithmOf &operator=(const DigestAlgorithmOf &) = delete;

  // Points into the decoded record; valid while this object lives.
  const ZVA_ASN_AlgId &get() const {
    return static_cast<const ZVA_ASN_SignTokenList *>(record_)->first->digest_alg;
  }

 private:
  void *record_ = nullptr;
};

}  // namespace

Bytes EncodeTokenFilesToBeSigned(const BaseDirectory &dir, const std::vector<TokenName> &names,
                                 int32_t hash_id, unsigned jobs, const std::string &input) {
  const DigestAlgorithmOf digest_alg(hash_id, input);
  const EVP_MD *named = DigestOfHashId(hash_id);
  if (named == nullptr)
    ThrowLibraryError(LibraryStep::kEncoding, input, ZVA_ST_ERR_UNKNOWN_HASH_ID);
  // Fetched once: the digest behind EVP_sha256() and its kin is looked up
  // in the provider store, under a lock, at every digest's start.
  const OpenSslPtr<EVP_MD, EVP_MD_free> md(EVP_MD_fetch(nullptr, EVP_MD_get0_name(named), nullptr));
  if (!md)
    throw ToolError(ErrorKind::kInternal,
                    "OpenSSL does not offer the digest of hash_id " + std::to_string(hash_id));
  const bool check_first = Progress::MayShow();
  std::vector<NamedFile> files =
      check_first ? CheckTokenFiles(dir, names, jobs) : std::vector<NamedFile>(names.size());
  if (!check_first) {
    for (size_t i = 0; i < names.size(); ++i) files[i].name = names[i].name;
  }
  std::vector<Bytes> digests(files.size());
  {
    SharedProgress progress("reading", TotalSize(files), files.size());
    RunInParallel(files.size(), jobs, [&](size_t i) {
      digests[i] = DigestOfFile(dir, &files[i], md.get(), &progress);
    });
  }
  // Recorded as inputs (the check did it when it came first), so that no
  // output is written over one of them.
  for (size_t i = 0; !check_first && i < files.size(); ++i) {
    struct stat identity {};
    identity.st_dev = files[i].device;
    identity.st_ino = files[i].inode;
    NoteInputStat(identity, dir.Shown(files[i].name));
  }
  // The list's nodes view the names, the digests and the one identifier;
  // the ASN component only reads them.
  std::vector<ZVA_ASN_SignToken> nodes(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    nodes[i].name = const_cast<char *>(files[i].name.c_str());
    nodes[i].digest_alg = digest_alg.get();
    nodes[i].digest = ViewOf(digests[i]);
  }
  const ZVA_ASN_SignTokenList list{nodes.empty() ? nullptr : nodes.data()};
  LibraryBin out;
  if (ZVA_ASN_EncodePDU(out.get(), &list, PDU_SIGN_TOKEN_TBS) != 0) {
    ThrowLibraryError(LibraryStep::kEncoding, input, ZVA_ST_ERR_ASN_ENCODING);
  }
  return out.copy();
}

}  // namespace zvst
