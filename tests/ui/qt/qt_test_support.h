// The one application object of the window tests, and a recording owner.
#pragma once

#include <QApplication>
#include <QTest>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "ui/qt/qt_application.h"
#include "ui/qt/qt_main_window.h"
#include "ui/window.h"

namespace qt_test {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "ui_qt_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    ui::PrepareEventLoop();  // the dispatcher the program uses
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Lets the message loop run the first check, which the program starts once
// its window is on screen, until that check has ended (the Check or the
// Download button enabled again); false after the deadline.
inline bool WaitForFirstCheck(ui::MainWindow& window, int deadline_ms = 60000) {
  static const std::string connecting = platform::Utf8ToGbk("正在连接服务器...");
  return QTest::qWaitFor(
      [&] {
        return window.StatusMessage() != connecting &&
               (window.IsEnabled(ui::Control::Button1) || window.IsEnabled(ui::Control::Button2));
      },
      deadline_ms);
}

class RecordingEvents : public ui::WindowEvents {
 public:
  void ButtonClicked(ui::Control button) override { clicks.push_back(button); }
  bool CloseQuery() override {
    ++close_queries;
    return allow_close;
  }
  std::vector<ui::Control> clicks;
  int close_queries = 0;
  bool allow_close = true;
};

}  // namespace qt_test
