/*
 * Builds the trust material once from the TLS options, then decides each handshake's certificate
 * from inside libcurl's OpenSSL verification callback. The constructor parses the fingerprint and,
 * unless the fingerprint alone decides, fills roots_ from the CA file or from the system's default
 * paths. InstallOn registers the static Verify with this object as its argument, and that static
 * Verify forwards to the member Verify. The member records its outcome in failed_, passed_,
 * reason_ and message_, and Reset clears these before a new transfer so the caller reads only the
 * last handshake's result.
 */
#include "https/certificate_check.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>

#include "net/tls_context.h"

namespace https {

CertificateCheck::CertificateCheck(const net::TIdTLSOptions& options) {
  // An empty fingerprint means none; a non-empty one that ParseFingerprint refuses stops
  // construction before any store exists.
  if (!options.Fingerprint.empty() && !net::TIdTLSContext::ParseFingerprint(options.Fingerprint, fingerprint_)) {
    throw net::EIdTLSError(net::tlsSettings, "The TLS fingerprint is not a SHA-256 fingerprint (64 hexadecimal digits).");
  }
  // A fingerprint without a CA file is the pinned-only case: roots_ stays null and Verify returns
  // before the chain check.
  pinned_only_ = !fingerprint_.empty() && options.CAFile.empty();
  if (pinned_only_) return;
  // Empties the thread's OpenSSL error queue so that whatever is queued after the calls below
  // comes from them.
  ERR_clear_error();
  roots_ = X509_STORE_new();
  if (roots_ == nullptr) net::RaiseTLSError(net::tlsSettings, "Cannot set up TLS");
  if (!options.CAFile.empty()) {
    if (X509_STORE_load_file(roots_, options.CAFile.c_str()) != 1) {
      // Freed and nulled before raising, because a constructor that throws never runs the
      // destructor that would free it.
      X509_STORE_free(roots_);
      roots_ = nullptr;
      net::RaiseTLSError(net::tlsSettings, "Cannot read the TLS CA file " + options.CAFile);
    }
  } else if (X509_STORE_set_default_paths(roots_) != 1) {
    X509_STORE_free(roots_);
    roots_ = nullptr;
    net::RaiseTLSError(net::tlsSettings, "Cannot load the system's trusted roots");
  }
}

// X509_STORE_free accepts null, which covers the pinned-only case.
CertificateCheck::~CertificateCheck() { X509_STORE_free(roots_); }

void CertificateCheck::InstallOn(SSL_CTX* context) { SSL_CTX_set_cert_verify_callback(context, Verify, this); }

void CertificateCheck::Reset() {
  failed_ = false;
  passed_ = false;
  reason_ = net::tlsCertificate;
  message_.clear();
}

// The void argument is the this pointer that InstallOn registered with the context.
int CertificateCheck::Verify(X509_STORE_CTX* context, void* check) {
  return static_cast<CertificateCheck*>(check)->Verify(context);
}

int CertificateCheck::Verify(X509_STORE_CTX* context) {
  X509* certificate = X509_STORE_CTX_get0_cert(context);
  // The certificate's SHA-256 digest must match the parsed fingerprint in both length and bytes; a
  // missing certificate or a failing digest counts as a mismatch.
  if (!fingerprint_.empty()) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool same = certificate != nullptr && X509_digest(certificate, EVP_sha256(), digest, &length) == 1 &&
                      length == fingerprint_.size() && std::memcmp(digest, fingerprint_.data(), length) == 0;
    if (!same) {
      failed_ = true;
      reason_ = net::tlsFingerprint;
      const std::string got = certificate == nullptr ? "none" : net::TIdTLSContext::FingerprintOf(certificate);
      message_ = "TLS certificate refused: its SHA-256 fingerprint " + got + " is not the one given.";
      // Returning 0 fails the handshake; the error set here is what OpenSSL reports for it.
      X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
      return 0;
    }
    // Pinned-only: the matching fingerprint is the whole check, with no chain or name check.
    if (pinned_only_) {
      passed_ = true;
      return 1;
    }
  }

  // The chain, against our roots alone, whatever libcurl loaded into the
  // handshake's own store; the handshake's parameters (purpose, host) hold.
  X509_STORE_CTX* own = X509_STORE_CTX_new();
  // Both start as a failure, so a failed allocation or initialisation of own is refused with an
  // unspecified error.
  int ok = 0;
  int error = X509_V_ERR_UNSPECIFIED;
  // A fresh context over roots_ and the handshake's untrusted intermediates, so only our roots can
  // anchor the chain.
  if (own != nullptr && X509_STORE_CTX_init(own, roots_, certificate, X509_STORE_CTX_get0_untrusted(context)) == 1) {
    X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(own), X509_STORE_CTX_get0_param(context));
    ok = X509_verify_cert(own) == 1 ? 1 : 0;
    error = X509_STORE_CTX_get_error(own);
  }
  // X509_STORE_CTX_free accepts null, so this also covers a failed X509_STORE_CTX_new.
  X509_STORE_CTX_free(own);
  if (ok != 1) {
    // Without this, a failure that left X509_V_OK would be set on the handshake as success while 0
    // is returned.
    if (error == X509_V_OK) error = X509_V_ERR_UNSPECIFIED;
    failed_ = true;
    reason_ = net::CertificateFailureOf(error);
    message_ = net::CertificateRefusal(reason_, error, "");
    X509_STORE_CTX_set_error(context, error);
    return 0;
  }
  // The handshake's context is marked as passing, matching the return value.
  X509_STORE_CTX_set_error(context, X509_V_OK);
  passed_ = true;
  return 1;
}

}  // namespace https
