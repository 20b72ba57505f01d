/*
 * Prints to standard error what a user would watch, while WindowModel keeps the controls' state
 * for the logic to read back. Status messages, status-column changes and boxes become lines
 * through Line. Line first wipes a bar left by RepaintProgress, tracked in bar_drawn_. A range on
 * the current-file bar starts a transfer clock, positions record its bytes, and RepaintProgress
 * turns them into a throttled bar or a periodic plain line. Operations wait in when_shown_ until
 * Show, or in posted_ until the next pending-input call, and are dropped once closed_ is set.
 */
#include "ui/terminal/terminal_window.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/encoding.h"

namespace ui {
namespace {

// "\r" back to the line's start, "\x1b[K" clears to its end: the bar is
// redrawn over itself, and cleared before any other line.
const char* const kClearLine = "\r\x1b[K";

// snprintf truncates at 63 bytes, which every format used here stays well under.
std::string Printf(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Columns a UTF-8 text takes: one for ASCII, two for anything else (the
// Chinese texts and names this program shows are double width).
int Columns(const std::string& utf8) {
  int columns = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    // Only lead bytes count, never continuation bytes (10xxxxxx), so "ab中" gives 1 + 1 + 2 = 4.
    if ((byte & 0xC0) != 0x80) columns += byte < 0x80 ? 1 : 2;
  }
  return columns;
}

// The text cut to at most `columns`, with ".." where it was cut.
std::string Shortened(const std::string& utf8, int columns) {
  if (Columns(utf8) <= columns) return utf8;
  std::string kept;
  int used = 0;
  for (size_t i = 0; i < utf8.size();) {
    size_t end = i + 1;
    while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
    const int width = static_cast<unsigned char>(utf8[i]) < 0x80 ? 1 : 2;
    // Two columns stay free for "..": "abcdefghij" cut to 6 keeps "abcd". A double-width character
    // that would overrun by one is dropped, so the result can be one column short.
    if (used + width > columns - 2) break;
    kept.append(utf8, i, end - i);
    used += width;
    i = end;
  }
  return kept + "..";
}

std::string Utf8Of(const std::string& gbk) {
  try {
    return platform::GbkToUtf8(gbk);
  } catch (...) {
    // A conversion that throws leaves the raw bytes.
    return gbk;  // the bytes as they are; PrintableText still applies
  }
}

}  // namespace

std::string FormatBytes(double bytes) {
  // Each unit begins at 1024 of the one below: 1536 gives "1.5 KiB". Anything below 1024,
  // negatives included, stays in bytes.
  if (bytes < 1024) return Printf("%.0f B", bytes);
  if (bytes < 1024.0 * 1024) return Printf("%.1f KiB", bytes / 1024);
  if (bytes < 1024.0 * 1024 * 1024) return Printf("%.1f MiB", bytes / (1024.0 * 1024));
  return Printf("%.2f GiB", bytes / (1024.0 * 1024 * 1024));
}

std::string FormatDuration(double seconds) {
  // NaN, infinity, zero and negatives all show as 0:00. Rounding to nearest makes 59.6 seconds
  // "1:00". 3725 seconds gives "1:02:05".
  const long long whole = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds) : 0;
  char text[48];
  if (whole < 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  }
  return text;
}

std::string ProgressFigures(int64_t bytes, int64_t size, double seconds) {
  std::string figures = FormatBytes(static_cast<double>(bytes));
  // More bytes than the size treats the size as unknown. The percentage then never passes 100 and
  // the time left is never negative.
  const bool size_known = size > 0 && bytes <= size;
  if (size_known) {
    figures += " / " + FormatBytes(static_cast<double>(size));
    // Floor keeps 999 of 1000 bytes at 99% rather than showing 100% early.
    figures += Printf("  %3.0f%%", std::floor(100.0 * static_cast<double>(bytes) / static_cast<double>(size)));
  }
  // The speed is the average since the transfer began, not a recent rate.
  const double speed = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  if (speed > 0) {
    figures += "  " + FormatBytes(speed) + "/s";
    // The bytes still to come at the average speed: 5 MiB left at 1 MiB/s gives "0:05 left".
    if (size_known) figures += "  " + FormatDuration(static_cast<double>(size - bytes) / speed) + " left";
  }
  return figures;
}

std::string ProgressLine(const std::string& utf8_label, int64_t bytes, int64_t size, double seconds, int columns) {
  const std::string figures = ProgressFigures(bytes, size, seconds);
  // The line's last column stays empty, and 2 are for the spaces before the figures. With 80
  // columns and 40 of figures, the label gets 37. The floor of 8 keeps some label when the figures
  // nearly fill the line.
  const int room = columns - 1 - Columns(figures) - 2;
  // PrintableText runs before Shortened, so each "?" is measured as the single column it takes.
  return Shortened(PrintableText(utf8_label), room < 8 ? 8 : room) + "  " + figures;
}

std::string PrintableText(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    // C1 controls are two bytes in UTF-8; both become one "?", and ++i skips the second.
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080 to U+009F
      out.push_back('?');
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      out.push_back('?');
    } else {
      // Other bytes of 0x80 and above pass as they are, so multi-byte characters survive.
      out.push_back(static_cast<char>(byte));
    }
  }
  return out;
}

TerminalWindow::TerminalWindow(TerminalOptions options) : options_(std::move(options)) {}

TerminalWindow::~TerminalWindow() {
  try {
    // A destructor must not throw, so a failing write callback is swallowed here.
    EndProgressLine();
  } catch (...) {
    // nothing more can be said
  }
}

bool TerminalWindow::StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int TerminalWindow::StandardErrorColumns() {
  winsize size{};
  // The ioctl fails when standard error is not a terminal, which gives the default.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void TerminalWindow::Write(const std::string& utf8) {
  // A write callback replaces standard error entirely.
  if (options_.write) {
    options_.write(utf8);
    return;
  }
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  // The flush shows a bar line that has no newline at once.
  std::fflush(stderr);
}

void TerminalWindow::Line(const std::string& gbk_text) {
  // With a bar on screen the cursor sits on its line, so the line is wiped before the text starts
  // there. The next repaint draws the bar below it.
  std::string out = bar_drawn_ ? kClearLine : "";
  bar_drawn_ = false;
  out += PrintableText(Utf8Of(gbk_text));
  out += "\n";
  Write(out);
}

void TerminalWindow::EndProgressLine() {
  if (!bar_drawn_) return;
  bar_drawn_ = false;
  Write(kClearLine);
}

double TerminalWindow::Seconds() const {
  if (options_.clock) return options_.clock();
  // The steady clock's epoch is arbitrary; only differences are used.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void TerminalWindow::ClearRows() {
  WindowModel::ClearRows();
  // The remembered name may belong to a row now gone, so labels fall back to the status message.
  has_current_ = false;
}

void TerminalWindow::SetRowText(int row, FileColumn column, const std::string& text) {
  if (column != FileColumn::Status) {
    WindowModel::SetRowText(row, column, text);
    return;
  }
  // Compared before storing: setting the same status again prints nothing.
  const bool changed = RowText(row, column) != text;
  WindowModel::SetRowText(row, column, text);
  if (!changed) return;
  // The name is read when the status changes; renaming the row later does not change the label.
  current_name_ = RowText(row, FileColumn::Name);
  has_current_ = true;
  if (!options_.quiet) Line(text + "  " + current_name_);
}

void TerminalWindow::SetProgressRange(ProgressBar bar, int min, int max) {
  WindowModel::SetProgressRange(bar, min, max);
  // Only the current-file bar starts a transfer; the other bar is only stored.
  if (bar != ProgressBar::ProgressBar1) return;
  transfer_ = true;
  transfer_start_ = Seconds();
  // The first plain line comes kPlainLineSeconds after the start, not at once.
  last_plain_line_ = transfer_start_;
  transfer_bytes_ = 0;
  // The callback wins over the range. Without it, a maximum of 0 or below means an unknown size
  // (-1).
  transfer_size_ = options_.transfer_size ? options_.transfer_size() : (max > 0 ? max : -1);
}

void TerminalWindow::SetProgressPosition(ProgressBar bar, int position) {
  WindowModel::SetProgressPosition(bar, position);
  // The raw position is kept, unlike the model's clamped one, so bytes past the range still count.
  if (bar == ProgressBar::ProgressBar1) transfer_bytes_ = position;
}

void TerminalWindow::RepaintProgress(ProgressBar bar) {
  WindowModel::RepaintProgress(bar);
  // The base class has counted the repaint before any of these early returns.
  if (bar != ProgressBar::ProgressBar1 || !transfer_ || options_.quiet) return;
  const double now = Seconds();
  if (!options_.interactive) {
    // A journal or a log file keeps every line: one now and then says that
    // a long transfer goes on, and how fast.
    if (now - last_plain_line_ < kPlainLineSeconds) return;
    last_plain_line_ = now;
    const std::string label = PrintableText(Utf8Of(has_current_ ? current_name_ : StatusMessage()));
    Write(label + "  " + ProgressFigures(transfer_bytes_, transfer_size_, now - transfer_start_) + "\n");
    return;
  }
  // -1 means never drawn, so the first repaint draws at once. It is not reset between transfers.
  if (last_draw_ >= 0 && now - last_draw_ < kRedrawSeconds) return;
  last_draw_ = now;
  // No PrintableText here, because ProgressLine applies it.
  const std::string label = Utf8Of(has_current_ ? current_name_ : StatusMessage());
  // No newline: the next draw returns to column 0 and overwrites. "\x1b[K" removes what a longer
  // previous line left.
  Write(std::string("\r") + ProgressLine(label, transfer_bytes_, transfer_size_, now - transfer_start_,
                                         options_.columns) + "\x1b[K");
  bar_drawn_ = true;
}

void TerminalWindow::SetStatusMessage(const std::string& text) {
  WindowModel::SetStatusMessage(text);
  // Only a message differing from the last printed one is printed again.
  if (options_.quiet || text == last_message_) return;
  last_message_ = text;
  Line(text);
}

bool TerminalWindow::Confirm(const std::string& question) {
  if (!options_.quiet) Line(question + " [Yes]");
  // The answer is always Yes.
  return true;
}

void TerminalWindow::Information(const std::string& title, const std::string& text) {
  if (!options_.quiet) Line(title + ": " + text);
}

void TerminalWindow::ShowError(const std::string& title, const std::string& message) {
  // Kept as GBK, and printed even when quiet.
  errors_.push_back(message);
  Line(title + ": " + message);
}

void TerminalWindow::RequestClose() {
  // With no owner attached, the close goes ahead.
  const bool go_ahead = Events() == nullptr || Events()->CloseQuery();
  if (go_ahead) closed_ = true;
}

void TerminalWindow::Show() {
  // Set before running, so operations queued by those that run go to posted_.
  shown_ = true;
  RunEach(when_shown_);
}

void TerminalWindow::RunWhenShown(std::function<void()> operation) {
  (shown_ ? posted_ : when_shown_).push_back(std::move(operation));
}

void TerminalWindow::RunEach(std::vector<std::function<void()>>& operations) {
  std::vector<std::function<void()>> due;
  // The swap empties the queue first. Operations queued while these run wait for the next call
  // instead of this loop.
  due.swap(operations);
  for (const std::function<void()>& operation : due) {
    // Checked before each operation, so a close in the middle drops the rest.
    if (!closed_) operation();
  }
}

}  // namespace ui
