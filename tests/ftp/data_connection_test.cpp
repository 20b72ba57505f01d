// The data connection over a control channel of the test's own, with no
// session and no server: the commands it sends, what it makes of the
// replies, and the statuses it reports.
#include "ftp/data_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "net/tcp_connection.h"
#include "platform/stream.h"

namespace ftp {
namespace {

// Answers each command with the next of its replies ("227 text") and keeps
// what was sent. Its control connection has no socket.
class ScriptedChannel : public ControlChannel {
 public:
  explicit ScriptedChannel(std::vector<std::string> replies) : replies_(std::move(replies)) {
    connection_.OnStatus = [this](net::TIdComponent*, net::TIdStatus status, const std::string&) {
      statuses.push_back(status);
    };
  }

  int16_t SendCommand(const std::string& line, const std::vector<int16_t>& allowed) override {
    sent.push_back(line);
    return GetReply(allowed);
  }
  int16_t GetReply(const std::vector<int16_t>& allowed) override {
    if (next_ == replies_.size()) throw net::EIdException("no more replies");
    reply_.ParseLines({replies_[next_++]});
    const auto code = static_cast<int16_t>(reply_.NumericCode());
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), code) == allowed.end()) {
      throw EIdProtocolReplyError(reply_);
    }
    return code;
  }
  TIdRFCReply& LastReply() override { return reply_; }
  net::TIdTCPConnection& ControlConnection() override { return connection_; }

  std::vector<std::string> sent;
  std::vector<net::TIdStatus> statuses;

 private:
  std::vector<std::string> replies_;
  size_t next_ = 0;
  TIdRFCReply reply_;
  net::TIdTCPConnection connection_;
};

TEST(DataConnection, APassiveTransferWithoutAControlSocketHasNoServerToGoTo) {
  // EPSV refused as unknown: PASV then, and for the rest of the session.
  ScriptedChannel control({"502 EPSV not implemented.", "227 Entering Passive Mode (10,0,0,1,4,1)",
                           "227 Entering Passive Mode (10,0,0,1,4,2)", "229 (|||1025|)"});
  TDataConnection data(control);
  data.StartSession("ftp.example.com");
  TDataConnection::Settings settings;
  settings.passive = true;
  settings.extended_passive = true;
  platform::MemoryStream destination;
  for (int i = 0; i < 2; ++i) {
    try {
      data.Transfer("RETR f", destination, false, settings);
      FAIL() << "a data connection with no address";
    } catch (const EIdFTPNoDataAddress& e) {
      EXPECT_STREQ(e.what(), "No server address for the data connection.");
    }
    EXPECT_EQ(data.Connection(), nullptr);
  }
  EXPECT_TRUE(data.ExtendedPassiveRefused());
  // The command never went: no closing reply is awaited.
  EXPECT_EQ(control.sent, (std::vector<std::string>{"EPSV", "PASV", "PASV"}));
  EXPECT_EQ(control.statuses, (std::vector<net::TIdStatus>{net::ftpTransfer, net::ftpReady, net::ftpTransfer,
                                                           net::ftpReady}));
  // A new session asks with EPSV again.
  data.StartSession("ftp.example.com");
  EXPECT_FALSE(data.ExtendedPassiveRefused());
  int32_t port = 0;
  EXPECT_TRUE(data.RequestExtendedPassive(port));
  EXPECT_EQ(port, 1025);
}

}  // namespace
}  // namespace ftp
