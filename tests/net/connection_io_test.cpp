// Buffered reading and writing over an I/O handler that hands out receives
// exactly as scripted, so that every split of the bytes is deliberate.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes.h"
#include "net/anti_freeze.h"
#include "net/exceptions.h"
#include "net/tcp_connection.h"
#include "platform/stream.h"

namespace {

// Wraps a connection around a ScriptedIOHandler and logs every work, status and disconnect event
// as text, so tests can compare the exact order of events. The raw handler pointer stays usable
// only while the connection still owns the handler, because an owned handler is freed on
// Disconnect.
struct Connection {
  net::TIdTCPConnection connection;
  nettest::ScriptedIOHandler* handler;
  std::vector<std::string> events;

  // chunks are handed out as successive receives. With stay_open false, the scripted peer closes
  // once they are used up (see the close tests). With true, it stays open, so a later wait finds
  // nothing and times out.
  explicit Connection(std::vector<std::string> chunks, bool stay_open = false) {
    auto h = std::make_unique<nettest::ScriptedIOHandler>();
    h->chunks.assign(chunks.begin(), chunks.end());
    h->stay_open = stay_open;
    // The pointer is taken before the move, because h is empty afterwards.
    handler = h.get();
    connection.SetIOHandler(std::move(h));
    // Modes appear as integers: 0 for reads and 1 for writes, as the stream tests expect. For
    // example, "begin 1 10" is a write of 10 bytes.
    connection.OnWorkBegin = [this](net::TIdComponent*, net::TWorkMode mode, int32_t max) {
      events.push_back("begin " + std::to_string(mode) + " " + std::to_string(max));
    };
    connection.OnWork = [this](net::TIdComponent*, net::TWorkMode mode, int32_t count) {
      events.push_back("work " + std::to_string(mode) + " " + std::to_string(count));
    };
    connection.OnWorkEnd = [this](net::TIdComponent*, net::TWorkMode mode) {
      events.push_back("end " + std::to_string(mode));
    };
    connection.OnStatus = [this](net::TIdComponent*, net::TIdStatus, const std::string& text) {
      events.push_back(text);
    };
    connection.OnDisconnected = [this](net::TIdComponent*) { events.push_back("OnDisconnected"); };
  }
};

// terminator "" is ReadLine's default. As the cases show, it ends lines at LF and cuts at most one
// CR before it. lines must come back in order.
struct LineCase {
  const char* name;
  std::vector<std::string> chunks;
  std::string terminator;
  std::vector<std::string> lines;
  std::string left;  // still buffered after the lines
};

class ReadLineTable : public testing::TestWithParam<LineCase> {};

// Every expected line must arrive without a time-out. The bytes after the last one must still be
// in the receive buffer, untouched.
TEST_P(ReadLineTable, GivesLinesWithoutTerminators) {
  Connection c(GetParam().chunks, true);
  for (const std::string& expected : GetParam().lines) {
    EXPECT_EQ(c.connection.ReadLine(GetParam().terminator), expected);
    EXPECT_FALSE(c.connection.LineTimedOut());
  }
  const auto& rest = c.connection.ReceivedData();
  EXPECT_EQ(std::string(rest.Memory(), static_cast<size_t>(rest.Size())), GetParam().left);
}

// OnlyOneCrCut: "abc\r\r\n" gives "abc\r", because only the CR next to the LF is removed.
// CrNotCutForOtherTerminators: with "XY", a CR before it stays. TwoByteTerminatorSplit: "X" and
// "Y" arrive in different receives and are still matched. GbkBytesPassThrough: bytes above 0x7F
// come through unchanged while ASCIIFilter is off.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLineTable,
    testing::Values(LineCase{"Crlf", {"220 ready\r\n"}, "", {"220 ready"}, ""},
                    LineCase{"Lf", {"abc\n"}, "\n", {"abc"}, ""},
                    LineCase{"OnlyOneCrCut", {"abc\r\r\n"}, "", {"abc\r"}, ""},
                    LineCase{"EmptyLine", {"\r\n"}, "", {""}, ""},
                    LineCase{"TwoInOneReceive", {"a\r\nb\r\nc"}, "", {"a", "b"}, "c"},
                    LineCase{"CrlfSplitAcrossReceives", {"abc\r", "\ndef\n"}, "", {"abc", "def"}, ""},
                    LineCase{"OneByteAtATime", {"2", "2", "0", " ", "x", "\r", "\n"}, "", {"220 x"}, ""},
                    LineCase{"TwoByteTerminatorSplit", {"abcX", "Ydef"}, "XY", {"abc"}, "def"},
                    LineCase{"CrNotCutForOtherTerminators", {"ab\rXY"}, "XY", {"ab\r"}, ""},
                    LineCase{"GbkBytesPassThrough", {"\xD6\xD0\xCE\xC4\r\n"}, "", {"\xD6\xD0\xCE\xC4"}, ""}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// With RecvBufferSize 4, a fill never asks for more than one block, even when the chunk holds
// more. Each 10-byte chunk therefore takes three receives, and the final "x\n" takes one more.
// MaxLineLength 0 lifts the limit so the 21-character line is allowed.
TEST(ReadLine, ReceivesAtMostOneBlockPerFill) {
  Connection c({"0123456789", "0123456789", "x\n"}, true);
  c.connection.RecvBufferSize = 4;
  c.connection.MaxLineLength = 0;
  EXPECT_EQ(c.connection.ReadLine(), "01234567890123456789x");
  for (int asked : c.handler->receive_lengths) EXPECT_EQ(asked, 4);
  EXPECT_EQ(c.handler->receive_lengths.size(), 7u);  // 4+4+2, 4+4+2, 2
}

// A line of exactly 10 characters passes the limit. The next line has 11, so it raises. The limit
// compares the line without its terminator.
TEST(ReadLine, MaxLineLengthAcceptsExactlyTheLimit) {
  Connection c({"0123456789\n", "01234567890\n"}, true);
  c.connection.MaxLineLength = 10;
  // On the raise, nothing is consumed: "01234567890\n" (12 bytes) stays buffered for the caller.
  EXPECT_EQ(c.connection.ReadLine(), "0123456789");
  try {
    c.connection.ReadLine();
    FAIL();
  } catch (const net::EIdReadLnMaxLineLengthExceeded& e) {
    EXPECT_STREQ(e.what(), "Max line length exceeded.");
  }
  // The buffer is left as it was.
  EXPECT_EQ(c.connection.ReceivedData().Size(), 12);
}

// With maSplit, the 11-character line comes back as the first 10 characters with LineSplit set.
// The remaining "0" is the next line, and for that one LineSplit is clear.
TEST(ReadLine, SplitGivesTheFirstPieceAndTheRestNext) {
  Connection c({"01234567890\n"}, true);
  c.connection.MaxLineLength = 10;
  c.connection.MaxLineAction = net::maSplit;
  EXPECT_EQ(c.connection.ReadLine(), "0123456789");
  EXPECT_TRUE(c.connection.LineSplit());
  EXPECT_EQ(c.connection.ReadLine(), "0");
  EXPECT_FALSE(c.connection.LineSplit());
}

// The limit is checked only after a fill, so the buffer may exceed it, but by no more than one
// receive of 1000. The lower bound shows the read went past 16384 before it stopped, rather than
// stopping at the limit.
TEST(ReadLine, EndlessLineStopsWithinTheLimitPlusOneBlock) {
  // 1 MiB without a terminator, in blocks of 1000.
  std::vector<std::string> chunks(1024, std::string(1024, 'a'));
  Connection c(chunks, true);
  c.connection.RecvBufferSize = 1000;
  c.connection.MaxLineLength = 16384;
  EXPECT_THROW(c.connection.ReadLine(), net::EIdReadLnMaxLineLengthExceeded);
  EXPECT_LE(c.connection.ReceivedData().Size(), 16384 + 1000);
  EXPECT_GT(c.connection.ReceivedData().Size(), 16384);
}

// MaxLineLength 0 means no limit, so a 100000-byte line arrives in one piece.
TEST(ReadLine, NoLimitReadsAnyLength) {
  const std::string big(100000, 'z');
  Connection c({big, "\n"}, true);
  c.connection.MaxLineLength = 0;
  EXPECT_EQ(c.connection.ReadLine(), big);
}

// The peer closes after "abc" with no terminator. The first ReadLine reports the close, returns ""
// and marks a time-out. The second call raises instead, and it adds no further events.
TEST(ReadLine, UnterminatedLineThenCloseGivesEmptyThenRaises) {
  Connection c({"abc"});
  EXPECT_EQ(c.connection.ReadLine(), "");
  EXPECT_TRUE(c.connection.LineTimedOut());
  EXPECT_EQ(c.events, (std::vector<std::string>{"Disconnected.", "OnDisconnected"}));
  try {
    c.connection.ReadLine();
    FAIL();
  } catch (const net::EIdConnClosedGracefully& e) {
    EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
  }
  EXPECT_EQ(c.events.size(), 2u);  // the close is reported once
}

// No data ever arrives. An explicit time-out of 100 gives an empty line with LineTimedOut set. The
// default argument with ReadTimeout 5000 raises EIdReadTimeout instead.
TEST(ReadLine, ExplicitTimeOutGivesEmptyDefaultRaises) {
  Connection c({}, true);
  EXPECT_EQ(c.connection.ReadLine("\n", 100), "");
  EXPECT_TRUE(c.connection.LineTimedOut());
  c.connection.ReadTimeout = 5000;
  try {
    c.connection.ReadLine();
    FAIL();
  } catch (const net::EIdReadTimeout& e) {
    EXPECT_STREQ(e.what(), "Read Timeout");
  }
}

// The empty line, the line of spaces and the tab line are skipped. The first line with content is
// returned with surrounding blanks trimmed: "  230 ok " becomes "230 ok".
TEST(ReadNonEmptyLine, SkipsBlankLinesAndTrims) {
  Connection c({"\r\n  \r\n\t\r\n  230 ok \r\nnext\r\n"}, true);
  EXPECT_EQ(c.connection.ReadNonEmptyLine(2147483647), "230 ok");
  EXPECT_EQ(c.connection.ReadNonEmptyLine(1), "next");
}

// A count of 0 returns before any wait or receive, even with a null buffer. "abc" is never read.
TEST(ReadBytes, ZeroBytesTouchNothing) {
  Connection c({"abc"}, true);
  char none = 0;
  c.connection.ReadBytes(&none, 0);
  c.connection.ReadBytes(nullptr, 5);
  EXPECT_EQ(c.handler->waits, 0);
  EXPECT_TRUE(c.handler->receive_lengths.empty());
}

// With true, the four bytes 00 01 02 03 are taken as a big-endian value. With false, the bytes
// land in the integer in wire order, as the raw memory check shows.
TEST(ReadBytes, FourBytesInNetworkOrder) {
  Connection c({std::string("\x00\x01\x02\x03\x00\x00\x00\x05", 8)}, true);
  EXPECT_EQ(c.connection.ReadFourBytes(true), 0x00010203u);
  uint32_t raw = c.connection.ReadFourBytes(false);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&raw), 4), std::string("\x00\x00\x00\x05", 4));
}

// Only 3 of the 8 bytes arrive before the close, so the read raises. The 3 bytes are left in the
// buffer rather than consumed.
TEST(ReadBytes, CloseRaisesEvenWithBytesWaiting) {
  Connection c({"abc"});
  char buffer[8];
  EXPECT_THROW(c.connection.ReadBytes(buffer, 8), net::EIdConnClosedGracefully);
  EXPECT_EQ(c.connection.ReceivedData().Size(), 3);
}

// ASCIIFilter clears bit 7 of each byte: 0xE4 becomes 0x64 'd' and 0xC1 becomes 0x41 'A'. The
// terminator is still found.
TEST(AsciiFilter, ClearsTheTopBit) {
  Connection c({"\xE4\xC1x\n"}, true);
  c.connection.ASCIIFilter = true;
  EXPECT_EQ(c.connection.ReadLine(), "dAx");
}

// When reading until disconnect, the work begins with a maximum of 0. Only full 8192-byte blocks
// are reported, at 8192 and 16384. The last 3616 bytes reach the stream unreported, and the work
// ends only after the disconnect events.
TEST(ReadIntoStream, UntilDisconnectCountsFullBlocksOnly) {
  const std::string data(20000, 'q');
  Connection c({data});
  c.connection.RecvBufferSize = 8192;
  platform::MemoryStream stream;
  c.connection.ReadIntoStream(stream, -1, true);
  EXPECT_EQ(stream.Data(), data);
  EXPECT_EQ(c.events, (std::vector<std::string>{"begin 0 0", "work 0 8192", "work 0 16384", "Disconnected.",
                                                "OnDisconnected", "end 0"}));
}

// After "header" is read, "01234" is already buffered and is reported as one step of 5. The read
// then waits for "56789" to complete the count of 10.
TEST(ReadIntoStream, BytesBufferedAtTheStartAreOneReport) {
  Connection c({"header\r\n01234", "56789"});
  c.connection.RecvBufferSize = 16;
  EXPECT_EQ(c.connection.ReadLine(), "header");
  platform::MemoryStream stream;
  c.connection.ReadIntoStream(stream, 10, false);
  EXPECT_EQ(stream.Data(), "0123456789");
  // With a count, the last partial block counts too.
  EXPECT_EQ(c.events, (std::vector<std::string>{"begin 0 10", "work 0 5", "work 0 10", "end 0"}));
}

// The peer sends 60 bytes and closes before reaching 100, so the read raises. The stream,
// positioned at 4 after "keep", is set back to hold only "keep". The 60 bytes remain in the
// receive buffer, and the work is still ended.
TEST(ReadIntoStream, ShortCountedStreamRaisesAndCutsBack) {
  Connection c({std::string(60, 'x')});
  c.connection.RecvBufferSize = 8192;
  platform::MemoryStream stream("keep");
  stream.Seek(4);
  EXPECT_THROW(c.connection.ReadIntoStream(stream, 100, false), net::EIdConnClosedGracefully);
  EXPECT_EQ(stream.Data(), "keep");
  EXPECT_EQ(c.connection.ReceivedData().Size(), 60);
  EXPECT_EQ(c.events.back(), "end 0");
}

// With the default arguments, the count comes first from the wire as four big-endian bytes: 00 00
// 00 03 is 3. Exactly "abc" is copied, and "def" stays buffered.
TEST(ReadIntoStream, CountFromTheWireFirst) {
  Connection c({std::string("\x00\x00\x00\x03" "abcdef", 10)}, true);
  platform::MemoryStream stream;
  c.connection.ReadIntoStream(stream);
  EXPECT_EQ(stream.Data(), "abc");
  EXPECT_EQ(c.connection.ReceivedData().Size(), 3);
}

// A handler that drops the connection at the first block ends the read without an exception. Only
// the 'a' block is in the stream.
TEST(ReadIntoStream, DroppedByAHandlerDuringTheReadEndsQuietly) {
  // The window's abort: a work handler drops the connection mid-transfer.
  Connection c({std::string(8192, 'a'), std::string(8192, 'b'), std::string(8192, 'c')}, true);
  c.connection.RecvBufferSize = 8192;
  c.connection.OnWork = [&](net::TIdComponent*, net::TWorkMode, int32_t count) {
    if (count == 8192) c.connection.DropConnection();
  };
  platform::MemoryStream stream;
  EXPECT_NO_THROW(c.connection.ReadIntoStream(stream, -1, true));
  EXPECT_EQ(stream.Data(), std::string(8192, 'a'));
  EXPECT_FALSE(c.connection.Connected());
}

// A work's end handler, or the cut of the stream after it, that fails: on
// the normal path its failure is the caller's; after a failure of the
// transfer itself the caller hears the transfer's. The work is over either
// way, and nothing ends the program.
struct WorkEndCase {
  const char* name;
  std::vector<std::string> chunks;
  int64_t count;            // ReadIntoStream's count; -2: WriteFromStream instead
  // When set, OnWorkEnd throws a runtime_error whose text is "end handler".
  bool end_handler_raises;
  bool cut_raises;          // the stream refuses to be cut back
  std::string raised;       // what the caller catches
};

// A stream that can grow but refuses to be cut.
class UncuttableStream : public platform::MemoryStream {
 public:
  using MemoryStream::MemoryStream;
  // Growing goes through as usual, but any shrink below the current size throws. This makes the
  // cut-back after a short read fail.
  void SetSize(int64_t size) override {
    if (size < Size()) throw platform::EStreamError("cannot cut");
    MemoryStream::SetSize(size);
  }
};

class WorkEndFailure : public testing::TestWithParam<WorkEndCase> {};

// Each case checks two things: which exception the caller sees, and that the work record of the
// matching mode is back at level 0.
TEST_P(WorkEndFailure, ReachesTheCallerAndClosesTheWork) {
  const WorkEndCase& w = GetParam();
  Connection c(w.chunks);
  c.connection.RecvBufferSize = 8192;
  if (w.end_handler_raises) {
    c.connection.OnWorkEnd = [](net::TIdComponent*, net::TWorkMode) { throw std::runtime_error("end handler"); };
  }
  std::unique_ptr<platform::MemoryStream> stream;
  if (w.cut_raises) {
    stream = std::make_unique<UncuttableStream>("ab");
  } else {
    stream = std::make_unique<platform::MemoryStream>("ab");
  }
  const net::TWorkMode mode = w.count == -2 ? net::wmWrite : net::wmRead;
  std::string raised = "nothing";
  try {
    if (w.count == -2) {
      stream->Seek(0);
      c.connection.WriteFromStream(*stream, false, 4);  // two bytes more than it holds
    } else {
      // A count of -1 means until disconnect, so the third argument is true only then.
      c.connection.ReadIntoStream(*stream, w.count, w.count == -1);
    }
  } catch (const net::EIdConnClosedGracefully&) {
    raised = "closed";
  } catch (const net::EIdNoDataToRead&) {
    raised = "no data";
  } catch (const std::exception& e) {
    raised = e.what();
  }
  EXPECT_EQ(raised, w.raised);
  EXPECT_EQ(c.connection.WorkRecord(mode).Level, 0);
}

// With a whole read, the end handler's failure is the only one, so it reaches the caller. With a
// short read, the close wins over the end handler, the refused cut, or both. WriteFromStream asks
// 4 bytes of a 2-byte stream, and its EIdNoDataToRead hides the end handler's error.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkEndFailure,
    testing::Values(WorkEndCase{"EndHandlerAfterAWholeRead", {"xyz"}, -1, true, false, "end handler"},
                    WorkEndCase{"EndHandlerAfterAShortRead", {"xyz"}, 100, true, false, "closed"},
                    WorkEndCase{"CutAfterAShortRead", {"xyz"}, 100, false, true, "closed"},
                    WorkEndCase{"EndHandlerAndCutAfterAShortRead", {"xyz"}, 100, true, true, "closed"},
                    WorkEndCase{"EndHandlerAfterAFailedWrite", {}, -2, true, false, "no data"}),
    [](const testing::TestParamInfo<WorkEndCase>& info) { return std::string(info.param.name); });

// The first begin handler throws. The failed read must leave no work open. The second read must
// start a new work with its own begin, rather than nest inside a leftover one.
TEST(WorkBegin, AFailedBeginLeavesNoWorkOpen) {
  Connection c({"abc", "def"});
  int begins = 0;
  c.connection.OnWorkBegin = [&](net::TIdComponent*, net::TWorkMode, int32_t) {
    if (++begins == 1) throw std::runtime_error("begin handler");
  };
  platform::MemoryStream first;
  EXPECT_THROW(c.connection.ReadIntoStream(first, 3, false), std::runtime_error);
  EXPECT_EQ(c.connection.WorkRecord(net::wmRead).Level, 0);
  platform::MemoryStream second;
  c.connection.ReadIntoStream(second, 3, false);
  EXPECT_EQ(begins, 2) << "the next work begins as a work of its own";
}

// A transfer takes what has arrived in receives of many blocks, but hands
// the blocks out one by one: one work event per block, and the counts are
// those of one receive per block. The blocks of one receive reach the
// stream in one write.
std::vector<std::string> WorkCounts(int32_t block, int32_t total) {
  // For a read until close, the work begins with a maximum of 0, followed by one report per full
  // block. For example, block 8192 and total 20000 give 8192 and 16384. A partial last block is
  // not listed.
  std::vector<std::string> events{"begin 0 0"};
  for (int32_t count = block; count <= total; count += block) events.push_back("work 0 " + std::to_string(count));
  return events;
}

// A memory stream that notes the size of every write.
class WriteCountingStream : public platform::MemoryStream {
 public:
  // The size is noted before the write is passed on, so a write that throws is still counted.
  void Write(const void* buffer, size_t count) override {
    writes.push_back(count);
    MemoryStream::Write(buffer, count);
  }
  std::vector<size_t> writes;
};

TEST(ReadIntoStream, LargeReceivesReportEveryBlockAndWriteEachReceiveOnce) {
  // Bytes follow i*7 mod 251, so a dropped, repeated or misordered block would change the data.
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  Connection c({data});
  c.connection.RecvBufferSize = 8192;
  WriteCountingStream stream;
  c.connection.ReadIntoStream(stream, -1, true);
  EXPECT_EQ(stream.Data(), data);
  // 300000 / 8192 gives 36 full blocks (294912 bytes), so the last work event is 294912. The final
  // 5088 bytes are written but never reported.
  std::vector<std::string> expected = WorkCounts(8192, 300000);
  expected.insert(expected.end(), {"Disconnected.", "OnDisconnected", "end 0"});
  EXPECT_EQ(c.events, expected);
  // 256 KiB, then the rest; the last ask tops the buffer up to whole blocks.
  EXPECT_EQ(c.handler->receive_lengths, (std::vector<int>{262144, 262144, 262144 - 300000 % 8192}));
  // The first receive's 32 blocks at once; the second's 4 whole blocks, then
  // its partial last block once the server has closed.
  EXPECT_EQ(stream.writes, (std::vector<size_t>{262144, 32768, 300000 % 8192}));
}

// Whatever ends a transfer between two blocks of one receive, the stream
// holds exactly the blocks that were reported.
TEST(ReadIntoStream, AHandlerThatRaisesAfterABlockLeavesThatBlockWritten) {
  // All three parts arrive in one receive. The handler throws at the second block, so the stream
  // gets exactly two blocks in a single 16384-byte write, and the work is still closed.
  Connection c({std::string(8192, 'a') + std::string(8192, 'b') + std::string(100000, 'c')}, true);
  c.connection.RecvBufferSize = 8192;
  c.connection.OnWork = [&](net::TIdComponent*, net::TWorkMode, int32_t count) {
    if (count == 16384) throw std::runtime_error("stop here");
  };
  WriteCountingStream stream;
  EXPECT_THROW(c.connection.ReadIntoStream(stream, -1, true), std::runtime_error);
  EXPECT_EQ(stream.Data(), std::string(8192, 'a') + std::string(8192, 'b'));
  EXPECT_EQ(stream.writes, (std::vector<size_t>{16384}));
  EXPECT_EQ(c.connection.WorkRecord(net::wmRead).Level, 0);
}

// This OnWork replaces the logging one set by Connection, so it logs the event itself. Dropping at
// the second block ends the read quietly after a single receive.
TEST(ReadIntoStream, AnAbortBetweenTwoBlocksOfOneReceiveStopsThere) {
  Connection c({std::string(8192, 'a') + std::string(8192, 'b') + std::string(100000, 'c')}, true);
  c.connection.RecvBufferSize = 8192;
  c.connection.OnWork = [&](net::TIdComponent*, net::TWorkMode, int32_t count) {
    c.events.push_back("work 0 " + std::to_string(count));
    if (count == 16384) c.connection.DropConnection();
  };
  platform::MemoryStream stream;
  EXPECT_NO_THROW(c.connection.ReadIntoStream(stream, -1, true));
  EXPECT_EQ(stream.Data(), std::string(8192, 'a') + std::string(8192, 'b'));
  EXPECT_EQ(c.events, (std::vector<std::string>{"begin 0 0", "work 0 8192", "work 0 16384", "end 0"}));
  EXPECT_EQ(c.handler->receive_lengths.size(), 1u);
  // What had arrived stays readable, as after any close.
  EXPECT_EQ(c.connection.ReceivedData().Size(), 100000);
}

// The whole first chunk arrives in one large receive. Only 20000 bytes go to the stream, and the
// last partial step of 3616 is reported because a count was given. "after\n" stays buffered, and
// reading "more" needs one ordinary receive.
TEST(ReadIntoStream, ACountedTransferInLargeReceivesLeavesWhatFollowsBuffered) {
  Connection c({std::string(20000, 'x') + "after\n", "more\n"}, true);
  c.connection.RecvBufferSize = 8192;
  platform::MemoryStream stream;
  c.connection.ReadIntoStream(stream, 20000, false);
  EXPECT_EQ(stream.Data(), std::string(20000, 'x'));
  EXPECT_EQ(c.events, (std::vector<std::string>{"begin 0 20000", "work 0 8192", "work 0 16384", "work 0 20000",
                                                "end 0"}));
  EXPECT_EQ(c.connection.ReadLine(), "after");
  EXPECT_EQ(c.connection.ReadLine(), "more");
  // Outside a transfer a receive asks for one block again.
  EXPECT_EQ(c.handler->receive_lengths, (std::vector<int>{262144, 8192}));
}

// With OnlyWhenIdle false, the anti-freeze runs on every wait. Each receive stays at 8192 bytes:
// four full blocks and 7232 bytes make five receives, and a sixth finds the close.
TEST(ReadIntoStream, AComponentThatProcessesOnEveryWaitKeepsOneReceivePerBlock) {
  nettest::CountingWindow window;
  net::TIdAntiFreeze anti_freeze;
  anti_freeze.SetPendingInput(&window);
  anti_freeze.OnlyWhenIdle = false;
  Connection c({std::string(40000, 'z')});
  c.connection.RecvBufferSize = 8192;
  platform::MemoryStream stream;
  c.connection.ReadIntoStream(stream, -1, true);
  EXPECT_EQ(stream.Data(), std::string(40000, 'z'));
  EXPECT_EQ(c.handler->receive_lengths, std::vector<int>(6, 8192));  // 40000 bytes, then the close
}

// WriteLine appends CRLF and sends the line in one call. WriteText("") sends nothing.
// WriteFourBytes sends big-endian bytes 01 02 03 04.
TEST(WriteLine, OneSendPerLine) {
  Connection c({}, true);
  c.connection.WriteLine("NOOP");
  c.connection.WriteText("");
  c.connection.WriteFourBytes(0x01020304);
  EXPECT_EQ(c.handler->sends, (std::vector<std::string>{"NOOP\r\n", "\x01\x02\x03\x04"}));
  // Commands raise no work events.
  EXPECT_TRUE(c.events.empty());
}

// With these arguments, the size of the stream goes first as four big-endian bytes (0x0A for 10).
// The data follows in sends of SendBufferSize: 4, 4 and 2. Each send is one write-mode work step
// of the total 10.
TEST(WriteFromStream, ChunksOfSendBufferSizeAsWriteWork) {
  Connection c({}, true);
  c.connection.SendBufferSize = 4;
  platform::MemoryStream stream("0123456789");
  c.connection.WriteFromStream(stream, true, 0, true);
  EXPECT_EQ(c.handler->sends,
            (std::vector<std::string>{std::string("\x00\x00\x00\x0A", 4), "0123", "4567", "89"}));
  EXPECT_EQ(c.events, (std::vector<std::string>{"begin 1 10", "work 1 4", "work 1 8", "work 1 10", "end 1"}));
}

// A connection dropped under its handler raises EIdConnClosedGracefully. One with no handler at
// all raises EIdNotConnected.
TEST(WriteBytes, ClosedConnectionRaises) {
  Connection c({}, true);
  c.connection.DropConnection();
  EXPECT_THROW(c.connection.WriteLine("QUIT"), net::EIdConnClosedGracefully);
  net::TIdTCPConnection bare;
  EXPECT_THROW(bare.WriteLine("QUIT"), net::EIdNotConnected);
}

// Disconnect with no handler still reports, in this order: "Disconnecting.", then OnDisconnected,
// then "Disconnected.".
TEST(ConnectState, DisconnectReportsEvenWhenNeverConnected) {
  net::TIdTCPConnection bare;
  std::vector<std::string> events;
  bare.OnStatus = [&](net::TIdComponent*, net::TIdStatus, const std::string& text) { events.push_back(text); };
  bare.OnDisconnected = [&](net::TIdComponent*) { events.push_back("OnDisconnected"); };
  EXPECT_FALSE(bare.Connected());
  bare.Disconnect();
  EXPECT_EQ(events, (std::vector<std::string>{"Disconnecting.", "OnDisconnected", "Disconnected."}));
}

// An owned handler is freed and cleared by Disconnect. A handler set from outside stays set but is
// closed.
TEST(ConnectState, DisconnectFreesAnOwnedHandlerOnly) {
  Connection c({}, true);
  EXPECT_TRUE(c.connection.OwnsIOHandler());
  c.connection.Disconnect();
  EXPECT_EQ(c.connection.IOHandler(), nullptr);
  EXPECT_FALSE(c.connection.OwnsIOHandler());

  nettest::ScriptedIOHandler outside;
  c.connection.SetIOHandler(&outside);
  c.connection.Disconnect();
  EXPECT_EQ(c.connection.IOHandler(), &outside);
  EXPECT_FALSE(outside.open);
}

// The handler is destroyed while it is still set. The connection forgets it rather than keep a
// dangling pointer, so it reports not connected and later reads raise EIdNotConnected.
TEST(ConnectState, HandlerDestroyedElsewhereIsForgotten) {
  net::TIdTCPConnection connection;
  {
    nettest::ScriptedIOHandler outside;
    connection.SetIOHandler(&outside);
    EXPECT_TRUE(connection.Connected());
  }
  EXPECT_EQ(connection.IOHandler(), nullptr);
  EXPECT_FALSE(connection.Connected());
  EXPECT_THROW(connection.ReadLine(), net::EIdNotConnected);
}

// Setting an outside handler frees the owned one, which the watcher sees as destroyed. Ownership
// passes to no one.
TEST(ConnectState, ReplacingAnOwnedHandlerFreesIt) {
  net::TIdTCPConnection connection;
  auto first = std::make_unique<nettest::ScriptedIOHandler>();
  nettest::ScriptedIOHandler outside;
  struct Probe : net::TIdIOHandler::Watcher {
    bool gone = false;
    void IOHandlerDestroyed(net::TIdIOHandler*) override { gone = true; }
  } probe;
  first->AddWatcher(&probe);
  connection.SetIOHandler(std::move(first));
  connection.SetIOHandler(&outside);
  EXPECT_TRUE(probe.gone);
  EXPECT_FALSE(connection.OwnsIOHandler());
}

TEST(ConnectState, DisconnectFromAHandlerDuringAWaitIsSafe) {
  // A window handler run by the wait frees the owned handler; the read in
  // progress must end cleanly, not go on in the freed handler.
  struct Probe : net::TIdIOHandler::Watcher {
    bool* destroyed;
    void IOHandlerDestroyed(net::TIdIOHandler*) override { *destroyed = true; }
  };
  struct Hooked : nettest::ScriptedIOHandler {
    net::TIdTCPConnection* connection = nullptr;
    bool* destroyed = nullptr;
    // Disconnecting from inside the wait must not free the handler while its wait is still
    // running. Returning false reports that nothing became readable.
    bool WaitReadable(int32_t) override {
      connection->Disconnect();
      EXPECT_FALSE(*destroyed) << "freed while still in use";
      return false;
    }
  };
  net::TIdTCPConnection connection;
  bool destroyed = false;
  Probe probe;
  probe.destroyed = &destroyed;
  auto hooked = std::make_unique<Hooked>();
  hooked->connection = &connection;
  hooked->destroyed = &destroyed;
  hooked->AddWatcher(&probe);
  connection.SetIOHandler(std::move(hooked));
  // With a 10 ms time-out and nothing readable, the line is empty. The handler is freed only after
  // ReadLine has returned, and the connection then holds none.
  EXPECT_EQ(connection.ReadLine("\n", 10), "");
  EXPECT_TRUE(destroyed) << "freed once the read returned";
  EXPECT_EQ(connection.IOHandler(), nullptr);
}

}  // namespace
