// SPDX-License-Identifier: Apache-2.0
#include "lib/trust/validation.h"

#include <openssl/x509v3.h>

#include <filesystem>
#include <optional>

#include "lib/crypto/der_objects.h"
#include "lib/crypto/signing_fitness.h"
#include "lib/io/input.h"
#include "lib/io/input_record.h"
#include "lib/run/errors.h"
#include "lib/text/times.h"

namespace zvst {

namespace {

// ---- --at -----------------------------------------------------------------

time_t ParseCheckTime(const std::string &text) {
  const std::optional<int64_t> seconds = ParseIsoTime(text);
  if (!seconds) {
    throw ToolError(ErrorKind::kUsage,
                    "--at " + text +
                        ": expected an ISO 8601 time (2026-03-01, "
                        "2026-03-01T12:00:00Z, 2026-03-01T14:00+02:00) or @SECONDS "
                        "since 1970");
  }
  // A certificate's times end with the year 9999 (GeneralizedTime); OpenSSL
  // compares a later one as a format error of the certificate's fields.
  constexpr int64_t kLastCertificateTime = 253402300799;  // 9999-12-31T23:59:59Z
  // An offset can push a time over the limit too: 9999-12-31T23:00-02:00 is 01:00 UTC on the first
  // day of year 10000. The test uses the 64-bit value, before it is narrowed to time_t.
  if (*seconds > kLastCertificateTime) {
    throw ToolError(ErrorKind::kUsage,
                    "--at " + text +
                        ": later than 9999-12-31T23:59:59Z, the last time a certificate can "
                        "hold");
  }
  const std::optional<time_t> time = AsTimeT(*seconds);
  if (!time) {
    throw ToolError(ErrorKind::kUsage, "--at " + text +
                                           ": later than this build of zvst can check (its time "
                                           "ends in January 2038)");
  }
  return *time;
}

// ---- Fitness for signing, as OpenSSL purposes ------------------------------

// Identifiers above OpenSSL's own purposes.
constexpr int kSignPurpose = 1001;
constexpr int kCodeSignPurpose = 1002;

// OpenSSL has cached the extensions before it asks a purpose, and takes a
// non-const certificate only to fill that cache.
X509 *Mutable(const X509 *x) {
  return const_cast<X509 *>(x);
}

// extendedKeyUsage is present and includes codeSigning.
bool FitForCodeSigning(const X509 *x) {
  // The flag test is needed: without the extension X509_get_extended_key_usage returns all bits
  // set, so the XKU_CODE_SIGN test alone would accept such a certificate.
  return (X509_get_extension_flags(Mutable(x)) & EXFLAG_XKUSAGE) != 0 &&
         (X509_get_extended_key_usage(Mutable(x)) & XKU_CODE_SIGN) != 0;
}

// The issuers in the chain must be CAs whatever the purpose.
int CheckSignPurpose(const X509_PURPOSE *, const X509 *x, int ca) {
  // ca is nonzero when OpenSSL asks about an issuer. X509_check_ca has several nonzero answers for
  // different kinds of CA; they all become 1 here.
  if (ca != 0) return X509_check_ca(Mutable(x)) != 0 ? 1 : 0;
  return FitForSigning(x) ? 1 : 0;
}

// Differs from CheckSignPurpose only for the signer: the issuers need not carry codeSigning.
int CheckCodeSignPurpose(const X509_PURPOSE *, const X509 *x, int ca) {
  if (ca != 0) return X509_check_ca(Mutable(x)) != 0 ? 1 : 0;
  return FitForSigning(x) && FitForCodeSigning(x) ? 1 : 0;
}

// Registers both purposes on the first call and returns the id to validate with. OpenSSL's purpose
// table is process-wide, and the static makes registration run once; a failure is remembered, so
// later calls throw too. X509_VERIFY_PARAM_set_purpose accepts only known ids, so this has to come
// before it.
int PurposeId(const std::string &purpose) {
  static const bool registered =
      X509_PURPOSE_add(kSignPurpose, X509_TRUST_DEFAULT, 0, CheckSignPurpose, "zvst list signer",
                       "zvst-sign", nullptr) == 1 &&
      X509_PURPOSE_add(kCodeSignPurpose, X509_TRUST_DEFAULT, 0, CheckCodeSignPurpose,
                       "zvst list signer, code signing", "zvst-codesign", nullptr) == 1;
  if (!registered) throw ToolError(ErrorKind::kInternal, "OpenSSL: " + OpenSslErrorText());
  return purpose == "codesign" ? kCodeSignPurpose : kSignPurpose;
}

// ---- Validation -------------------------------------------------------------

// The first error X509_verify_cert met, with the certificate and the CRL it
// concerned; filled by the verify callback, which stops at that error.
struct Failure {
  // X509_V_OK stands for nothing recorded yet; RecordFailure and Validate both test for it.
  int error = X509_V_OK;
  int depth = 0;
  // Null when OpenSSL had no current certificate, as crl is without a current CRL; SubjectOf,
  // IssuerOf and CrlName have fallback words for that.
  X509Ptr cert;
  X509CrlPtr crl;
  bool ca_is_directory = false;
};

// OpenSSL calls this for steps that passed (ok 1) as well as for errors. Returning ok unchanged
// lets a passed step go on; returning 0 makes X509_verify_cert stop and fail. Returning 1 for an
// error would override it, so no path here does.
int RecordFailure(int ok, X509_STORE_CTX *ctx) {
  if (ok != 0) return ok;
  auto *failure = static_cast<Failure *>(X509_STORE_CTX_get_app_data(ctx));
  if (failure->error != X509_V_OK) return 0;
  failure->error = X509_STORE_CTX_get_error(ctx);
  failure->depth = X509_STORE_CTX_get_error_depth(ctx);
  // The context only lends the certificate, while X509Ptr frees what it holds, so a reference is
  // taken first; if that fails, the field stays null.
  if (X509 *cert = X509_STORE_CTX_get_current_cert(ctx); cert != nullptr && X509_up_ref(cert)) {
    failure->cert.reset(cert);
  }
  if (X509_CRL *crl = X509_STORE_CTX_get0_current_crl(ctx);
      crl != nullptr && X509_CRL_up_ref(crl)) {
    failure->crl.reset(crl);
  }
  return 0;
}

std::string SubjectOf(const Failure &f) {
  return f.cert ? X509NameText(X509_get_subject_name(f.cert.get())) : "an unknown certificate";
}

std::string IssuerOf(const Failure &f) {
  return f.cert ? X509NameText(X509_get_issuer_name(f.cert.get())) : "an unknown issuer";
}

// "signer certificate", or the chain certificate with its depth.
std::string Who(const Failure &f) {
  if (f.depth == 0) return "signer certificate";
  return "certificate " + SubjectOf(f) + " (depth " + std::to_string(f.depth) + " in the chain)";
}

std::string CrlName(const Failure &f) {
  return "CRL of " +
         (f.crl ? X509NameText(X509_CRL_get_issuer(f.crl.get())) : std::string("unknown issuer"));
}

std::string RevokedText(const Failure &f) {
  std::string on;
  X509_REVOKED *entry = nullptr;
  // Answer 1 means a revoked entry was found; 0 is no entry, and 2 an entry with the reason
  // removeFromCRL. The entry belongs to the CRL and is not freed here. Without one the text just
  // leaves out the date.
  if (f.crl && f.cert && X509_CRL_get0_by_cert(f.crl.get(), &entry, f.cert.get()) == 1) {
    on = " on " + IsoTime(X509_REVOKED_get0_revocationDate(entry));
  }
  return Who(f) + " revoked" + on + " (" + CrlName(f) + ")";
}

std::string MissingIssuerText(const Failure &f) {
  // The depth is that of the certificate whose issuer was not found, not of the missing issuer.
  return "unable to get issuer certificate for " + SubjectOf(f) +
         (f.depth == 0 ? "" : " (depth " + std::to_string(f.depth) + ")") + ": its issuer " +
         IssuerOf(f) + " is neither a --ca trust anchor nor an --untrusted certificate" +
         (f.ca_is_directory ? " (a --ca directory must be hashed: openssl rehash DIR)" : "");
}

std::string PurposeText(const Failure &f) {
  // Above depth 0 the purpose functions ask only whether the certificate is a CA, so that is what
  // failed.
  if (f.depth != 0) return Who(f) + " may not issue certificates";
  // Follows the order of CheckCodeSignPurpose: once keyUsage is found fit, the extendedKeyUsage
  // test is the one left to have failed.
  if (f.cert && !FitForSigning(f.cert.get())) {
    return "certificate not valid for signing: its keyUsage has neither digitalSignature nor "
           "nonRepudiation";
  }
  return "certificate not valid for code signing: its extendedKeyUsage lacks codeSigning";
}

struct ReasonEntry {
  int error;
  std::string (*text)(const Failure &);
};

// What each error of X509_verify_cert means, in the words of the list's
// consumer; any other error is shown with OpenSSL's own text.
const ReasonEntry kReasons[] = {
    {X509_V_ERR_CERT_HAS_EXPIRED,
     [](const Failure &f) {
       return Who(f) + " expired on " + IsoTime(X509_get0_notAfter(f.cert.get()));
     }},
    {X509_V_ERR_CERT_NOT_YET_VALID,
     [](const Failure &f) {
       return Who(f) + " is not valid before " + IsoTime(X509_get0_notBefore(f.cert.get()));
     }},
    {X509_V_ERR_CERT_REVOKED, RevokedText},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, MissingIssuerText},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, MissingIssuerText},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, MissingIssuerText},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
     [](const Failure &f) {
       return "signer certificate " + SubjectOf(f) +
              " is self-signed and not among the --ca trust anchors";
     }},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,
     [](const Failure &f) {
       return "the chain ends at " + SubjectOf(f) + " (depth " + std::to_string(f.depth) +
              "), which is not among the --ca trust anchors";
     }},
    {X509_V_ERR_INVALID_PURPOSE, PurposeText},
    {X509_V_ERR_INVALID_CA,
     [](const Failure &f) { return Who(f) + " is not a CA certificate, yet issued one below it"; }},
    {X509_V_ERR_KEYUSAGE_NO_CERTSIGN,
     [](const Failure &f) {
       return Who(f) + " may not sign certificates (its keyUsage lacks keyCertSign)";
     }},
    {X509_V_ERR_CERT_SIGNATURE_FAILURE,
     [](const Failure &f) {
       return "the signature on the " + Who(f) + " does not verify with its issuer's key";
     }},
    {X509_V_ERR_UNABLE_TO_GET_CRL,
     [](const Failure &f) {
       return "no CRL for the " + Who(f) + " from its issuer " + IssuerOf(f) +
              "; give it with --crl" +
              (f.depth == 0 ? "" : ", or check the signer's only with --crl-check leaf");
     }},
    {X509_V_ERR_CRL_HAS_EXPIRED,
     [](const Failure &f) {
       // The conditional has the type of a pointer to ASN1_TIME, so the null case picks that
       // IsoTime overload, which answers "(unreadable time)".
       return "the " + CrlName(f) + " is out of date: its next update was due " +
              IsoTime(f.crl ? X509_CRL_get0_nextUpdate(f.crl.get()) : nullptr);
     }},
    {X509_V_ERR_CRL_NOT_YET_VALID,
     [](const Failure &f) {
       return "the " + CrlName(f) + " is not valid before " +
              IsoTime(f.crl ? X509_CRL_get0_lastUpdate(f.crl.get()) : nullptr);
     }},
    {X509_V_ERR_CRL_SIGNATURE_FAILURE,
     [](const Failure &f) { return "the signature on the " + CrlName(f) + " does not verify"; }},
    {X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER,
     [](const Failure &f) { return "unable to get the issuer certificate of the " + CrlName(f); }},
    {X509_V_ERR_KEYUSAGE_NO_CRL_SIGN,
     [](const Failure &f) {
       return "the issuer of the " + CrlName(f) + " may not sign CRLs (keyUsage lacks cRLSign)";
     }},
};

// Looks the error up in kReasons; each code stands there once, so the order of its entries does
// not matter.
std::string FailureText(const Failure &f) {
  for (const ReasonEntry &entry : kReasons) {
    if (entry.error == f.error) return entry.text(f);
  }
  return Who(f) + ": " + X509_verify_cert_error_string(f.error);
}

X509CrlPtr CrlFromDer(const Bytes &der, const std::string &name) {
  const unsigned char *cursor = der.data();
  X509CrlPtr crl(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der.size())));
  // d2i_X509_CRL moves cursor past what it parsed, so a cursor short of the end means trailing
  // bytes, and the input is rejected though a CRL was read.
  if (!crl || cursor != der.data() + der.size()) ThrowNotOfKind(der, kCrlInput, name);
  return crl;
}

void AddCrls(X509_STORE *store, const std::string &path) {
  for (const Bytes &der : DerObjectsOf(ReadInputFile(path, kSmallFileLimit), kCrlInput, path)) {
    // The store takes its own reference, so the temporary from CrlFromDer may be freed once the
    // call is over.
    if (X509_STORE_add_crl(store, CrlFromDer(der, path).get()) != 1) {
      ThrowInputError(path, OpenSslErrorText());
    }
  }
}

// The trust anchors of --ca (a hashed directory, looked up by OpenSSL as it
// needs them, or a file of certificates) and the CRLs of --crl.
X509StorePtr TrustStore(const TrustOptions &options) {
  X509StorePtr store(X509_STORE_new());
  if (!store) throw ToolError(ErrorKind::kInternal, "out of memory");
  std::error_code error;
  if (std::filesystem::is_directory(options.ca, error)) {
    NoteInputDirectory(options.ca);  // OpenSSL reads its files, not zvst's opener
    // Only registers the directory: files without hashed names raise no error here and show up
    // later as a missing issuer.
    if (X509_STORE_load_path(store.get(), options.ca.c_str()) != 1) {
      ThrowInputError(options.ca, OpenSslErrorText());
    }
  } else {
    for (const Certificate &anchor : LoadCertificates(options.ca)) {
      if (X509_STORE_add_cert(store.get(), anchor.x509.get()) != 1) {
        ThrowInputError(options.ca, OpenSslErrorText());
      }
    }
  }
  for (const std::string &path : options.crls) AddCrls(store.get(), path);
  return store;
}

X509StackPtr UntrustedCertificates(const std::string &path) {
  X509StackPtr stack(sk_X509_new_null());
  if (!stack) throw ToolError(ErrorKind::kInternal, "out of memory");
  if (path.empty()) return stack;
  for (Certificate &certificate : LoadCertificates(path)) {
    // Unlike the store, the stack takes no reference of its own but the pointer itself. Ownership
    // is given up only after the push succeeded, so a certificate that was not pushed is still
    // freed by its X509Ptr.
    if (sk_X509_push(stack.get(), certificate.x509.get()) == 0) {
      throw ToolError(ErrorKind::kInternal, "out of memory");
    }
    certificate.x509.release();  // now the stack's
  }
  return stack;
}

// --crl-check alone turns checking on as well; if no CRL is then found, validation fails rather
// than skipping the check.
bool ChecksCrls(const TrustOptions &options) {
  return !options.crls.empty() || !options.crl_check.empty();
}

unsigned long CrlFlags(const TrustOptions &options) {
  if (!ChecksCrls(options)) return 0;
  // CRL_CHECK_ALL has effect only along with CRL_CHECK, so the whole-chain case sets both. That
  // case is the default: --crl without --crl-check covers the whole chain.
  return options.crl_check == "leaf" ? X509_V_FLAG_CRL_CHECK
                                     : X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
}

std::vector<std::string> ChainSubjects(X509_STORE_CTX *ctx) {
  std::vector<std::string> subjects;
  STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(ctx);
  // The chain is borrowed from ctx and not freed here. sk_X509_num gives -1 for a null stack, so a
  // chain that was not built yields an empty list.
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    subjects.push_back(X509NameText(X509_get_subject_name(sk_X509_value(chain, i))));
  }
  return subjects;
}
}  // namespace

// Validates signer->certificate, filling in the outcome; a refusal fills it
// in as well, and is returned for the caller to throw once it has recorded
// the outcome.
std::optional<ToolError> Validate(const TrustOptions &options, SignerCert *signer) {
  // Every option is read before any check, so a bad --at is a usage error
  // whatever the certificate.
  const bool at_given = !options.at.empty();
  const time_t at = at_given ? ParseCheckTime(options.at) : 0;
  const int purpose = PurposeId(options.purpose);
  X509StorePtr store = TrustStore(options);
  X509StackPtr untrusted = UntrustedCertificates(options.untrusted);

  // Borrows the store, the certificate and the untrusted stack, so it is declared after store and
  // untrusted and destroyed before them.
  X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), signer->certificate.x509.get(),
                                  untrusted.get()) != 1) {
    throw ToolError(ErrorKind::kInternal, "OpenSSL: " + OpenSslErrorText());
  }
  X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_purpose(param, purpose);
  X509_VERIFY_PARAM_set_flags(param, CrlFlags(options));
  // Certificates and CRLs alike are judged at this time; without it OpenSSL takes the current
  // time.
  if (at_given) X509_VERIFY_PARAM_set_time(param, at);

  std::error_code error;
  Failure failure;
  failure.ca_is_directory = std::filesystem::is_directory(options.ca, error);
  // RecordFailure reads this pointer back, so it must be set before X509_verify_cert runs, and
  // failure must live until that returns.
  X509_STORE_CTX_set_app_data(ctx.get(), &failure);
  X509_STORE_CTX_set_verify_cb(ctx.get(), RecordFailure);
  signer->checked = true;
  const bool accepted = X509_verify_cert(ctx.get()) == 1;
  // Verification failed without the callback recording an error, so there is no verdict on the
  // certificate to report; it is thrown as an internal error, not returned as a refusal.
  if (!accepted && failure.error == X509_V_OK) {
    throw ToolError(ErrorKind::kInternal, "OpenSSL: " + OpenSslErrorText());
  }
  signer->validated = accepted;
  signer->chain = ChainSubjects(ctx.get());
  // Must follow the choice in CrlFlags: leaf gives signer, anything else chain. It is set for a
  // refusal too, where it names what was asked for, not what was completed.
  if (ChecksCrls(options)) signer->revocation = options.crl_check == "leaf" ? "signer" : "chain";
  // Shown in UTC whatever zone was given: 2026-03-01T14:00+02:00 becomes 2026-03-01T12:00:00Z.
  if (at_given) signer->at = IsoTime(at);
  if (!accepted) {
    signer->refusal = FailureText(failure);
    signer->refusal_depth = failure.depth;
    signer->openssl_error = X509_verify_cert_error_string(failure.error);
    return ToolError(ErrorKind::kRefusal, signer->source + ": " + signer->refusal);
  }
  return std::nullopt;
}

}  // namespace zvst
