// The check of an HTTPS server's certificate, made by us inside libcurl's
// OpenSSL handshake (its certificate verification callback), with the rules
// of the FTPS path (net::TIdTLSOptions): the chain must lead to the system's
// roots, or to those of the CA file alone when one is given; with a SHA-256
// fingerprint the certificate must be that one, and a fingerprint without a
// CA file replaces the chain check (a self-signed server). The host name is
// checked by libcurl (when the fingerprint does not replace the chain check).
// A failure is kept with its reason, so that the transfer's error can say
// which check failed.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "net/tls_errors.h"
#include "net/tls_options.h"

namespace https {

class CertificateCheck {
 public:
  // Raises net::EIdTLSError (tlsSettings) for a fingerprint that is not 64
  // hexadecimal digits, or a CA file (or the system's roots) that cannot be
  // read.
  explicit CertificateCheck(const net::TIdTLSOptions& options);
  ~CertificateCheck();
  CertificateCheck(const CertificateCheck&) = delete;
  CertificateCheck& operator=(const CertificateCheck&) = delete;

  // Whether the fingerprint alone decides (no chain or name check).
  bool PinnedOnly() const { return pinned_only_; }
  // Sets the check as the verification of every handshake of the context.
  void InstallOn(SSL_CTX* context);
  // Forgets the failure of an earlier handshake.
  void Reset();

  // The failure of the last handshake that failed here; Failed() false when
  // none did.
  bool Failed() const { return failed_; }
  net::TIdTLSFailure Reason() const { return reason_; }
  const std::string& Message() const { return message_; }
  // Whether a handshake reached the check and passed it.
  bool Passed() const { return passed_; }

 private:
  static int Verify(X509_STORE_CTX* context, void* check);
  int Verify(X509_STORE_CTX* context);

  std::vector<unsigned char> fingerprint_;
  bool pinned_only_ = false;
  X509_STORE* roots_ = nullptr;
  bool failed_ = false;
  bool passed_ = false;
  net::TIdTLSFailure reason_ = net::tlsCertificate;
  std::string message_;
};

}  // namespace https
