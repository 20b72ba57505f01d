// A signed update from an HTTPS source through the real Qt window on the
// offscreen platform: the release made with the publisher's command, served
// by nginx (HTTP/2, a test CA) on 127.0.48.10 after a first source on
// 127.0.48.11 that refuses connections; checked, downloaded with the bars
// moving, verified and installed, the status bar naming the source in use.
#include <gtest/gtest.h>

#include <QPushButton>
#include <filesystem>
#include <string>

#include "app/main_window.h"
#include "app/program_start.h"
#include "platform/encoding.h"
#include "qt_test_support.h"
#include "settings/ini_file.h"
#include "support/nginx_server.h"
#include "support/product_fixture.h"
#include "support/published_product.h"
#include "support/test_certificates.h"
#include "support/test_util.h"
#include "ui/qt/qt_main_window.h"

namespace {

using test_support::MainProgramScript;
using test_support::ReadFile;
using test_support::WriteFile;
using ui::Control;
using ui::FileColumn;

TEST(QtHttpsUpdate, InstallsASignedReleaseFromTheSecondSource) {
  qt_test::App();
  test_support::TempDir base;
  test_support::PublishedProduct product(base.File("www/qt482"), base.Path());
  product.Publish({{"Oxbar_tn.exe", MainProgramScript("v1")}, {"Bin/kvcore.dll", "core v1"}});
  // A file of several blocks, so that the transfer raises work events.
  product.Publish({{"Oxbar_tn.exe", MainProgramScript("v2")}, {"Bin/kvcore.dll", std::string(300000, 'k')}});
  test_support::TestCA ca(base.Path());
  const test_support::IssuedCertificate cert = ca.Issue("server", {.ip_addresses = {"127.0.48.10"}});
  test_support::Nginx nginx({.root = base.File("www"), .address = "127.0.48.10", .cert_file = cert.cert_file,
                             .key_file = cert.key_file});

  const std::string program = base.File("program");
  std::filesystem::create_directories(program);
  WriteFile(program + "/updateset.inf",
            test_support::SettingsFileText("127.0.48.250", 1,
                                           "signed_release=1\r\npublic_key=" + product.PublicKey() +
                                               "\r\ntls_ca_file=" + ca.CertFile() +
                                               "\r\nsources=https://127.0.48.11/qt482/,https://127.0.48.10/qt482/\r\n"));
  WriteFile(program + "/Oxbar_tn.exe", MainProgramScript("v1"));
  {
    ui::QtMainWindow window;
    app::TForm1 form(window, program + "/");
    form.StartMainProgram = false;
    ASSERT_TRUE(app::StartProgram(window, form));
    ASSERT_TRUE(qt_test::WaitForFirstCheck(window));
    EXPECT_EQ(window.Text(Control::Label10), "2") << platform::GbkToUtf8(window.StatusMessage());
    EXPECT_EQ(window.Text(Control::Edit2), "https://127.0.48.10/qt482/");
    EXPECT_EQ(platform::GbkToUtf8(window.StatusPanel(0)), "升级来源：https://127.0.48.10/qt482/");
    ASSERT_EQ(window.RowCount(), 2);
    window.findChild<QPushButton*>("Button2")->click();
    for (int row = 0; row < window.RowCount(); ++row) {
      EXPECT_EQ(platform::GbkToUtf8(window.RowText(row, FileColumn::Status)), "完成") << row;
    }
    EXPECT_EQ(form.Outcome, app::UpdateOutcome::kUpdated);
    EXPECT_TRUE(window.IsClosed());
  }
  EXPECT_EQ(ReadFile(program + "/Oxbar_tn.exe"), MainProgramScript("v2"));
  EXPECT_EQ(ReadFile(program + "/Update/kvcore.dll"), std::string(300000, 'k'));
  EXPECT_EQ(settings::TIniFile(program + "/updateset.inf").ReadIntegerValue("kvdatacont", "signed_release", 0), 2);
  EXPECT_NE(nginx.AccessLog().find("GET /qt482/Bin/kvcore.dll HTTP/2.0 200"), std::string::npos) << nginx.AccessLog();
}

}  // namespace
