// The updater as a person meets it, for timing from outside: the program's
// own start (the Qt application, the window, its creation handler with the
// first check, the window shown) on the offscreen platform in the given
// program folder, then, with --press, a click on Download from the message
// loop as the user's would come, and the program's end when the download
// closes the window. Prints, on the steady clock that Python's
// time.monotonic() reads (CLOCK_MONOTONIC), when the checked window was on
// screen and when Download was pressed, so that a caller that noted its own
// start and waits for the exit has both spans:
//
//   checked_s=...   the window shown with the check's outcome drawn
//   pressed_s=...   the click on Download (only with --press)
//   rows=N message="..."   what the check found (N rows, the status message)
//
//   qt_person_download EXE_DIR [--press]
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/main_window.h"
#include "app/program_start.h"
#include "platform/encoding.h"
#include "ui/qt/qt_application.h"

namespace {

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s EXE_DIR [--press]\n", argv[0]);
    return 2;
  }
  std::string exe_dir = argv[1];
  if (exe_dir.back() != '/') exe_dir += '/';
  const bool press = argc > 2 && std::strcmp(argv[2], "--press") == 0;

  ui::QtApplication application(argv[0], ui::QtApplication::Display::kOffscreen);
  app::TForm1 form(application.Window(), platform::Utf8ToGbk(exe_dir));
  if (!app::StartProgram(application.Window(), form)) return 1;
  application.Settle();
  std::printf("checked_s=%.6f\n", MonotonicSeconds());
  ui::MainWindow& window = application.Window();
  std::printf("rows=%d message=\"%s\"\n", window.RowCount(), platform::GbkToUtf8(window.StatusMessage()).c_str());
  std::fflush(stdout);
  if (!press) return 0;

  QTimer::singleShot(0, [&application] {
    std::printf("pressed_s=%.6f\n", MonotonicSeconds());
    std::fflush(stdout);
    application.Click("Button2");
  });
  application.Exec();
  return 0;
}
