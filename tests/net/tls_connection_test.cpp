// TLS under the buffered connection I/O, against a scripted TLS server on
// loopback with certificates made at test time: reads and writes as over
// plain TCP (lines, streams, work events, the ends of a connection), session
// resumption, the certificate checks and a handshake that fails or stalls.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fakes.h"
#include "net/exceptions.h"
#include "net/io_handler.h"
#include "net/tcp_client.h"
#include "net/tls_connection.h"
#include "net/tls_context.h"
#include "net/tls_errors.h"
#include "platform/stream.h"
#include "support/tcp_peer.h"
#include "support/test_certificates.h"
#include "support/test_util.h"
#include "support/tls_peer.h"

namespace {

using test_support::CertificateOptions;
using test_support::IssuedCertificate;
using test_support::TlsPeer;
using test_support::TlsStep;

// One test CA with a server certificate for 127.0.0.1 and localhost.
class TlsTest : public ::testing::Test {
 protected:
  TlsTest() : ca(dir.Path()) {}

  IssuedCertificate Server(const std::string& name, CertificateOptions options = {}) {
    if (options.ip_addresses.empty() && options.dns_names.empty()) {
      options.ip_addresses = {"127.0.0.1"};
      options.dns_names = {"localhost"};
    }
    return ca.Issue(name, options);
  }
  // These options check the peer's certificate against the test CA's certificate file and the
  // given host, with no pinned fingerprint.
  net::TIdTLSOptions Trusting(const std::string& host = "127.0.0.1") const {
    return {.VerifyHost = host, .CAFile = ca.CertFile()};
  }
  // Connects the client to the peer and starts TLS.
  static void Secure(net::TIdTCPClient& client, uint16_t port, std::shared_ptr<net::TIdTLSContext> context,
                     const std::string& host = "127.0.0.1", int32_t timeout = 10000) {
    // The plain TCP connection is made first and TLS is started on it afterwards. `ReadTimeout` is
    // fixed at 20 s for later reads, while `timeout` bounds only the handshake.
    client.Host = host;
    client.Port = port;
    client.ReadTimeout = 20000;
    client.Connect();
    Handler(client).StartTLS(std::move(context), timeout);
  }
  // This reaches the socket I/O handler behind the client, where TLS is started and where its
  // session state is read afterwards.
  static net::TIdIOHandlerSocket& Handler(net::TIdTCPClient& client) {
    return *dynamic_cast<net::TIdIOHandlerSocket*>(client.IOHandler());
  }

  test_support::TempDir dir;
  test_support::TestCA ca;
};

// Line endings are split across separate TLS sends ("ab", "c", "def\n"), so one line must be
// assembled from several records.
TEST_F(TlsTest, LinesAcrossRecordsThenCloseNotifyIsAGracefulClose) {
  const IssuedCertificate cert = Server("server");
  TlsPeer peer({.cert_file = cert.cert_file, .key_file = cert.key_file},
               {TlsStep::Send("220 ready\r\nab"), TlsStep::Send("c"), TlsStep::Send("def\nxyz\r\n"),
                TlsStep::Send("unterminated"), TlsStep::CloseNotify()});
  net::TIdTCPClient client;
  Secure(client, peer.Port(), std::make_shared<net::TIdTLSContext>(Trusting()));
  EXPECT_EQ(client.ReadLine(), "220 ready");
  // A bare LF ends a line just as CRLF does.
  EXPECT_EQ(client.ReadLine(), "abcdef");
  EXPECT_EQ(client.ReadLine(), "xyz");
  // As over TCP: the unterminated rest gives "" once, then the close raises.
  EXPECT_EQ(client.ReadLine(), "");
  // The empty result is flagged as a timed-out line, which tells it apart from a real empty line.
  EXPECT_TRUE(client.LineTimedOut());
  // The close_notify that follows the unterminated bytes is reported as a graceful close, not as
  // an error.
  EXPECT_THROW(client.ReadLine(), net::EIdConnClosedGracefully);
  EXPECT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Failure(), "");
}

TEST_F(TlsTest, StreamsUntilCloseWithOneWorkEventPerFullBlock) {
  const IssuedCertificate cert = Server("server");
  // The sizes are empty, one byte short of a block, three blocks plus 5 bytes, and 3 MiB, which
  // spans many TLS records.
  for (const size_t size : {size_t{0}, size_t{8191}, size_t{3 * 8192 + 5}, size_t{3 * 1024 * 1024}}) {
    SCOPED_TRACE(size);
    // The seed depends on the size, so each round streams a different pattern.
    const std::string bytes = testsupport::PatternBytes(size, static_cast<uint32_t>(size) + 1);
    TlsPeer peer({.cert_file = cert.cert_file, .key_file = cert.key_file},
                 {TlsStep::Send(bytes), TlsStep::CloseNotify()});
    net::TIdTCPClient client;
    client.RecvBufferSize = 8192;
    std::vector<int32_t> counts;
    client.OnWork = [&](net::TIdComponent*, net::TWorkMode, int32_t count) { counts.push_back(count); };
    Secure(client, peer.Port(), std::make_shared<net::TIdTLSContext>(Trusting()));
    platform::MemoryStream stream;
    // The stream is read until the peer ends the connection, as the test's name and its
    // close_notify script show.
    client.ReadIntoStream(stream, -1, true);
    EXPECT_TRUE(stream.Data() == bytes);
    std::vector<int32_t> expected;
    // The expected events are one per completed 8192-byte block, carrying the running total. For
    // 24581 bytes that is 8192, 16384 and 24576, with no event for the final 5 bytes. Sizes 0 and
    // 8191 expect none, and 3 MiB expects 384, ending at 3145728.
    for (size_t done = 8192; done <= size; done += 8192) expected.push_back(static_cast<int32_t>(done));
    EXPECT_EQ(counts, expected);
    EXPECT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Failure(), "");
  }
}

// Each of the three ends is tried under both a line read and a stream read.
TEST_F(TlsTest, AnEndWithoutCloseNotifyADamagedRecordAndAResetAreResets) {
  const IssuedCertificate cert = Server("server");
  const struct {
    const char* name;
    TlsStep end;
  } cases[] = {
      {"closed without close_notify", TlsStep::CloseWithoutNotify()},
      {"damaged record", TlsStep::DamagedRecord()},
      {"reset", TlsStep::Reset()},
  };
  // A line read, and a stream read until the peer closes, as a data
  // connection's download is: a download cut short is never a complete one.
  const std::string data = testsupport::PatternBytes(3 * 8192 + 5, 7);
  for (const auto& c : cases) {
    for (const bool stream_read : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stream_read ? ", stream" : ", line"));
      TlsPeer peer({.cert_file = cert.cert_file, .key_file = cert.key_file},
                   {TlsStep::Send(stream_read ? data : "no end"), c.end});
      net::TIdTCPClient client;
      Secure(client, peer.Port(), std::make_shared<net::TIdTLSContext>(Trusting()));
      platform::MemoryStream stream;
      try {
        if (stream_read) {
          client.ReadIntoStream(stream, -1, true);
        } else {
          client.ReadLine();
        }
        // Reaching this line means the read returned normally, which would pass a cut-off transfer
        // off as complete.
        ADD_FAILURE() << "no error";
      } catch (const net::EIdSocketError& e) {
        // All three ends report the same error code as a reset.
        EXPECT_EQ(e.LastError, 10054);
      }
      // Whatever reached the stream before the error is never more than was sent.
      EXPECT_LE(stream.Data().size(), data.size());
    }
  }
}

// The peer waits for 6 + 100000 bytes, where 6 is the length of "NOOP\r\n", before it replies. It
// can only answer once every encrypted byte has arrived.
TEST_F(TlsTest, WritesAreEncryptedWholeAndRepliesRead) {
  const IssuedCertificate cert = Server("server");
  const std::string block = testsupport::PatternBytes(100000, 7);
  TlsPeer peer({.cert_file = cert.cert_file, .key_file = cert.key_file},
               {TlsStep::Receive(6 + block.size()), TlsStep::Send("200 ok\r\n"), TlsStep::UntilClientCloses()});
  net::TIdTCPClient client;
  Secure(client, peer.Port(), std::make_shared<net::TIdTLSContext>(Trusting()));
  client.WriteLine("NOOP");
  client.WriteBytes(block.data(), static_cast<int32_t>(block.size()));
  EXPECT_EQ(client.ReadLine(), "200 ok");
  // Disconnecting is what lets the peer's `UntilClientCloses` step finish, so `WaitDone` can
  // succeed.
  client.Disconnect();
  EXPECT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Failure(), "");
  // `WriteLine` appended CRLF, and the block followed it unaltered.
  EXPECT_TRUE(peer.Received() == "NOOP\r\n" + block);
}

TEST_F(TlsTest, LaterConnectionsResumeTheNewestSessionWithTls12AndTls13) {
  const IssuedCertificate cert = Server("server");
  // 0x0303 and 0x0304 are the TLS 1.2 and TLS 1.3 protocol versions, capping what the peer will
  // negotiate.
  for (const int version : {0x0303, 0x0304}) {
    SCOPED_TRACE(version);
    TlsPeer peer({.cert_file = cert.cert_file, .key_file = cert.key_file, .max_version = version, .connections = 3},
                 {TlsStep::Send("hello\n"), TlsStep::UntilClientCloses()});
    // One context is shared by all three clients. It holds the session cache that later
    // connections offer from.
    auto context = std::make_shared<net::TIdTLSContext>(Trusting());
    std::vector<bool> reused;
    for (int n = 0; n < 3; ++n) {
      net::TIdTCPClient client;
      Secure(client, peer.Port(), context);
      // TLS 1.3 tickets come after the handshake, read with the first data.
      EXPECT_EQ(client.ReadLine(), "hello");
      // The reuse flag is read only after the first line, since under TLS 1.3 the ticket is
      // processed with that data.
      reused.push_back(Handler(client).TLS()->SessionReused());
      client.Disconnect();
    }
    EXPECT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Failure(), "");
    // The first connection makes a full handshake, and the next two resume.
    EXPECT_EQ(reused, (std::vector<bool>{false, true, true}));
    // The server's own record of resumptions must agree with the client's.
    EXPECT_EQ(peer.Resumed(), reused);
  }
}

TEST_F(TlsTest, CertificateChecksSayWhyTheyRefuse) {
  test_support::TestCA stranger(dir.Path(), "stranger");
  const IssuedCertificate good = Server("good");
  const IssuedCertificate expired = Server("expired", {.ip_addresses = {"127.0.0.1"}, .valid_from_days = -30,
                                                       .valid_until_days = -1});
  const IssuedCertificate early = Server("early", {.ip_addresses = {"127.0.0.1"}, .valid_from_days = 2,
                                                   .valid_until_days = 30});
  const IssuedCertificate other_ip = Server("other-ip", {.ip_addresses = {"127.0.0.2"}});
  const IssuedCertificate other_name = Server("other-name", {.dns_names = {"updates.example"}});
  const IssuedCertificate foreign = stranger.Issue("foreign", {.ip_addresses = {"127.0.0.1"}});
  const IssuedCertificate self = test_support::TestCA::SelfSigned(dir.Path(), "self", {.ip_addresses = {"10.9.9.9"}});
  std::string lower_plain;
  // This strips the colons and lowers the case of the fingerprint; "AB:CD" would become "abcd".
  for (char c : self.fingerprint) {
    if (c != ':') lower_plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const std::string ca_file = ca.CertFile();
  const struct {
    const char* name;
    // `cert` is a reference to the named locals above, which outlive the array.
    const IssuedCertificate& cert;
    net::TIdTLSOptions options;
    bool accepted;
    net::TIdTLSFailure reason;
    const char* says;
  } cases[] = {
      {"trusted, address", good, {.VerifyHost = "127.0.0.1", .CAFile = ca_file}, true, net::tlsSettings, ""},
      {"trusted, name", good, {.VerifyHost = "localhost", .CAFile = ca_file}, true, net::tlsSettings, ""},
      {"expired", expired, {.VerifyHost = "127.0.0.1", .CAFile = ca_file}, false, net::tlsExpired, "expired"},
      {"not yet valid", early, {.VerifyHost = "127.0.0.1", .CAFile = ca_file}, false, net::tlsNotYetValid, "not valid yet"},
      {"other address", other_ip, {.VerifyHost = "127.0.0.1", .CAFile = ca_file}, false, net::tlsWrongName,
       "not for 127.0.0.1"},
      {"other name", other_name, {.VerifyHost = "localhost", .CAFile = ca_file}, false, net::tlsWrongName,
       "not for localhost"},
      {"unknown issuer", foreign, {.VerifyHost = "127.0.0.1", .CAFile = ca_file}, false, net::tlsUnknownIssuer, "issuer"},
      {"self-signed, system roots", self, {.VerifyHost = "127.0.0.1"}, false, net::tlsUnknownIssuer, "issuer"},
      {"self-signed, its fingerprint", self, {.VerifyHost = "127.0.0.1", .Fingerprint = self.fingerprint}, true,
       net::tlsSettings, ""},
      {"self-signed, its fingerprint in lower case without colons", self,
       {.VerifyHost = "127.0.0.1", .Fingerprint = lower_plain}, true, net::tlsSettings, ""},
      {"self-signed, another fingerprint", self, {.VerifyHost = "127.0.0.1", .Fingerprint = good.fingerprint}, false,
       net::tlsFingerprint, "fingerprint"},
      {"trusted, its fingerprint", good, {.VerifyHost = "127.0.0.1", .CAFile = ca_file, .Fingerprint = good.fingerprint},
       true, net::tlsSettings, ""},
      {"trusted, another fingerprint", good,
       {.VerifyHost = "127.0.0.1", .CAFile = ca_file, .Fingerprint = self.fingerprint}, false, net::tlsFingerprint,
       "fingerprint"},
      {"expired, its fingerprint but a CA file too", expired,
       {.VerifyHost = "127.0.0.1", .CAFile = ca_file, .Fingerprint = expired.fingerprint}, false, net::tlsExpired,
       "expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsPeer peer({.cert_file = c.cert.cert_file, .key_file = c.cert.key_file},
                 {TlsStep::Send("hello\n"), TlsStep::UntilClientCloses()});
    net::TIdTCPClient client;
    try {
      Secure(client, peer.Port(), std::make_shared<net::TIdTLSContext>(c.options));
      // This is reached only when the handshake succeeded.
      EXPECT_TRUE(c.accepted);
      EXPECT_EQ(client.ReadLine(), "hello");
    } catch (const net::EIdTLSError& e) {
      EXPECT_FALSE(c.accepted) << e.what();
      EXPECT_EQ(e.Reason, c.reason) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      // Refused means closed: nothing can be sent in clear.
      EXPECT_FALSE(client.Connected());
      // After a refusal, a write must throw rather than send the credentials unencrypted.
      EXPECT_THROW(client.WriteLine("USER secret"), net::EIdException);
    }
    client.Disconnect();
  }
}

// Options are checked when the context is constructed, so no socket is ever opened for them.
TEST_F(TlsTest, SettingsThatCannotBeUsedAreRefusedBeforeAnyConnection) {
  const struct {
    const char* name;
    net::TIdTLSOptions options;
  } cases[] = {
      {"fingerprint too short", {.VerifyHost = "127.0.0.1", .Fingerprint = "AB:CD"}},
      {"fingerprint not hexadecimal", {.VerifyHost = "127.0.0.1", .Fingerprint = std::string(64, 'g')}},
      {"fingerprint split inside a pair", {.VerifyHost = "127.0.0.1", .Fingerprint = "A:B" + std::string(62, '0')}},
      {"missing CA file", {.VerifyHost = "127.0.0.1", .CAFile = "/nonexistent/ca.pem"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      net::TIdTLSContext context(c.options);
      ADD_FAILURE() << "accepted";
    } catch (const net::EIdTLSError& e) {
      EXPECT_EQ(e.Reason, net::tlsSettings);
    }
  }
}

// A plain TCP peer plays the server here, so each TLS handshake meets something other than TLS.
TEST_F(TlsTest, AHandshakeThatFailsOrStallsEndsWithinItsTimeOutAndCloses) {
  using testsupport::PeerStep;
  const struct {
    const char* name;
    std::vector<PeerStep> script;
    const char* says;
    net::TIdTLSFailure reason;  // the connection failed, or what was said
    int32_t timeout_ms;         // short only where the time-out is the outcome
  } cases[] = {
      {"closed mid-handshake", {PeerStep::Receive(5), PeerStep::Close()}, "closed the connection", net::tlsInterrupted,
       10000},
      {"reset mid-handshake", {PeerStep::Receive(5), PeerStep::Reset()}, "10054", net::tlsInterrupted, 10000},
      {"garbage instead of a handshake", {PeerStep::Receive(5), PeerStep::Send("220 plain FTP here\r\n"), PeerStep::Stall()},
       "TLS handshake failed", net::tlsHandshake, 10000},
      {"silence", {PeerStep::Receive(5), PeerStep::Stall()}, "within 300 ms", net::tlsInterrupted, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TcpPeer peer(c.script);
    net::TIdTCPClient client;
    const auto start = std::chrono::steady_clock::now();
    try {
      // The per-case timeout is passed as the handshake limit. Only the silent case uses 300 ms,
      // and its message must name that limit.
      Secure(client, static_cast<uint16_t>(peer.Port()), std::make_shared<net::TIdTLSContext>(Trusting()),
             "127.0.0.1", c.timeout_ms);
      ADD_FAILURE() << "handshake succeeded";
    } catch (const net::EIdTLSError& e) {
      EXPECT_EQ(e.Reason, c.reason) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    // Even the stalling cases must end well before the 20 s read timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(client.Connected());
    // Releasing lets a stalled peer finish before the next case starts.
    peer.Release();
  }
}

// A connection that offers the session of an earlier one (a data connection
// resuming the control connection's) and then fails its handshake says what
// happened to it, not what the session's handshake found: with a pinned
// fingerprint alone that session holds "self-signed", which is no reason to
// refuse an answer in clear text or a reset. Only a certificate that this
// handshake checked can fail it as one.
TEST_F(TlsTest, AHandshakeThatOfferedASessionAndFailedSaysWhatHappenedToItself) {
  using testsupport::PeerStep;
  // The pinned certificate names no address, so only its fingerprint can match it.
  const IssuedCertificate self = test_support::TestCA::SelfSigned(dir.Path(), "pinned", {});
  const IssuedCertificate trusted = Server("trusted", {.ip_addresses = {"127.0.42.23"}});
  const struct {
    const char* name;
    const IssuedCertificate& cert;
    net::TIdTLSOptions options;
  } settings[] = {
      {"pinned fingerprint", self, {.VerifyHost = "127.0.42.23", .Fingerprint = self.fingerprint}},
      {"trusted CA", trusted, {.VerifyHost = "127.0.42.23", .CAFile = ca.CertFile()}},
  };
  const struct {
    const char* name;
    std::vector<PeerStep> script;
    net::TIdTLSFailure reason;
    const char* says;
  } answers[] = {
      {"clear text", {PeerStep::Receive(5), PeerStep::Send("-rw-r--r-- 1 ftp ftp 9 Jan 01 2024 a.txt\r\n"),
                      PeerStep::Stall()}, net::tlsHandshake, "not TLS"},
      {"reset", {PeerStep::Receive(5), PeerStep::Reset()}, net::tlsInterrupted, "10054"},
      {"closed", {PeerStep::Receive(5), PeerStep::Close()}, net::tlsInterrupted, "closed the connection"},
  };
  for (const auto& setting : settings) {
    for (const int version : {0x0303, 0x0304}) {
      for (const auto& answer : answers) {
        SCOPED_TRACE(std::string(setting.name) + ", " + answer.name + (version == 0x0303 ? ", TLS 1.2" : ", TLS 1.3"));
        // Each combination gets a fresh context, so the only session offered is the one from the
        // first connection below.
        auto context = std::make_shared<net::TIdTLSContext>(setting.options);
        {
          // The first connection, to a real TLS peer on the same address, fills the cache with a
          // session.
          TlsPeer first({.cert_file = setting.cert.cert_file, .key_file = setting.cert.key_file,
                         .address = "127.0.42.23", .max_version = version},
                        {TlsStep::Send("hello\n"), TlsStep::UntilClientCloses()});
          net::TIdTCPClient client;
          Secure(client, first.Port(), context, "127.0.42.23");
          EXPECT_EQ(client.ReadLine(), "hello");
          client.Disconnect();
          EXPECT_TRUE(first.WaitDone());
        }
        // The later handshake only offers a session if one is present here, which is what this
        // test needs.
        ASSERT_NE(context->Sessions().Newest(), nullptr) << "no session to offer";
        // The second server at that address answers with clear text, a reset or a close instead of
        // TLS.
        testsupport::TcpPeer peer(answer.script, "127.0.42.23");
        net::TIdTCPClient client;
        try {
          Secure(client, static_cast<uint16_t>(peer.Port()), context, "127.0.42.23");
          ADD_FAILURE() << "handshake succeeded";
        } catch (const net::EIdTLSError& e) {
          EXPECT_EQ(e.Reason, answer.reason) << e.what();
          EXPECT_NE(std::string(e.what()).find(answer.says), std::string::npos) << e.what();
          // The message must describe this connection's failure, and nothing about a certificate
          // from the cached session.
          EXPECT_EQ(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(client.Connected());
        peer.Release();
      }
    }
  }
}

TEST_F(TlsTest, WaitsKeepTheWindowResponsiveAndAHandlerMayDropTheConnection) {
  const IssuedCertificate cert = Server("server");
  // The peer sends nothing, so the read below can only end through the handler.
  TlsPeer peer({.cert_file = cert.cert_file, .key_file = cert.key_file}, {TlsStep::UntilClientCloses()});
  net::TIdTCPClient client;
  Secure(client, peer.Port(), std::make_shared<net::TIdTLSContext>(Trusting()));
  // The anti-freeze services the counting window while the read waits, once every 20 ms of idling.
  nettest::CountingWindow window;
  net::TIdAntiFreeze anti_freeze;
  anti_freeze.SetPendingInput(&window);
  anti_freeze.IdleTimeOut = 20;
  // The handler drops the connection on the window's third processing pass.
  window.on_process = [&] {
    if (window.process_all == 3) client.DropConnection();
  };
  // A connection dropped by a handler is reported as a graceful close.
  EXPECT_THROW(client.ReadLine(), net::EIdConnClosedGracefully);
  // Exactly three passes happened, so the wait stopped as soon as the connection was dropped.
  EXPECT_EQ(window.process_all, 3);
  EXPECT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Failure(), "");
}

}  // namespace
