// The headless window's script: what tests rely on to act in the middle of a
// transfer.
#include "ui/headless/headless_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ui::Control;
using ui::FileColumn;
using ui::HeadlessWindow;
using ui::ProgressBar;

// Records what the window tells its owner.
class Recorder : public ui::WindowEvents {
 public:
  // Records each click in order.
  void ButtonClicked(Control button) override { clicks.push_back(button); }
  // Counts each close query and answers with allow_close.
  bool CloseQuery() override {
    ++queries;
    return allow_close;
  }
  std::vector<Control> clicks;
  int queries = 0;
  bool allow_close = true;
};

class HeadlessWindowTest : public ::testing::Test {
 protected:
  // Each test starts with two checked rows and the recorder wired in.
  HeadlessWindowTest() {
    window_.SetEvents(&events_);
    window_.AddRow(true, "a.dll", "BIN", "1", "d", "s");
    window_.AddRow(true, "b.dll", "BIN", "2", "d", "s");
  }
  HeadlessWindow window_;
  Recorder events_;
};

TEST_F(HeadlessWindowTest, ActionsRunWhenTheirProcessingCallComes) {
  window_.ScheduleTick(1, false, 2);   // third call from now
  window_.ScheduleRename(0, "c.dll");  // next call
  // Only the rename is due at this first call; the tick waits for the third.
  window_.ProcessAllPendingInput();
  EXPECT_EQ(window_.RowText(0, FileColumn::Name), "c.dll");
  EXPECT_TRUE(window_.IsRowChecked(1));
  // The second call: the tick is still one call away.
  window_.ProcessOnePendingInput();
  EXPECT_TRUE(window_.IsRowChecked(1));
  window_.ProcessAllPendingInput();
  EXPECT_FALSE(window_.IsRowChecked(1));
  EXPECT_EQ(window_.PendingActions(), 0);
  // One count for each processing call, whether it ran anything or not.
  EXPECT_EQ(window_.ProcessCalls(), 3);
}

TEST_F(HeadlessWindowTest, OneRunsAtMostOneDueActionAllRunsEveryDueOne) {
  window_.SchedulePress(Control::Button1);
  window_.SchedulePress(Control::Button3);
  // One call runs only the first due press; Button3 stays pending.
  window_.ProcessOnePendingInput();
  EXPECT_EQ(events_.clicks, std::vector<Control>{Control::Button1});
  // An action that schedules another: both due now, both run.
  window_.Schedule([](HeadlessWindow& w) { w.SchedulePress(Control::Button1, 0); });
  // Runs Button3 and the action; the press the action schedules with delay 0 waits for the next
  // call.
  window_.ProcessAllPendingInput();
  EXPECT_EQ(events_.clicks, (std::vector<Control>{Control::Button1, Control::Button3}));
  window_.ProcessAllPendingInput();
  EXPECT_EQ(events_.clicks, (std::vector<Control>{Control::Button1, Control::Button3, Control::Button1}));
}

TEST_F(HeadlessWindowTest, PressesOfDisabledButtonsDoNothing) {
  // Button2 starts disabled: Press returns false and no click is recorded.
  EXPECT_FALSE(window_.Press(Control::Button2));
  window_.SetEnabled(Control::Button2, true);
  EXPECT_TRUE(window_.Press(Control::Button2));
  EXPECT_EQ(events_.clicks, std::vector<Control>{Control::Button2});
}

TEST_F(HeadlessWindowTest, ConfirmAnswersFromTheQueueThenNo) {
  window_.QueueConfirmAnswer(true);
  EXPECT_TRUE(window_.Confirm("first?"));
  // With the queue empty the answer is no; each question is kept in Boxes with its title, text and
  // answer.
  EXPECT_FALSE(window_.Confirm("second?"));
  ASSERT_EQ(window_.Boxes().size(), 2u);
  EXPECT_EQ(window_.Boxes()[0].title, "Confirm");
  EXPECT_EQ(window_.Boxes()[1].text, "second?");
  EXPECT_FALSE(window_.Boxes()[1].answer);
}

TEST_F(HeadlessWindowTest, CloseAsksTheOwnerAndAClosedWindowStaysClosed) {
  events_.allow_close = false;
  // The refused close counts as the first query and leaves the window open.
  window_.ScheduleClose();
  window_.ProcessAllPendingInput();
  EXPECT_FALSE(window_.IsClosed());
  events_.allow_close = true;
  window_.RequestClose();
  EXPECT_TRUE(window_.IsClosed());
  events_.allow_close = false;
  // A closed window still asks its owner, the third query, but a refusal does not reopen it.
  window_.RequestClose();
  EXPECT_TRUE(window_.IsClosed());
  EXPECT_EQ(events_.queries, 3);
}

TEST_F(HeadlessWindowTest, BarsKeepThePositionWithinTheRange) {
  window_.SetProgressRange(ProgressBar::ProgressBar1, 0, 10);
  // 25 is clamped to the maximum 10.
  window_.SetProgressPosition(ProgressBar::ProgressBar1, 25);
  EXPECT_EQ(window_.ProgressPosition(ProgressBar::ProgressBar1), 10);
  // Shrinking the range to 4 pulls the position down to 4.
  window_.SetProgressRange(ProgressBar::ProgressBar1, 0, 4);
  EXPECT_EQ(window_.ProgressPosition(ProgressBar::ProgressBar1), 4);
  // A maximum below the minimum becomes the minimum, 0, and the position follows.
  window_.SetProgressRange(ProgressBar::ProgressBar1, 0, -1);
  EXPECT_EQ(window_.ProgressMax(ProgressBar::ProgressBar1), 0);
  EXPECT_EQ(window_.ProgressPosition(ProgressBar::ProgressBar1), 0);
}

TEST_F(HeadlessWindowTest, RunWhenShownWaitsForTheFirstShowThenForTheNextPendingInput) {
  std::vector<std::string> ran;
  window_.RunWhenShown([&] { ran.push_back("before show"); });
  // Processing input does not run it while the window has never been shown.
  window_.ProcessAllPendingInput();
  EXPECT_TRUE(ran.empty()) << "not on screen yet";
  // Show runs what was waiting at once.
  window_.Show();
  EXPECT_EQ(ran, std::vector<std::string>{"before show"});
  window_.RunWhenShown([&] { ran.push_back("after show"); });
  EXPECT_EQ(ran.size(), 1u);
  // After the first show, a callback waits for the next processing call.
  window_.ProcessOnePendingInput();
  EXPECT_EQ(ran, (std::vector<std::string>{"before show", "after show"}));
  window_.RunWhenShown([&] { ran.push_back("after the close"); });
  // Closing drops the pending callback.
  window_.RequestClose();
  window_.ProcessAllPendingInput();
  EXPECT_EQ(ran.size(), 2u) << "a closed window drops it";
}

TEST_F(HeadlessWindowTest, RowsOutOfRangeRaise) {
  // Index 2 is one past the two rows, and -1 is before the first.
  EXPECT_THROW(window_.IsRowChecked(2), std::out_of_range);
  EXPECT_THROW(window_.RowText(-1, FileColumn::Name), std::out_of_range);
}

}  // namespace
