// Rollbacks on the headless window against pyftpdlib on 127.0.52.N: a new
// main program that fails within start_check (an exit with status 1, a
// signal) has every file the update replaced put back, the versions as
// they were and its release held back until a newer one appears; one that
// runs past start_check stays; an administrator's rollback; a restore that
// stops midway says which file is in which state and keeps the copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "app/kept_files.h"
#include "e2e_support.h"

namespace {

using e2e::Control;
using e2e::IsFile;
using e2e::UpdaterRun;
using test_support::ReadFile;
using test_support::WaitUntil;
using test_support::WriteFile;

const char kOldVersionFile[] = "[kvdatacont]\r\nclient_version=5\r\ndatabase_version=3\r\n";
const char kOldDescriptor[] = "[a]\r\nName=old5.txt\r\ntype=TXT\r\n";

// A program folder at release 5 with files that the standard release 10
// replaces: the main program, Update/abc.dll, the SCRIPTS row's file, the
// version file and a descriptor.
void PrepareInstalledRelease(UpdaterRun& run, const std::string& address, const std::string& new_main,
                             const std::string& extra_settings) {
  run.product.Standard();
  if (!new_main.empty()) run.product.File("Oxbar_tn.exe", new_main);
  run.StartServer(address);
  run.WriteSettings(address, 5, "database_version=3\r\n" + extra_settings);
  WriteFile(run.Local("Oxbar_tn.exe"), test_support::MainProgramScript("old"));
  std::filesystem::create_directories(run.Local("Update/log"));
  WriteFile(run.Local("Update/abc.dll"), "abc library v5");
  WriteFile(run.Local("Update/update.sql"), "script v5");
  WriteFile(run.Local("Update/log/5.ini"), kOldDescriptor);
  WriteFile(run.Local("version.ini"), kOldVersionFile);
}

// Everything as release 5 had it, byte for byte.
void ExpectRelease5(const UpdaterRun& run) {
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("old"));
  EXPECT_EQ(ReadFile(run.Local("Update/abc.dll")), "abc library v5");
  EXPECT_EQ(ReadFile(run.Local("Update/update.sql")), "script v5");
  EXPECT_EQ(ReadFile(run.Local("Update/log/5.ini")), kOldDescriptor);
  EXPECT_EQ(ReadFile(run.Local("version.ini")), kOldVersionFile);
  // What the update made is gone again.
  for (const char* made : {"Update/Oxbar_tn.exe", "Update/核心.dll", "Update/说明.txt", "Update/Report/月报.txt",
                           "Update/log/6.ini", "Update/log/10.ini", "Update/nowlog/10.ini"}) {
    EXPECT_FALSE(IsFile(run.Local(made))) << made;
  }
  EXPECT_EQ(run.SettingsInteger("client_version"), 5);
  EXPECT_EQ(run.SettingsInteger("database_version"), 3);
  EXPECT_EQ(run.SettingsInteger("signed_release"), -999) << "a key that was absent stays absent";
}

// After a rollback of release 10: a check offers nothing, a newer release
// is offered.
void ExpectHeldBackUntilANewerRelease(UpdaterRun& run) {
  EXPECT_EQ(run.SettingsInteger("held_back_release"), 10);
  run.window.QueueConfirmAnswer(true);
  ASSERT_TRUE(run.window.Press(Control::Button1));
  EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kUpToDate);
  EXPECT_EQ(run.Message(), "已是最新版本！没有升级文件!");
  EXPECT_EQ(run.window.RowCount(), 0);

  run.product.Version(11, 4);
  run.product.Descriptor("11.ini", {{"a", "新功能.txt", "TXT", "1KB", "2024-07-01"}});
  run.product.File("新功能.txt", "new in 11");
  run.window.QueueConfirmAnswer(true);
  ASSERT_TRUE(run.window.Press(Control::Button1));
  EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdatesFound);
  const std::vector<std::string> names = run.Column(ui::FileColumn::Name);
  EXPECT_NE(std::find(names.begin(), names.end(), "新功能.txt"), names.end());
}

struct FailedStart {
  const char* name;
  const char* address;
  std::string main_program;
  std::string message;
};

TEST(Rollback, ANewMainProgramThatFailsWithinStartCheckIsRolledBackAndHeldBack) {
  const FailedStart cases[] = {
      {"exit status 1", "127.0.52.1", "#!/bin/sh\nexit 1\n", "新版本启动后异常退出(退出码 1)，已恢复原版本!"},
      {"killed by a signal", "127.0.52.2", "#!/bin/sh\nkill -KILL $$\n", "新版本启动后异常退出(信号 9)，已恢复原版本!"},
  };
  for (const FailedStart& failed : cases) {
    SCOPED_TRACE(failed.name);
    UpdaterRun run;
    // Generous: the program ends the watch at once.
    PrepareInstalledRelease(run, failed.address, failed.main_program, "start_check=600\r\n");
    run.Create();
    ASSERT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdatesFound);
    ASSERT_TRUE(run.window.Press(Control::Button2));

    EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kRolledBack);
    EXPECT_EQ(run.Message(), failed.message);
    EXPECT_FALSE(run.form->MainProgramStarted);
    EXPECT_FALSE(run.window.IsClosed()) << "the window stays to say what happened";
    EXPECT_TRUE(run.window.IsEnabled(Control::Button1));
    EXPECT_EQ(run.window.Text(Control::Label8), "5");
    EXPECT_TRUE(run.window.Boxes().empty());
    ExpectRelease5(run);
    // The kept copies are spent.
    EXPECT_FALSE(e2e::IsFolder(run.Local("Update/.kept/last")));
    ExpectHeldBackUntilANewerRelease(run);
  }
}

TEST(Rollback, AMainProgramThatRunsPastStartCheckStays) {
  UpdaterRun run;
  // The standard release's main program runs until release.marker appears.
  PrepareInstalledRelease(run, "127.0.52.3", "", "start_check=1\r\n");
  run.Create();
  ASSERT_TRUE(run.window.Press(Control::Button2));
  EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdated);
  EXPECT_EQ(run.Message(), "就绪...");
  EXPECT_TRUE(run.window.IsClosed());
  EXPECT_TRUE(run.form->MainProgramStarted);
  EXPECT_TRUE(WaitUntil([&] { return IsFile(run.Local("started.marker")); }));
  EXPECT_FALSE(IsFile(run.Local("finished.marker"))) << "the updater did not wait for its end";
  WriteFile(run.Local("release.marker"), "");
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("new"));
  EXPECT_EQ(run.SettingsInteger("client_version"), 10);
  EXPECT_EQ(run.SettingsInteger("held_back_release"), -999);
  // Kept for an administrator's rollback until the next update completes.
  EXPECT_TRUE(IsFile(run.Local("Update/.kept/last/record.txt")));
}

TEST(Rollback, AnAdministratorsRollbackRestoresTheLastUpdateOnce) {
  UpdaterRun run;
  PrepareInstalledRelease(run, "127.0.52.4", "#!/bin/sh\nexit 0\n", "");
  run.Create();
  ASSERT_TRUE(run.window.Press(Control::Button2));
  ASSERT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdated);
  ASSERT_EQ(run.SettingsInteger("client_version"), 10);

  ui::HeadlessWindow window;
  app::TForm1 form(window, run.Program() + "/");
  form.RollBackOnRequest();
  EXPECT_EQ(form.Outcome, app::UpdateOutcome::kRolledBack);
  EXPECT_EQ(platform::GbkToUtf8(window.StatusMessage()), "已按要求恢复原版本!");
  EXPECT_EQ(form.Rollback.release, 10);
  for (const app::RestoredFile& file : form.Rollback.files) {
    EXPECT_TRUE(file.state == app::RestoredFile::State::kRestored || file.state == app::RestoredFile::State::kRemoved)
        << file.path;
  }
  // The main program last.
  ASSERT_FALSE(form.Rollback.files.empty());
  EXPECT_EQ(form.Rollback.files.back().path, "Oxbar_tn.exe");
  ExpectRelease5(run);
  EXPECT_EQ(run.SettingsInteger("held_back_release"), 10);

  // Nothing is kept any more.
  form.RollBackOnRequest();
  EXPECT_EQ(form.Outcome, app::UpdateOutcome::kRollbackFailed);
  EXPECT_EQ(platform::GbkToUtf8(window.StatusMessage()), "没有可恢复的版本!");
  ExpectRelease5(run);
}

TEST(Rollback, ARestoreThatStopsMidwaySaysEachFilesStateAndKeepsTheCopies) {
  UpdaterRun run;
  PrepareInstalledRelease(run, "127.0.52.5", "#!/bin/sh\nexit 0\n", "");
  run.Create();
  ASSERT_TRUE(run.window.Press(Control::Button2));
  ASSERT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdated);
  // A folder that holds a file where the update made 说明.txt: the restore
  // cannot remove it (as root too).
  const std::string blocked = run.Local("Update/说明.txt");
  std::filesystem::remove(blocked);
  std::filesystem::create_directories(blocked);
  WriteFile(blocked + "/inside", "x");

  ui::HeadlessWindow window;
  app::TForm1 form(window, run.Program() + "/");
  form.RollBackOnRequest();
  EXPECT_EQ(form.Outcome, app::UpdateOutcome::kRollbackFailed);
  EXPECT_EQ(platform::GbkToUtf8(window.StatusMessage()), "恢复原版本失败：部分文件未恢复，备份已保留!");
  std::map<std::string, app::RestoredFile::State> states;
  size_t failed_at = 0;
  for (size_t i = 0; i < form.Rollback.files.size(); ++i) {
    const app::RestoredFile& file = form.Rollback.files[i];
    states[platform::GbkToUtf8(file.path)] = file.state;
    if (file.state == app::RestoredFile::State::kFailed) failed_at = i;
  }
  EXPECT_EQ(states["Update/说明.txt"], app::RestoredFile::State::kFailed);
  EXPECT_FALSE(form.Rollback.files[failed_at].reason.empty());
  // Before it, every file is back; after it, none is touched, the main
  // program last of all.
  for (size_t i = 0; i < form.Rollback.files.size(); ++i) {
    const app::RestoredFile::State state = form.Rollback.files[i].state;
    if (i < failed_at) {
      EXPECT_TRUE(state == app::RestoredFile::State::kRestored || state == app::RestoredFile::State::kRemoved) << i;
    } else if (i > failed_at) {
      EXPECT_EQ(state, app::RestoredFile::State::kNotRestored) << i;
    }
  }
  EXPECT_EQ(states["Oxbar_tn.exe"], app::RestoredFile::State::kNotRestored);
  EXPECT_EQ(states["Update/abc.dll"], app::RestoredFile::State::kRestored);
  EXPECT_EQ(ReadFile(run.Local("Update/abc.dll")), "abc library v5");
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), "#!/bin/sh\nexit 0\n");
  // The versions stay those of release 10, nothing is held back, and the
  // copies stay for another try.
  EXPECT_EQ(run.SettingsInteger("client_version"), 10);
  EXPECT_EQ(run.SettingsInteger("held_back_release"), -999);
  EXPECT_TRUE(IsFile(run.Local("Update/.kept/last/record.txt")));
  ASSERT_EQ(window.Boxes().size(), 1u);
  EXPECT_NE(window.Boxes()[0].text.find("failed"), std::string::npos);

  // Cleared, the same copies finish the restore.
  std::filesystem::remove_all(blocked);
  form.RollBackOnRequest();
  EXPECT_EQ(form.Outcome, app::UpdateOutcome::kRolledBack);
  ExpectRelease5(run);
}

TEST(Rollback, NoRowReachesTheKeptFiles) {
  EXPECT_TRUE(app::KeptFiles::IsKeptName(".kept"));
  EXPECT_TRUE(app::KeptFiles::IsKeptName(".KEPT/last/record.txt"));
  EXPECT_TRUE(app::KeptFiles::IsKeptName(".Kept\\last"));
  EXPECT_FALSE(app::KeptFiles::IsKeptName("kept/x"));
  EXPECT_FALSE(app::KeptFiles::IsKeptName("Report/.kept"));
}

}  // namespace
