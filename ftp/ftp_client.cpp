/*
 * The FTP client session: its control connection's commands and replies, connecting through an FTP
 * proxy when one is set, TLS on the control connection, logon for each proxy type, and transfers
 * handed to the data connection object data_ with the session's settings. Connect reads the 220
 * greeting, then runs AUTH TLS when UseTLS is set, then logs on, which sends PBSZ and PROT once
 * TLS is up, then sends TYPE and SYST. A listing arrives as bounded text in raw_listing_;
 * ParsedListing turns it into items once and keeps them, while ScanListing can visit entries
 * without keeping them.
 */
#include "ftp/ftp_client.h"

#include <algorithm>
#include <utility>

#include "net/io_handler.h"
#include "net/tls_context.h"
#include "net/tls_errors.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/integer_conversion.h"
#include "platform/stream.h"
#include "platform/text.h"

namespace ftp {
namespace {

// Where a listing arrives: its text, which refuses to grow past a limit, so
// a server cannot make a listing eat the machine's memory. Only appending
// and the count of bytes received are needed. It is not a capped memory
// stream (platform/stream.h): the text goes straight into its pieces, never
// into one buffer that doubles as it grows.
class ListingStream : public platform::Stream {
 public:
  // Write checks the limit before appending, so the text never holds more than limit bytes: with
  // limit 100 and 90 received, a 20-byte block throws and nothing of it is kept. SetSize only
  // refuses a size past the limit.
  ListingStream(TListingText& text, int64_t limit) : text_(text), limit_(limit) {}
  int64_t Size() const override { return received_; }
  void SetSize(int64_t size) override {
    if (size > limit_) throw EIdFTPListingTooLong();
  }
  int64_t Position() const override { return received_; }
  void Seek(int64_t) override {}
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void* buffer, size_t count) override {
    if (received_ + static_cast<int64_t>(count) > limit_) throw EIdFTPListingTooLong();
    text_.Append(static_cast<const char*>(buffer), count);
    received_ += static_cast<int64_t>(count);
  }

 private:
  TListingText& text_;
  int64_t limit_;
  int64_t received_ = 0;
};

}  // namespace

// 21 is the FTP control port; Connect swaps in the proxy's port only while connecting.
TIdFTP::TIdFTP() { StorePort(21); }

TIdFTP::~TIdFTP() = default;

// ---- replies ----

int16_t TIdFTP::SendCommand(const std::string& line, const std::vector<int16_t>& allowed) {
  WriteLine(line);
  return GetReply(allowed);
}

int16_t TIdFTP::SendCommand(const std::string& line, int16_t code) {
  // -1 stands for "any code", as an empty allowed list.
  if (code == -1) return SendCommand(line, std::vector<int16_t>{});
  return SendCommand(line, std::vector<int16_t>{code});
}

int16_t TIdFTP::GetReply(const std::vector<int16_t>& allowed) {
  ReadReply();
  return CheckReply(static_cast<int16_t>(last_reply_.NumericCode()), allowed);
}

int16_t TIdFTP::CheckReply(int16_t code, const std::vector<int16_t>& allowed) {
  // An empty list accepts any code; otherwise a code outside it raises with the whole last reply.
  if (allowed.empty() || std::find(allowed.begin(), allowed.end(), code) != allowed.end()) return code;
  RaiseReplyError();
  return code;
}

void TIdFTP::RaiseReplyError() { throw EIdProtocolReplyError(last_reply_); }

void TIdFTP::ReadReply() {
  // ftp::ReadReply gathers the reply's lines from the line reader into last_reply_.
  ftp::ReadReply([this] { return ReadNonEmptyLine(2147483647); }, last_reply_);
}

void TIdFTP::Connect(int32_t timeout) { OpenControlConnection(timeout); }

void TIdFTP::OpenControlConnection(int32_t timeout) {
  // The data connection forgets an earlier server's EPSV refusal here and records the host now in
  // Host, which is the FTP proxy's when Connect has swapped it in.
  data_.StartSession(Host);
  TIdTCPClient::Connect(timeout);
}

int32_t TIdFTP::FillInputBuffer(bool raise_if_disconnected, int32_t timeout, bool raise_on_timeout) {
  // Only the default wait is replaced: with ReadTimeout 0 and IdleLimit 30000, a default wait
  // becomes 30000 ms, while an explicit timeout is kept.
  if (timeout == net::TimeoutDefault && ReadTimeout == 0 && IdleLimit > 0) timeout = IdleLimit;
  return TIdTCPClient::FillInputBuffer(raise_if_disconnected, timeout, raise_on_timeout);
}

// ---- session ----

void TIdFTP::Connect(bool auto_login, int32_t timeout) {
  const std::string host = Host;
  const int32_t port = Port;
  // Dropped so that a context from an earlier session is never passed to this session's data
  // connections.
  tls_context_.reset();
  try {
    // Host and Port name the proxy only for the connect and are restored on success and failure,
    // so logon (USER user@Host) and TLS host checks see the real server.
    if (proxy_settings_.ProxyType != fpcmNone && !proxy_settings_.Host.empty()) {
      StoreHost(proxy_settings_.Host);
      StorePort(proxy_settings_.Port);
    }
    try {
      OpenControlConnection(timeout);
    } catch (...) {
      StoreHost(host);
      StorePort(port);
      throw;
    }
    StoreHost(host);
    StorePort(port);
    GetReply({220});
    server_greeting_.CopyValuesFrom(last_reply_);
    if (UseTLS) SecureControlConnection();
    if (auto_login) {
      LogOn();
      if (OnAfterClientLogin) OnAfterClientLogin(this);
      SendTypeCommand();
      // 500 means the server does not know SYST, recorded as "Unknown"; otherwise the first line
      // of the reply's text is kept.
      if (SendCommand("SYST", {200, 215, 500}) == 500) {
        system_description_ = "Unknown";
      } else {
        system_description_ = last_reply_.Text().empty() ? std::string() : last_reply_.Text().front();
      }
      ReportStatus(net::ftpReady, "Connection established");
    }
  } catch (...) {
    // Any failure from connect to SYST leaves the session disconnected, never half set up.
    Disconnect();
    throw;
  }
}

void TIdFTP::ServerLogin() {
  // 331 asks for the password; 230 means logged on without one.
  if (SendCommand("USER " + Username, {230, 331}) == 331) SendCommand("PASS " + Password, 230);
}

void TIdFTP::ProxyLogin() {
  // A proxy logon happens only when a proxy user name is set.
  if (proxy_settings_.UserName.empty()) return;
  if (SendCommand("USER " + proxy_settings_.UserName, {230, 331}) == 331) {
    SendCommand("PASS " + proxy_settings_.Password, 230);
  }
}

void TIdFTP::LogOn() {
  // Each proxy type names the destination server in its own way: inside USER, by SITE or OPEN, or
  // not at all for a transparent proxy.
  switch (proxy_settings_.ProxyType) {
    case fpcmNone:
      ServerLogin();
      break;
    case fpcmUserSite:
      ProxyLogin();
      if (SendCommand("USER " + Username + "@" + Host, {230, 331}) == 331) SendCommand("PASS " + Password, 230);
      break;
    case fpcmSite:
      ProxyLogin();
      SendCommand("SITE " + Host);
      ServerLogin();
      break;
    case fpcmOpen:
      ProxyLogin();
      SendCommand("OPEN " + Host);
      ServerLogin();
      break;
    case fpcmUserPass:
      if (SendCommand("USER " + Username + "@" + proxy_settings_.UserName + "@" + Host, {230, 331}) == 331) {
        if (!proxy_settings_.Password.empty()) {
          SendCommand("PASS " + Password + "@" + proxy_settings_.Password, 230);
        } else {
          SendCommand("PASS " + Password, 230);
        }
      }
      break;
    case fpcmTransparent:
      ProxyLogin();
      ServerLogin();
      break;
    case fpcmHttpProxyWithFtp:
      throw net::EIdException("Command not supported.");
  }
  // The logon reply is kept, and with TLS up data connections are protected before any transfer.
  login_reply_.CopyValuesFrom(last_reply_);
  if (tls_context_) ProtectDataConnections();
}

int32_t TIdFTP::HandshakeTimeout() const {
  // ReadTimeout first, then the idle limit, else no limit: ReadTimeout 0 and IdleLimit 5000 give
  // 5000.
  if (ReadTimeout > 0) return ReadTimeout;
  return IdleLimit > 0 ? IdleLimit : net::TimeoutInfinite;
}

std::string TIdFTP::RefusalOf(const std::string& what) {
  const std::vector<std::string>& text = last_reply_.Text();
  return "The server refused " + what + ": " + std::to_string(last_reply_.NumericCode()) +
         (text.empty() ? std::string() : " " + text.front());
}

void TIdFTP::SecureControlConnection() {
  net::TIdTLSOptions options = TLSOptions;
  if (options.VerifyHost.empty()) options.VerifyHost = Host;
  // Settings that cannot be used end the session before anything is sent.
  auto context = std::make_shared<net::TIdTLSContext>(options);
  // Any reply other than 234 is raised as tlsRefused with the server's code and first line.
  if (SendCommand("AUTH TLS") != 234) {
    throw net::EIdTLSError(net::tlsRefused, RefusalOf("AUTH TLS"));
  }
  // Bytes after the 234 came in clear but would be read as if encrypted.
  if (ReceivedData().Size() > 0) {
    throw net::EIdTLSError(net::tlsHandshake, "TLS handshake failed: the server sent more after accepting AUTH TLS.");
  }
  auto* handler = dynamic_cast<net::TIdIOHandlerSocket*>(IOHandler());
  if (handler == nullptr) throw net::EIdTLSError(net::tlsSettings, "TLS needs a socket connection.");
  handler->StartTLS(context, HandshakeTimeout());
  // Kept only after the handshake succeeds; LogOn and TransferData read it to decide on PBSZ/PROT
  // and data connection TLS.
  tls_context_ = std::move(context);
}

void TIdFTP::ProtectDataConnections() {
  // PBSZ 0 comes before PROT P; each must be answered with 200.
  for (const char* command : {"PBSZ 0", "PROT P"}) {
    if (SendCommand(command) != 200) {
      throw net::EIdTLSError(net::tlsRefused, RefusalOf(command));
    }
  }
}

void TIdFTP::ChangeFolder(const std::string& directory) { SendCommand("CWD " + directory, {200, 250}); }

int32_t TIdFTP::QuerySize(const std::string& file_name) {
  // No 213 means no size known, -1, rather than an error.
  if (SendCommand("SIZE " + file_name) != 213) return -1;
  std::string text;
  // The reply's lines are joined and trimmed, and anything up to the first blank dropped: "1234"
  // gives 1234, while text that is not a 32-bit decimal number gives -1.
  for (const std::string& line : last_reply_.Text()) text += line + "\r\n";
  text = std::string(platform::Trim(text));
  const size_t blank = text.find(' ');
  if (blank != std::string::npos) text.erase(0, blank + 1);
  // A size is decimal: the hexadecimal marks of the shared integer rule do
  // not count here.
  if (text.find_first_of("$xX") != std::string::npos) return -1;
  int32_t size = -1;
  return platform::TryStrToInt32(text, size) ? size : -1;
}

int16_t TIdFTP::SendRawCommand(const std::string& line) { return SendCommand(line); }

void TIdFTP::SignOff() {
  // The session ends whatever happens to the QUIT line.
  try {
    // QUIT is written without waiting for its reply; the connection is closed in both paths.
    if (Connected()) WriteLine("QUIT");
  } catch (...) {
    Disconnect();
    throw;
  }
  Disconnect();
}

void TIdFTP::AbortTransfer() {
  try {
    // Dropping the data socket after ABOR ends the running transfer's read, which is what lets
    // Transfer read the server's closing replies.
    if (Connected()) WriteLine("ABOR");
  } catch (...) {
    CloseDataConnection();
    throw;
  }
  CloseDataConnection();
}

// ---- transfers ----

void TIdFTP::SendTypeCommand() { SendCommand(transfer_type_ == ftASCII ? "TYPE A" : "TYPE I", 200); }

void TIdFTP::SetTransferType(TIdFTPTransferType value) {
  // Ignored while a data connection is open or when nothing changes; when not connected the new
  // type is sent at the next logon.
  if (data_.Connection() != nullptr || value == transfer_type_) return;
  transfer_type_ = value;
  if (Connected()) SendTypeCommand();
}

bool TIdFTP::ProbeRestart() {
  // The first answer is reused for later calls. REST 0 undoes the probe's offset so that the next
  // transfer does not start at byte 1.
  if (restart_tested_) return restart_supported_;
  restart_tested_ = true;
  restart_supported_ = SendRawCommand("REST 1") == 350;
  SendRawCommand("REST 0");
  return restart_supported_;
}

void TIdFTP::NotifyAfterGet(platform::Stream& stream) {
  if (OnAfterGet) OnAfterGet(this, stream);
}

void TIdFTP::CloseDataConnection() { data_.Close(); }

void TIdFTP::TransferData(const std::string& command, platform::Stream& destination, bool restart) {
  TDataConnection::Settings settings;
  settings.passive = Passive;
  settings.extended_passive = ExtendedPassive;
  settings.idle_limit = IdleLimit;
  settings.tls_context = tls_context_;
  settings.handshake_timeout = HandshakeTimeout();
  data_.Transfer(command, destination, restart, settings);
}

void TIdFTP::Download(const std::string& remote_name, platform::Stream& destination, bool restart) {
  // A restart is asked for only when the server accepts REST.
  const bool resume = restart && ProbeRestart();
  if (RateLimit) {
    // A data connection closed meanwhile (AbortTransfer from a handler)
    // ends the wait: the transfer stops after the block.
    net::TIdRateLimitedStream limited(destination, *RateLimit, [this] {
      net::TIdTCPConnection* data = data_.Connection();
      return data == nullptr || !data->Connected();
    });
    TransferData("RETR " + remote_name, limited, resume);
  } else {
    TransferData("RETR " + remote_name, destination, resume);
  }
  NotifyAfterGet(destination);
}

void TIdFTP::Download(const std::string& remote_name, const std::string& local_name, bool can_overwrite,
                      bool restart) {
  std::unique_ptr<platform::FileStream> file;
  // restart now reflects the server's support: an existing file with can_overwrite and no usable
  // restart is truncated, one without can_overwrite but with a usable restart is appended to at
  // its end, and the two other cases raise EIdFTPFileAlreadyExists.
  if (platform::FileExists(local_name)) {
    restart = restart && ProbeRestart();
    if (can_overwrite && !restart) {
      file = std::make_unique<platform::FileStream>(local_name, platform::FileMode::fmCreate);
    } else if (!can_overwrite && restart) {
      file = std::make_unique<platform::FileStream>(local_name, platform::FileMode::fmOpenReadWrite);
      file->Seek(file->Size());
    } else {
      throw EIdFTPFileAlreadyExists();
    }
  } else {
    file = std::make_unique<platform::FileStream>(local_name, platform::FileMode::fmCreate);
  }
  // The stream's position is what Transfer sends with REST; the second probe reuses the stored
  // answer.
  Download(remote_name, *file, restart);
}

void TIdFTP::ListFolder(std::vector<std::string>* destination, const std::string& specifier, bool details) {
  TListingText received;
  ListingStream stream(received, MaxListingBytes);
  // Trim removes the blank left by an empty specifier: "LIST " becomes "LIST".
  TransferData(std::string(platform::Trim((details ? "LIST " : "NLST ") + specifier)), stream, false);
  // The text and its parse change only after the transfer succeeds; a failed listing keeps the
  // previous one.
  parsed_listing_.reset();
  raw_listing_ = std::move(received);
  if (destination != nullptr) *destination = raw_listing_.Lines();
}

std::unique_ptr<TIdFTPListItems> TIdFTP::NewListing() {
  std::unique_ptr<TIdFTPListItems> listing;
  // A handler may supply its own listing object; the default is used when it leaves none.
  if (OnCreateFTPList) OnCreateFTPList(this, listing);
  if (!listing) listing = std::make_unique<TIdFTPListItems>();
  return listing;
}

void TIdFTP::MakeListing() { parsed_listing_ = NewListing(); }

void TIdFTP::DetectLayout(TIdFTPListItems& listing) {
  const std::string first_line(raw_listing_.FirstLine());
  // The layout detected from the first line may be overridden by OnCheckListFormat.
  listing.DetectedFormat = listing.DetectFormat(first_line, true);
  TIdFTPListFormat format = listing.DetectedFormat;
  if (OnCheckListFormat) OnCheckListFormat(this, first_line, format);
  listing.DetectedFormat = format;
}

TIdFTPListItems& TIdFTP::ParsedListing() {
  if (parsed_listing_) return *parsed_listing_;
  MakeListing();
  TIdFTPListItems& listing = *parsed_listing_;
  if (raw_listing_.HasLines()) {
    DetectLayout(listing);
    listing.ParseListingText(raw_listing_);
  }
  return listing;
}

TIdFTP::ListingScan TIdFTP::ScanListing(const std::function<void(const TIdFTPListItem&)>& visit) {
  // Items already parsed are visited from the cache; otherwise a fresh listing scans the text,
  // visiting each entry without keeping it, and parsed_listing_ stays empty.
  if (parsed_listing_) {
    for (int i = 0; i < parsed_listing_->Count(); ++i) visit(parsed_listing_->Items(i));
    return {parsed_listing_->Count(), parsed_listing_->SkippedLines()};
  }
  const std::unique_ptr<TIdFTPListItems> listing = NewListing();
  if (!raw_listing_.HasLines()) return {};
  DetectLayout(*listing);
  const int entries = listing->ScanListingText(raw_listing_, visit);
  return {entries, listing->SkippedLines()};
}

}  // namespace ftp
