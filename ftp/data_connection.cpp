#include "ftp/data_connection.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ftp/simple_server.h"
#include "net/io_handler.h"
#include "net/take_token.h"
#include "net/tcp_client.h"
#include "net/tls_context.h"
#include "net/tls_errors.h"
#include "platform/integer_conversion.h"
#include "platform/stream.h"
#include "platform/text.h"

namespace ftp {
namespace {

net::TIdIOHandlerSocket* SocketHandlerOf(net::TIdTCPConnection& connection) {
  return dynamic_cast<net::TIdIOHandlerSocket*>(connection.IOHandler());
}

// The receive window a data connection starts with: a file arrives in small
// blocks, and the system's initial window would hold a fast transfer back.
constexpr int32_t kDataReceiveWindow = 4 * 1024 * 1024;

void WidenReceiveWindow(net::TIdTCPConnection& data) {
  net::TIdIOHandlerSocket* handler = SocketHandlerOf(data);
  if (handler != nullptr && handler->SocketBinding() != nullptr) {
    handler->SocketBinding()->WidenReceiveWindow(kDataReceiveWindow);
  }
}

// The first text line of the last reply, or "".
std::string FirstLine(const TIdRFCReply& reply) { return reply.Text().empty() ? std::string() : reply.Text().front(); }

}  // namespace

// One transfer as it runs.
struct TDataConnection::Run {
  const std::string& command;
  platform::Stream& destination;
  bool restart;
  const Settings& settings;
  bool accepted = false;  // the server has answered the command with 1xx
};

TDataConnection::~TDataConnection() = default;

void TDataConnection::StartSession(const std::string& host) {
  connected_host_ = host;
  extended_passive_refused_ = false;
}

void TDataConnection::RequestPassive(std::string& address, int32_t& port) {
  control_.SendCommand("PASV", {227});
  std::string line(platform::Trim(FirstLine(control_.LastReply())));
  const size_t open = line.find('(');
  const size_t close = line.find(')');
  if (open != std::string::npos && close != std::string::npos) {
    line = close > open ? line.substr(open + 1, close - open - 1) : std::string();
  } else {
    const size_t blank = line.rfind(' ');
    if (blank != std::string::npos) line.erase(0, blank + 1);
  }
  address.clear();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) address += '.';
    address += net::TakeToken(line, ",");
  }
  const int32_t high = platform::StrToInt32(net::TakeToken(line, ","));
  const int32_t low = platform::StrToInt32(net::TakeToken(line, ","));
  // Worked out in 64 bits: a hostile reply's fields may be any 32-bit
  // numbers. A value that is no port at all becomes -1, which the transport
  // refuses as an invalid argument.
  const int64_t value = static_cast<int64_t>(high) * 256 + low;
  port = value >= 0 && value <= 65535 ? static_cast<int32_t>(value) : -1;
}

bool TDataConnection::RequestExtendedPassive(int32_t& port) {
  // 500 and 502 say that the server does not know the command; anything
  // else is a refusal that PASV would not mend.
  if (control_.SendCommand("EPSV", {229, 500, 502}) != 229) {
    extended_passive_refused_ = true;
    return false;
  }
  port = ExtendedPassivePort(FirstLine(control_.LastReply()));
  if (port <= 0) throw EIdFTPBadExtendedPassiveReply();
  return true;
}

int32_t TDataConnection::ExtendedPassivePort(const std::string& text) {
  const size_t open = text.find('(');
  if (open == std::string::npos || text.size() - open < 6) return -1;
  const char delimiter = text[open + 1];
  if (delimiter < '!' || delimiter > '~' || (delimiter >= '0' && delimiter <= '9')) return -1;
  // No network protocol and no address: the data connection goes to the
  // control connection's server.
  if (text[open + 2] != delimiter || text[open + 3] != delimiter) return -1;
  size_t at = open + 4;
  int32_t port = 0;
  size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (++digits > 5) return -1;
    port = port * 10 + (text[at] - '0');
  }
  if (digits == 0 || at + 1 >= text.size() || text[at] != delimiter || text[at + 1] != ')') return -1;
  return port >= 1 && port <= 65535 ? port : -1;
}

void TDataConnection::AnnouncePort(const net::TIdSocketHandle& binding) {
  std::string address = binding.IP;
  std::replace(address.begin(), address.end(), '.', ',');
  control_.SendCommand(
      "PORT " + address + "," + std::to_string(binding.Port / 256) + "," + std::to_string(binding.Port % 256), {200});
}

int32_t TDataConnection::RequestDataPort(bool extended_passive) {
  int32_t port = -1;
  if (extended_passive && !extended_passive_refused_ && RequestExtendedPassive(port)) return port;
  // The address that PASV names is not used (see AimPassiveConnection).
  std::string named_address;
  RequestPassive(named_address, port);
  return port;
}

void TDataConnection::Prepare(net::TIdTCPConnection& connection, const Settings& settings) {
  const net::TIdTCPConnection& control = control_.ControlConnection();
  connection.SendBufferSize = control.SendBufferSize;
  connection.RecvBufferSize = control.RecvBufferSize;
  connection.OnWork = control.OnWork;
  connection.OnWorkBegin = control.OnWorkBegin;
  connection.OnWorkEnd = control.OnWorkEnd;
  // A data connection's reads would otherwise wait without limit.
  connection.ReadTimeout = settings.idle_limit > 0 ? settings.idle_limit : 0;
}

void TDataConnection::AimPassiveConnection(net::TIdTCPClient& data, int32_t port) {
  data.Port = port;
  net::TIdIOHandlerSocket* control = ControlHandler();
  if (control != nullptr && control->SocksInfo().Version != net::svNoSocks) {
    // Through the proxy to the host the control connection asked it for:
    // the client itself may be unable to reach the server, or to resolve
    // its name.
    auto handler = std::make_unique<net::TIdIOHandlerSocket>();
    handler->SocksInfo().CopyValuesFrom(control->SocksInfo());
    handler->SocksInfo().ReplyTimeout = control->SocksInfo().ReplyTimeout;
    data.SetIOHandler(std::move(handler));
    data.Host = connected_host_;
    return;
  }
  // Data goes only to the server we talk to, whatever address the reply
  // names: a named host could be anyone's.
  data.Host = ControlPeerAddress();
  if (data.Host.empty()) throw EIdFTPNoDataAddress();
}

net::TIdIOHandlerSocket* TDataConnection::ControlHandler() {
  net::TIdIOHandlerSocket* handler = SocketHandlerOf(control_.ControlConnection());
  return handler != nullptr && handler->SocketBinding() != nullptr ? handler : nullptr;
}

std::string TDataConnection::ControlPeerAddress() {
  net::TIdIOHandlerSocket* handler = ControlHandler();
  if (handler == nullptr) return std::string();
  // Through SOCKS the socket's peer is the proxy; the server is the host the
  // proxy was asked for. A name that only the proxy can resolve leaves no
  // address to hold the data connection to.
  if (handler->SocksInfo().Version != net::svNoSocks) {
    try {
      return stack_.Stack().LookupHost(connected_host_);
    } catch (const net::EIdException&) {
      return std::string();
    }
  }
  return handler->SocketBinding()->RemoteIP();
}

std::string TDataConnection::ControlLocalAddress() {
  net::TIdIOHandlerSocket* handler = ControlHandler();
  return handler == nullptr ? std::string() : handler->SocketBinding()->IP;
}

void TDataConnection::Secure(net::TIdTCPConnection& connection, const Settings& settings) {
  if (!settings.tls_context) return;
  net::TIdIOHandlerSocket* handler = SocketHandlerOf(connection);
  if (handler == nullptr) throw net::EIdTLSError(net::tlsSettings, "TLS needs a socket connection.");
  try {
    handler->StartTLS(settings.tls_context, settings.handshake_timeout);
  } catch (const net::EIdTLSError& failure) {
    // The control connection has shown that the server speaks TLS with the
    // certificate asked for. A data connection whose handshake fails on
    // anything but its certificate (clear text, an alert) is a transfer
    // that failed, as a reset one is: nothing was refused, and a later
    // transfer may get through. A certificate refused stays a refusal.
    if (failure.Reason != net::tlsHandshake) throw;
    throw net::EIdTLSError(net::tlsInterrupted, std::string("Data connection: ") + failure.what());
  }
}

void TDataConnection::Transfer(const std::string& command, platform::Stream& destination, bool restart,
                               const Settings& settings) {
  // A handler run inside a transfer (a button pressed while a download
  // waits) must not start a second one over the data connection in use.
  if (connection_) throw EIdFTPTransferInProgress();
  net::TIdTCPConnection& control = control_.ControlConnection();
  control.ReportStatus(net::ftpTransfer, "Starting FTP transfer");
  Run run{command, destination, restart, settings};
  try {
    if (settings.passive) {
      RunPassive(run);
    } else {
      RunActive(run);
    }
  } catch (...) {
    connection_.reset();
    control.ReportStatus(net::ftpReady, "Transfer complete");
    if (run.accepted) SkipClosingReply(settings);
    throw;
  }
  connection_.reset();
  control.ReportStatus(net::ftpReady, "Transfer complete");
  const int16_t code = control_.GetReply({225, 226, 250, 426, 450});
  if (code == 426 || code == 450) {
    control_.GetReply({226, 225});
    control.ReportStatus(net::ftpAborted, "Transfer aborted");
  }
}

void TDataConnection::RunPassive(Run& run) {
  const int32_t port = RequestDataPort(run.settings.extended_passive);
  auto client = std::make_unique<net::TIdTCPClient>();
  net::TIdTCPClient& data = *client;
  Prepare(data, run.settings);
  AimPassiveConnection(data, port);
  connection_ = std::move(client);
  try {
    data.Connect(net::TimeoutDefault);
    WidenReceiveWindow(data);
    StartTransfer(run);
    Secure(data, run.settings);
    data.ReadIntoStream(run.destination, -1, true);
  } catch (...) {
    data.Disconnect();
    throw;
  }
  data.Disconnect();
}

void TDataConnection::RunActive(Run& run) {
  auto server = std::make_unique<TIdSimpleServer>();
  TIdSimpleServer& data = *server;
  Prepare(data, run.settings);
  data.BoundIP = ControlLocalAddress();
  data.AcceptPollTime = TIdSimpleServer::kDefaultAcceptPollTime;
  data.AcceptTimeout = run.settings.idle_limit > 0 ? run.settings.idle_limit : 0;
  data.AllowedPeerIP = ControlPeerAddress();
  connection_ = std::move(server);
  data.StartListening();
  AnnouncePort(*data.SocketBinding());
  StartTransfer(run);
  data.WaitForConnection();
  WidenReceiveWindow(data);
  Secure(data, run.settings);
  data.ReadIntoStream(run.destination, -1, true);
}

void TDataConnection::StartTransfer(Run& run) {
  if (run.restart) control_.SendCommand("REST " + std::to_string(run.destination.Position()), {350});
  control_.SendCommand(run.command, {125, 150, 154});
  run.accepted = true;
}

void TDataConnection::SkipClosingReply(const Settings& settings) {
  net::TIdTCPConnection& control = control_.ControlConnection();
  const bool bounded = control.ReadTimeout > 0 || (control.ReadTimeout == 0 && settings.idle_limit > 0);
  if (!bounded) return;
  try {
    if (control.Connected()) control_.GetReply({});
  } catch (...) {
    // The transfer's own error is the one to report.
  }
}

void TDataConnection::Close() {
  if (connection_) connection_->DropConnection();
}

}  // namespace ftp
