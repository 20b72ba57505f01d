// Cost per 8192-byte block of the window's transfer handlers themselves
// (TForm1::FTPClientWork: clock, speed text, panel, pending input, bar
// position, repaint request), on a window that does nothing with the calls,
// so only the handlers' own work is measured. A 1 GiB download makes 131072
// blocks.
//
//   build/<dir>/bench/progress_handlers_bench [blocks]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/main_window.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps what a handler might read back and nothing more.
class NullWindow : public ui::MainWindow {
 public:
  // Each call the handlers make returns at once or stores a value. Any control's text reads back
  // as "5" for every control.
  void SetEvents(ui::WindowEvents*) override {}
  void SetText(ui::Control, const std::string&) override {}
  std::string Text(ui::Control) const override { return "5"; }
  void SetEnabled(ui::Control, bool) override {}
  bool IsEnabled(ui::Control) const override { return true; }
  void ClearRows() override {}
  void AddRow(bool, const std::string&, const std::string&, const std::string&, const std::string&,
              const std::string&) override {}
  int RowCount() const override { return 0; }
  bool IsRowChecked(int) const override { return false; }
  std::string RowText(int, ui::FileColumn) const override { return {}; }
  void SetRowText(int, ui::FileColumn, const std::string&) override {}
  // Range and position are kept so they can be read back consistently; the position is capped at
  // the maximum: with max 1000, setting 1200 reads back 1000.
  void SetProgressRange(ui::ProgressBar, int, int max) override { max_ = max; }
  void SetProgressPosition(ui::ProgressBar, int position) override { position_ = std::min(position, max_); }
  int ProgressPosition(ui::ProgressBar) const override { return position_; }
  int ProgressMax(ui::ProgressBar) const override { return max_; }
  // These three counters record what the handlers asked of the window; main prints them after the
  // rounds.
  void RepaintProgress(ui::ProgressBar) override { ++repaints_; }
  void SetStatusPanel(int, const std::string& text) override { panel_length_ = text.size(); }
  std::string StatusPanel(int) const override { return {}; }
  void SetStatusMessage(const std::string&) override {}
  std::string StatusMessage() const override { return {}; }
  bool Confirm(const std::string&) override { return false; }
  void Information(const std::string&, const std::string&) override {}
  void ShowError(const std::string&, const std::string&) override {}
  void ProcessAllPendingInput() override { ++processed_; }
  void ProcessOnePendingInput() override { ++processed_; }
  void RequestClose() override {}
  bool IsClosed() const override { return false; }
  void Show() override {}
  // Runs the operation at once, as if the window were already on screen.
  void RunWhenShown(std::function<void()> operation) override { operation(); }

  // Public so main can print them; they add up over all five rounds.
  long repaints_ = 0;
  long processed_ = 0;
  size_t panel_length_ = 0;

 private:
  int max_ = 0;
  int position_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // At least one block, so the per-block division never divides by zero; an unreadable argument
  // gives 1. The default is 1 GiB / 8192 bytes.
  const long blocks = argc > 1 ? std::max(1L, std::atol(argv[1])) : 131072;
  // A fresh folder from mkdtemp serves as the form's program folder, with "/" appended; it is
  // removed after the rounds.
  char folder[] = "/tmp/progress_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  NullWindow window;
  app::TForm1 form(window, std::string(folder) + "/");
  // The whole transfer's size; the default is 131072 × 8192 = 1073741824 bytes.
  form.ExpectedFileSize = static_cast<double>(blocks) * 8192;

  double best = 1e30;
  // Each round runs one whole transfer from WorkBegin to WorkEnd. The best per-block time of five
  // is kept, which leaves out rounds slowed by the rest of the system.
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    form.FTPClientWorkBegin(nullptr, net::wmRead, 0);
    for (long block = 1; block <= blocks; ++block) {
      // The count is cumulative bytes, capped at the largest int32_t: from block 262144, 2 GiB, on
      // it stays 2147483647.
      form.FTPClientWork(nullptr, net::wmRead, static_cast<int32_t>(std::min(block * 8192, 2147483647L)));
    }
    form.FTPClientWorkEnd(nullptr, net::wmRead);
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    best = std::min(best, micros / static_cast<double>(blocks));
  }
  rmdir(folder);
  // Milliseconds per GiB are microseconds per block × 131072 / 1000: 0.5 us gives 65.5 ms.
  std::printf("progress handlers, %ld blocks of 8192 bytes: %.3f us per block (best of 5), %.1f ms per GiB\n",
              blocks, best, best * 131072 / 1000.0);
  std::printf("(%ld repaint requests, %ld input passes, last panel text %zu bytes)\n", window.repaints_,
              window.processed_, window.panel_length_);
  return 0;
}
