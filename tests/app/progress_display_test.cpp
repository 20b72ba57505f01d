// The transfer progress display: its arithmetic, and the three handlers on
// the headless window with a clock the test sets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/progress_display.h"
#include "platform/encoding.h"
#include "ui/headless/headless_window.h"
#include "support/test_util.h"

namespace {

using ui::ProgressBar;

constexpr double kSecond = 1.0 / 86400.0;

TEST(TransferSeconds, TimeOfDayToMillisecondsWithTheSecondsIn16Bits) {
  const struct {
    double elapsed_days;
    double seconds;
  } cases[] = {
      {0, 0},
      {0.0004 * kSecond, 0},       // under half a millisecond
      {0.0006 * kSecond, 0.001},   // rounds up to one
      {2 * kSecond, 2},
      {2.5 * kSecond, 2.5},
      {3661.25 * kSecond, 3661.25},
      {65535 * kSecond, 65535},
      {65536 * kSecond, 0},        // the seconds wrap
      {65537.5 * kSecond, 1.5},
      {1 + 2 * kSecond, 2},        // whole days dropped
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(app::TransferSeconds(c.elapsed_days), c.seconds) << c.elapsed_days;
}

TEST(FormatSpeedText, TwoDecimalsRoundedHalfAwayNoSeparators) {
  const struct {
    double speed;
    const char* text;
  } cases[] = {
      {0, "0.00 KB/s"},          {512, "512.00 KB/s"},       {0.125, "0.13 KB/s"},
      {0.004, "0.00 KB/s"},      {0.005, "0.01 KB/s"},       {1234567.891, "1234567.89 KB/s"},
      {99.999, "100.00 KB/s"},   {1e20, "100000000000000000000.00 KB/s"},
  };
  std::string out = "left over";
  for (const auto& c : cases) {
    app::FormatSpeedText(">", c.speed, out);
    EXPECT_EQ(out, std::string(">") + c.text) << c.speed;
  }
}

TEST(BarMaximum, ReportedSizeRoundedUnknownEmpty) {
  EXPECT_EQ(app::BarMaximum(0), 0);
  EXPECT_EQ(app::BarMaximum(-1), 0);
  EXPECT_EQ(app::BarMaximum(1234), 1234);
  EXPECT_EQ(app::BarMaximum(1234.6), 1235);
  EXPECT_EQ(app::BarMaximum(3e10), 2147483647);
}

TEST(BarPosition, TheKeptPartThenThisRunsBytesCappedToTheRange) {
  EXPECT_EQ(app::BarPosition(0, 8192), 8192);
  EXPECT_EQ(app::BarPosition(1000000, 8192), 1008192);
  EXPECT_EQ(app::BarPosition(-5, 10), 10);
  EXPECT_EQ(app::BarPosition(int64_t{3} << 31, 10), 2147483647);
}

TEST(PendingInputCadence, FirstBlockThenEachMillisecondTickOrEvery64Blocks) {
  constexpr double kMs = 1.0 / 86400000.0;
  app::PendingInputCadence cadence;
  double start = 45000;
  // The blocks of a transfer that are due, with the clock (which counts
  // whole milliseconds) at start + ms_at(block) milliseconds.
  auto due = [&](int blocks, const std::function<int(int)>& ms_at) {
    std::vector<int> found;
    for (int block = 1; block <= blocks; ++block) {
      if (cadence.Due(start + ms_at(block) * kMs)) found.push_back(block);
    }
    return found;
  };
  cadence.Restart();
  // A clock that stands still: the first block, then every 64th.
  EXPECT_EQ(due(200, [](int) { return 0; }), (std::vector<int>{1, 65, 129, 193}));
  // Ten blocks a millisecond: once a tick.
  cadence.Restart();
  EXPECT_EQ(due(25, [](int block) { return 1 + block / 10; }), (std::vector<int>{1, 10, 20}));
  // Slower than a block a millisecond: every block, as before.
  start += 1;
  cadence.Restart();
  EXPECT_EQ(due(3, [](int block) { return 2 * block; }), (std::vector<int>{1, 2, 3}));
  // A clock set back an hour is due at once, and counts from there.
  start -= 1.0 / 24;
  EXPECT_EQ(due(3, [](int) { return 0; }), (std::vector<int>{1}));
}

double g_now = 45000;
double TestClock() { return g_now; }

class ProgressHandlersTest : public ::testing::Test {
 protected:
  ProgressHandlersTest() : form_(window_, folder_.Path() + "/") {
    window_.SetEvents(&form_);
    form_.Clock = &TestClock;
    g_now = 45000;
  }
  void Begin() { form_.FTPClientWorkBegin(nullptr, net::wmRead, 0); }
  void Work(int32_t count) { form_.FTPClientWork(nullptr, net::wmRead, count); }
  void End() { form_.FTPClientWorkEnd(nullptr, net::wmRead); }
  static std::string Speed(const char* digits) { return gbk(" 下载速度 ") + digits + " KB/s"; }

  test_support::TempDir folder_;
  ui::HeadlessWindow window_;
  app::TForm1 form_;
};

TEST_F(ProgressHandlersTest, OneTransferFromBeginToEnd) {
  EXPECT_EQ(window_.StatusPanel(1), "");
  form_.ExpectedFileSize = 3 * 1048576;
  Begin();
  EXPECT_TRUE(form_.Transferring);
  EXPECT_EQ(window_.BarState(ProgressBar::ProgressBar1).max, 3 * 1048576);

  // Within the first millisecond the speed stays 0.
  g_now += 0.0004 * kSecond;
  Work(8192);
  EXPECT_EQ(window_.StatusPanel(1), Speed("0.00"));
  EXPECT_EQ(form_.TransferSpeed, 0);

  g_now = 45000 + 2 * kSecond;
  Work(1048576);
  EXPECT_DOUBLE_EQ(form_.TransferSpeed, 512);
  EXPECT_EQ(window_.StatusPanel(1), Speed("512.00"));
  EXPECT_EQ(window_.ProgressPosition(ProgressBar::ProgressBar1), 1048576);
  EXPECT_EQ(window_.BarState(ProgressBar::ProgressBar1).repaints, 2);
  EXPECT_EQ(window_.ProcessCalls(), 2) << "every block lets the window handle its input";

  // A count beyond the reported size shows the bar full.
  Work(4 * 1048576);
  EXPECT_EQ(window_.ProgressPosition(ProgressBar::ProgressBar1), 3 * 1048576);

  End();
  EXPECT_FALSE(form_.Transferring);
  EXPECT_EQ(form_.TransferSpeed, 0);
  EXPECT_EQ(window_.StatusPanel(1), gbk(" 完成."));
  EXPECT_EQ(window_.ProgressPosition(ProgressBar::ProgressBar1), 0);
}

TEST_F(ProgressHandlersTest, AContinuedTransferStartsItsBarAtThePartAndCountsOnlyThisRunsSpeed) {
  form_.ExpectedFileSize = 4 * 1048576;
  form_.TransferOffset = 3 * 1048576;
  Begin();
  EXPECT_EQ(window_.ProgressPosition(ProgressBar::ProgressBar1), 3 * 1048576) << "where the part ends";
  g_now = 45000 + 2 * kSecond;
  Work(1048576);
  EXPECT_DOUBLE_EQ(form_.TransferSpeed, 512) << "the bytes of this run alone";
  EXPECT_EQ(window_.ProgressPosition(ProgressBar::ProgressBar1), 4 * 1048576);
  End();
  EXPECT_EQ(window_.ProgressPosition(ProgressBar::ProgressBar1), 0);
}

TEST_F(ProgressHandlersTest, TheRangeFollowsTheLastReportedSize) {
  Begin();  // before any size: 0 to 0
  EXPECT_EQ(window_.BarState(ProgressBar::ProgressBar1).max, 0);
  Work(8192);
  EXPECT_EQ(window_.ProgressPosition(ProgressBar::ProgressBar1), 0);
  End();

  form_.ExpectedFileSize = 5000;
  Begin();
  EXPECT_EQ(window_.BarState(ProgressBar::ProgressBar1).max, 5000);
  End();
  Begin();  // a later transfer of another type keeps it
  EXPECT_EQ(window_.BarState(ProgressBar::ProgressBar1).max, 5000);
  End();

  // A size the server did not report: an empty bar, and the transfer goes on.
  form_.ExpectedFileSize = -1;
  EXPECT_NO_THROW(Begin());
  EXPECT_EQ(window_.BarState(ProgressBar::ProgressBar1).max, 0);
  g_now += kSecond;
  EXPECT_NO_THROW(Work(10240));
  EXPECT_EQ(window_.ProgressPosition(ProgressBar::ProgressBar1), 0);
  EXPECT_EQ(window_.StatusPanel(1), Speed("10.00"));
  End();
}

TEST_F(ProgressHandlersTest, SecondsWrapAfter65535AndTheSpeedJumps) {
  Begin();
  g_now += 65535 * kSecond;
  Work(65535 * 1024);
  EXPECT_EQ(window_.StatusPanel(1), Speed("1.00"));
  g_now += 2 * kSecond;  // 65537 s: counted as 1 s
  Work(65535 * 1024);
  EXPECT_EQ(window_.StatusPanel(1), Speed("65535.00"));
}

TEST_F(ProgressHandlersTest, ALongTransferHandlesPendingInputAtTheNewCadence) {
  form_.ExpectedFileSize = 1 << 30;
  Begin();
  // A click that arrives in the middle of a transfer is handled within 64
  // blocks even when the clock does not move, and the bar goes on.
  for (int block = 1; block <= 1000; ++block) Work(block * 8192);
  EXPECT_EQ(window_.ProcessCalls(), 1 + 999 / 64);
  int handled_at = 0;
  window_.Schedule([&](ui::HeadlessWindow& w) { handled_at = w.ProgressPosition(ProgressBar::ProgressBar1); });
  for (int block = 1001; block <= 2000; ++block) Work(block * 8192);
  EXPECT_GT(handled_at, 1000 * 8192);
  EXPECT_LE(handled_at, 1064 * 8192);
  EXPECT_EQ(window_.PendingActions(), 0);
  // With the clock moving a millisecond a block, every block handles it.
  const int before = window_.ProcessCalls();
  for (int block = 2001; block <= 2010; ++block) {
    g_now += 1.0 / 86400000.0;
    Work(block * 8192);
  }
  EXPECT_EQ(window_.ProcessCalls() - before, 10);
  End();
}

TEST_F(ProgressHandlersTest, PendingInputRunsBeforeTheBarMoves) {
  form_.ExpectedFileSize = 1000;
  Begin();
  int seen = -1;
  window_.Schedule([&](ui::HeadlessWindow& w) { seen = w.ProgressPosition(ProgressBar::ProgressBar1); });
  Work(100);
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(window_.ProgressPosition(ProgressBar::ProgressBar1), 100);
}

}  // namespace
