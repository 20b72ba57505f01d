// The data connections of an FTP session, one per transfer, over the
// session's control channel: passive (EPSV, or PASV, then a connect to the
// server the control connection talks to) or active (a listener on the
// control connection's local address, named with PORT, that takes a
// connection from the control connection's peer alone); TLS on it when the
// session has TLS, resuming the control connection's session; then the
// command that starts the transfer, the data into a stream with the control
// connection's work events, and the closing reply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ftp/control_channel.h"
#include "net/exceptions.h"
#include "net/stack.h"

namespace net {
class TIdIOHandlerSocket;
class TIdSocketHandle;
class TIdTCPClient;
class TIdTCPConnection;
class TIdTLSContext;
}  // namespace net
namespace platform {
class Stream;
}

namespace ftp {

// A 229 reply to EPSV that names no usable port (RFC 2428: "(|||port|)").
class EIdFTPBadExtendedPassiveReply : public net::EIdException {
 public:
  EIdFTPBadExtendedPassiveReply() : net::EIdException("Invalid extended passive mode reply.") {}
};

// A passive data connection with no server address to go to: the control
// connection has no socket to tell it.
class EIdFTPNoDataAddress : public net::EIdException {
 public:
  EIdFTPNoDataAddress() : net::EIdException("No server address for the data connection.") {}
};

// A transfer started while another one runs on the same client (from an
// event handler inside it); nothing is sent.
class EIdFTPTransferInProgress : public net::EIdException {
 public:
  EIdFTPTransferInProgress() : net::EIdException("A transfer is already in progress.") {}
};

class TDataConnection {
 public:
  // What one transfer runs with, as the session's settings stand when it
  // starts.
  struct Settings {
    // Passive when true, active (PORT) when false.
    bool passive = false;
    // Passive mode asks with EPSV first, and with PASV once this session's
    // server has refused EPSV as unknown.
    bool extended_passive = false;
    // The longest wait without a byte on the data connection, and for the
    // server's connection in active mode, in milliseconds; 0 or less: none.
    int32_t idle_limit = 0;
    // The control connection's TLS context, null without TLS: the data
    // connection's handshake resumes its session.
    std::shared_ptr<net::TIdTLSContext> tls_context;
    int32_t handshake_timeout = 0;
  };

  explicit TDataConnection(ControlChannel& control) : control_(control) {}
  ~TDataConnection();
  TDataConnection(const TDataConnection&) = delete;
  TDataConnection& operator=(const TDataConnection&) = delete;

  // A new session, its control connection opened to host (the FTP proxy
  // when one is used; through SOCKS, the destination its data connections
  // ask for): its server may know EPSV though the last one did not.
  void StartSession(const std::string& host);

  // PASV: the address and port that the 227 reply names.
  void RequestPassive(std::string& address, int32_t& port);
  // EPSV: true with the port of the 229 reply; false when the server
  // refuses EPSV as unknown (500 or 502), which this session remembers, so
  // that its later transfers ask with PASV straight away. Any other reply
  // raises EIdProtocolReplyError, a 229 without a port 1 to 65535
  // EIdFTPBadExtendedPassiveReply.
  bool RequestExtendedPassive(int32_t& port);
  // The port of a 229 reply's text, "(<d><d><d>port<d>)" with any delimiter
  // <d> from "!" to "~"; -1 for anything else.
  static int32_t ExtendedPassivePort(const std::string& text);
  // Whether this session's server refused EPSV.
  bool ExtendedPassiveRefused() const { return extended_passive_refused_; }
  // PORT with the binding's address and port, allowing 200.
  void AnnouncePort(const net::TIdSocketHandle& binding);

  // Runs one transfer of command into destination: the data connection,
  // REST with the stream's position (restart), the command (allowing 125,
  // 150 and 154), the data until the server closes, and the closing reply
  // (225, 226 or 250; after 426 or 450 a second one, 226 or 225), with the
  // statuses ftpTransfer, ftpReady and (after 426 or 450) ftpAborted.
  // Raises EIdFTPTransferInProgress, with nothing sent, while a transfer
  // runs. When the transfer fails after the server has started it, its
  // closing reply is read and dropped where the wait for it is bounded.
  void Transfer(const std::string& command, platform::Stream& destination, bool restart, const Settings& settings);

  // The running transfer's data connection, null between transfers.
  net::TIdTCPConnection* Connection() const { return connection_.get(); }
  // Closes the data connection's socket at once, when there is one.
  void Close();

 private:
  struct Run;
  void RunPassive(Run& run);
  void RunActive(Run& run);
  // REST (when restarting) and the command; the server then starts the
  // transfer.
  void StartTransfer(Run& run);
  // A new data connection takes the control connection's buffer sizes and
  // work events, and the idle limit as its read time-out.
  void Prepare(net::TIdTCPConnection& connection, const Settings& settings);
  // The passive data connection's port, by EPSV or PASV.
  int32_t RequestDataPort(bool extended_passive);
  // Aims a passive data connection at the server on port: through the
  // control connection's SOCKS proxy when it has one, else straight to the
  // control connection's peer.
  void AimPassiveConnection(net::TIdTCPClient& data, int32_t port);
  // The handshake of a data connection, once the server has started the
  // transfer (vsftpd starts its side only after its 150 reply). A handshake
  // that fails on anything but the certificate raises tlsInterrupted.
  void Secure(net::TIdTCPConnection& connection, const Settings& settings);
  // After a transfer that the server had started failed on our side, the
  // server still sends its closing reply (426 as a rule); left unread, the
  // next command would take it for its own. Reads and drops it where the
  // wait is bounded (ReadTimeout, or the idle limit while ReadTimeout is 0).
  void SkipClosingReply(const Settings& settings);
  // The control connection's socket handler, or null.
  net::TIdIOHandlerSocket* ControlHandler();
  // The address of the server at the other end of the control connection:
  // the only host whose data connections are trusted.
  std::string ControlPeerAddress();
  std::string ControlLocalAddress();

  ControlChannel& control_;
  net::TIdStackUse stack_;
  std::unique_ptr<net::TIdTCPConnection> connection_;
  std::string connected_host_;
  bool extended_passive_refused_ = false;
};

}  // namespace ftp
