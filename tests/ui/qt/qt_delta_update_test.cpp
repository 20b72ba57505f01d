// An update through patches in the real Qt window on the offscreen platform:
// releases made by the publisher's command, a client one release behind
// whose check says what the patches save, and whose download puts the new
// files in place byte for byte.
#include <gtest/gtest.h>

#include <QPushButton>
#include <filesystem>
#include <string>

#include "app/main_window.h"
#include "app/program_start.h"
#include "platform/encoding.h"
#include "qt_test_support.h"
#include "settings/ini_file.h"
#include "support/delta_releases.h"
#include "support/product_fixture.h"
#include "support/pyftpd.h"
#include "support/signing_tools.h"
#include "support/test_util.h"
#include "ui/qt/qt_main_window.h"

namespace {

using test_support::DeltaReleases;
using test_support::ReadFile;
using test_support::WriteFile;
using ui::Control;
using ui::FileColumn;

TEST(QtDeltaUpdate, TheWindowSaysWhatPatchesSaveAndInstallsTheNewFiles) {
  qt_test::App();
  test_support::TempDir base;
  const std::string server = base.File("server/qt482");
  const test_support::MinisignKeys keys = test_support::MinisignKeyPair(base.Path());
  DeltaReleases releases(base.Path(), server, keys);
  releases.Publish(3);

  const std::string program = base.File("program");
  std::filesystem::create_directories(program + "/Update");
  WriteFile(program + "/updateset.inf", test_support::SettingsFileText(
                                          "127.0.50.3", 2, "public_key=" + keys.public_key + "\r\nsigned_release=2\r\n"));
  WriteFile(program + "/Oxbar_tn.exe", DeltaReleases::File("Oxbar_tn.exe", 2));
  WriteFile(program + "/Update/kvcore.dll", DeltaReleases::File("Bin/kvcore.dll", 2));
  test_support::PyFtpd ftp({.root = base.File("server"), .address = "127.0.50.3", .port = 21, .user = "tarnivelo",
                            .password = "qmzwkt"});
  {
    ui::QtMainWindow window;
    app::TForm1 form(window, program + "/");
    form.StartMainProgram = false;
    ASSERT_TRUE(app::StartProgram(window, form));
    ASSERT_TRUE(qt_test::WaitForFirstCheck(window));
    ASSERT_EQ(window.RowCount(), 2);
    const std::string status = platform::GbkToUtf8(window.StatusMessage());
    EXPECT_EQ(status.rfind("增量升级：需下载 ", 0), 0u) << status;
    // Two files of 256 KiB, patches of some hundred bytes.
    EXPECT_NE(status.find(" B，节省 51"), std::string::npos) << status;
    EXPECT_EQ(status.substr(status.size() - 3), " KB") << status;
    window.findChild<QPushButton*>("Button2")->click();
    for (int row = 0; row < window.RowCount(); ++row) {
      EXPECT_EQ(platform::GbkToUtf8(window.RowText(row, FileColumn::Status)), "完成") << row;
    }
    EXPECT_TRUE(window.IsClosed());
  }
  EXPECT_TRUE(ReadFile(program + "/Oxbar_tn.exe") == DeltaReleases::File("Oxbar_tn.exe", 3));
  EXPECT_TRUE(ReadFile(program + "/Update/kvcore.dll") == DeltaReleases::File("Bin/kvcore.dll", 3));
  EXPECT_EQ(settings::TIniFile(program + "/updateset.inf").ReadIntegerValue("kvdatacont", "signed_release", 0), 3);
}

}  // namespace
