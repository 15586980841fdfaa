// SPDX-License-Identifier: Apache-2.0
#include "lib/pkcs11/token.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "lib/crypto/secrets.h"
#include "lib/io/input.h"
#include "lib/run/errors.h"
#include "lib/run/messages.h"
#include "lib/text/escape.h"

namespace zvst {

namespace {

// What is written to standard error (descriptor 2) while one lives, kept
// in a memory file instead: libp11 prints the loader's error itself, and
// zvst reports it within its own one line.
class CapturedStandardError {
 public:
  // Standard error is flushed first so that text already buffered goes to the real descriptor and
  // not into the memory file. saved_ doubles as the sign that a capture is running: it stays open
  // only when the redirection worked, and Finish() does nothing without it.
  CapturedStandardError() {
    std::fflush(stderr);
    file_ = ScopedFd(memfd_create("zvst-stderr", MFD_CLOEXEC));
    if (file_.get() < 0) return;  // not captured: the lines go out as they are
    saved_ = ScopedFd(dup(STDERR_FILENO));
    // When dup2 fails, descriptor 2 is unchanged, so the saved copy is dropped and nothing is
    // restored later.
    if (saved_.get() >= 0 && dup2(file_.get(), STDERR_FILENO) < 0) saved_ = ScopedFd();
  }
  ~CapturedStandardError() { Finish(); }
  CapturedStandardError(const CapturedStandardError &) = delete;
  CapturedStandardError &operator=(const CapturedStandardError &) = delete;

  // Standard error as it was, and what was written meanwhile (its first
  // kMaxText bytes: a loader's message, not a log).
  std::string Finish() {
    // Load calls Finish() itself and the destructor calls it again; the second call finds saved_
    // closed and returns an empty text.
    if (saved_.get() < 0) return "";
    // Flushed while descriptor 2 still names the memory file; after the dup2 below, buffered text
    // would go to the real standard error.
    std::fflush(stderr);
    dup2(saved_.get(), STDERR_FILENO);
    saved_ = ScopedFd();
    std::string text(kMaxText, '\0');
    // The writes moved the offset that file_ shares with descriptor 2, so the read names offset 0
    // itself. A failed read gives -1, which becomes an empty text.
    const ssize_t got = pread(file_.get(), text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
  }

 private:
  static constexpr size_t kMaxText = 2048;
  ScopedFd file_;
  ScopedFd saved_;
};

// Lines as one: their line ends dropped, "; " between them.
std::string OneLine(std::string_view text) {
  // The text a, CR, LF, LF, b gives "a; b": the first part loses its CR, the empty second line is
  // skipped, and the last part runs to the end of the text because no line end follows. start is
  // then one past the size, which the loop's < test accepts as the end.
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
    if (!part.empty()) line += (line.empty() ? "" : "; ") + std::string(part);
    start = end + 1;
  }
  return line;
}

// PKCS #11 return values this tool explains in words.
constexpr unsigned long kCkrKeyFunctionNotPermitted = 0x68;
constexpr unsigned long kCkrPinIncorrect = 0xa0;
constexpr unsigned long kCkrPinLenRange = 0xa2;
constexpr unsigned long kCkrPinExpired = 0xa3;
constexpr unsigned long kCkrPinLocked = 0xa4;

struct CkrText {
  unsigned long value;
  const char *text;
};

// There is no entry for 0, the value TakeCkrValue returns when the queue held no PKCS #11 code, so
// that case falls through to the caller's fallback text.
constexpr CkrText kCkrTexts[] = {
    {kCkrKeyFunctionNotPermitted, "the key may not sign: its CKA_SIGN attribute is false"},
    {0x63, "the key object is not a signing key of a type the token can use"},
    {0x70, "the token does not offer the signing mechanism"},
    {0x101, "the token wants a login first"},
    {0xe0, "the token was removed"},
    {0x30, "the token reports a device error"},
    {kCkrPinIncorrect, "wrong PIN"},
    {kCkrPinLenRange, "the PIN is too short or too long for this token"},
    {kCkrPinExpired, "the PIN has expired and must be changed"},
    {kCkrPinLocked, "the user PIN is locked"},
};

// The PKCS #11 return value libp11 put on OpenSSL's error queue most
// recently (0 for none); the queue is emptied.
unsigned long TakeCkrValue(std::string *other_text) {
  // The library number that marks PKCS #11 codes in the queue is asked of libp11, since OpenSSL
  // hands such numbers out at run time.
  const int ckr_library = ERR_get_CKR_code();
  unsigned long ckr = 0;
  unsigned long code = 0;
  unsigned long last = 0;
  // ERR_get_error removes and returns the oldest entry first, so a later PKCS #11 code overwrites
  // ckr and the newest one stays. last follows every entry, whatever library it came from.
  while ((code = ERR_get_error()) != 0) {
    if (ERR_GET_LIB(code) == ckr_library) ckr = ERR_GET_REASON(code);
    last = code;
  }
  // With an empty queue other_text keeps what the caller put there; TokenErrorText relies on that
  // for its "no reason given".
  if (other_text != nullptr && last != 0) {
    const char *reason = ERR_reason_error_string(last);
    *other_text = reason != nullptr ? reason : "error " + std::to_string(last);
  }
  return ckr;
}

// A value in the table gives its words and drops the fallback. One outside it adds the number: 0x5
// with "no reason given" becomes "no reason given (PKCS #11 return value 0x5)". 0 gives the
// fallback alone.
std::string TextOfCkr(unsigned long ckr, const std::string &fallback) {
  for (const CkrText &entry : kCkrTexts) {
    if (entry.value == ckr) return entry.text;
  }
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx", ckr);
  return ckr != 0 ? fallback + " (PKCS #11 return value " + hex + ")" : fallback;
}

bool FileExists(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// Empty in the URI matches anything; otherwise the token's text must equal
// it (libp11 has already dropped the blank padding of PKCS #11 texts).
bool Matches(const std::string &wanted, const char *actual) {
  // A text the token does not report (nullptr) matches only when the URI asks for nothing.
  return wanted.empty() || (actual != nullptr && wanted == actual);
}

// Unlike the texts, an id that is given but empty is no wildcard: it matches only objects whose id
// has length 0. Only an absent id matches anything. memcmp is skipped at length 0, where id may be
// a null pointer.
bool Matches(const std::optional<Bytes> &wanted, const unsigned char *id, size_t length) {
  return !wanted || (wanted->size() == length &&
                     (length == 0 || std::memcmp(wanted->data(), id, length) == 0));
}

bool SlotMatches(PKCS11_CTX *context, PKCS11_SLOT *slot, const Pkcs11Uri &uri) {
  const PKCS11_TOKEN *token = slot->token;
  // A slot without a token has a null token pointer, so this test must come before the fields are
  // read.
  if (token == nullptr || token->initialized == 0) return false;
  // The attributes come from three places: the token, the slot it sits in and the module's own
  // context. All of them must agree. slot_id is optional and not a plain number because 0 is a
  // valid slot id.
  return Matches(uri.token, token->label) && Matches(uri.manufacturer, token->manufacturer) &&
         Matches(uri.serial, token->serialnr) && Matches(uri.model, token->model) &&
         Matches(uri.slot_description, slot->description) &&
         Matches(uri.slot_manufacturer, slot->manufacturer) &&
         Matches(uri.library_manufacturer, context->manufacturer) &&
         Matches(uri.library_description, context->description) &&
         (!uri.slot_id || *uri.slot_id == PKCS11_get_slotid_from_slot(slot));
}

std::string TokenName(const PKCS11_TOKEN &token) {
  return std::string("token '") + (token.label != nullptr ? token.label : "") + "'";
}

// "module-name=softhsm2": the module in p11-kit's module folder, else a
// library the dynamic loader finds by that name.
std::string ModuleOfName(const std::string &name) {
  // The name becomes part of a file name below, so a '/' would turn it into a path to some other
  // folder.
  if (name.find('/') != std::string::npos) {
    ThrowInputError("module-name=" + name, "a module name has no '/' (use module-path)");
  }
#ifdef ZVST_PKCS11_MODULE_DIR
  const std::string in_folder = std::string(ZVST_PKCS11_MODULE_DIR) + "/" + name + ".so";
  if (FileExists(in_folder)) return in_folder;
#endif
  // Having no '/', this name passes Load's file check and is left to the dynamic loader:
  // "softhsm2" becomes "libsofthsm2.so".
  return "lib" + name + ".so";
}

// The PIN, NUL-terminated for libp11.
Secret PinFor(const Pkcs11Uri &uri, const std::string &passin, const PKCS11_TOKEN &token) {
  Secret pin;
  if (!passin.empty()) {
    pin = ReadPassSource(passin);
  } else if (!uri.pin_source.empty()) {
    // RFC 7512 gives pin-source as a URI; a file: URI or a plain path names
    // a file whose first line is the PIN.
    const std::string &source = uri.pin_source;
    // Only a leading "file:" counts, so "/run/pin" becomes "file:/run/pin" while "file:/run/pin"
    // is passed on unchanged.
    pin = ReadPassSource(source.rfind("file:", 0) == 0 ? source : "file:" + source);
  } else if (uri.has_pin_value) {
    PrintWarning(
        "the PIN is in the URI's pin-value, where other users can see it in the process list; "
        "use --passin or pin-source instead");
    pin = Secret(uri.pin_value.data(), uri.pin_value.size());
  } else {
    // The label comes from the token, so it is escaped before it reaches the terminal.
    pin = PromptSecret("PIN for " + EscapeForDisplay(TokenName(token)));
  }
  // LogIn hands pin.data() to PKCS11_login, which takes a C string and no length.
  pin.Append('\0');
  return pin;
}

[[noreturn]] void ThrowLoginFailure(const PKCS11_TOKEN *token, unsigned long ckr,
                                    const std::string &other, const std::string &name) {
  // The lock is tested before the wrong PIN because one failed login can mean both. With ckr 0xa0
  // and userPinLocked set in the refreshed information, this very attempt used up the last try,
  // and the first message says so. token is nullptr when the slot could not be found again, which
  // leaves only ckr to go by.
  if (ckr == kCkrPinLocked || (token != nullptr && token->userPinLocked != 0)) {
    ThrowInputError(name, ckr == kCkrPinIncorrect
                              ? "wrong PIN; the token has now locked the user PIN (the "
                                "security officer can unlock it, e.g. pkcs11-tool --unlock-pin)"
                              : "the user PIN is locked after too many wrong PINs (the security "
                                "officer can unlock it, e.g. pkcs11-tool --unlock-pin)");
  }
  if (ckr == kCkrPinIncorrect) {
    std::string tries;
    // The final-try flag is tested first since it is the more urgent; a token may set both flags
    // at once.
    if (token != nullptr && token->userPinFinalTry != 0) {
      tries = "; one try is left before the token locks the PIN";
    } else if (token != nullptr && token->userPinCountLow != 0) {
      // CKF_USER_PIN_COUNT_LOW: wrong PINs since the last good login; the
      // token tells no count.
      tries = "; the token reports wrong PINs since the last good login, so fewer tries are left";
    }
    ThrowInputError(name, "wrong PIN" + tries);
  }
  // The remaining values, such as an expired PIN, get their words from the table. Without a PKCS
  // #11 value the text OpenSSL gave stands in.
  ThrowInputError(name, "logging in failed: " + TextOfCkr(ckr, other));
}

}  // namespace

// Takes ownership of a context whose module is already loaded, since the destructor unloads it as
// well as freeing it.
Pkcs11Module::Pkcs11Module(PKCS11_CTX *context, std::string path)
    : context_(context), path_(std::move(path)) {}

// The slots go first because releasing them needs the context, and the context is freed last,
// after its module is unloaded.
Pkcs11Module::~Pkcs11Module() {
  if (slots_ != nullptr) PKCS11_release_all_slots(context_, slots_, slot_count_);
  PKCS11_CTX_unload(context_);
  PKCS11_CTX_free(context_);
}

std::shared_ptr<Pkcs11Module> Pkcs11Module::Load(const std::string &path) {
  // A path is looked at first: libp11 would print the loader's error itself.
  if (path.find('/') != std::string::npos && !FileExists(path)) {
    ThrowInputError(path, "no such PKCS #11 module (the file does not exist)");
  }
  // Until the Pkcs11Module below is built nothing owns this context, so the failure path has to
  // free it by hand.
  PKCS11_CTX *context = PKCS11_CTX_new();
  if (context == nullptr) throw ToolError(ErrorKind::kInternal, "out of memory starting libp11");
  CapturedStandardError loader_output;
  const bool loaded = PKCS11_CTX_load(context, path.c_str()) == 0;
  // Standard error is restored here, before anything can throw or print, so the tool's own
  // messages are not captured too.
  const std::string said = loader_output.Finish();
  if (!loaded) {
    // The loader's text already gives the reason; entries left on the queue would turn up in a
    // later TokenErrorText().
    ERR_clear_error();
    PKCS11_CTX_free(context);
    const std::string why = OneLine(said);
    ThrowInputError(
        path, "could not be loaded as a PKCS #11 module" + (why.empty() ? "" : " (" + why + ")"));
  }
  // A module that loads may have words of its own: they are the user's.
  std::fputs(said.c_str(), stderr);
  // From here the module owns the context, so the throw below releases it through the destructor.
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<Pkcs11Module> module(new Pkcs11Module(context, path));
  if (PKCS11_enumerate_slots(context, &module->slots_, &module->slot_count_) != 0) {
    ThrowInputError(path, "listing the slots failed: " + TokenErrorText());
  }
  return module;
}

std::vector<PKCS11_SLOT *> Pkcs11Module::MatchingSlots(const Pkcs11Uri &uri) {
  std::vector<PKCS11_SLOT *> found;
  // The pointers lead into the module's own slot list and hold until Refresh() replaces it.
  for (PKCS11_SLOT &slot : slots()) {
    if (SlotMatches(context_, &slot, uri)) found.push_back(&slot);
  }
  return found;
}

PKCS11_SLOT *Pkcs11Module::Refresh(unsigned long slot_id) {
  // Listing the slots afresh reads each token's information again. Nothing
  // taken from the old list may be in use (no key has been found yet).
  PKCS11_release_all_slots(context_, slots_, slot_count_);
  // Cleared before listing again, so that a failed listing leaves an empty list and the destructor
  // does not release the old one a second time.
  slots_ = nullptr;
  slot_count_ = 0;
  if (PKCS11_enumerate_slots(context_, &slots_, &slot_count_) != 0) {
    ERR_clear_error();
    return nullptr;
  }
  // The new list may have another order or length, so the slot is found by its id and not by its
  // old position.
  for (PKCS11_SLOT &slot : slots()) {
    if (PKCS11_get_slotid_from_slot(&slot) == slot_id) return &slot;
  }
  return nullptr;
}

// Each source is used only when the ones before it are empty; uri may be nullptr when there is no
// URI to ask. ModuleSet compares the resulting strings, so two spellings of one path load as two
// modules.
std::string ChooseModulePath(const std::string &option, const Pkcs11Uri *uri) {
  if (!option.empty()) return option;
  if (uri != nullptr && !uri->module_path.empty()) return uri->module_path;
  if (uri != nullptr && !uri->module_name.empty()) return ModuleOfName(uri->module_name);
  const char *environment = std::getenv("ZVST_PKCS11_MODULE");
  // A variable that is set but empty counts as not set.
  if (environment != nullptr && environment[0] != '\0') return environment;
  return "p11-kit-proxy.so";
}

PKCS11_SLOT *FindToken(Pkcs11Module &module, const Pkcs11Uri &uri, const std::string &option) {
  const std::vector<PKCS11_SLOT *> found = module.MatchingSlots(uri);
  if (found.empty()) {
    ThrowInputError(option + " " + uri.display, "no token matches in the PKCS #11 module " +
                                                    module.path() +
                                                    " (`zvst pkcs11 list` shows the tokens)");
  }
  // Several matches are refused, not settled by slot order, so which token gets the PIN never
  // depends on how the module lists them.
  if (found.size() > 1) {
    ThrowInputError(
        option + " " + uri.display,
        std::to_string(found.size()) + " tokens match; name one with token=, serial= or slot-id=");
  }
  return found.front();
}

PKCS11_SLOT *LogIn(Pkcs11Module &module, PKCS11_SLOT *slot, const Pkcs11Uri &uri,
                   const std::string &passin) {
  // This reference dies with the slot list in Refresh(). name is a copy for that reason: the
  // failure message is built after the refresh.
  const PKCS11_TOKEN &token = *slot->token;
  const std::string name = TokenName(token);
  if (token.loginRequired == 0) return slot;
  int logged_in = 0;
  // The 0 asks about the user, not the security officer. A query that itself fails counts as not
  // logged in, and the login goes ahead.
  if (PKCS11_is_logged_in(slot, 0, &logged_in) == 0 && logged_in != 0) return slot;
  // Stops before a PIN is asked for that the token would refuse anyway.
  if (token.userPinLocked != 0) ThrowLoginFailure(&token, kCkrPinLocked, "", name);
  int status = 0;
  // The keypad is used only when no PIN was supplied by any route; a PIN given explicitly is sent
  // even to a token with a keypad. The null PIN tells the module to let the token collect it.
  if (token.secureLogin != 0 && passin.empty() && uri.pin_source.empty() && !uri.has_pin_value) {
    // A prompt: the user must act, so -q does not silence it.
    PrintError("enter the PIN for " + name + " on its reader's keypad");
    status = PKCS11_login(slot, 0, nullptr);
  } else {
    const Secret pin = PinFor(uri, passin, token);
    status = PKCS11_login(slot, 0, pin.data());
  }  // the PIN is wiped here
  if (status == 0) return slot;
  std::string other;
  // The queue is read before Refresh(), which makes calls of its own to libp11 and clears the
  // queue when they fail.
  const unsigned long ckr = TakeCkrValue(&other);
  // The id must be taken now, as slot is invalid once Refresh() has run.
  const unsigned long slot_id = PKCS11_get_slotid_from_slot(slot);
  // The flags for a locked PIN or a last try were read before the attempt, so they are read again
  // to describe the state it left behind.
  PKCS11_SLOT *fresh = module.Refresh(slot_id);
  ThrowLoginFailure(fresh != nullptr ? fresh->token : nullptr, ckr, other, name);
}

namespace {

// An object a URI names on a token, and how messages speak of it: name
// (the option and the URI), what ("private key", "certificate") and
// listing (the command that shows such objects).
struct SoughtObject {
  const PKCS11_TOKEN &token;
  const Pkcs11Uri &uri;
  const std::string &name;
  const char *what;
  const char *listing;
};

// The one object of objects (keys or certificates: both have a label and
// an id) that sought names.
template <typename Object>
Object *OneMatch(std::span<Object> objects, const SoughtObject &sought) {
  Object *match = nullptr;
  unsigned int matches = 0;
  for (Object &object : objects) {
    if (Matches(sought.uri.object, object.label) &&
        Matches(sought.uri.id, object.id, object.id_len)) {
      match = &object;
      ++matches;
    }
  }
  const std::string what = sought.what;
  if (matches == 0) {
    ThrowInputError(sought.name, "no " + what + " object on " + TokenName(sought.token) +
                                     " matches (`" + sought.listing + "` shows them)");
  }
  if (matches > 1) {
    ThrowInputError(sought.name, std::to_string(matches) + " " + what +
                                     " objects match; name one with object= or id=");
  }
  return match;
}

}  // namespace

PkeyPtr FindPrivateKey(PKCS11_SLOT *slot, const Pkcs11Uri &uri, const std::string &option) {
  const std::string name = option + " " + uri.display;
  if (!uri.type.empty() && uri.type != "private") {
    ThrowInputError(name, "names a " + uri.type + " object; a signing key has type=private");
  }
  PKCS11_KEY *keys = nullptr;
  unsigned int count = 0;
  if (PKCS11_enumerate_keys(slot->token, &keys, &count) != 0) {
    ThrowInputError(name, "listing the token's private keys failed: " + TokenErrorText());
  }
  PKCS11_KEY *match =
      OneMatch(std::span(keys, count),
               SoughtObject{*slot->token, uri, name, "private key", "zvst pkcs11 list --login"});
  PkeyPtr key(PKCS11_get_private_key(match));
  if (!key) {
    ThrowInputError(name, "libp11 cannot use this key (it drives RSA and EC keys on tokens): " +
                              TokenErrorText());
  }
  return key;
}

Certificate FindCertificate(PKCS11_SLOT *slot, const Pkcs11Uri &uri, const std::string &option) {
  const std::string name = option + " " + uri.display;
  if (!uri.type.empty() && uri.type != "cert") {
    ThrowInputError(name, "names a " + uri.type + " object; a certificate has type=cert");
  }
  PKCS11_CERT *certs = nullptr;
  unsigned int count = 0;
  if (PKCS11_enumerate_certs(slot->token, &certs, &count) != 0) {
    ThrowInputError(name, "listing the token's certificates failed: " + TokenErrorText());
  }
  const PKCS11_CERT *match =
      OneMatch(std::span(certs, count),
               SoughtObject{*slot->token, uri, name, "certificate", "zvst pkcs11 list"});
  if (match->x509 == nullptr) ThrowInputError(name, "the certificate object holds no certificate");
  return CertificateFromX509(match->x509, name);
}

// A text the token lacks becomes an empty attribute, which matches anything when the URI is parsed
// again, so the result still finds this token.
std::string TokenUri(const PKCS11_TOKEN &token) {
  auto text = [](const char *value) { return PercentEncode(value != nullptr ? value : ""); };
  return "pkcs11:model=" + text(token.model) + ";manufacturer=" + text(token.manufacturer) +
         ";serial=" + text(token.serialnr) + ";token=" + text(token.label);
}

// An empty label or id is left out. This matters for the id: written as "id=" it would match only
// objects without one.
std::string ObjectUri(const PKCS11_TOKEN &token, const char *label, const unsigned char *id,
                      size_t id_length, const char *type) {
  std::string uri = TokenUri(token);
  if (label != nullptr && label[0] != '\0') uri += ";object=" + PercentEncode(label);
  if (id_length > 0) uri += ";id=" + PercentEncodeAll({id, id_length});
  return uri + ";type=" + type;
}

// Reading empties the queue, so this is called once, right after the call that failed; a second
// call would find "no reason given".
std::string TokenErrorText() {
  std::string other = "no reason given";
  const unsigned long ckr = TakeCkrValue(&other);
  return TextOfCkr(ckr, other);
}

}  // namespace zvst
