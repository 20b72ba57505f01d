/*
 * Stands in for the main window in tests, keeping every status message, panel 1 text and box in
 * history vectors and serving confirmation answers from a queue. A counter of input processings
 * drives a script: Schedule stores each action with the counter value it waits for, and
 * ProcessAllPendingInput or ProcessOnePendingInput bump the counter and then run what has fallen
 * due. Work given to RunWhenShown before the first Show waits in a list that Show empties; after
 * that it joins the script. RequestClose and Press reach the owner set through Events(), and do
 * without it when none is set.
 */
#include "ui/headless/headless_window.h"

#include <algorithm>
#include <utility>

namespace ui {

void HeadlessWindow::SetStatusPanel(int panel, const std::string& text) {
  WindowModel::SetStatusPanel(panel, text);
  // Only panel 1 keeps a history; other panels just update the model.
  if (panel == 1) panel1_history_.push_back(text);
}

void HeadlessWindow::SetStatusMessage(const std::string& text) {
  WindowModel::SetStatusMessage(text);
  status_history_.push_back(text);
}

bool HeadlessWindow::Confirm(const std::string& question) {
  // With the queue empty the answer is No, and the box is still recorded with that answer.
  bool answer = false;
  if (!answers_.empty()) {
    answer = answers_.front();
    answers_.pop_front();
  }
  boxes_.push_back(Box{BoxKind::Confirm, "Confirm", question, answer});
  return answer;
}

void HeadlessWindow::Information(const std::string& title, const std::string& text) {
  boxes_.push_back(Box{BoxKind::Information, title, text});
}

void HeadlessWindow::ShowError(const std::string& title, const std::string& message) {
  boxes_.push_back(Box{BoxKind::Error, title, message});
}

void HeadlessWindow::ProcessAllPendingInput() {
  // The counter goes up before the run, so an action scheduled with due = old count + 1 runs in
  // this call.
  ++process_calls_;
  RunDue(-1);
}

void HeadlessWindow::ProcessOnePendingInput() {
  ++process_calls_;
  RunDue(1);
}

void HeadlessWindow::RunDue(int limit) {
  // Actions may schedule more actions; those that are due run in this pass.
  for (int run = 0; limit < 0 || run < limit; ++run) {
    auto due = std::find_if(script_.begin(), script_.end(),
                            [&](const Scheduled& item) { return item.due <= process_calls_; });
    if (due == script_.end()) return;
    // The action is moved out and erased before it runs, so an action that schedules more cannot
    // invalidate the iterator.
    Action action = std::move(due->action);
    script_.erase(due);
    action(*this);
  }
}

void HeadlessWindow::RequestClose() {
  ++close_requests_;
  // With no owner the close goes ahead unasked. A refused query leaves the window open but is
  // still counted.
  const bool go_ahead = Events() == nullptr || Events()->CloseQuery();
  if (go_ahead) closed_ = true;
}

void HeadlessWindow::Show() {
  ++shows_;
  std::vector<std::function<void()>> due;
  // Swapping empties the list first, so a second Show runs nothing again. Work queued while these
  // run sees shows_ above zero and joins the script.
  due.swap(when_shown_);
  for (const std::function<void()>& operation : due) {
    // Once an operation has closed the window, the rest are skipped.
    if (!closed_) operation();
  }
}

void HeadlessWindow::RunWhenShown(std::function<void()> operation) {
  if (shows_ == 0) {
    when_shown_.push_back(std::move(operation));
    return;
  }
  // Closed is checked when the action runs, not when it is queued.
  Schedule([operation = std::move(operation)](HeadlessWindow& window) {
    if (!window.IsClosed()) operation();
  });
}

void HeadlessWindow::Schedule(Action action, int after_calls) {
  // Negative delays count as 0. For example, with the counter at 3 and after_calls 2, due is 6,
  // which is the third processing from now.
  script_.push_back(Scheduled{process_calls_ + 1 + std::max(0, after_calls), std::move(action)});
}

void HeadlessWindow::ScheduleTick(int row, bool checked, int after_calls) {
  Schedule([row, checked](HeadlessWindow& window) { window.Tick(row, checked); }, after_calls);
}

void HeadlessWindow::ScheduleRename(int row, const std::string& name, int after_calls) {
  Schedule([row, name](HeadlessWindow& window) { window.Rename(row, name); }, after_calls);
}

void HeadlessWindow::SchedulePress(Control button, int after_calls) {
  Schedule([button](HeadlessWindow& window) { window.Press(button); }, after_calls);
}

void HeadlessWindow::ScheduleClose(int after_calls) {
  Schedule([](HeadlessWindow& window) { window.RequestClose(); }, after_calls);
}

bool HeadlessWindow::Press(Control button) {
  // With the button disabled or no owner set, no event is sent.
  if (!IsEnabled(button) || Events() == nullptr) return false;
  Events()->ButtonClicked(button);
  return true;
}

}  // namespace ui
