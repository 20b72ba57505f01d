// A signed update through the real Qt window on the offscreen platform:
// the release made with the publisher's command (its own key, made now),
// served by pyftpdlib on 127.0.0.81 port 21, checked, downloaded, verified,
// installed and started; then the same window refusing a changed file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QPushButton>
#include <filesystem>
#include <string>

#include "app/main_window.h"
#include "app/program_start.h"
#include "platform/encoding.h"
#include "ui/qt/qt_main_window.h"
#include "qt_test_support.h"
#include "settings/ini_file.h"
#include "support/product_fixture.h"
#include "support/pyftpd.h"
#include "support/signing_tools.h"
#include "support/test_util.h"

namespace {

using ui::Control;
using ui::FileColumn;
using test_support::ReadFile;
using test_support::RunCommand;
using test_support::WriteFile;

// Missing paths and directories both give false.
bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Creates the parent directories first, so that nested paths such as Bin/ and Report/ can be
// written into the release tree.
void Put(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteFile(path, bytes);
}

// The window keeps GBK text; it is converted to UTF-8 to compare with the literals here.
std::string Status(ui::QtMainWindow& window) { return platform::GbkToUtf8(window.StatusMessage()); }

TEST(QtSignedUpdate, InstallsAReleaseMadeByThePublisherAndRefusesAChangedOne) {
  qt_test::App();
  test_support::TempDir base;
  const std::string publisher = test_support::PublisherPath();
  // FTP serves base/server, and releases are published into its qt482 subdirectory.
  const std::string server = base.File("server/qt482");
  std::filesystem::create_directories(server);
  ASSERT_EQ(RunCommand({publisher, "keygen", "--unencrypted", "--public-key", base.File("release.pub"),
                        "--secret-key", base.File("release.key")})
                .status,
            0);
  const std::string key_file = ReadFile(base.File("release.pub"));
  // Takes the 56 characters after the file's first line break as the key written to public_key.
  // Without a line break, npos + 1 wraps to 0 and the text is taken from the start.
  const std::string public_key = key_file.substr(key_file.find('\n') + 1, 56);

  // Release 1 as installed, release 2 to come.
  const std::string release = base.File("release");
  Put(release + "/Oxbar_tn.exe", test_support::MainProgramScript("v1"));
  Put(release + "/Bin/kvcore.dll", "core v1");
  // Publishing release 1 first makes the next publish release 2, which the check then shows in
  // Label10.
  ASSERT_EQ(RunCommand({publisher, "publish", release, "--server", server, "--key", base.File("release.key")}).status, 0);
  Put(release + "/Oxbar_tn.exe", test_support::MainProgramScript("v2"));
  Put(release + "/Report/月报.txt", "report v2");
  const test_support::CommandResult second =
      RunCommand({publisher, "publish", release, "--server", server, "--key", base.File("release.key")});
  ASSERT_EQ(second.status, 0) << second.output;

  const std::string program = base.File("program");
  std::filesystem::create_directories(program);
  WriteFile(program + "/updateset.inf",
            test_support::SettingsFileText("127.0.0.81", 1, "public_key=" + public_key + "\r\nsigned_release=1\r\n"));
  WriteFile(program + "/Oxbar_tn.exe", test_support::MainProgramScript("v1"));
  // The server lives for the whole test, so both windows below use it.
  test_support::PyFtpd ftp({.root = base.File("server"), .address = "127.0.0.81", .port = 21, .user = "tarnivelo",
                            .password = "qmzwkt"});

  {
    // The window is scoped so that it is destroyed before the installed files are checked and
    // before the second window is made.
    ui::QtMainWindow window;
    app::TForm1 form(window, program + "/");
    ASSERT_TRUE(app::StartProgram(window, form));
    ASSERT_TRUE(qt_test::WaitForFirstCheck(window));
    EXPECT_EQ(window.Text(Control::Label10), "2");
    // Only the changed main program and the added report differ from release 1; kvcore.dll is
    // unchanged, so it gets no row.
    ASSERT_EQ(window.RowCount(), 2);
    EXPECT_EQ(platform::GbkToUtf8(window.RowText(1, FileColumn::Name)), "Report/月报.txt");
    // The checks that follow rely on the click returning once download and install have ended.
    window.findChild<QPushButton*>("Button2")->click();
    for (int row = 0; row < window.RowCount(); ++row) {
      EXPECT_EQ(platform::GbkToUtf8(window.RowText(row, FileColumn::Status)), "完成") << row;
    }
    EXPECT_TRUE(window.IsClosed());
  }
  EXPECT_EQ(ReadFile(program + "/Oxbar_tn.exe"), test_support::MainProgramScript("v2"));
  settings::TIniFile settings_file(program + "/updateset.inf");
  // The setting advances to the installed release.
  EXPECT_EQ(settings_file.ReadIntegerValue("kvdatacont", "signed_release", 0), 2);
  EXPECT_TRUE(test_support::WaitUntil([&] { return IsFile(program + "/started.marker"); }));
  EXPECT_EQ(ReadFile(program + "/started.marker"), "v2\n");
  // The started main program runs until this marker appears.
  WriteFile(program + "/release.marker", "");

  // Release 3 with a main program changed on the server after signing
  // (whole files only: no patch spares the client the changed file).
  Put(release + "/Oxbar_tn.exe", test_support::MainProgramScript("v3"));
  ASSERT_EQ(RunCommand({publisher, "publish", release, "--server", server, "--key", base.File("release.key"),
                        "--deltas", "0"})
                .status,
            0);
  // Overwriting after publishing leaves the served bytes different from what was signed.
  WriteFile(server + "/Oxbar_tn.exe", test_support::MainProgramScript("evil"));
  {
    ui::QtMainWindow window;
    app::TForm1 form(window, program + "/");
    ASSERT_TRUE(app::StartProgram(window, form));
    ASSERT_TRUE(qt_test::WaitForFirstCheck(window));
    // Only the main program changed since release 2.
    ASSERT_EQ(window.RowCount(), 1);
    window.findChild<QPushButton*>("Button2")->click();
    EXPECT_EQ(platform::GbkToUtf8(window.RowText(0, FileColumn::Status)), "失败");
    EXPECT_EQ(Status(window), "有文件下载失败或未通过校验，未安装任何文件!");
    EXPECT_FALSE(window.IsClosed());
    // After the refusal, the Check button is usable again.
    EXPECT_TRUE(window.findChild<QPushButton*>("Button1")->isEnabled());
  }
  EXPECT_EQ(ReadFile(program + "/Oxbar_tn.exe"), test_support::MainProgramScript("v2"));
  // The refused file is not left behind in Update either.
  EXPECT_FALSE(IsFile(program + "/Update/Oxbar_tn.exe"));
  EXPECT_EQ(settings_file.ReadIntegerValue("kvdatacont", "signed_release", 0), 2);
}

}  // namespace
