// The HTTPS source against scripted peers on loopback, for what a real
// server does not do on request: a server that accepts and then stays
// silent (in the handshake, before its answer, in the middle of a body), a
// connect that is never answered or refused, answers that break the
// protocol, and a window whose input is handled while a transfer waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "https_fixture.h"
#include "https/https_source.h"
#include "net/anti_freeze.h"
#include "net/run_deadline.h"
#include "platform/stream.h"
#include "support/tcp_peer.h"
#include "support/test_util.h"
#include "support/tls_peer.h"

namespace {

using https::SourceFailure;
using https_tests::FailureOf;
using https_tests::SameBytes;
using https_tests::HttpsTest;
using https_tests::WorkLog;
using test_support::TlsPeer;
using test_support::TlsStep;

// The scripted peers listen on free ports of this address.
const char kPeerAddress[] = "127.0.45.25";

class HttpsFaultTest : public HttpsTest {
 protected:
  // A TLS peer with a certificate of the test CA, playing script on each
  // connection.
  std::unique_ptr<TlsPeer> Peer(std::vector<TlsStep> script, int connections = 1) {
    const test_support::IssuedCertificate cert = Certificate(kPeerAddress);
    return std::make_unique<TlsPeer>(
        test_support::TlsPeerOptions{.cert_file = cert.cert_file, .key_file = cert.key_file, .address = kPeerAddress,
                                     .connections = connections},
        std::move(script));
  }
  // The request libcurl sends for a file over HTTP/1.1, byte for byte.
  static std::string RequestFor(int port, const std::string& path, int64_t offset) {
    std::string request = "GET /qt482/" + path + " HTTP/1.1\r\nHost: " + std::string(kPeerAddress) + ":" +
                          std::to_string(port) + "\r\n";
    if (offset > 0) request += "Range: bytes=" + std::to_string(offset) + "-\r\n";
    return request + "User-Agent: korvane-updater\r\nAccept: */*\r\n\r\n";
  }
  static std::string UrlOf(int port) { return "https://" + std::string(kPeerAddress) + ":" + std::to_string(port) + "/qt482/"; }
  https::HttpsOptions Limits(int32_t connect, int32_t idle) const {
    https::HttpsOptions options = Trusting();
    options.ConnectLimit = connect;
    options.IdleLimit = idle;
    return options;
  }
};

TEST_F(HttpsFaultTest, ASilentServerHitsTheIdleLimitBeforeItsAnswer) {
  const auto peer = Peer({TlsStep::UntilClientCloses()});
  const auto source = Source(UrlOf(peer->Port()), Limits(30000, 1500));
  const https::ESourceError error = FailureOf([&] { source->ReadSmallFile("version.ini", 100); });
  EXPECT_EQ(error.Failure, SourceFailure::kTimeout);
  EXPECT_NE(std::string(error.what()).find("no data from the server for 1500 ms"), std::string::npos) << error.what();
  EXPECT_TRUE(peer->WaitDone());
}

TEST_F(HttpsFaultTest, AServerThatStallsInTheMiddleOfABodyHitsTheIdleLimit) {
  const std::string body = test_support::RandomBytes(20000, 3);
  const auto peer = Peer({TlsStep::Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body),
                          TlsStep::UntilClientCloses()});
  const auto source = Source(UrlOf(peer->Port()), Limits(30000, 1500));
  WorkLog log;
  log.Watch(*source);
  platform::MemoryStream stream;
  const https::ESourceError error = FailureOf([&] { source->Fetch("files/app.bin", stream); });
  EXPECT_EQ(error.Failure, SourceFailure::kTimeout) << error.what();
  // The whole blocks that came are written and counted; the work ends.
  EXPECT_TRUE(SameBytes(stream.Data(), body.substr(0, 16384)));
  EXPECT_EQ(log.events, (std::vector<std::string>{"begin 0", "work 8192", "work 16384", "end"}));
}

TEST_F(HttpsFaultTest, TheRunsTimeLimitEndsAWaitThatTheOtherLimitsAllow) {
  const auto peer = Peer({TlsStep::UntilClientCloses()});
  const auto source = Source(UrlOf(peer->Port()), Limits(600000, 600000));
  const net::TIdRunDeadline deadline(std::chrono::milliseconds(1500));
  EXPECT_THROW(source->ReadSmallFile("version.ini", 100), net::EIdRunTimeLimit);
  EXPECT_TRUE(deadline.Reached());
  // Past the limit nothing more starts.
  testsupport::TcpPeer silent({testsupport::PeerStep::Stall()}, kPeerAddress);
  EXPECT_THROW(Source(UrlOf(silent.Port()), Limits(600000, 600000))->ReadSmallFile("version.ini", 100),
               net::EIdRunTimeLimit);
  silent.Release();
}

TEST_F(HttpsFaultTest, AHandshakeThatNeverEndsHitsTheConnectLimit) {
  testsupport::TcpPeer peer({testsupport::PeerStep::Stall()}, kPeerAddress);
  const auto source = Source(UrlOf(peer.Port()), Limits(1500, 30000));
  const https::ESourceError error = FailureOf([&] { source->ReadSmallFile("version.ini", 100); });
  EXPECT_EQ(error.Failure, SourceFailure::kTimeout) << error.what();
  EXPECT_NE(std::string(error.what()).find("no connection to 127.0.45.25:"), std::string::npos) << error.what();
  peer.Release();
}

TEST_F(HttpsFaultTest, AnUnansweredConnectHitsTheConnectLimit) {
  testsupport::UnansweredListener listener(kPeerAddress);
  if (!listener.Blocks()) GTEST_SKIP() << "no connect stayed pending on this kernel";
  const auto source = Source(UrlOf(listener.Port()), Limits(1500, 30000));
  const https::ESourceError error = FailureOf([&] { source->ReadSmallFile("version.ini", 100); });
  EXPECT_EQ(error.Failure, SourceFailure::kTimeout) << error.what();
}

TEST_F(HttpsFaultTest, ARefusedConnectIsUnreachable) {
  // Nothing listens on port 443 of this address.
  const auto source = Source("https://127.0.45.24/qt482/", Limits(30000, 30000));
  const https::ESourceError error = FailureOf([&] { source->ReadSmallFile("version.ini", 100); });
  EXPECT_EQ(error.Failure, SourceFailure::kUnreachable) << error.what();
  EXPECT_NE(std::string(error.what()).find("cannot connect to 127.0.45.24:443"), std::string::npos) << error.what();
}

TEST_F(HttpsFaultTest, AnswersThatBreakTheProtocolAreRefused) {
  struct Case {
    std::string name;
    std::string answer;
    int64_t offset;
    SourceFailure failure;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"a body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n" + std::string(20000, 'x'), 0,
       SourceFailure::kBadAnswer, "the transfer failed"},
      {"no HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n\r\n", 0, SourceFailure::kBadAnswer, "the transfer failed"},
      {"a 206 for another range", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 10\r\n\r\n0123456789",
       5, SourceFailure::kBadAnswer, "does not start at byte 5"},
      {"a 206 without Content-Range", "HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\n\r\n56789", 5,
       SourceFailure::kBadAnswer, "Content-Range ''"},
      {"a 206 to no range", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/5\r\nContent-Length: 5\r\n\r\n01234", 0,
       SourceFailure::kHttpStatus, "answered HTTP 206"},
      {"a 416 for another length", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */3\r\nContent-Length: 0\r\n\r\n",
       5, SourceFailure::kHttpStatus, "answered HTTP 416"},
      {"a 204", "HTTP/1.1 204 No Content\r\n\r\n", 0, SourceFailure::kHttpStatus, "answered HTTP 204"},
      {"a redirect without a target", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", 0, SourceFailure::kHttpStatus,
       "answered HTTP 302"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The port is known once the peer listens; the request's length does
    // not depend on it (all ports here have five digits).
    const size_t request_length = RequestFor(10000, "files/app.bin", c.offset).size();
    const auto peer = Peer({TlsStep::Receive(request_length), TlsStep::Send(c.answer), TlsStep::CloseNotify()});
    ASSERT_GE(peer->Port(), 10000);
    const auto source = Source(UrlOf(peer->Port()), Limits(30000, 30000));
    platform::MemoryStream stream;
    const https::ESourceError error = FailureOf([&] { source->Fetch("files/app.bin", stream, c.offset); });
    EXPECT_TRUE(peer->WaitDone());
    EXPECT_EQ(peer->Received(), RequestFor(peer->Port(), "files/app.bin", c.offset));
    EXPECT_EQ(error.Failure, c.failure) << error.what();
    EXPECT_NE(std::string(error.what()).find(c.why), std::string::npos) << error.what();
    EXPECT_LE(stream.Size(), 16384);
  }
}

TEST_F(HttpsFaultTest, AChunkedBodyArrivesWholeAndACutOneFails) {
  const std::string whole = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  const auto good = Peer({TlsStep::Send(whole), TlsStep::UntilClientCloses()});
  EXPECT_EQ(Source(UrlOf(good->Port()), Limits(30000, 30000))->ReadSmallFile("version.ini", 100), "hello world");
  const auto cut = Peer({TlsStep::Receive(RequestFor(10000, "version.ini", 0).size()),
                         TlsStep::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"),
                         TlsStep::CloseNotify()});
  const https::ESourceError error =
      FailureOf([&] { Source(UrlOf(cut->Port()), Limits(30000, 30000))->ReadSmallFile("version.ini", 100); });
  EXPECT_EQ(error.Failure, SourceFailure::kBadAnswer) << error.what();
  // Without a Content-Length the cap is held while the bytes come.
  const auto endless = Peer({TlsStep::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" +
                                           std::string(4096, 'a') + "\r\n1000\r\n" + std::string(4096, 'b') + "\r\n"),
                             TlsStep::UntilClientCloses()});
  const https::ESourceError large =
      FailureOf([&] { Source(UrlOf(endless->Port()), Limits(30000, 30000))->ReadSmallFile("version.ini", 5000); });
  EXPECT_EQ(large.Failure, SourceFailure::kTooLarge) << large.what();
}

// The window's pending input, as the keep-responsive component handles it:
// counted, and after a few rounds the user closes the window.
class ClosingWindow : public net::TIdPendingInput {
 public:
  explicit ClosingWindow(https::FileSource& source) : source_(source) {}
  void ProcessAllPendingInput() override {
    if (++rounds == 3) source_.Abort();
  }
  void ProcessOnePendingInput() override { ProcessAllPendingInput(); }
  int rounds = 0;

 private:
  https::FileSource& source_;
};

TEST_F(HttpsFaultTest, TheWindowStaysResponsiveWhileAServerIsSilentAndCanAbort) {
  const std::string body = test_support::RandomBytes(8192, 4);
  const auto peer = Peer({TlsStep::Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body),
                          TlsStep::UntilClientCloses()});
  // An idle limit far away: only the window's Abort ends this.
  const auto source = Source(UrlOf(peer->Port()), Limits(30000, 600000));
  net::TIdAntiFreeze anti_freeze;
  anti_freeze.IdleTimeOut = 50;
  ClosingWindow window(*source);
  anti_freeze.SetPendingInput(&window);
  platform::MemoryStream stream;
  const https::FetchResult result = source->Fetch("files/app.bin", stream);
  anti_freeze.SetPendingInput(nullptr);
  EXPECT_TRUE(result.Aborted);
  EXPECT_EQ(window.rounds, 3);
  EXPECT_TRUE(SameBytes(stream.Data(), body));
  EXPECT_EQ(result.Bytes, 8192);
}

TEST_F(HttpsFaultTest, AbortFromAnotherThreadEndsAWait) {
  const auto peer = Peer({TlsStep::UntilClientCloses()});
  const auto source = Source(UrlOf(peer->Port()), Limits(30000, 600000));
  std::thread closer([&] {
    // Once the request is out and the wait has begun.
    test_support::WaitUntil([&] { return false; }, std::chrono::milliseconds(300));
    source->Abort();
  });
  platform::MemoryStream stream;
  const https::FetchResult result = source->Fetch("files/app.bin", stream);
  closer.join();
  EXPECT_TRUE(result.Aborted);
  EXPECT_EQ(result.Bytes, 0);
}

TEST_F(HttpsFaultTest, ATransferStartedFromAHandlerInsideAnotherIsRefused) {
  const std::string body = test_support::RandomBytes(20000, 5);
  const auto peer = Peer({TlsStep::Send("HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + body),
                          TlsStep::UntilClientCloses()});
  const auto source = Source(UrlOf(peer->Port()), Limits(30000, 30000));
  std::string inner;
  source->OnWork = [&](net::TIdComponent*, net::TWorkMode, int32_t) {
    if (!inner.empty()) return;
    try {
      source->ReadSmallFile("version.ini", 100);
      inner = "accepted";
    } catch (const https::ESourceError& e) {
      inner = e.Failure == SourceFailure::kBusy ? "busy" : e.what();
    }
  };
  platform::MemoryStream stream;
  EXPECT_EQ(source->Fetch("files/app.bin", stream).Bytes, 20000);
  EXPECT_EQ(inner, "busy");
  EXPECT_TRUE(SameBytes(stream.Data(), body));
}

}  // namespace
