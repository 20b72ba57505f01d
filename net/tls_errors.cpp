/*
 * Turns OpenSSL's error state and certificate verification results into EIdTLSError: RaiseTLSError
 * adds the error queue's oldest entry to a message, and CertificateFailureOf picks a reason for a
 * verify result that CertificateRefusal then words for the user.
 */
#include "net/tls_errors.h"

#include <openssl/err.h>
#include <openssl/x509.h>

namespace net {

void RaiseTLSError(TIdTLSFailure reason, const std::string& message) {
  // ERR_get_error takes the oldest entry; clearing the rest keeps later failures on this thread
  // from showing this one's leftovers.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  // An empty queue gives 0, and the message stands alone.
  if (code == 0) throw EIdTLSError(reason, message);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  throw EIdTLSError(reason, message + ": " + text);
}

TIdTLSFailure CertificateFailureOf(long verify_result) {
  switch (verify_result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return tlsExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return tlsNotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return tlsWrongName;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return tlsUnknownIssuer;
    default:
      return tlsCertificate;
  }
}

// Only tlsWrongName names the host; any reason not listed, tlsCertificate among them, gets the
// general wording.
std::string CertificateRefusal(TIdTLSFailure reason, long verify_result, const std::string& host) {
  std::string why;
  switch (reason) {
    case tlsExpired:
      why = "the certificate has expired";
      break;
    case tlsNotYetValid:
      why = "the certificate is not valid yet";
      break;
    case tlsWrongName:
      why = "the certificate is not for " + host;
      break;
    case tlsUnknownIssuer:
      why = "the certificate's issuer is not trusted";
      break;
    default:
      why = "the certificate cannot be trusted";
      break;
  }
  return "TLS certificate refused: " + why + " (" + X509_verify_cert_error_string(verify_result) + ").";
}

}  // namespace net
