// A listing of the product folder is not signed, and a hostile one must not
// leave anything behind that holds later updates back: a folder named like
// the main program or like a row's file, or thousands of junk folders. The
// whole update runs on the headless window, first against a scripted server
// with such a listing, then against pyftpdlib, an honest one. Addresses
// 127.0.41.1 to 127.0.41.3, port 21.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/scripted_ftp_peer.h"

namespace {

namespace fs = std::filesystem;
using e2e::Control;
using e2e::FileColumn;
using e2e::IsFile;
using e2e::IsFolder;
using e2e::UpdaterRun;
using test_support::ReadFile;
using test_support::WriteFile;
using Names = std::vector<std::string>;
using Peer = test_support::ScriptedFtpPeer;
using Steps = std::vector<Peer::Step>;

std::string UnixLine(char kind, const std::string& name, size_t size = 4096) {
  return std::string(1, kind) + (kind == 'd' ? "rwxr-xr-x 2" : "rw-r--r-- 1") + " ftp ftp " + std::to_string(size) +
         " Jan 01 2024 " + name + "\r\n";
}

std::string Section(const std::string& id, const std::string& name, const std::string& type) {
  return "[" + id + "]\r\nName=" + name + "\r\ntype=" + type + "\r\nSize=1KB\r\nDate=2024-01-01\r\n";
}

// A command and its reply.
void Command(Steps& steps, const std::string& line, const std::string& reply) {
  steps.push_back(Peer::Expect(line));
  steps.push_back(Peer::Reply(reply));
}

// An active-mode transfer of data for the command.
void Transfer(Steps& steps, const std::string& command, const std::string& data) {
  steps.push_back(Peer::ExpectPort());
  Command(steps, command, "150 opening data connection");
  steps.push_back(Peer::ConnectData());
  steps.push_back(Peer::SendData(data));
  steps.push_back(Peer::CloseData());
  steps.push_back(Peer::Reply("226 transfer complete"));
}

std::string FolderNames(const std::string& folder) {
  std::string names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_directory()) names += entry.path().filename().string() + " ";
  }
  return names;
}

size_t FolderCount(const std::string& folder) {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) count += entry.is_directory() ? 1 : 0;
  return count;
}

Names Column(const ui::HeadlessWindow& window, FileColumn column) {
  Names texts;
  for (int row = 0; row < window.RowCount(); ++row) texts.push_back(platform::GbkToUtf8(window.RowText(row, column)));
  return texts;
}

// The honest server's release 7: a new main program and a file one folder down.
void HonestRelease(UpdaterRun& run) {
  run.product.Version(7, 1);
  run.product.Folder("Bin");
  run.product.Descriptor("7.ini", {{"main", "Oxbar_tn.exe", "EXE", "1KB", "2024-07-01"},
                                   {"readme", "readme.txt", "TXT", "1KB", "2024-07-01"},
                                   {"report", "Report/monthly.txt", "RPT", "1KB", "2024-07-01"}});
  run.product.File("Oxbar_tn.exe", test_support::MainProgramScript("v7"));
  run.product.File("readme.txt", "readme v7");
  run.product.File("Report/monthly.txt", "monthly v7");
}

TEST(HostileListing, FoldersNamedLikeTheUpdatesFilesAndThousandsOfJunkBlockNoUpdate) {
  UpdaterRun run;
  WriteFile(run.Local("Oxbar_tn.exe"), test_support::MainProgramScript("old"));
  run.WriteSettings("127.0.41.1", 5);

  // The hostile server: its product folder lists a folder for the main
  // program and for another row's file (in capitals), the folder a row's
  // file lies in, and 3000 junk folders; its release 6 is otherwise sound.
  std::string listing = UnixLine('d', "Bin") + UnixLine('d', "Oxbar_tn.exe");
  for (int i = 0; i < 3000; ++i) listing += UnixLine('d', "junk" + std::to_string(i));
  listing += UnixLine('d', "README.TXT") + UnixLine('d', "log") + UnixLine('d', "Report") +
             UnixLine('-', "version.ini", 52) + UnixLine('-', "Oxbar_tn.exe", 40);
  const std::string descriptor = Section("main", "Oxbar_tn.exe", "EXE") + Section("readme", "readme.txt", "TXT") +
                                 Section("report", "Report/monthly.txt", "RPT");
  Steps steps{Peer::Reply("220 ready")};
  Command(steps, "USER tarnivelo", "331 password please");
  Command(steps, "PASS qmzwkt", "230 in");
  Command(steps, "TYPE I", "200 binary");
  Command(steps, "SYST", "215 UNIX Type: L8");
  Command(steps, "CWD /qt482/", "250 ok");
  Command(steps, "CWD /qt482/", "250 ok");
  Transfer(steps, "LIST", listing);
  Transfer(steps, "RETR /qt482/version.ini", "[kvdatacont]\r\nclient_version=6\r\ndatabase_version=1\r\n");
  Command(steps, "CWD /qt482/log/", "250 ok");
  Transfer(steps, "LIST", UnixLine('-', "6.ini", descriptor.size()));
  Transfer(steps, "RETR /qt482/log/6.ini", descriptor);
  Transfer(steps, "RETR /qt482/log/6.ini", descriptor);
  Transfer(steps, "RETR /qt482/Oxbar_tn.exe", test_support::MainProgramScript("v6"));
  Transfer(steps, "RETR /qt482/readme.txt", "readme v6");
  Transfer(steps, "RETR /qt482/Report/monthly.txt", "monthly v6");
  {
    Peer peer(steps, "127.0.41.1", std::chrono::seconds(60), 21);
    ui::HeadlessWindow window;
    app::TForm1 form(window, run.Program() + "/");
    form.StartMainProgram = false;
    app::StartProgram(window, form);
    ASSERT_EQ(Column(window, FileColumn::Name), (Names{"Oxbar_tn.exe", "readme.txt", "Report/monthly.txt"}))
        << peer.Error();
    // No folder where a file of the update goes, the one a file lies in,
    // and no more than a check's bound of folders from the listing.
    EXPECT_FALSE(IsFolder(run.Local("Update/Oxbar_tn.exe")));
    EXPECT_FALSE(IsFolder(run.Local("Update/README.TXT")));
    EXPECT_TRUE(IsFolder(run.Local("Update/Report")));
    EXPECT_TRUE(IsFolder(run.Local("Update/log")));
    EXPECT_FALSE(IsFolder(run.Local("Update/Bin")));
    EXPECT_EQ(FolderCount(run.Local("Update")), 256u + 2) << "256 made, nowlog, and .kept (the rollback's copies)";
    ASSERT_EQ(form.Notes.size(), 1u);
    EXPECT_NE(form.Notes[0].find("at most 256"), std::string::npos) << form.Notes[0];

    ASSERT_TRUE(window.Press(Control::Button2));
    EXPECT_EQ(Column(window, FileColumn::Status), Names(3, "完成")) << peer.Error();
    EXPECT_EQ(form.Outcome, app::UpdateOutcome::kUpdated);
    EXPECT_EQ(ReadFile(run.Local("Update/Oxbar_tn.exe")), test_support::MainProgramScript("v6"));
    EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("v6"));
    EXPECT_EQ(ReadFile(run.Local("Update/readme.txt")), "readme v6");
    EXPECT_EQ(peer.Error(), "");
  }
  EXPECT_EQ(run.SettingsInteger("client_version"), 6);

  // The honest server, and the next update: it completes, and its checks
  // make no more junk.
  HonestRelease(run);
  run.StartServer("127.0.41.2");
  settings::TIniFile(run.Local("updateset.inf")).WriteTextValue("kvdatacont", "updateadd", "127.0.41.2");
  run.Create();
  run.form->StartMainProgram = false;
  ASSERT_EQ(run.Column(FileColumn::Name), (Names{"Oxbar_tn.exe", "readme.txt", "Report/monthly.txt"}));
  EXPECT_TRUE(run.form->Notes.empty());
  ASSERT_TRUE(run.window.Press(Control::Button2));
  EXPECT_EQ(run.Column(FileColumn::Status), Names(3, "完成"));
  EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdated);
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("v7"));
  EXPECT_EQ(ReadFile(run.Local("Update/Report/monthly.txt")), "monthly v7");
  EXPECT_EQ(run.SettingsInteger("client_version"), 7);
  EXPECT_EQ(FolderCount(run.Local("Update")), 256u + 2);
}

// What an updater that followed such a listing left behind: folders where
// the files of the next update go. An empty one is removed before its file
// is written; one that holds anything is left alone, and its row fails.
TEST(HostileListing, AnEmptyFolderWhereAFileGoesIsRemovedFirst) {
  const struct {
    const char* what;
    bool holds_a_file;
    app::UpdateOutcome outcome;
    Names statuses;
  } cases[] = {
      {"empty folders", false, app::UpdateOutcome::kUpdated, Names(3, "完成")},
      {"a folder that holds a file", true, app::UpdateOutcome::kWriteFailed, {"完成", "失败", "完成"}},
  };
  for (const auto& c : cases) {
    UpdaterRun run;
    WriteFile(run.Local("Oxbar_tn.exe"), test_support::MainProgramScript("old"));
    for (const char* folder : {"Update/Oxbar_tn.exe", "Update/README.TXT", "Update/Report/monthly.txt"}) {
      fs::create_directories(run.Local(folder));
    }
    if (c.holds_a_file) WriteFile(run.Local("Update/README.TXT/kept.txt"), "someone's");
    HonestRelease(run);
    run.StartServer("127.0.41.3");
    run.WriteSettings("127.0.41.3", 6);
    run.Create();
    run.form->StartMainProgram = false;
    ASSERT_EQ(run.window.RowCount(), 3) << c.what;
    ASSERT_TRUE(run.window.Press(Control::Button2)) << c.what;
    EXPECT_EQ(run.Column(FileColumn::Status), c.statuses) << c.what;
    EXPECT_EQ(run.form->Outcome, c.outcome) << c.what;
    EXPECT_EQ(ReadFile(run.Local("Update/Oxbar_tn.exe")), test_support::MainProgramScript("v7")) << c.what;
    EXPECT_EQ(ReadFile(run.Local("Update/Report/monthly.txt")), "monthly v7") << c.what;
    if (c.holds_a_file) {
      EXPECT_EQ(ReadFile(run.Local("Update/README.TXT/kept.txt")), "someone's") << c.what;
      EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("old")) << c.what;
    } else {
      EXPECT_EQ(ReadFile(run.Local("Update/readme.txt")), "readme v7") << c.what;
      EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("v7")) << c.what;
    }
    EXPECT_EQ(FolderNames(run.Local("Update")).find("Oxbar_tn.exe"), std::string::npos) << c.what;
  }
}

}  // namespace
