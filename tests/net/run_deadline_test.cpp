// The time limit of a whole run: the time-outs it cuts, and every wait of
// the transport that it ends, however the peer keeps it alive (a byte now
// and then, a connect never answered, a handshake never answered); after it
// nothing more is sent. Without a limit nothing changes.
#include "net/run_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/exceptions.h"
#include "net/io_handler.h"
#include "net/stack.h"
#include "net/tcp_client.h"
#include "net/tls_context.h"
#include "platform/stream.h"
#include "support/tcp_peer.h"

namespace {

using testsupport::PeerStep;
using testsupport::TcpPeer;

// Far above the limits below: only a wait that the limit did not end gets
// near it.
constexpr auto kBound = std::chrono::seconds(60);

TEST(RunDeadline, WithoutALimitTimeOutsStayAsTheyAre) {
  EXPECT_FALSE(net::TIdRunDeadline::InForce());
  for (const int32_t timeout : {net::TimeoutInfinite, net::TimeoutDefault, 0, 1, 60000}) {
    EXPECT_EQ(net::TIdRunDeadline::Bound(timeout), timeout);
  }
  EXPECT_NO_THROW(net::TIdRunDeadline::Check());
}

TEST(RunDeadline, CutsLongerTimeOutsToTheTimeLeftAndRaisesOnceItHasPassed) {
  {
    const net::TIdRunDeadline deadline(std::chrono::hours(1));
    EXPECT_TRUE(net::TIdRunDeadline::InForce());
    const int32_t left = net::TIdRunDeadline::Bound(net::TimeoutInfinite);
    EXPECT_GT(left, 3500 * 1000);
    EXPECT_LE(left, 3600 * 1000);
    EXPECT_EQ(net::TIdRunDeadline::Bound(5000), 5000);
    EXPECT_EQ(net::TIdRunDeadline::Bound(net::TimeoutDefault), net::TimeoutDefault) << "a poll stays a poll";
    EXPECT_LE(net::TIdRunDeadline::Bound(2000000000), left);
    EXPECT_NO_THROW(net::TIdRunDeadline::Check());
    // A wait that the limit shortened is the limit's doing.
    EXPECT_THROW(net::TIdRunDeadline::RaiseIfCut(net::TimeoutInfinite, left), net::EIdRunTimeLimit);
    EXPECT_TRUE(deadline.Reached());
  }
  EXPECT_FALSE(net::TIdRunDeadline::InForce()) << "ended with its scope";
  {
    const net::TIdRunDeadline passed(std::chrono::milliseconds(0));
    EXPECT_FALSE(passed.Reached());
    EXPECT_THROW(net::TIdRunDeadline::Bound(net::TimeoutInfinite), net::EIdRunTimeLimit);
    EXPECT_THROW(net::TIdRunDeadline::Check(), net::EIdRunTimeLimit);
    EXPECT_TRUE(passed.Reached());
  }
}

// Each wait is one the transport would otherwise let run for ever (no
// time-out of its own) or for as long as the peer keeps sending.
TEST(RunDeadline, EndsEveryWaitOfTheTransport) {
  const struct {
    const char* name;
    std::vector<PeerStep> peer;  // empty: a listener that never answers a connect
    std::function<void(net::TIdTCPClient&)> wait;
  } cases[] = {
      {"a reply that never comes", {PeerStep::Stall()}, [](net::TIdTCPClient& client) { client.ReadLine(); }},
      {"a reply one byte at a time", {PeerStep::Dribble(std::string(200000, 'x'))},
       [](net::TIdTCPClient& client) {
         client.MaxLineLength = 0;
         client.ReadLine();
       }},
      {"data one byte at a time", {PeerStep::Dribble(std::string(200000, 'x'))},
       [](net::TIdTCPClient& client) {
         platform::MemoryStream received;
         client.ReadIntoStream(received, -1, true);
       }},
      {"a TLS handshake never answered", {PeerStep::Receive(5), PeerStep::Stall()},
       [](net::TIdTCPClient& client) {
         auto context = std::make_shared<net::TIdTLSContext>(net::TIdTLSOptions{.VerifyHost = "127.0.42.20"});
         dynamic_cast<net::TIdIOHandlerSocket&>(*client.IOHandler()).StartTLS(context, net::TimeoutInfinite);
       }},
      {"a connect never answered", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TcpPeer> peer;
    std::unique_ptr<testsupport::UnansweredListener> listener;
    int port = 0;
    if (c.peer.empty()) {
      listener = std::make_unique<testsupport::UnansweredListener>("127.0.42.20");
      if (!listener->Blocks()) {
        GTEST_LOG_(INFO) << "this kernel completes or refuses connects to a full queue";
        continue;
      }
      port = listener->Port();
    } else {
      peer = std::make_unique<TcpPeer>(c.peer, "127.0.42.20");
      port = peer->Port();
    }
    net::TIdTCPClient client;
    client.Host = "127.0.42.20";
    client.Port = port;
    client.ReadTimeout = 0;  // no limit of its own
    const auto start = std::chrono::steady_clock::now();
    {
      const net::TIdRunDeadline deadline(std::chrono::milliseconds(500));
      EXPECT_THROW(
          {
            client.Connect();
            c.wait(client);
          },
          net::EIdRunTimeLimit);
      EXPECT_TRUE(deadline.Reached());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
    client.Disconnect();
    if (peer) peer->Release();
  }
}

TEST(RunDeadline, NothingIsSentOnceItHasPassed) {
  TcpPeer peer({PeerStep::ReceiveUntilClose()}, "127.0.42.21");
  net::TIdTCPClient client;
  client.Host = "127.0.42.21";
  client.Port = peer.Port();
  client.Connect();
  client.WriteLine("before");
  {
    const net::TIdRunDeadline deadline(std::chrono::milliseconds(0));
    EXPECT_THROW(client.WriteLine("after"), net::EIdRunTimeLimit);
  }
  client.Disconnect();
  ASSERT_TRUE(peer.WaitScriptDone());
  EXPECT_EQ(peer.Received(), "before\r\n");
}

}  // namespace
