// The FTP client's data transfers against a scripted server: both data
// connection modes, PASV and PORT lines, the restart probe, the replies
// around a transfer, aborts, listings, bounded waits and strangers on the
// data connection.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ftp/ftp_client.h"
#include "ftp/simple_server.h"
#include "ftp_client_fixture.h"
#include "net/exceptions.h"
#include "net/socket_handle.h"
#include "platform/file_stream.h"
#include "platform/integer_conversion.h"
#include "platform/stream.h"
#include "support/test_util.h"

namespace ftp_test {
namespace {

using ftp::EIdProtocolReplyError;
using ftp::TIdFTP;
using Clock = std::chrono::steady_clock;

// Every PORT line as "PORT": its port is the system's choice.
Lines WithoutPorts(Lines lines) {
  // rfind from position 0 is a prefix test, so only lines starting with "PORT " lose their
  // arguments. Other commands, and a bare "PORT", pass through unchanged.
  for (std::string& line : lines) {
    if (line.rfind("PORT ", 0) == 0) line = "PORT";
  }
  return lines;
}

// Each byte mixes i*7 with i/251 and keeps the low eight bits, so the content does not repeat
// every 256 bytes. A dropped or misplaced buffer then shows as a mismatch. For example, byte 251
// is (1757 + 1) & 0xFF = 222.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// The steps that open a data connection in the client's mode and answer
// command with 150.
Steps Open(bool passive, const std::string& command) {
  // PASV or PORT always comes before the command. In passive mode the peer waits for the client's
  // data connection after 150. In active mode the peer reads the PORT line and connects to the
  // client.
  if (passive) return {Peer::Pasv(), Peer::Expect(command), Peer::Reply("150 opening"), Peer::AcceptData()};
  return {Peer::ExpectPort(), Peer::Expect(command), Peer::Reply("150 opening"), Peer::ConnectData()};
}

// Runs the same download in active mode, then passive. With an 8192-byte receive buffer, the 20000
// bytes are reported as cumulative counts 8192 and 16384. The last 3616 bytes produce no third
// count.
TEST(FtpClientTransferTest, DownloadsInBothModesWithWorkEventsFromTheDataConnection) {
  const std::string data = Pattern(20000);
  for (const bool passive : {false, true}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    Peer peer(Join({{Peer::Reply("220 hi")}, Open(passive, "RETR a.bin"),
                    {Peer::SendData(data), Peer::CloseData(), Peer::Reply("226 done")}}));
    TIdFTP client;
    AimAt(client, peer);
    client.Passive = passive;
    client.RecvBufferSize = 8192;
    StatusLog log;
    log.Attach(client);
    std::vector<int32_t> counts;
    std::vector<std::string> events;
    client.OnWorkBegin = [&](net::TIdComponent* sender, net::TWorkMode mode, int32_t max) {
      // Work events name the data connection as sender, not the client, and only reads are
      // reported for a download.
      EXPECT_EQ(sender, client.DataConnection());
      EXPECT_EQ(mode, net::wmRead);
      events.push_back("begin " + std::to_string(max));
    };
    client.OnWork = [&](net::TIdComponent* sender, net::TWorkMode, int32_t count) {
      EXPECT_NE(sender, &client);
      counts.push_back(count);
    };
    client.OnWorkEnd = [&](net::TIdComponent*, net::TWorkMode) { events.push_back("end"); };
    int after_get = 0;
    platform::MemoryStream received;
    client.OnAfterGet = [&](TIdFTP* sender, platform::Stream& stream) {
      EXPECT_EQ(sender, &client);
      EXPECT_EQ(&stream, &received);
      ++after_get;
    };
    client.Connect(false);
    client.Download("a.bin", received);
    EXPECT_EQ(received.Data(), data);
    EXPECT_EQ(counts, (std::vector<int32_t>{8192, 16384}));
    // Exactly one begin, reporting 0 as its maximum, and one end per download.
    EXPECT_EQ(events, (Lines{"begin 0", "end"}));
    EXPECT_EQ(after_get, 1);
    // A successful download logs Starting then Complete, with no Aborted entry.
    EXPECT_EQ(log.entries, (decltype(log.entries){kStarting, kComplete}));
    // Once Download returns, the data connection is released and DataConnection() is null again.
    EXPECT_EQ(client.DataConnection(), nullptr);
    EXPECT_TRUE(peer.WaitFinished());
    EXPECT_EQ(peer.Error(), "");
    // PORT arguments depend on the system's choice of listening port, so they are stripped before
    // comparing.
    EXPECT_EQ(WithoutPorts(peer.Transcript()), passive ? (Lines{"PASV", "RETR a.bin"}) : (Lines{"PORT", "RETR a.bin"}));
  }
}

// One client meets seven PASV replies in turn. Two are well formed, one with parentheses and one
// without. Then come out-of-range numbers, a non-number, a reply with no fields, and a 500
// refusal.
TEST(FtpClientTransferTest, PassiveRepliesAreParsed) {
  Peer peer({Peer::Reply("220 hi"), Peer::Expect("PASV"), Peer::Reply("227 Entering Passive Mode (192,168,1,2,19,137)"),
             Peer::Expect("PASV"), Peer::Reply("227 Entering Passive Mode 10,0,0,1,4,1"), Peer::Expect("PASV"),
             Peer::Reply("227 Entering Passive Mode (1,2,3,4,99999999,1)"), Peer::Expect("PASV"),
             Peer::Reply("227 Entering Passive Mode (1,2,3,4,-1,1)"), Peer::Expect("PASV"),
             Peer::Reply("227 Entering Passive Mode (1,2,3,4,x,1)"), Peer::Expect("PASV"), Peer::Reply("227 garbage"),
             Peer::Expect("PASV"), Peer::Reply("500 no passive here")});
  TIdFTP client;
  AimAt(client, peer);
  client.Connect(false);
  std::string address;
  int32_t port = 0;
  client.RequestPassive(address, port);
  EXPECT_EQ(address, "192.168.1.2");
  // The port is the fifth field times 256 plus the sixth: 19*256 + 137 = 5001. For the
  // unparenthesized reply, 4*256 + 1 = 1025.
  EXPECT_EQ(port, 5001);
  client.RequestPassive(address, port);
  EXPECT_EQ(address, "10.0.0.1");
  EXPECT_EQ(port, 1025);
  // Fields that make no port give -1, which the transport refuses.
  client.RequestPassive(address, port);
  // A fifth field of 99999999 and one of -1 both give -1 rather than an exception.
  EXPECT_EQ(port, -1);
  client.RequestPassive(address, port);
  EXPECT_EQ(port, -1);
  // A field that is not a number is not turned into -1. The conversion error propagates with its
  // own message.
  try {
    client.RequestPassive(address, port);
    FAIL() << "x taken as a number";
  } catch (const platform::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
  }
  // "227 garbage" also ends in EConvertError. A non-2xx code such as 500 raises
  // EIdProtocolReplyError instead.
  EXPECT_THROW(client.RequestPassive(address, port), platform::EConvertError);
  EXPECT_THROW(client.RequestPassive(address, port), EIdProtocolReplyError);
}

// AnnouncePort writes the binding as six comma fields, address first. 5001 splits into 19 and 137,
// and 21 into 0 and 21. A 500 answer is raised as EIdProtocolReplyError.
TEST(FtpClientTransferTest, PortNamesTheListenersAddressAndPort) {
  Peer peer({Peer::Reply("220 hi"), Peer::Expect("PORT 192,168,0,10,19,137"), Peer::Reply("200 ok"),
             Peer::Expect("PORT 127,0,0,1,0,21"), Peer::Reply("500 refused")});
  TIdFTP client;
  AimAt(client, peer);
  client.Connect(false);
  net::TIdSocketHandle binding;
  binding.IP = "192.168.0.10";
  binding.Port = 5001;
  client.AnnouncePort(binding);
  binding.IP = "127.0.0.1";
  binding.Port = 21;
  EXPECT_THROW(client.AnnouncePort(binding), EIdProtocolReplyError);
}

TEST(FtpClientTransferTest, TheRestartProbeRunsOncePerClientObject) {
  const Steps retr = {Peer::ExpectPort(), Peer::Expect("REST 0"), Peer::Reply("350 at 0"),
                      Peer::Expect("RETR f"), Peer::Reply("150 go"),   Peer::SendData("xy"),
                      Peer::CloseData(),      Peer::Reply("226 done")};
  // The REST 1 / REST 0 probe appears once, after the greeting and before the first transfer's
  // PORT. The second download and the one after SignOff and reconnect go straight to PORT. Each
  // retr block still sends REST 0, because resuming into an empty stream starts at offset 0.
  Peer peer(Join({{Peer::Reply("220 hi"), Peer::Expect("REST 1"), Peer::Reply("350 at 1"), Peer::Expect("REST 0"),
                   Peer::Reply("350 at 0")},
                  retr,
                  retr,
                  {Peer::Expect("QUIT"), Peer::AcceptControl(), Peer::Reply("220 again")},
                  retr}));
  TIdFTP client;
  AimAt(client, peer);
  client.Connect(false);
  for (int i = 0; i < 2; ++i) {
    platform::MemoryStream received;
    // true asks for a resumed download; the destination is empty, so the resume offset is 0.
    client.Download("f", received, true);
    EXPECT_EQ(received.Data(), "xy");
  }
  client.SignOff();
  client.Connect(false);
  platform::MemoryStream received;
  client.Download("f", received, true);
  // The probe's result survives SignOff and Connect: it is kept on the client object, not on the
  // session.
  EXPECT_TRUE(client.RestartTested());
  EXPECT_TRUE(client.RestartSupported());
  EXPECT_TRUE(peer.WaitFinished());
  EXPECT_EQ(peer.Error(), "");
}

// One sequence of server replies after RETR, and what the client must make of it.
struct ReplyCase {
  const char* name;
  Steps after_command;  // the server's side once the command has arrived
  int32_t refused;      // the code of the EIdProtocolReplyError, 0 for none
  std::string data;     // what the destination holds afterwards
};

// Every case is active mode: the peer reads PORT and RETR, plays the case's steps, then expects a
// NOOP. A 550 or a bare 226 with no 1xx reply is an error. A 451 after data is an error that keeps
// the bytes received. 125 followed by 250 succeeds. 450 followed by 226 is taken as an abort, not
// an error.
TEST(FtpClientTransferTest, RepliesAroundTheData) {
  const std::vector<ReplyCase> cases = {
      {"550 for a missing file", {Peer::Reply("550 no such file")}, 550, ""},
      {"226 without 1xx", {Peer::Reply("226 nothing to send")}, 226, ""},
      {"451 after the data",
       {Peer::Reply("150 go"), Peer::ConnectData(), Peer::SendData("partial"), Peer::CloseData(),
        Peer::Reply("451 local error")},
       451,
       "partial"},
      {"250 ends it",
       {Peer::Reply("125 already open"), Peer::ConnectData(), Peer::SendData("whole"), Peer::CloseData(),
        Peer::Reply("250 ok")},
       0,
       "whole"},
      {"450 then 226 counts as aborted",
       {Peer::Reply("150 go"), Peer::ConnectData(), Peer::SendData("cut"), Peer::CloseData(),
        Peer::Reply("450 cut off"), Peer::Reply("226 abort done")},
       0,
       "cut"},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(Join({{Peer::Reply("220 hi"), Peer::ExpectPort(), Peer::Expect("RETR f")}, c.after_command,
                    {Peer::Expect("NOOP"), Peer::Reply("200 still here")}}));
    TIdFTP client;
    AimAt(client, peer);
    StatusLog log;
    log.Attach(client);
    client.Connect(false);
    platform::MemoryStream received;
    if (c.refused != 0) {
      try {
        client.Download("f", received);
        FAIL() << "no error";
      } catch (const EIdProtocolReplyError& e) {
        EXPECT_EQ(e.ReplyCode(), c.refused);
      }
      // Even when the transfer is refused, the status log closes with Complete and shows no
      // Aborted entry.
      EXPECT_EQ(log.entries, (decltype(log.entries){kStarting, kComplete}));
    } else {
      client.Download("f", received);
    }
    // Bytes received before a failing final reply stay in the destination stream.
    EXPECT_EQ(received.Data(), c.data);
    EXPECT_EQ(client.DataConnection(), nullptr);
    // The session stays usable and in step.
    EXPECT_EQ(client.SendRawCommand("NOOP"), 200);
    EXPECT_EQ(peer.Error(), "");
  }
}

// The work handler calls AbortTransfer on its first call, after the first 8192-byte buffer. The
// client then sends ABOR and reads both the 426 and the 226 before returning. Download does not
// throw.
TEST(FtpClientTransferTest, AbortFromTheWorkHandlerKeepsThePartialDataAndReadsBothReplies) {
  const std::string data = Pattern(200000);
  for (const bool passive : {false, true}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    Peer peer(Join({{Peer::Reply("220 hi")}, Open(passive, "RETR big"),
                    {Peer::SendData(data), Peer::Expect("ABOR"), Peer::Reply("426 Transfer aborted."),
                     Peer::Reply("226 Abort successful.")}}));
    TIdFTP client;
    AimAt(client, peer);
    client.Passive = passive;
    client.RecvBufferSize = 8192;
    StatusLog log;
    log.Attach(client);
    int ends = 0;
    client.OnWork = [&](net::TIdComponent*, net::TWorkMode, int32_t) { client.AbortTransfer(); };
    client.OnWorkEnd = [&](net::TIdComponent*, net::TWorkMode) { ++ends; };
    int after_get = 0;
    client.OnAfterGet = [&](TIdFTP*, platform::Stream&) { ++after_get; };
    client.Connect(false);
    platform::MemoryStream received;
    client.Download("big", received);
    // Only the first buffer is kept, although the peer sent 200000 bytes.
    EXPECT_EQ(received.Data(), data.substr(0, 8192));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(after_get, 1);
    // An aborted transfer logs Aborted after Complete. OnWorkEnd and OnAfterGet still run once
    // each.
    EXPECT_EQ(log.entries, (decltype(log.entries){kStarting, kComplete, kAborted}));
    EXPECT_EQ(client.DataConnection(), nullptr);
    EXPECT_TRUE(peer.WaitFinished());
    EXPECT_EQ(peer.Error(), "");
  }
}

// kWhole: the local file ends up holding only the served bytes. kAppended: the served bytes follow
// the old content. kExists: Download throws EIdFTPFileAlreadyExists and leaves the file untouched.
enum Outcome { kWhole, kAppended, kExists };

struct DownloadCase {
  bool present;
  bool can_overwrite;
  bool restart;
  int probe;  // 0: not asked, 1: the server accepts REST, 2: it refuses it
  Outcome outcome;
};

TEST(FtpClientTransferTest, OverwriteAndResumeOfALocalFile) {
  // Each row with no local file downloads whole. With a local file: overwrite without resume
  // replaces it, and neither flag refuses it. Resume with REST accepted appends when overwrite is
  // off but refuses when it is on. Resume with REST refused replaces when overwrite is on and
  // refuses otherwise.
  const std::vector<DownloadCase> cases = {
      {false, false, false, 0, kWhole}, {false, true, false, 0, kWhole},   {false, false, true, 1, kWhole},
      {false, true, true, 1, kWhole},   {false, true, true, 2, kWhole},    {true, true, false, 0, kWhole},
      {true, false, false, 0, kExists}, {true, false, true, 1, kAppended}, {true, false, true, 2, kExists},
      {true, true, true, 1, kExists},   {true, true, true, 2, kWhole},
  };
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "present " << c.present << ", overwrite " << c.can_overwrite << ", restart "
                                    << c.restart << ", probe " << c.probe);
    test_support::TempDir dir;
    const std::string local = dir.File("f.bin");
    if (c.present) test_support::WriteFile(local, "old");

    // The script mirrors the row. When the probe runs, REST 1 and REST 0 get the same answer. In a
    // kExists case nothing follows the probe, so no data connection is opened.
    Steps script = {Peer::Reply("220 hi")};
    Lines sent;
    if (c.probe != 0) {
      const std::string answer = c.probe == 1 ? "350 Restarting" : "502 REST not implemented";
      script.insert(script.end(), {Peer::Expect("REST 1"), Peer::Reply(answer), Peer::Expect("REST 0"),
                                   Peer::Reply(answer)});
      sent = {"REST 1", "REST 0"};
    }
    // Appending is checked by content: the file holds "old" and the server sends "NEW", so a
    // resume must give "oldNEW".
    const std::string served = c.outcome == kAppended ? "NEW" : "whole file";
    if (c.outcome != kExists) {
      script.push_back(Peer::ExpectPort());
      sent.push_back("PORT");
      if (c.probe == 1) {
        // With REST accepted, the restart offset is the local file's length: "old" is 3 bytes, so
        // REST 3. A whole download sends REST 0. When the probe was refused, no REST is sent
        // before RETR.
        const std::string rest = c.outcome == kAppended ? "REST 3" : "REST 0";
        script.insert(script.end(), {Peer::Expect(rest), Peer::Reply("350 Restarting")});
        sent.push_back(rest);
      }
      script.insert(script.end(), {Peer::Expect("RETR f"), Peer::Reply("150 go"), Peer::ConnectData(),
                                   Peer::SendData(served), Peer::CloseData(), Peer::Reply("226 done")});
      sent.push_back("RETR f");
    }
    Peer peer(script);
    TIdFTP client;
    AimAt(client, peer);
    client.Connect(false);
    // A refused download must not truncate or rewrite the existing file.
    if (c.outcome == kExists) {
      EXPECT_THROW(client.Download("f", local, c.can_overwrite, c.restart), ftp::EIdFTPFileAlreadyExists);
      EXPECT_EQ(test_support::ReadFile(local), "old");
    } else {
      client.Download("f", local, c.can_overwrite, c.restart);
      EXPECT_EQ(test_support::ReadFile(local), c.outcome == kAppended ? "oldNEW" : "whole file");
    }
    EXPECT_TRUE(peer.WaitFinished());
    EXPECT_EQ(peer.Error(), "");
    // The transcript confirms which commands the decision produced, PORT arguments aside.
    EXPECT_EQ(WithoutPorts(peer.Transcript()), sent);
  }
}

// The local file is created even though RETR is refused with 550, so an empty file remains. A path
// through missing folders fails with EFCreateError rather than a protocol error.
TEST(FtpClientTransferTest, ARefusedDownloadLeavesTheCreatedFileEmpty) {
  test_support::TempDir dir;
  Peer peer({Peer::Reply("220 hi"), Peer::ExpectPort(), Peer::Expect("RETR gone"), Peer::Reply("550 gone")});
  TIdFTP client;
  AimAt(client, peer);
  client.Connect(false);
  EXPECT_THROW(client.Download("gone", dir.File("gone"), true), EIdProtocolReplyError);
  EXPECT_EQ(test_support::ReadFile(dir.File("gone")), "");
  EXPECT_THROW(client.Download("gone", dir.File("no/such/folder/x"), true), platform::EFCreateError);
}

TEST(FtpClientListTest, ListingsAreSplitIntoLinesAndParsedOnDemand) {
  const std::string unix_lines =
      "total 2\r\n"
      "drwxr-xr-x 2 ftp ftp 4096 Mar  5  2020 sub\r\n"
      "-rw-r--r-- 1 ftp ftp 1234 Mar  5  2020 version.ini\r\n";
  // Four listings in turn: LIST with Unix lines, NLST with an argument, a LIST refused with 450,
  // and a LIST whose data connection closes without data.
  Peer peer(Join({{Peer::Reply("220 hi")},
                  Open(false, "LIST"),
                  {Peer::SendData(unix_lines), Peer::CloseData(), Peer::Reply("226 done")},
                  Open(false, "NLST  -a"),
                  {Peer::SendData(std::string("a\r\nb\nc\rd\r\n\re\0f\r\n", 16)), Peer::CloseData(),
                   Peer::Reply("226 done")},
                  {Peer::ExpectPort(), Peer::Expect("LIST empty"), Peer::Reply("450 no files")},
                  Open(false, "LIST"),
                  {Peer::CloseData(), Peer::Reply("226 done")}}));
  TIdFTP client;
  AimAt(client, peer);
  std::vector<std::string> checked;
  client.OnCheckListFormat = [&](TIdFTP*, const std::string& line, ftp::TIdFTPListFormat& format) {
    checked.push_back(line);
    EXPECT_EQ(format, ftp::flfUnix);
  };
  client.Connect(false);

  Lines lines = {"stale"};
  // ListFolder replaces the caller's list, dropping "stale", and keeps the same lines as
  // RawListing.
  client.ListFolder(&lines);
  EXPECT_EQ(lines, (Lines{"total 2", "drwxr-xr-x 2 ftp ftp 4096 Mar  5  2020 sub",
                          "-rw-r--r-- 1 ftp ftp 1234 Mar  5  2020 version.ini"}));
  EXPECT_EQ(client.RawListing(), lines);
  // ParsedListing yields two entries from three lines: the "total 2" line is not an entry.
  ftp::TIdFTPListItems& parsed = client.ParsedListing();
  ASSERT_EQ(parsed.Count(), 2);
  EXPECT_EQ(parsed.Items(0).EntryName, "sub");
  EXPECT_EQ(parsed.Items(0).EntryKind, ftp::litDirectory);
  EXPECT_EQ(parsed.Items(1).EntryName, "version.ini");
  EXPECT_EQ(parsed.Items(1).EntrySize, 1234);
  EXPECT_EQ(&client.ParsedListing(), &parsed);
  // The format handler is called once, with the listing's first line. A second ParsedListing call
  // returns the same object without checking again.
  EXPECT_EQ(checked, (Lines{"total 2"}));

  client.ListFolder(nullptr, " -a ", false);
  // false selects NLST instead of LIST. The data splits on CRLF, bare LF and bare CR alike. A lone
  // CR gives an empty line, and the last line keeps only what precedes the NUL.
  EXPECT_EQ(client.RawListing(), (Lines{"a", "b", "c", "d", "", "e"}));

  // A refused listing keeps the previous one.
  EXPECT_THROW(client.ListFolder(nullptr, "empty"), EIdProtocolReplyError);
  EXPECT_EQ(client.RawListing(), (Lines{"a", "b", "c", "d", "", "e"}));

  // A LIST with no data empties both listings and never calls the format handler.
  checked.clear();
  client.ListFolder(nullptr);
  EXPECT_TRUE(client.RawListing().empty());
  EXPECT_EQ(client.ParsedListing().Count(), 0);
  EXPECT_TRUE(checked.empty());
  EXPECT_EQ(peer.Error(), "");
}

// OnCreateFTPList may fill the unique_ptr with a list of its own; ParsedListing then hands back
// that very object. OnCheckListFormat forces the custom format for it.
TEST(FtpClientListTest, AListingObjectOfTheHandlersOwnIsUsedAndOwned) {
  Peer peer(Join({{Peer::Reply("220 hi")}, Open(true, "LIST"),
                  {Peer::SendData("custom line\r\n"), Peer::CloseData(), Peer::Reply("226 done")}}));
  TIdFTP client;
  AimAt(client, peer);
  client.Passive = true;
  ftp::TIdFTPListItems* made = nullptr;
  client.OnCreateFTPList = [&](TIdFTP*, std::unique_ptr<ftp::TIdFTPListItems>& list) {
    list = std::make_unique<ftp::TIdFTPListItems>();
    made = list.get();
  };
  client.OnCheckListFormat = [](TIdFTP*, const std::string&, ftp::TIdFTPListFormat& format) {
    format = ftp::flfCustom;
  };
  client.Connect(false);
  client.ListFolder(nullptr);
  // The custom parser is installed only after the listing was fetched, so calling ParseListing
  // again on RawListing is what applies it.
  client.SetOnParseCustomListFormat([](ftp::TIdFTPListItem& item) { item.EntryName = "from " + item.RawLine; });
  ftp::TIdFTPListItems& parsed = client.ParsedListing();
  EXPECT_EQ(&parsed, made);
  EXPECT_EQ(parsed.DetectedFormat, ftp::flfCustom);
  // Parsed before the handler was set: the line failed. With it, it parses.
  EXPECT_EQ(parsed.Count(), 0);
  parsed.ParseListing(client.RawListing());
  ASSERT_EQ(parsed.Count(), 1);
  EXPECT_EQ(parsed.Items(0).EntryName, "from custom line");
}

TEST(FtpClientListTest, HugeListingsAreBounded) {
  std::string million;
  million.reserve(48u * 1000000u);
  // A million Unix lines, about 48 bytes each, are read and parsed in full under the default
  // bound.
  for (int i = 0; i < 1000000; ++i) million += "-rw-r--r-- 1 u g 5 Jan  1  2020 f" + std::to_string(i) + "\r\n";
  Peer peer(Join({{Peer::Reply("220 hi")},
                  Open(false, "LIST"),
                  {Peer::SendData(million), Peer::CloseData(), Peer::Reply("226 done")},
                  Open(false, "LIST"),
                  {Peer::SendData(std::string(100000, 'x')), Peer::Expect("NOOP"), Peer::Reply("426 closed"),
                   Peer::Reply("226 aborted")}}));
  TIdFTP client;
  AimAt(client, peer);
  client.Connect(false);
  client.ListFolder(nullptr);
  ASSERT_EQ(client.RawListing().size(), 1000000u);
  ftp::TIdFTPListItems& parsed = client.ParsedListing();
  ASSERT_EQ(parsed.Count(), 1000000);
  EXPECT_EQ(parsed.Items(999999).EntryName, "f999999");

  // 1000 bytes is far below the 100000 bytes of the second listing, which therefore fails with
  // EIdFTPListingTooLong. No ABOR is sent: the peer's next expected command is the NOOP.
  client.MaxListingBytes = 1000;
  StatusLog log;
  log.Attach(client);
  EXPECT_THROW(client.ListFolder(nullptr), ftp::EIdFTPListingTooLong);
  // The log still closes with Complete, and the data connection is released.
  EXPECT_EQ(log.entries, (decltype(log.entries){kStarting, kComplete}));
  EXPECT_EQ(client.DataConnection(), nullptr);
  // The failed listing leaves the previous million-line listing in place.
  EXPECT_EQ(client.RawListing().size(), 1000000u);
  // The closing replies are still on their way; they are read as the next
  // command's.
  EXPECT_EQ(client.SendRawCommand("NOOP"), 426);
}

struct StallCase {
  const char* name;
  bool passive;
  Steps steps;  // after the greeting
};

// With IdleLimit at 500, each stage that can hang ends in EIdReadTimeout. That covers a server
// that never connects, data that stops in either mode, a missing closing reply, and a 426 with no
// second reply. The 20-second ceiling only catches a wait that ignores the limit.
TEST(FtpClientBoundedWaitTest, StalledTransfersEndByTheIdleLimit) {
  const std::vector<StallCase> cases = {
      {"the server never connects", false,
       {Peer::ExpectPort(), Peer::Expect("RETR f"), Peer::Reply("150 go"), Peer::StallForever()}},
      {"active data stops", false,
       {Peer::ExpectPort(), Peer::Expect("RETR f"), Peer::Reply("150 go"), Peer::ConnectData(),
        Peer::SendData("abc"), Peer::StallForever()}},
      {"passive data stops", true,
       {Peer::Pasv(), Peer::Expect("RETR f"), Peer::Reply("150 go"), Peer::AcceptData(), Peer::SendData("abc"),
        Peer::StallForever()}},
      {"no closing reply", false,
       {Peer::ExpectPort(), Peer::Expect("RETR f"), Peer::Reply("150 go"), Peer::ConnectData(),
        Peer::SendData("abc"), Peer::CloseData(), Peer::StallForever()}},
      {"426 without ABOR and no second reply", false,
       {Peer::ExpectPort(), Peer::Expect("RETR f"), Peer::Reply("150 go"), Peer::ConnectData(),
        Peer::SendData("abc"), Peer::CloseData(), Peer::Reply("426 cut off"), Peer::StallForever()}},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(Join({{Peer::Reply("220 hi")}, c.steps}));
    TIdFTP client;
    AimAt(client, peer);
    client.Passive = c.passive;
    client.IdleLimit = 500;
    client.Connect(false);
    platform::MemoryStream received;
    const auto start = Clock::now();
    EXPECT_THROW(client.Download("f", received), net::EIdReadTimeout);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    // Even after a timeout the data connection is released.
    EXPECT_EQ(client.DataConnection(), nullptr);
  }
}

TEST(FtpClientTheftTest, AnActiveDataConnectionFromAnotherHostIsRefused) {
  // The server answers from 127.0.0.2; a data connection comes from
  // 127.0.0.1, which is not the host the client talks to. The peer sees it
  // closed (an Error() otherwise), and the server's own never comes.
  Peer peer({Peer::Reply("220 hi"), Peer::ExpectPort(), Peer::Expect("RETR f"), Peer::Reply("150 go"),
             Peer::StrangerConnects("127.0.0.1", "forged")},
            "127.0.0.2");
  TIdFTP client;
  AimAt(client, peer);
  // The wait ends the test, but it must outlast the stranger's connect,
  // which a loaded machine can hold back for a while.
  client.IdleLimit = 3000;
  client.Connect(false);
  platform::MemoryStream received;
  // The stranger's connection is refused and the server's own never arrives, so the idle limit
  // ends the download with nothing received.
  EXPECT_THROW(client.Download("f", received), net::EIdReadTimeout);
  EXPECT_EQ(received.Data(), "");
  EXPECT_TRUE(peer.WaitFinished());
}

// The 227 reply names another address. The client connects to the host of its control connection
// instead, where the peer accepts, and the data arrives intact.
TEST(FtpClientTheftTest, APassiveReplyNamingAnotherHostConnectsToTheServerItself) {
  test_support::PasvOptions elsewhere;
  elsewhere.name_address = "127.0.0.9";
  Peer peer({Peer::Reply("220 hi"), Peer::Pasv(elsewhere), Peer::Expect("RETR f"), Peer::Reply("150 go"),
             Peer::AcceptData(), Peer::SendData("genuine"), Peer::CloseData(), Peer::Reply("226 done")});
  TIdFTP client;
  AimAt(client, peer);
  client.Passive = true;
  client.Connect(false);
  platform::MemoryStream received;
  client.Download("f", received);
  EXPECT_EQ(received.Data(), "genuine");
  EXPECT_EQ(peer.Error(), "");
}

// The PASV reply with port 0 parses, but connecting to it raises EIdSocketError. No RETR is sent,
// the log closes with Complete, and NOOP still gets 200.
TEST(FtpClientTransferTest, APassivePortOfZeroFailsInTheTransport) {
  test_support::PasvOptions zero;
  zero.name_port = 0;
  Peer peer({Peer::Reply("220 hi"), Peer::Pasv(zero), Peer::Expect("NOOP"), Peer::Reply("200 ok")});
  TIdFTP client;
  AimAt(client, peer);
  client.Passive = true;
  StatusLog log;
  log.Attach(client);
  client.Connect(false);
  platform::MemoryStream received;
  EXPECT_THROW(client.Download("f", received), net::EIdSocketError);
  EXPECT_EQ(log.entries, (decltype(log.entries){kStarting, kComplete}));
  EXPECT_EQ(client.DataConnection(), nullptr);
  EXPECT_EQ(client.SendRawCommand("NOOP"), 200);
}

TEST(FtpClientTransferTest, NeitherTheTypeNorASecondTransferDuringATransfer) {
  Peer peer(Join({{Peer::Reply("220 hi")}, Open(false, "RETR f"),
                  {Peer::SendData(Pattern(10000)), Peer::CloseData(), Peer::Reply("226 done"), Peer::Expect("TYPE A"),
                   Peer::Reply("200 ascii")}}));
  TIdFTP client;
  AimAt(client, peer);
  client.RecvBufferSize = 4096;
  std::string nested_transfer;
  // A SetTransferType call during the transfer has no effect and no error. A nested ListFolder
  // throws EIdFTPTransferInProgress, which the handler catches so the download goes on.
  client.OnWork = [&](net::TIdComponent*, net::TWorkMode, int32_t) {
    client.SetTransferType(ftp::ftASCII);
    try {
      client.ListFolder(nullptr);
    } catch (const ftp::EIdFTPTransferInProgress& e) {
      nested_transfer = e.what();
    }
  };
  client.Connect(false);
  platform::MemoryStream received;
  client.Download("f", received);
  // The type stayed binary, and TYPE A reached the server only when set after the transfer.
  EXPECT_EQ(client.TransferType(), ftp::ftBinary);
  EXPECT_EQ(nested_transfer, "A transfer is already in progress.");
  client.SetTransferType(ftp::ftASCII);
  EXPECT_EQ(client.TransferType(), ftp::ftASCII);
  EXPECT_TRUE(peer.WaitFinished());
  EXPECT_EQ(WithoutPorts(peer.Transcript()), (Lines{"PORT", "RETR f", "TYPE A"}));
}

}  // namespace
}  // namespace ftp_test
