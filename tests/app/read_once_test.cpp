// What a check verified or fetched is parsed once. A signed check parses the
// version file and the descriptors from the bytes it verified and never
// opens the copies it writes to disk again, and its download records the
// verified numbers whatever the copy on disk says by then; an unsigned
// download reads the fetched version file once, however many rows it has.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "signed_product.h"
#include "support/open_counter.h"
#include "support/signing_tools.h"

namespace {

using e2e::Control;
using e2e::FileColumn;
using e2e::UpdaterRun;
using test_support::OpenCounter;
using test_support::WriteFile;
using Names = std::vector<std::string>;

TEST(ReadOnce, ASignedUpdateNeverReadsBackWhatItVerified) {
  test_support::TempDir keys_dir;
  const test_support::MinisignKeys keys = test_support::MinisignKeyPair(keys_dir.Path());
  UpdaterRun run;
  e2e::SignedProduct(run, keys).Standard();
  run.WriteSettings("127.0.46.1", 5, "public_key=" + keys.public_key + "\r\n");
  WriteFile(run.Local("Oxbar_tn.exe"), test_support::MainProgramScript("old"));
  std::filesystem::create_directories(run.Local("Update/nowlog"));
  OpenCounter nowlog(run.Local("Update/nowlog"));
  OpenCounter program(run.Program());
  run.StartServer("127.0.46.1");
  run.Create();
  ASSERT_EQ(run.Column(FileColumn::Name), (Names{"Oxbar_tn.exe", "Bin\\abc.dll", "说明.txt"})) << run.Message();
  EXPECT_EQ(run.window.Text(Control::Label10), "11");

  // Each copy is opened once, to be written.
  EXPECT_EQ(nowlog.Counts(), (std::map<std::string, int>{{"11.ini", 1}, {"6.ini", 1}}));
  EXPECT_EQ(program.Opens("version.ini"), 1);

  // The copy changed on disk between the check and the download.
  WriteFile(run.Local("version.ini"), "[kvdatacont]\r\nclient_version=99\r\ndatabase_version=99\r\n");
  const int opens_before_download = program.Opens("version.ini");
  run.form->StartMainProgram = false;
  ASSERT_TRUE(run.window.Press(Control::Button2));
  EXPECT_EQ(run.Column(FileColumn::Status), Names(3, "完成"));
  EXPECT_EQ(program.Opens("version.ini"), opens_before_download);
  EXPECT_EQ(run.SettingsInteger("client_version"), 11);
  EXPECT_EQ(run.SettingsInteger("database_version"), 4);
  EXPECT_EQ(run.SettingsInteger("signed_release"), 11);
}

TEST(ReadOnce, AnUnsignedDownloadReadsTheVersionFileOnce) {
  UpdaterRun run;
  run.product.Standard();
  run.WriteSettings("127.0.46.2", 5);
  WriteFile(run.Local("Oxbar_tn.exe"), test_support::MainProgramScript("old"));
  OpenCounter program(run.Program());
  run.StartServer("127.0.46.2");
  run.Create();
  ASSERT_EQ(run.window.RowCount(), 6) << run.Message();
  // Fetched, then read once for the offered version.
  EXPECT_EQ(program.Opens("version.ini"), 2);

  run.form->StartMainProgram = false;
  ASSERT_TRUE(run.window.Press(Control::Button2));
  EXPECT_EQ(run.Column(FileColumn::Status), Names(6, "完成"));
  EXPECT_EQ(program.Opens("version.ini"), 3);
  EXPECT_EQ(run.SettingsInteger("client_version"), 10);
  EXPECT_EQ(run.SettingsInteger("database_version"), 4);
}

}  // namespace
