/*
 * Runs the client side of a TLS session over an existing socket binding with OpenSSL, moving the
 * encrypted bytes through a custom BIO whose callbacks call the stack's non-waiting send and
 * receive. The constructor creates the SSL object and ties the BIO to this connection. Handshake
 * then sets up host or address checking, offers the newest cached session and loops on
 * SSL_connect, waiting on the socket for whatever the library asks for until a deadline, before
 * checking the verify result and an optional SHA-256 pin. Receive and Send turn library results
 * into the I/O handler's convention: a count, 0 for a close, kNothingYet, or -1 with the socket
 * error set. The BIO callbacks record socket_error_ and end_of_stream_ so that a failure can be
 * explained, and failed_ shuts off Receive, Send, HasBufferedData and Shutdown.
 */
#include "net/tls_connection.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include "net/exceptions.h"
#include "net/io_handler.h"
#include "net/run_deadline.h"
#include "net/tls_errors.h"
#include "platform/sockets.h"

namespace net {
namespace {

constexpr int32_t kWouldBlock = 10035;
constexpr int32_t kNotSocket = 10038;
constexpr int32_t kReset = 10054;
constexpr int32_t kShutDown = 10058;
constexpr int32_t kTimedOut = 10060;

// A length above INT32_MAX is cut to it, so the library is given a short count for an oversized
// request instead of an overflowed one.
int32_t Clamp(size_t length) {
  return static_cast<int32_t>(std::min<size_t>(length, std::numeric_limits<int32_t>::max()));
}

// Any verify code not listed here, such as a revoked certificate, falls to tlsCertificate.
TIdTLSFailure ReasonOf(long verify_result) {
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

// The message pairs a plain reason with the library's own text for the exact code; only the
// wrong-name case quotes the host.
std::string CertificateMessage(TIdTLSFailure reason, long verify_result, const std::string& host) {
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

}  // namespace

// The I/O method: the encrypted bytes of a TIdTLSConnection go through the
// stack's non-waiting calls on its binding's socket.
struct TIdTLSSocketMethod {
  // The constructor stores the connection as the BIO's data, so each callback recovers its
  // connection from the BIO.
  static TIdTLSConnection& Of(BIO* bio) { return *static_cast<TIdTLSConnection*>(BIO_get_data(bio)); }

  // A closed binding gives 0 (failure) without touching the socket number.
  static int Write(BIO* bio, const char* data, size_t length, size_t* written) {
    TIdTLSConnection& c = Of(bio);
    return Open(bio, c) ? Result(bio, c, c.stack_.Stack().SendBytes(c.binding_.SocketId(), data, Clamp(length),
                                                                      Id_MSG_NOWAIT), written, false)
                        : 0;
  }

  static int Read(BIO* bio, char* data, size_t length, size_t* read) {
    TIdTLSConnection& c = Of(bio);
    return Open(bio, c) ? Result(bio, c, c.stack_.Stack().ReceiveBytes(c.binding_.SocketId(), data, Clamp(length),
                                                                         Id_MSG_NOWAIT), read, true)
                        : 0;
  }

  // A closed binding keeps its old socket number, which may be anyone's now.
  static bool Open(BIO* bio, TIdTLSConnection& c) {
    // Clearing the retry flags first keeps a retry request from an earlier call from making the
    // library wait again after a real error.
    BIO_clear_retry_flags(bio);
    if (c.binding_.IsOpen()) return true;
    c.socket_error_ = kNotSocket;
    return false;
  }

  // The stack's result as the method's: 1 with the count; or 0, to be tried
  // again (would block), at the end of the stream, or with the error kept.
  static int Result(BIO* bio, TIdTLSConnection& c, int n, size_t* count, bool reading) {
    *count = 0;
    // For a send, 0 bytes is still success with a count of 0; only a read takes 0 as the peer's
    // close.
    if (n > 0 || (n == 0 && !reading)) {
      *count = static_cast<size_t>(n);
      return 1;
    }
    // Recorded so that RaiseHandshakeFailure can say the server closed the connection.
    if (n == 0) {
      c.end_of_stream_ = true;
      return 0;
    }
    const int32_t error = c.stack_.Stack().GetLastError();
    // Only would-block sets a retry flag; any other error is kept in socket_error_ and, with no
    // retry flag, the library reports a failure instead of asking to wait.
    if (error != kWouldBlock) {
      c.socket_error_ = error;
    } else if (reading) {
      BIO_set_retry_read(bio);
    } else {
      BIO_set_retry_write(bio);
    }
    return 0;
  }

  // Writes go straight to the socket, so a flush has nothing to do and succeeds; every other
  // command answers 0.
  static long Control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }
};

BioMethodPtr TIdTLSConnection::MakeSocketMethod() {
  // One type number for the process: the library hands out only a few, and
  // every context (every check) makes a method.
  static const int type = BIO_get_new_index() | BIO_TYPE_SOURCE_SINK;
  // If BIO_meth_new fails, the empty pointer is returned with no callbacks set.
  BioMethodPtr method(BIO_meth_new(type, "updater socket"));
  if (method) {
    BIO_meth_set_write_ex(method.get(), &TIdTLSSocketMethod::Write);
    BIO_meth_set_read_ex(method.get(), &TIdTLSSocketMethod::Read);
    BIO_meth_set_ctrl(method.get(), &TIdTLSSocketMethod::Control);
  }
  return method;
}

TIdTLSConnection::TIdTLSConnection(std::shared_ptr<TIdTLSContext> context, TIdSocketHandle& binding)
    : context_(std::move(context)), binding_(binding) {
  // An empty error queue keeps older errors out of the failures raised here.
  ERR_clear_error();
  ssl_.reset(SSL_new(context_->Context()));
  if (!ssl_) RaiseTLSError(tlsSettings, "Cannot set up TLS");
  BIO* bio = BIO_new(context_->SocketMethod());
  if (bio == nullptr) RaiseTLSError(tlsSettings, "Cannot set up TLS");
  BIO_set_data(bio, this);
  // Marks the custom BIO ready for I/O; the one BIO serves as both the read and the write side.
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_.get(), bio, bio);
  SSL_set_connect_state(ssl_.get());
}

void TIdTLSConnection::Handshake(int32_t timeout) {
  using Clock = std::chrono::steady_clock;
  // A negative timeout means no limit. For example, with 5000 ms and a read wanted after 1200 ms,
  // the wait below gets 3800 ms.
  timeout_ = timeout < 0 ? TimeoutInfinite : timeout;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout, 0));
  SSL* ssl = ssl_.get();
  const std::string& host = context_->Options().VerifyHost;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  ERR_clear_error();
  // The address is parsed and printed back by the stack before it is set; no server name is sent
  // for an address.
  if (TIdStack::IsDottedAddress(host)) {
    // The certificate's IP address entries are compared with the address.
    const std::string address = stack_.Stack().AddressToString(StringToAddress(host));
    if (X509_VERIFY_PARAM_set1_ip_asc(param, address.c_str()) != 1) {
      RaiseTLSError(tlsSettings, "Cannot check a certificate for " + host);
    }
  } else if (!host.empty()) {
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 ||
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) {
      RaiseTLSError(tlsSettings, "Cannot check a certificate for " + host);
    }
    // A wildcard must cover a whole label of the name.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  } else if (SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE) {
    // With verification on and no host, any name would pass, so the handshake is refused.
    throw EIdTLSError(tlsSettings, "No host to check the TLS certificate against.");
  }
  // Newest may give none, and then a full handshake runs.
  if (SSL_SESSION* session = context_->Sessions().Newest()) SSL_set_session(ssl, session);

  for (;;) {
    ERR_clear_error();
    // Reset per attempt, so only this attempt's BIO errors explain a failure.
    socket_error_ = 0;
    const int result = SSL_connect(ssl);
    if (result == 1) break;
    const int error = SSL_get_error(ssl, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) RaiseHandshakeFailure(error);
    int32_t left = TimeoutInfinite;
    if (timeout_ != TimeoutInfinite) {
      const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = static_cast<int32_t>(std::max<int64_t>(rest, 0));
    }
    // A left of 0 means the deadline has passed: the handshake fails without waiting.
    const bool ready = left != 0 && (error == SSL_ERROR_WANT_READ ? binding_.WaitReadable(left) : WaitWritable(left));
    if (!ready) {
      failed_ = true;
      throw EIdTLSError(tlsInterrupted, "TLS handshake failed: no answer from the server within " +
                                            std::to_string(timeout_) + " ms.");
    }
  }
  // Shutdown sends close_notify only after this point.
  established_ = true;

  if (SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE) {
    const long verify_result = SSL_get_verify_result(ssl);
    // A handshake that completed with a failed verification is still refused here.
    if (verify_result != X509_V_OK) {
      failed_ = true;
      const TIdTLSFailure reason = ReasonOf(verify_result);
      throw EIdTLSError(reason, CertificateMessage(reason, verify_result, host));
    }
  }
  // The pin is checked last; with no fingerprint given it does nothing.
  CheckFingerprint();
}

// The causes are tried in order (refused certificate, socket error, server close, bare I/O
// failure, clear-text answer, generic), and the first that applies is raised.
void TIdTLSConnection::RaiseHandshakeFailure(int ssl_error) {
  failed_ = true;
  // The verification result tells why only when the handshake failed on
  // the certificate. Before that the connection holds the result of the
  // session it offered, from the handshake that made the session (with a
  // pinned fingerprint alone, a self-signed certificate's "untrusted"): a
  // data connection answered in clear text is no certificate refused.
  const long verify_result = SSL_get_verify_result(ssl_.get());
  if (verify_result != X509_V_OK && CertificateRefused()) {
    ERR_clear_error();
    const TIdTLSFailure reason = ReasonOf(verify_result);
    throw EIdTLSError(reason, CertificateMessage(reason, verify_result, context_->Options().VerifyHost));
  }
  // The message comes from the socket error, so the library's queue is dropped.
  if (socket_error_ != 0) {
    ERR_clear_error();
    throw EIdTLSError(tlsInterrupted, "TLS handshake failed: " + stack_.Stack().SocketErrorMessage(socket_error_));
  }
  if (end_of_stream_) {
    ERR_clear_error();
    throw EIdTLSError(tlsInterrupted, "TLS handshake failed: the server closed the connection.");
  }
  // The I/O failed with nothing said about TLS.
  if (ssl_error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    throw EIdTLSError(tlsInterrupted, "TLS handshake failed.");
  }
  // Errors are left in the queue for RaiseTLSError in these two cases.
  if (AnsweredWithoutTLS()) RaiseTLSError(tlsHandshake, "TLS handshake failed: the answer is not TLS");
  RaiseTLSError(tlsHandshake, "TLS handshake failed");
}

bool TIdTLSConnection::CertificateRefused() const {
  // The certificate check of this handshake is the only one that fails it
  // (with SSL_VERIFY_PEER), and it says so in the error queue.
  if (SSL_get_verify_mode(ssl_.get()) == SSL_VERIFY_NONE) return false;
  // Both the oldest and the newest queued errors are checked, since the verify failure need not
  // come first.
  for (const unsigned long code : {ERR_peek_error(), ERR_peek_last_error()}) {
    if (ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED) return true;
  }
  return false;
}

bool TIdTLSConnection::AnsweredWithoutTLS() {
  // Bytes that cannot start a TLS record: a server speaking in clear.
  for (const unsigned long code : {ERR_peek_error(), ERR_peek_last_error()}) {
    if (ERR_GET_LIB(code) != ERR_LIB_SSL) continue;
    const int reason = ERR_GET_REASON(code);
    if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG ||
        reason == SSL_R_HTTP_REQUEST || reason == SSL_R_HTTPS_PROXY_REQUEST) {
      return true;
    }
  }
  return false;
}

void TIdTLSConnection::CheckFingerprint() {
  const std::vector<unsigned char>& expected = context_->Fingerprint();
  if (expected.empty()) return;
  X509* certificate = SSL_get0_peer_certificate(ssl_.get());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A missing certificate, a failed digest and a length mismatch all count as different.
  const bool same = certificate != nullptr && X509_digest(certificate, EVP_sha256(), digest, &length) == 1 &&
                    length == expected.size() && std::memcmp(digest, expected.data(), length) == 0;
  ERR_clear_error();
  if (!same) {
    failed_ = true;
    const std::string got = certificate == nullptr ? "none" : TIdTLSContext::FingerprintOf(certificate);
    throw EIdTLSError(tlsFingerprint,
                      "TLS certificate refused: its SHA-256 fingerprint " + got + " is not the one given.");
  }
}

bool TIdTLSConnection::WaitWritable(int32_t timeout) {
  if (!binding_.IsOpen()) throw EIdConnClosedGracefully();
  // Only the binding's own socket is waited on.
  std::vector<TIdStackSocketHandle> write{binding_.SocketId()};
  // Within the run's time limit, as the socket's read waits are.
  const int32_t bounded = TIdRunDeadline::Bound(timeout);
  const bool writable = stack_.Stack().Select(nullptr, &write, nullptr, bounded) == 1;
  // After a wait that did not end writable, RaiseIfCut gets both the time asked for and the
  // bounded time.
  if (!writable) TIdRunDeadline::RaiseIfCut(timeout, bounded);
  return writable;
}

int TIdTLSConnection::Failed(int ssl_error) {
  // WANT_READ leaves the wait to the caller; ZERO_RETURN is the peer's orderly close.
  if (ssl_error == SSL_ERROR_WANT_READ) return TIdIOHandler::kNothingYet;
  if (ssl_error == SSL_ERROR_ZERO_RETURN) return 0;
  // Fatal: no further calls on this connection, not even close_notify.
  failed_ = true;
  ERR_clear_error();
  // Set so that the caller's GetLastError sees this connection's error, or kReset when none was
  // recorded.
  platform::sockets::SetLastError(socket_error_ != 0 ? socket_error_ : kReset);
  return -1;
}

int TIdTLSConnection::Receive(void* buffer, int32_t length) {
  if (failed_) {
    platform::sockets::SetLastError(socket_error_ != 0 ? socket_error_ : kReset);
    return -1;
  }
  for (;;) {
    ERR_clear_error();
    socket_error_ = 0;
    size_t got = 0;
    const int result = SSL_read_ex(ssl_.get(), buffer, static_cast<size_t>(std::max(length, 0)), &got);
    if (result == 1) return static_cast<int>(got);
    const int error = SSL_get_error(ssl_.get(), result);
    // Only WANT_WRITE loops here; WANT_READ returns kNothingYet at once.
    if (error != SSL_ERROR_WANT_WRITE) return Failed(error);
    // A reply the protocol itself owes the server (a key update) waits for room.
    if (!WaitWritable(timeout_)) {
      socket_error_ = kTimedOut;
      return Failed(SSL_ERROR_SYSCALL);
    }
  }
}

// Counts decrypted bytes already held by the library, which a socket wait would not see.
bool TIdTLSConnection::HasBufferedData() const { return !failed_ && SSL_pending(ssl_.get()) > 0; }

int TIdTLSConnection::Send(const void* buffer, int32_t length) {
  if (failed_) {
    platform::sockets::SetLastError(socket_error_ != 0 ? socket_error_ : kReset);
    return -1;
  }
  // Zero or negative lengths send nothing and return 0 before any library call.
  if (length <= 0) return 0;
  for (;;) {
    ERR_clear_error();
    socket_error_ = 0;
    size_t written = 0;
    const int result = SSL_write_ex(ssl_.get(), buffer, static_cast<size_t>(length), &written);
    if (result == 1) return static_cast<int>(written);
    const int error = SSL_get_error(ssl_.get(), result);
    bool ready = false;
    if (error == SSL_ERROR_WANT_WRITE) {
      ready = WaitWritable(timeout_);
    } else if (error == SSL_ERROR_WANT_READ) {
      ready = binding_.WaitReadable(timeout_);
    } else {
      // A close during a send is made fatal, with kShutDown as the error, because a 0 return would
      // read as a peer close in WriteBytes.
      if (error == SSL_ERROR_ZERO_RETURN && socket_error_ == 0) socket_error_ = kShutDown;
      return Failed(error == SSL_ERROR_ZERO_RETURN ? SSL_ERROR_SSL : error);
    }
    if (!ready) {
      // A wait that times out ends the session like any fatal error.
      socket_error_ = kTimedOut;
      return Failed(SSL_ERROR_SYSCALL);
    }
  }
}

void TIdTLSConnection::Shutdown() {
  if (!established_ || failed_ || !binding_.IsOpen()) return;
  // Set first, so that this runs once and no later Send or Receive touches the closed session; the
  // peer's reply is not awaited.
  failed_ = true;  // once
  socket_error_ = kShutDown;
  ERR_clear_error();
  SSL_shutdown(ssl_.get());
  ERR_clear_error();
}

// True when the handshake resumed the session offered from the cache.
bool TIdTLSConnection::SessionReused() const { return SSL_session_reused(ssl_.get()) == 1; }

}  // namespace net
