#include "lib/lists/token_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "lib/crypto/digests.h"
#include "lib/crypto/openssl_util.h"
#include "lib/io/input.h"
#include "lib/io/input_record.h"
#include "lib/run/progress.h"
#include "lib/run/worker_pool.h"
#include "zva_asn.h"

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define ZVST_HAVE_OPENAT2 1
#endif

namespace zvst {

namespace {

constexpr size_t kReadChunk = 1 << 20;
// A token's data length is recorded in 32 bits.
constexpr char kTooLarge[] =
    "4 GiB or larger; a sign token holds at most 4 GiB - 1 byte (4294967295 bytes)";

// ---- Names ------------------------------------------------------------------

// The text of --files-from: a file, or standard input for "-". Read as any
// other input is, so no output may replace the list.
std::string ReadNameList(const std::string &path) {
  const Bytes bytes = ReadInputFile(path);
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

TokenDirectory::TokenDirectory(const std::string &path, bool beneath)
    : path_(path),
      beneath_(beneath),
      fd_(path.empty() ? AT_FDCWD : open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!path_.empty() && fd_.get() < 0) ThrowInputError(path_, std::strerror(errno));
}

std::string TokenDirectory::Shown(const std::string &name) const {
  if (path_.empty() || (!name.empty() && name.front() == '/')) return name;
  return path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

std::string TokenDirectory::Described() const {
  return path_.empty() ? "the current directory" : path_;
}

namespace {

constexpr int kTokenOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// ---- Test hooks ---------------------------------------------------------------

// A test hook: when the environment variable variable names a FIFO, the
// first thread to get here opens it and reads it to its end, and every
// thread waits meanwhile: the test learns where the tool is and decides when
// it goes on, so it can change a file at exactly that point.
void PauseForTest(const char *variable, std::once_flag *once) {
  std::call_once(*once, [variable] {
    const char *fifo = std::getenv(variable);
    if (fifo == nullptr || fifo[0] == '\0') return;
    const ScopedFd hold(open(fifo, O_RDONLY | O_CLOEXEC));
    char byte = 0;
    while (hold.get() >= 0 && ReadRetrying(hold.get(), &byte, 1) > 0) {
    }
  });
}

// Before the first token file is opened for reading (after the check of
// the files, where one comes first).
void PauseBeforeOpen() {
  static std::once_flag once;
  PauseForTest("ZVST_TEST_HOOK_PAUSE_BEFORE_OPEN", &once);
}

// Between the opening of the first file for reading and its first byte read.
void PauseBeforeRead() {
  static std::once_flag once;
  PauseForTest("ZVST_TEST_HOOK_PAUSE_BEFORE_READ", &once);
}

// A test hook: ZVST_TEST_HOOK_NO_OPENAT2 set (not empty) makes the walk
// below serve as on a kernel without openat2(2), so both are tested.
bool Openat2Disabled() {
  static const bool disabled = [] {
    const char *value = std::getenv("ZVST_TEST_HOOK_NO_OPENAT2");
    return value != nullptr && value[0] != '\0';
  }();
  return disabled;
}

// ---- Opening beneath a directory ----------------------------------------------------

// name opened beneath dirfd by a walk of its components, each opened with
// O_NOFOLLOW: a component that is a symbolic link is read here and its
// target walked in its place, so ".." and links can never climb above
// dirfd. An absolute name or link target, or a ".." at the top, fails
// with EXDEV, as openat2's RESOLVE_BENEATH does.
int OpenBeneathByWalk(int dirfd, const std::string &name) {
  if (name.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (name.front() == '/') {
    errno = EXDEV;
    return -1;
  }
  const bool ends_at_directory = name.back() == '/';
  std::deque<std::string> rest = PathComponents(name);
  std::vector<ScopedFd> entered;  // the directories walked into, below dirfd
  int links = 0;
  for (;;) {
    const int at = entered.empty() ? dirfd : entered.back().get();
    if (rest.empty()) return openat(at, ".", kTokenOpenFlags);  // the name ends at a directory
    const std::string part = std::move(rest.front());
    rest.pop_front();
    if (part == "..") {
      if (entered.empty()) {
        errno = EXDEV;
        return -1;
      }
      entered.pop_back();
      continue;
    }
    const bool last = rest.empty() && !ends_at_directory;
    const int flags =
        last ? kTokenOpenFlags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = openat(at, part.c_str(), flags);
    if (fd >= 0) {
      if (last) return fd;
      entered.emplace_back(fd);
      continue;
    }
    const int open_error = errno;
    std::string target;
    if ((open_error != ELOOP && open_error != ENOTDIR) || !ReadSymbolicLink(at, part, &target)) {
      errno = open_error;
      return -1;
    }
    if (++links > kMaxSymbolicLinks) {
      errno = ELOOP;
      return -1;
    }
    if (target.empty() || target.front() == '/') {
      errno = target.empty() ? ENOENT : EXDEV;
      return -1;
    }
    const std::deque<std::string> spliced = PathComponents(target);
    rest.insert(rest.begin(), spliced.begin(), spliced.end());
  }
}

// name opened beneath dirfd by the kernel; -1 with ENOSYS where it has no
// openat2(2) (some sandboxes also answer EPERM for a system call they do
// not know; the walk then gives the true answer).
int OpenBeneathByKernel(int dirfd, const std::string &name) {
#if defined(ZVST_HAVE_OPENAT2) && defined(SYS_openat2)
  open_how how{};
  how.flags = kTokenOpenFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int OpenBeneath(int dirfd, const std::string &name) {
  static std::atomic<bool> kernel_lacks_openat2{false};
  if (!Openat2Disabled() && !kernel_lacks_openat2.load(std::memory_order_relaxed)) {
    const int fd = OpenBeneathByKernel(dirfd, name);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    if (errno == ENOSYS) kernel_lacks_openat2.store(true, std::memory_order_relaxed);
  }
  return OpenBeneathByWalk(dirfd, name);
}

// What a descriptor is when it is no regular file.
std::string NotRegular(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory, not a regular file";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  return "not a regular file";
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

bool SameTime(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

constexpr char kChanged[] = "changed while it was read";

}  // namespace

OpenedTokenFile OpenTokenFile(const TokenDirectory &dir, const std::string &name,
                              const TokenFile *checked) {
  OpenedTokenFile opened;
  opened.fd = ScopedFd(dir.beneath() ? OpenBeneath(dir.fd(), name)
                                     : openat(dir.fd(), name.c_str(), kTokenOpenFlags));
  const auto fail = [&opened](std::string why, bool outside = false, bool missing = false) {
    opened.fd = ScopedFd();
    opened.error = TokenFileError{std::move(why), outside, missing};
    return std::move(opened);
  };
  if (opened.fd.get() < 0) {
    if (errno == EXDEV) return fail("outside " + dir.Described() + ", not opened", true);
    return fail(std::strerror(errno), false, errno == ENOENT);
  }
  if (fstat(opened.fd.get(), &opened.info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(opened.info.st_mode)) return fail(NotRegular(opened.info.st_mode));
  if (static_cast<uint64_t>(opened.info.st_size) > std::numeric_limits<uint32_t>::max()) {
    return fail(kTooLarge);
  }
  if (checked != nullptr &&
      (opened.info.st_dev != checked->device || opened.info.st_ino != checked->inode)) {
    return fail("replaced by another file since it was checked");
  }
  if (checked != nullptr && static_cast<uint64_t>(opened.info.st_size) != checked->size) {
    return fail("changed since it was checked");
  }
  return opened;
}

TokenFileError CheckTokenFile(const TokenDirectory &dir, TokenFile *file, struct stat *info) {
  OpenedTokenFile opened = OpenTokenFile(dir, file->name);
  if (!opened.error.none()) return opened.error;
  file->size = static_cast<uint64_t>(opened.info.st_size);
  file->device = opened.info.st_dev;
  file->inode = opened.info.st_ino;
  file->checked = true;
  if (info != nullptr) *info = opened.info;
  return {};
}

std::vector<TokenFile> CheckTokenFiles(const TokenDirectory &dir,
                                       const std::vector<TokenName> &names, unsigned jobs) {
  std::vector<TokenFile> files(names.size());
  std::vector<struct stat> infos(names.size());
  RunInParallel(names.size(), jobs, [&](size_t i) {
    files[i].name = names[i].name;
    const TokenFileError error = CheckTokenFile(dir, &files[i], &infos[i]);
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

uint64_t TotalSize(const std::vector<TokenFile> &files) {
  uint64_t total = 0;
  for (const TokenFile &file : files) total += file.size;
  return total;
}

TokenFileError ReadOpenedTokenFile(const OpenedTokenFile &file, uint8_t *buffer, size_t buffer_size,
                                   const std::function<void(const uint8_t *, size_t)> &sink) {
  PauseBeforeRead();
  // The size is known, so the end needs no read of its own: a file that
  // grew shows it in the fstat afterwards.
  uint64_t left = static_cast<uint64_t>(file.info.st_size);
  if (left > 0 && buffer_size == 0) return {"no buffer to read into"};
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer_size));
    const ssize_t got = ReadFully(file.fd.get(), buffer, want);
    if (got < 0) return {std::strerror(errno)};
    if (static_cast<size_t>(got) != want) return {kChanged};
    sink(buffer, want);
    left -= want;
  }
  struct stat after {};
  if (fstat(file.fd.get(), &after) != 0) return {std::strerror(errno)};
  if (after.st_size != file.info.st_size || !SameTime(after.st_ctim, file.info.st_ctim) ||
      !SameTime(after.st_mtim, file.info.st_mtim)) {
    return {kChanged};
  }
  return {};
}

OpenedTokenFile OpenTokenFileToRead(const TokenDirectory &dir, const std::string &name,
                                    const TokenFile *checked) {
  PauseBeforeOpen();
  return OpenTokenFile(dir, name, checked);
}

namespace {

// The file opened for reading: the one checked, when it was.
OpenedTokenFile OpenTokenFileToRead(const TokenDirectory &dir, const TokenFile &file) {
  return OpenTokenFileToRead(dir, file.name, file.checked ? &file : nullptr);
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
Bytes DigestOfFile(const TokenDirectory &dir, TokenFile *file, const EVP_MD *md,
                   SharedProgress *progress) {
  thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReadChunk]);
  const OpenedTokenFile opened = OpenTokenFileToRead(dir, *file);
  if (!opened.error.none()) ThrowInputError(dir.Shown(file->name), opened.error.why);
  file->size = static_cast<uint64_t>(opened.info.st_size);
  file->device = opened.info.st_dev;
  file->inode = opened.info.st_ino;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1) {
    throw ToolError(ErrorKind::kInternal, "OpenSSL could not start a digest");
  }
  const TokenFileError error =
      ReadOpenedTokenFile(opened, buffer.get(), kReadChunk, [&](const uint8_t *data, size_t size) {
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

Bytes EncodeTokenFilesToBeSigned(const TokenDirectory &dir, const std::vector<TokenName> &names,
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
  std::vector<TokenFile> files =
      check_first ? CheckTokenFiles(dir, names, jobs) : std::vector<TokenFile>(names.size());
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
