// A rollback through the real Qt window on the offscreen platform, against
// pyftpdlib on 127.0.52.20 and .21: a new main program that exits with
// status 1 at once is rolled back and the window says so; while a running
// one is watched the window says so, and Close ends the watch at once.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <string>

#include "app/main_window.h"
#include "app/program_start.h"
#include "platform/encoding.h"
#include "qt_test_support.h"
#include "settings/ini_file.h"
#include "support/product_fixture.h"
#include "support/pyftpd.h"
#include "support/test_util.h"
#include "ui/qt/qt_main_window.h"

namespace {

using test_support::ReadFile;
using test_support::WriteFile;

struct Installed {
  test_support::TempDir base;
  std::string program = base.File("program");
  test_support::ProductFixture product{base.File("server")};
  std::unique_ptr<test_support::PyFtpd> server;

  Installed(const std::string& address, const std::string& new_main, int start_check) {
    std::filesystem::create_directories(program + "/Update");
    product.Standard();
    if (!new_main.empty()) product.File("Oxbar_tn.exe", new_main);
    server = std::make_unique<test_support::PyFtpd>(test_support::PyFtpdOptions{
        .root = base.File("server"), .address = address, .port = 21, .user = "tarnivelo", .password = "qmzwkt"});
    WriteFile(program + "/updateset.inf",
              test_support::SettingsFileText(address, 5, "start_check=" + std::to_string(start_check) + "\r\n"));
    WriteFile(program + "/Oxbar_tn.exe", test_support::MainProgramScript("old"));
    WriteFile(program + "/Update/abc.dll", "abc library v5");
  }
  int32_t Setting(const std::string& key) const {
    return settings::TIniFile(program + "/updateset.inf").ReadIntegerValue("kvdatacont", key, -999);
  }
};

TEST(QtRollback, AMainProgramThatExitsAtOnceIsRolledBackAndTheWindowSaysWhy) {
  qt_test::App();
  Installed installed("127.0.52.20", "#!/bin/sh\nexit 1\n", 600);
  ui::QtMainWindow window;
  app::TForm1 form(window, installed.program + "/");
  ASSERT_TRUE(app::StartProgram(window, form));
  ASSERT_TRUE(qt_test::WaitForFirstCheck(window));
  auto* download = window.findChild<QPushButton*>("Button2");
  ASSERT_NE(download, nullptr);
  download->click();

  EXPECT_EQ(form.Outcome, app::UpdateOutcome::kRolledBack);
  EXPECT_EQ(platform::GbkToUtf8(window.StatusMessage()), "新版本启动后异常退出(退出码 1)，已恢复原版本!");
  EXPECT_FALSE(window.IsClosed());
  EXPECT_TRUE(window.IsEnabled(ui::Control::Button1));
  EXPECT_EQ(window.Text(ui::Control::Label8), "5");
  EXPECT_EQ(ReadFile(installed.program + "/Oxbar_tn.exe"), test_support::MainProgramScript("old"));
  EXPECT_EQ(ReadFile(installed.program + "/Update/abc.dll"), "abc library v5");
  EXPECT_EQ(installed.Setting("client_version"), 5);
  EXPECT_EQ(installed.Setting("held_back_release"), 10);
  window.RequestClose();
}

TEST(QtRollback, TheWindowSaysItWatchesAndCloseEndsTheWatch) {
  qt_test::App();
  // The standard main program runs until release.marker appears.
  Installed installed("127.0.52.21", "", 3600);
  ui::QtMainWindow window;
  app::TForm1 form(window, installed.program + "/");
  ASSERT_TRUE(app::StartProgram(window, form));
  ASSERT_TRUE(qt_test::WaitForFirstCheck(window));

  // While the watch runs, the window handles its input: a timer sees the
  // message and presses Close.
  const std::string watching = platform::Utf8ToGbk("正在确认新版本能否正常运行...");
  bool seen = false;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (window.StatusMessage() != watching || seen) return;
    seen = true;
    window.findChild<QPushButton*>("Button3")->click();
  });
  timer.start(20);
  window.findChild<QPushButton*>("Button2")->click();
  timer.stop();

  EXPECT_TRUE(seen);
  EXPECT_TRUE(window.IsClosed());
  EXPECT_EQ(form.Outcome, app::UpdateOutcome::kUpdated);
  EXPECT_TRUE(form.MainProgramStarted);
  EXPECT_EQ(ReadFile(installed.program + "/Oxbar_tn.exe"), test_support::MainProgramScript("new"));
  EXPECT_EQ(installed.Setting("client_version"), 10);
  EXPECT_TRUE(test_support::WaitUntil([&] { return std::filesystem::exists(installed.program + "/started.marker"); }));
  WriteFile(installed.program + "/release.marker", "");
}

}  // namespace
