// The control connection of an FTP session as its data connections use it:
// a command and its reply, the last reply read, and the connection itself
// (where it runs, and what a data connection takes from it). The session
// (TIdFTP) implements it; the data connection (TDataConnection) knows
// nothing else of the session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ftp/rfc_reply.h"

namespace net {
class TIdTCPConnection;
}

namespace ftp {

class ControlChannel {
 public:
  virtual ~ControlChannel() = default;

  // Sends the line (CR LF added) and reads its reply into LastReply; a code
  // that allowed does not hold raises EIdProtocolReplyError (an empty
  // allowed takes every code).
  virtual int16_t SendCommand(const std::string& line, const std::vector<int16_t>& allowed) = 0;
  // Reads the next reply into LastReply, allowed as by SendCommand.
  virtual int16_t GetReply(const std::vector<int16_t>& allowed) = 0;
  virtual TIdRFCReply& LastReply() = 0;
  // The control connection: its socket (addresses, SOCKS proxy), its read
  // time-out, its status event, and the buffer sizes and work events that a
  // data connection takes over.
  virtual net::TIdTCPConnection& ControlConnection() = 0;
};

}  // namespace ftp
