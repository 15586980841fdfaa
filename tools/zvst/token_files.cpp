#include "token_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "openssl_signer.h"
#include "openssl_util.h"
#include "output_file.h"
#include "progress.h"
#include "worker_pool.h"
#include "zva_asn.h"

namespace zvst {

namespace {

constexpr size_t kReadChunk = 1 << 20;
constexpr char kTooLarge[] = "larger than 4 GiB, the most a sign token can hold";

// ---- Names ------------------------------------------------------------------

// The text of --files-from: a file, or standard input for "-". Read as any
// other input is, so no output may replace the list.
std::string ReadNameList(const std::string &path) {
  const Bytes bytes = ReadInputFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Names separated by separator; the last one may be terminated too.
void AppendListedNames(const std::string &text, char separator, const std::string &list_name,
                       std::vector<TokenName> *names) {
  const char *unit = separator == '\0' ? " entry " : " line ";
  size_t start = 0, number = 1;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    std::string origin = list_name + unit + std::to_string(number);
    if (end == start) ThrowInputError(origin, "empty name");
    names->push_back(TokenName{text.substr(start, end - start), std::move(origin)});
    start = end + 1;
    ++number;
  }
}

}  // namespace

void AddTokenNameOptions(CLI::App &command, TokenNameOptions *options, const std::string &what) {
  command.add_option("files", options->files, what);
  CLI::Option *files_from =
      command
          .add_option("--files-from", options->files_from,
                      "read further names from FILE, one per line (- for standard input)")
          ->type_name("FILE");
  // -0 alone would be silently ignored, leaving the names split at newlines.
  command
      .add_flag("-0,--null", options->null_separated,
                "names in --files-from end with a NUL byte instead (find -print0)")
      ->needs(files_from);
  command
      .add_option("-C,--directory", options->directory,
                  "names are stored, and looked up, relative to DIR")
      ->type_name("DIR");
  AddJobsOption(command, &options->jobs);
}

std::vector<TokenName> CollectTokenNames(const TokenNameOptions &options, bool allow_none) {
  std::vector<TokenName> names;
  for (size_t i = 0; i < options.files.size(); ++i) {
    names.push_back(TokenName{options.files[i], "argument " + std::to_string(i + 1)});
  }
  if (!options.files_from.empty()) {
    const std::string shown = options.files_from == "-" ? "standard input" : options.files_from;
    AppendListedNames(ReadNameList(options.files_from), options.null_separated ? '\0' : '\n', shown,
                      &names);
  }
  if (names.empty() && !allow_none) {
    throw ToolError(kExitUsage, "no files: name them, or give --files-from FILE");
  }
  return names;
}

bool IsUnsafeName(const std::string &name) {
  if (name.empty() || name.front() == '/') return true;
  size_t start = 0;
  for (;;) {
    const size_t end = name.find('/', start);
    const size_t length = (end == std::string::npos ? name.size() : end) - start;
    if (length == 2 && name.compare(start, 2, "..") == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// ---- Files --------------------------------------------------------------------

TokenDirectory::TokenDirectory(const std::string &path)
    : path_(path),
      fd_(path.empty() ? AT_FDCWD : open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!path_.empty() && fd_.get() < 0) ThrowInputError(path_, std::strerror(errno));
}

std::string TokenDirectory::Shown(const std::string &name) const {
  if (path_.empty() || (!name.empty() && name.front() == '/')) return name;
  return path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

std::string CheckTokenFile(const TokenDirectory &dir, const std::string &name, uint64_t *size,
                           struct stat *info) {
  struct stat own {};
  if (info == nullptr) info = &own;
  if (fstatat(dir.fd(), name.c_str(), info, 0) != 0) return std::strerror(errno);
  if (!S_ISREG(info->st_mode)) return "not a regular file";
  *size = static_cast<uint64_t>(info->st_size);
  if (*size > std::numeric_limits<uint32_t>::max()) return kTooLarge;
  return "";
}

std::vector<TokenFile> CheckTokenFiles(const TokenDirectory &dir,
                                       const std::vector<TokenName> &names, unsigned jobs) {
  std::vector<TokenFile> files(names.size());
  std::vector<struct stat> infos(names.size());
  RunInParallel(names.size(), jobs, [&](size_t i) {
    files[i].name = names[i].name;
    const std::string why = CheckTokenFile(dir, names[i].name, &files[i].size, &infos[i]);
    if (!why.empty()) ThrowInputError(dir.Shown(names[i].name), why);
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

uint64_t TotalSize(const std::vector<TokenFile> &files) {
  uint64_t total = 0;
  for (const TokenFile &file : files) total += file.size;
  return total;
}

namespace {

// The file name in dir, opened for reading; a negative descriptor, errno
// set, when it cannot be.
ScopedFd OpenIn(const TokenDirectory &dir, const std::string &name) {
  return ScopedFd(openat(dir.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
}

// read(2) until count bytes or the end; the bytes read, or -1.
ssize_t ReadFully(int fd, uint8_t *into, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ReadRetrying(fd, into + done, count - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

std::string ReadTokenFile(const TokenDirectory &dir, const TokenFile &file, uint8_t *into) {
  const ScopedFd in = OpenIn(dir, file.name);
  if (in.get() < 0) return std::strerror(errno);
  const ssize_t got = ReadFully(in.get(), into, static_cast<size_t>(file.size));
  if (got < 0) return std::strerror(errno);
  uint8_t more = 0;
  if (static_cast<uint64_t>(got) != file.size || ReadFully(in.get(), &more, 1) != 0) {
    return "changed while it was read";
  }
  return "";
}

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
Bytes DigestOfFile(const TokenDirectory &dir, const TokenFile &file, const EVP_MD *md,
                   SharedProgress *progress) {
  thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReadChunk]);
  const ScopedFd in = OpenIn(dir, file.name);
  if (in.get() < 0) ThrowInputError(dir.Shown(file.name), std::strerror(errno));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1) {
    throw ToolError(kExitUsage, "OpenSSL could not start a digest");
  }
  uint64_t total = 0;
  for (;;) {
    const ssize_t got = ReadFully(in.get(), buffer.get(), kReadChunk);
    if (got < 0) ThrowInputError(dir.Shown(file.name), std::strerror(errno));
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    if (total > std::numeric_limits<uint32_t>::max()) {
      ThrowInputError(dir.Shown(file.name), kTooLarge);
    }
    if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(got)) != 1) {
      throw ToolError(kExitUsage, "OpenSSL could not digest " + dir.Shown(file.name));
    }
    progress->Advance(static_cast<uint64_t>(got));
  }
  Bytes digest(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) {
    throw ToolError(kExitUsage, "OpenSSL could not digest " + dir.Shown(file.name));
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
      ThrowInvalidInput(input, ZVA_ST_ERR_ASN_ENCODING);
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

Bytes EncodeTokenFilesToBeSigned(const TokenDirectory &dir, const std::vector<TokenFile> &files,
                                 int32_t hash_id, unsigned jobs, const std::string &input) {
  const DigestAlgorithmOf digest_alg(hash_id, input);
  const EVP_MD *named = DigestOfHashId(hash_id);
  if (named == nullptr) ThrowInvalidInput(input, ZVA_ST_ERR_UNKNOWN_HASH_ID);
  // Fetched once: the digest behind EVP_sha256() and its kin is looked up
  // in the provider store, under a lock, at every digest's start.
  const OpenSslPtr<EVP_MD, EVP_MD_free> md(EVP_MD_fetch(nullptr, EVP_MD_get0_name(named), nullptr));
  if (!md)
    throw ToolError(kExitUsage,
                    "OpenSSL does not offer the digest of hash_id " + std::to_string(hash_id));
  std::vector<Bytes> digests(files.size());
  {
    SharedProgress progress("reading", TotalSize(files), files.size());
    RunInParallel(files.size(), jobs,
                  [&](size_t i) { digests[i] = DigestOfFile(dir, files[i], md.get(), &progress); });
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
    ThrowInvalidInput(input, ZVA_ST_ERR_ASN_ENCODING);
  }
  return out.copy();
}

}  // namespace zvst
