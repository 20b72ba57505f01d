// The client over real loopback sockets against scripted peers.
#include "net/tcp_client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fakes.h"
#include "net/anti_freeze.h"
#include "net/exceptions.h"
#include "net/io_handler.h"
#include "platform/stream.h"
#include "support/tcp_peer.h"
#include "support/test_util.h"

namespace {

using testsupport::PeerStep;
using testsupport::TcpPeer;

// Records, in order, every status text and the connect and disconnect events of one client. Each
// status text is prefixed by whether the client itself or its I/O handler reported it.
struct Client {
  net::TIdTCPClient client;
  std::vector<std::string> events;

  explicit Client(int port, const std::string& host = "127.0.0.1") {
    client.Host = host;
    client.Port = port;
    client.OnStatus = [this](net::TIdComponent* sender, net::TIdStatus, const std::string& text) {
      // Status from the I/O handler arrives with the handler as sender, which is how the two
      // prefixes are told apart.
      events.push_back((sender == &client ? "client: " : "handler: ") + text);
    };
    client.OnConnected = [this](net::TIdComponent*) { events.push_back("OnConnected"); };
    client.OnDisconnected = [this](net::TIdComponent*) { events.push_back("OnDisconnected"); };
  }
};

// A port on which nothing listens: bound once, then released.
int ClosedPort() {
  // The handle binds a free local port and is released when the function returns, so a connect to
  // that port is refused.
  net::TIdSocketHandle handle;
  handle.Allocate();
  handle.IP = "127.0.0.1";
  handle.BindLocal();
  return handle.Port;
}

TEST(Connect, StatusSequenceForAHostName) {
  TcpPeer peer({});
  Client c(peer.Port(), "localhost");
  c.client.Connect();
  EXPECT_TRUE(c.client.Connected());
  // Resolving and connecting are reported by the handler, and only after the client's own
  // "Connected." does OnConnected run.
  EXPECT_EQ(c.events, (std::vector<std::string>{"handler: Resolving hostname localhost.",
                                                "handler: Connecting to 127.0.0.1.", "client: Connected.",
                                                "OnConnected"}));
  c.events.clear();
  c.client.Disconnect();
  // OnDisconnected falls between the client's two status texts.
  EXPECT_EQ(c.events,
            (std::vector<std::string>{"client: Disconnecting.", "OnDisconnected", "client: Disconnected."}));
  // The owned handler is freed by Disconnect.
  EXPECT_EQ(c.client.IOHandler(), nullptr);
}

TEST(Connect, DottedAddressIsNotResolvedAndOnStatusIsCopiedOnce) {
  TcpPeer peer({});
  Client c(peer.Port());
  c.client.Connect();
  // A dotted host skips the resolving step. Each event appearing once shows the status handler was
  // passed on only once.
  EXPECT_EQ(c.events,
            (std::vector<std::string>{"handler: Connecting to 127.0.0.1.", "client: Connected.", "OnConnected"}));
}

TEST(Connect, AlreadyConnectedLeavesTheConnectionOpen) {
  TcpPeer peer({});
  Client c(peer.Port());
  c.client.Connect();
  try {
    // A second Connect raises EIdAlreadyConnected without closing the open connection.
    c.client.Connect();
    FAIL();
  } catch (const net::EIdAlreadyConnected& e) {
    EXPECT_STREQ(e.what(), "Already connected.");
  }
  EXPECT_TRUE(c.client.Connected());
}

struct RefusedCase {
  const char* name;
  bool anti_freeze;
  int32_t timeout;
};

// With or without the connect thread, the refusal is the same socket error.
class RefusedConnect : public testing::TestWithParam<RefusedCase> {};

// Every case, with or without the keep-responsive component and across time-outs of default, 0,
// 20000 and infinite, ends in error 10061. Afterwards the client is closed, marked peer-closed,
// and still owns its handler.
TEST_P(RefusedConnect, GivesTheWindowsSocketsErrorAsWithoutAThread) {
  nettest::CountingWindow window;
  std::unique_ptr<net::TIdAntiFreeze> anti_freeze;
  if (GetParam().anti_freeze) {
    anti_freeze = std::make_unique<net::TIdAntiFreeze>();
    anti_freeze->SetPendingInput(&window);
  }
  Client c(ClosedPort());
  try {
    c.client.Connect(GetParam().timeout);
    FAIL() << "connected";
  } catch (const net::EIdSocketError& e) {
    EXPECT_EQ(e.LastError, 10061);
    EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_FALSE(c.client.Connected());
  EXPECT_TRUE(c.client.PeerClosed());
  EXPECT_TRUE(c.client.OwnsIOHandler());
}

// The name function turns each case's name field into the test name.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedConnect,
                         testing::Values(RefusedCase{"Plain", false, net::TimeoutDefault},
                                         RefusedCase{"ZeroIsDefault", false, 0},
                                         RefusedCase{"KeepResponsive", true, net::TimeoutDefault},
                                         RefusedCase{"WithTimeOut", false, 20000},
                                         RefusedCase{"Infinite", false, net::TimeoutInfinite}),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(Connect, AfterAFailureTheSameOwnedHandlerConnects) {
  TcpPeer peer({});
  Client c(ClosedPort());
  EXPECT_THROW(c.client.Connect(), net::EIdSocketError);
  // A failed connect keeps the owned handler, and the next connect reuses that same object.
  net::TIdIOHandler* handler = c.client.IOHandler();
  ASSERT_NE(handler, nullptr);
  c.client.Port = peer.Port();
  c.client.Connect();
  EXPECT_EQ(c.client.IOHandler(), handler);
  EXPECT_TRUE(c.client.Connected());
}

TEST(Connect, WithTimeOutSucceedsAfterOneSlice) {
  TcpPeer peer({PeerStep::Send("220 hi\r\n")});
  Client c(peer.Port());
  c.client.Connect(20000);
  EXPECT_EQ(c.client.ReadLine(), "220 hi");
  auto* handler = dynamic_cast<net::TIdIOHandlerSocket*>(c.client.IOHandler());
  ASSERT_NE(handler, nullptr);
  // The binding reports the remote port it connected to and its local address.
  EXPECT_EQ(handler->SocketBinding()->RemotePort(), peer.Port());
  EXPECT_EQ(handler->SocketBinding()->IP, "127.0.0.1");
}

// The peer accepts and stays silent, so the connect thread finishes as soon as the connect is
// made.
TEST(Connect, ConnectThreadWakesTheWaitingSliceWhenMade) {
  TcpPeer peer({PeerStep::Stall()});
  net::TIdSocketHandle handle;
  handle.Allocate();
  handle.SetRemote("127.0.0.1", peer.Port());
  net::TIdConnectThread thread(&handle);
  thread.Start();
  // A ten-minute slice: only the connect's wake-up brings this back in time.
  thread.SleepUnlessFinished(600000);
  // Only the connect's wake-up could end a ten-minute sleep this soon, so being finished here
  // shows the wake-up worked.
  EXPECT_TRUE(thread.Finished());
  // WaitFor joins the thread before the handle is closed.
  thread.WaitFor();
  EXPECT_TRUE(thread.Succeeded());
  handle.ShutAndClose();
  peer.Release();
}

struct TimeoutCase {
  const char* name;
  int32_t idle;       // 0: no keep-responsive component
  int32_t timeout;
  int slices;         // how often the window was kept responsive
};

class TimedOutConnect : public testing::TestWithParam<TimeoutCase> {};

// Kernels that do not leave a connect to this listener pending are skipped. Descriptors and
// threads are counted before, so leaks of the socket or the connect thread show as a difference
// after.
TEST_P(TimedOutConnect, ClosesTheSocketAndLeaksNothing) {
  testsupport::UnansweredListener listener;
  if (!listener.Blocks()) GTEST_SKIP() << "this kernel completes or refuses connects to a full queue";
  nettest::CountingWindow window;
  std::unique_ptr<net::TIdAntiFreeze> anti_freeze;
  if (GetParam().idle > 0) {
    anti_freeze = std::make_unique<net::TIdAntiFreeze>();
    anti_freeze->SetPendingInput(&window);
    anti_freeze->IdleTimeOut = GetParam().idle;
  }
  const int descriptors = testsupport::OpenDescriptorCount();
  const int threads = testsupport::ThreadCount();
  {
    Client c(listener.Port());
    try {
      c.client.Connect(GetParam().timeout);
      FAIL() << "connected";
    } catch (const net::EIdConnectTimeout& e) {
      EXPECT_STREQ(e.what(), "Connect timed out.");
    }
    EXPECT_FALSE(c.client.Connected());
    // process_all counts the slices after which the window was kept responsive. With 100 ms
    // slices, 1000 ms gives ten slices and nine such calls, since the last slice ends in the
    // time-out.
    EXPECT_EQ(window.process_all, GetParam().slices);
    // A joined thread can stay listed for a moment after the join while the
    // kernel finishes its exit: the count is waited for, not read once.
    EXPECT_TRUE(test_support::WaitUntil([&] { return testsupport::ThreadCount() == threads; },
                                        std::chrono::seconds(5)))
        << "the connect thread outlived Connect: " << testsupport::ThreadCount() << " threads, " << threads
        << " before";
  }
  // Checked after the client's scope, so the client's own destruction is included.
  EXPECT_EQ(testsupport::OpenDescriptorCount(), descriptors);
}

// 1000 ms in slices of 125 ms: seven slices, then the last 125 ms; with an
// IdleTimeOut of 100 the slices are 100 ms.
INSTANTIATE_TEST_SUITE_P(Cases, TimedOutConnect,
                         testing::Values(TimeoutCase{"Slices125", 250, 1000, 7},
                                         TimeoutCase{"Slices100", 100, 1000, 9},
                                         TimeoutCase{"ShorterThanASlice", 250, 50, 0},
                                         TimeoutCase{"NoComponent", 0, 300, 0}),
                         [](const testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

// The window handler closes the client during its second processing, while the connect is still
// pending.
TEST(Connect, CloseByAWindowHandlerEndsAPendingConnect) {
  testsupport::UnansweredListener listener;
  if (!listener.Blocks()) GTEST_SKIP() << "this kernel completes or refuses connects to a full queue";
  nettest::CountingWindow window;
  net::TIdAntiFreeze anti_freeze;
  anti_freeze.SetPendingInput(&window);
  Client c(listener.Port());
  window.on_process = [&] {
    if (window.process_all == 2) c.client.Disconnect();
  };
  const int descriptors = testsupport::OpenDescriptorCount();
  // Without the close this would wait for two minutes.
  EXPECT_THROW(c.client.Connect(net::TimeoutInfinite), net::EIdClosedSocket);
  EXPECT_FALSE(c.client.Connected());
  EXPECT_EQ(c.client.IOHandler(), nullptr);
  EXPECT_LE(testsupport::OpenDescriptorCount(), descriptors);
}

TEST(Connect, BoundAddressIsUsed) {
  TcpPeer peer({PeerStep::Stall()}, "127.0.0.31");
  Client c(peer.Port(), "127.0.0.31");
  c.client.BoundIP = "127.0.0.32";
  c.client.Connect();
  auto* handler = dynamic_cast<net::TIdIOHandlerSocket*>(c.client.IOHandler());
  EXPECT_EQ(handler->SocketBinding()->IP, "127.0.0.32");
  peer.Release();
}

struct StreamCase {
  size_t bytes;
  int32_t block;
};

class StreamUntilClose : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamUntilClose, ArrivesByteExactWithWorkPerFullBlock) {
  // The pattern is seeded with the size, so each case gets its own bytes.
  const std::string data = testsupport::PatternBytes(GetParam().bytes, static_cast<uint32_t>(GetParam().bytes));
  TcpPeer peer({PeerStep::Send(data), PeerStep::Close()});
  Client c(peer.Port());
  c.client.RecvBufferSize = GetParam().block;
  std::vector<int32_t> counts;
  int begins = 0;
  int ends = 0;
  c.client.OnWorkBegin = [&](net::TIdComponent* sender, net::TWorkMode mode, int32_t max) {
    EXPECT_EQ(sender, &c.client);
    EXPECT_EQ(mode, net::wmRead);
    // Reading until close has no known size, so the maximum given to OnWorkBegin is 0.
    EXPECT_EQ(max, 0);
    ++begins;
  };
  c.client.OnWork = [&](net::TIdComponent*, net::TWorkMode, int32_t count) { counts.push_back(count); };
  c.client.OnWorkEnd = [&](net::TIdComponent*, net::TWorkMode) { ++ends; };
  c.client.Connect();
  platform::MemoryStream stream;
  c.client.ReadIntoStream(stream, -1, true);
  EXPECT_TRUE(stream.Data() == data) << "stream differs, " << stream.Data().size() << " bytes";
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  // OnWork comes once per full block with the running total, and the partial tail gets none. For
  // 20000 bytes in 8192-byte blocks that means two calls, with 8192 and 16384.
  const size_t full = GetParam().bytes / static_cast<size_t>(GetParam().block);
  ASSERT_EQ(counts.size(), full);
  for (size_t i = 0; i < full; ++i) EXPECT_EQ(counts[i], static_cast<int32_t>((i + 1) * GetParam().block));
  // Reading up to the peer's close leaves the client disconnected.
  EXPECT_FALSE(c.client.Connected());
}

// The cases cover no data at all, one byte, exactly one block, more than 3 MiB, a larger block
// size, and a one-byte block, which makes 100000 OnWork calls.
INSTANTIATE_TEST_SUITE_P(Sizes, StreamUntilClose,
                         testing::Values(StreamCase{0, 8192}, StreamCase{1, 8192}, StreamCase{8192, 8192},
                                         StreamCase{20000, 8192}, StreamCase{3 * 1024 * 1024 + 17, 8192},
                                         StreamCase{5 * 1024 * 1024, 32768}, StreamCase{100000, 1}));

TEST(Read, CountedBlockAndLinesFromARealPeer) {
  const std::string block = testsupport::PatternBytes(70000, 9);
  TcpPeer peer({PeerStep::Send("150 here\r\n"), PeerStep::Send(block), PeerStep::Dribble("226 done\r\n"),
                PeerStep::Receive(6), PeerStep::Close()});
  Client c(peer.Port());
  c.client.Connect();
  EXPECT_EQ(c.client.ReadLine(), "150 here");
  platform::MemoryStream stream;
  // Bytes the line read already buffered beyond "150 here" must be the first bytes of this counted
  // block.
  c.client.ReadIntoStream(stream, static_cast<int64_t>(block.size()), false);
  EXPECT_TRUE(stream.Data() == block);
  EXPECT_EQ(c.client.ReadLine(), "226 done");
  c.client.WriteLine("QUIT");
  ASSERT_TRUE(peer.WaitScriptDone());
  // The peer's Receive(6) takes exactly the six bytes of "QUIT" plus CRLF.
  EXPECT_EQ(peer.Received(), "QUIT\r\n");
}

TEST(Read, PeerClosingEarlyInACountedRead) {
  TcpPeer peer({PeerStep::Send(std::string(60, 'x')), PeerStep::Close()});
  Client c(peer.Port());
  c.client.RecvBufferSize = 8192;
  c.client.Connect();
  platform::MemoryStream stream;
  // A counted read of 100 bytes that sees only 60 before the close raises EIdConnClosedGracefully.
  // The stream gets nothing, and the 60 bytes stay in the receive buffer.
  EXPECT_THROW(c.client.ReadIntoStream(stream, 100, false), net::EIdConnClosedGracefully);
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(c.client.ReceivedData().Size(), 60);
  EXPECT_EQ(c.events.back(), "OnDisconnected");
}

TEST(Read, ResetWhileReadingIsASocketError) {
  // The peer waits for the four bytes of "GO" plus CRLF before resetting, so the reset lands in
  // the middle of the read.
  TcpPeer peer({PeerStep::Send("partial"), PeerStep::Receive(4), PeerStep::Reset()});
  Client c(peer.Port());
  c.client.Connect();
  c.client.WriteLine("GO");
  platform::MemoryStream stream;
  try {
    c.client.ReadIntoStream(stream, 1000, false);
    FAIL();
  } catch (const net::EIdSocketError& e) {
    EXPECT_EQ(e.LastError, 10054);
    EXPECT_STREQ(e.what(), "Socket Error # 10054\r\nConnection reset by peer.");
  }
}

TEST(Read, StalledPeerTimesOut) {
  TcpPeer peer({PeerStep::Send("12"), PeerStep::Stall()});
  Client c(peer.Port());
  c.client.ReadTimeout = 200;
  c.client.Connect();
  // "12" never ends a line, so the 200 ms read time-out raises.
  EXPECT_THROW(c.client.ReadLine(), net::EIdReadTimeout);
  // With its own time-out, ReadLine returns empty and sets LineTimedOut instead of raising, and
  // the connection stays open.
  EXPECT_EQ(c.client.ReadLine("\n", 50), "");
  EXPECT_TRUE(c.client.LineTimedOut());
  EXPECT_TRUE(c.client.Connected());
  peer.Release();
}

TEST(Read, EndlessLineFromARealPeerIsBounded) {
  TcpPeer peer({PeerStep::Send(std::string(1 << 20, 'a')), PeerStep::Stall()});
  Client c(peer.Port());
  c.client.RecvBufferSize = 8192;
  c.client.Connect();
  EXPECT_THROW(c.client.ReadLine(), net::EIdReadLnMaxLineLengthExceeded);
  // The client stops reading once the line passes its limit, rather than taking the whole MiB: at
  // most 16384 + 8192 = 24576 bytes are held.
  EXPECT_LE(c.client.ReceivedData().Size(), 16384 + 8192);
  peer.Release();
}

TEST(Write, PeerThatClosedGivesASocketErrorNotSigpipe) {
  // A SIGPIPE would end the test program: make sure it is not ignored here.
  struct sigaction previous {};
  struct sigaction fatal {};
  fatal.sa_handler = SIG_DFL;
  // The default action is installed and the earlier one saved, so that a SIGPIPE from the send
  // would end the program and show itself.
  sigaction(SIGPIPE, &fatal, &previous);
  // The peer takes the five bytes of "HEL" plus CRLF, then resets.
  TcpPeer peer({PeerStep::Receive(5), PeerStep::Reset()});
  Client c(peer.Port());
  c.client.Connect();
  c.client.WriteLine("HEL");
  ASSERT_TRUE(peer.WaitScriptDone());
  const std::string chunk(65536, 'w');
  try {
    // Up to 1000 sends of 64 KiB, so the local buffers fill and a send meets the reset.
    for (int i = 0; i < 1000; ++i) c.client.WriteBytes(chunk.data(), static_cast<int32_t>(chunk.size()));
    FAIL() << "every send succeeded";
  } catch (const net::EIdSocketError& e) {
    EXPECT_TRUE(e.LastError == 10054 || e.LastError == 10058 || e.LastError == 10053) << e.LastError;
  }
  EXPECT_FALSE(c.client.Connected());
  // After the failed send the client is disconnected, and a further write raises
  // EIdConnClosedGracefully.
  EXPECT_THROW(c.client.WriteLine("again"), net::EIdConnClosedGracefully);
  // Puts back whatever SIGPIPE handling the program had before.
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST(KeepResponsive, SlowPeerLetsTheWindowWorkWhileReading) {
  nettest::CountingWindow window;
  net::TIdAntiFreeze anti_freeze;
  anti_freeze.SetPendingInput(&window);
  // A 20 ms idle time-out makes the window's processing run often while the read waits.
  anti_freeze.IdleTimeOut = 20;
  TcpPeer peer({PeerStep::Stall(), PeerStep::Send("late\r\n")});
  Client c(peer.Port());
  c.client.Connect();
  // The peer speaks only once the window has been kept responsive.
  window.on_process = [&] {
    // The peer is released on the third processing, so "late" can only arrive if the window was
    // processed during the read.
    if (window.process_all == 3) peer.Release();
  };
  EXPECT_EQ(c.client.ReadLine(), "late");
  EXPECT_GE(window.process_all, 3);
}

}  // namespace
