// What a local process can do to an update, on the headless window against
// pyftpdlib on 127.0.40.N: a main program changed in Update/ between its
// check and its install, links planted in the program's folders before a
// run, a umask that lets everyone write, and the mode of the installed main
// program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "signed_product.h"
#include "support/signing_tools.h"

namespace {

namespace fs = std::filesystem;
using e2e::Control;
using e2e::FileColumn;
using e2e::IsFile;
using e2e::IsFolder;
using e2e::SignedProduct;
using e2e::UpdaterRun;
using ui::HeadlessWindow;
using test_support::ReadFile;
using test_support::WriteFile;
using Names = std::vector<std::string>;

const char kNotInstalled[] = "有文件下载失败或未通过校验，未安装任何文件!";

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets the umask for one test and puts the old one back.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(umask(mask)) {}
  ~Umask() { umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

// Every entry below a folder, with the bytes of each file, the target of
// each link and the mode of each: what a run must leave as it was.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  if (!fs::exists(fs::symlink_status(folder))) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().string();
    std::string what = std::to_string(ModeOf(path)) + " ";
    if (entry.is_symlink()) {
      what += "link " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      what += "file " + ReadFile(path);
    } else {
      what += "folder";
    }
    entries[path.substr(folder.size())] = what;
  }
  return entries;
}

// From now on, at every processing of pending input: once the row shows
// "完成", act runs once.
void WhenRowDone(HeadlessWindow& window, int row, std::function<void()> act) {
  window.Schedule([row, act](HeadlessWindow& w) {
    if (w.RowText(row, FileColumn::Status) == platform::Utf8ToGbk("完成")) {
      act();
      return;
    }
    WhenRowDone(w, row, act);
  });
}

class InstallSafety : public ::testing::Test {
 protected:
  // The program folder at local version 5 with the old main program; with
  // signed, the signed product and the key, else the standard product.
  void Prepare(UpdaterRun& run, const std::string& address, bool signed_release) {
    if (signed_release) {
      SignedProduct(run, keys).Standard();
      run.WriteSettings(address, 5, "public_key=" + keys.public_key + "\r\n");
    } else {
      run.product.Standard();
      run.WriteSettings(address, 5);
    }
    WriteFile(run.Local("Oxbar_tn.exe"), test_support::MainProgramScript("old"));
    ASSERT_EQ(chmod(run.Local("Oxbar_tn.exe").c_str(), 0755), 0);
  }
  // The program's start and its check, with or without starting the main
  // program at the end of a download.
  static void Start(UpdaterRun& run, const std::string& address, bool start_main_program) {
    run.StartServer(address);
    run.form = std::make_unique<app::TForm1>(run.window, run.Program() + "/");
    run.form->StartMainProgram = start_main_program;
    app::StartProgram(run.window, *run.form);
  }

  test_support::TempDir keys_dir;
  test_support::MinisignKeys keys = test_support::MinisignKeyPair(keys_dir.Path());
};

// A process that may write Update/ changes the verified main program there
// after the last row completed and before the install: what would be
// installed is hashed again, found not as signed, and refused. Nothing is
// installed, recorded or started, and the changed file does not stay.
TEST_F(InstallSafety, AMainProgramChangedInUpdateAfterItsCheckIsNeitherInstalledNorStarted) {
  const std::string evil = test_support::MainProgramScript("evil");
  struct Race {
    const char* what;
    std::function<void(UpdaterRun&)> change;  // what happens to Update/Oxbar_tn.exe
  };
  const Race races[] = {
      {"a script renamed over it",
       [&](UpdaterRun& run) {
         WriteFile(run.Local("Update/evil.part"), evil);
         ASSERT_EQ(rename(run.Local("Update/evil.part").c_str(), run.Local("Update/Oxbar_tn.exe").c_str()), 0);
       }},
      {"its bytes rewritten in place",
       [&](UpdaterRun& run) {
         const int fd = open(run.Local("Update/Oxbar_tn.exe").c_str(), O_WRONLY | O_TRUNC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, evil.data(), evil.size()), static_cast<ssize_t>(evil.size()));
         close(fd);
       }},
      {"one byte added at its end",
       [&](UpdaterRun& run) {
         const int fd = open(run.Local("Update/Oxbar_tn.exe").c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, "\n", 1), 1);
         close(fd);
       }},
      {"a link to a script elsewhere in its place",
       [&](UpdaterRun& run) {
         WriteFile(run.base.File("evil.sh"), evil);
         ASSERT_EQ(unlink(run.Local("Update/Oxbar_tn.exe").c_str()), 0);
         ASSERT_EQ(symlink(run.base.File("evil.sh").c_str(), run.Local("Update/Oxbar_tn.exe").c_str()), 0);
       }},
  };
  for (const Race& race : races) {
    UpdaterRun run;
    Prepare(run, "127.0.40.1", true);
    Start(run, "127.0.40.1", true);
    ASSERT_EQ(run.Column(FileColumn::Name), (Names{"Oxbar_tn.exe", "Bin\\abc.dll", "说明.txt"})) << race.what;
    bool changed = false;
    WhenRowDone(run.window, 2, [&] {
      ASSERT_EQ(ReadFile(run.Local("Update/Oxbar_tn.exe")), test_support::MainProgramScript("new")) << race.what;
      race.change(run);
      changed = true;
    });
    ASSERT_TRUE(run.window.Press(Control::Button2)) << race.what;
    ASSERT_TRUE(changed) << race.what;

    EXPECT_EQ(run.Message(), kNotInstalled) << race.what;
    EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kReleaseRefused) << race.what;
    EXPECT_EQ(run.Column(FileColumn::Status), (Names{"失败", "完成", "完成"})) << race.what;
    EXPECT_FALSE(run.form->MainProgramStarted) << race.what;
    EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("old")) << race.what;
    EXPECT_EQ(ModeOf(run.Local("Oxbar_tn.exe")), 0755u) << race.what;
    EXPECT_EQ(run.SettingsInteger("client_version"), 5) << race.what;
    EXPECT_EQ(run.SettingsInteger("signed_release"), -999) << race.what;
    EXPECT_FALSE(run.window.IsClosed()) << race.what;
    EXPECT_TRUE(run.window.IsEnabled(Control::Button1)) << race.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(run.Local("Update/Oxbar_tn.exe")))) << race.what << ": not kept";
    EXPECT_FALSE(IsFile(run.Local("started.marker"))) << race.what;
    // Nothing temporary is left beside the installed program.
    for (const auto& entry : fs::directory_iterator(run.Program())) {
      EXPECT_NE(entry.path().filename().string()[0], '.') << race.what << ": " << entry.path();
    }
  }
}

// Under umask 000 the folders the updater makes, and the files it writes,
// are still writable by their owner alone.
TEST_F(InstallSafety, UnderUmaskZeroNothingTheUpdaterMakesIsWritableByOthers) {
  const Umask open_to_all(0);
  for (const bool signed_release : {false, true}) {
    const std::string address = signed_release ? "127.0.40.3" : "127.0.40.2";
    const std::string what = signed_release ? "signed" : "unsigned";
    UpdaterRun run;
    Prepare(run, address, signed_release);
    fs::remove(run.Local("Oxbar_tn.exe"));  // a first install
    Start(run, address, false);
    ASSERT_TRUE(run.window.Press(Control::Button2)) << what;
    ASSERT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdated) << what << ": " << run.Message();

    // Update and nowlog at start, log and the folders the rows' files lie in
    // at the check (without a key, those the server lists).
    Names folders{"Update", "Update/nowlog", "Update/log"};
    Names files{"version.ini", "Update/Oxbar_tn.exe", "Update/abc.dll", "Update/说明.txt", "Update/nowlog/6.ini",
                "Update/log/6.ini"};
    if (signed_release) {
      files.insert(files.end(), {"Update/nowlog/11.ini", "Update/log/11.ini"});
    } else {
      folders.insert(folders.end(), {"Update/Report", "Update/资料"});
      files.insert(files.end(), {"Update/Report/月报.txt", "Update/核心.dll", "Update/nowlog/10.ini"});
    }
    for (const std::string& folder : folders) {
      ASSERT_TRUE(IsFolder(run.Local(folder))) << what << ": " << folder;
      EXPECT_EQ(ModeOf(run.Local(folder)), 0755u) << what << ": " << folder;
    }
    for (const std::string& file : files) {
      ASSERT_TRUE(IsFile(run.Local(file))) << what << ": " << file;
      EXPECT_EQ(ModeOf(run.Local(file)) & 022, 0u) << what << ": " << file;
    }
    EXPECT_EQ(ModeOf(run.Local("Oxbar_tn.exe")), 0755u) << what << ": a new main program";
  }
}

// Links planted before a run where the updater writes, each pointing outside
// the program folder: a link in the place of a file is replaced by the file,
// a link in the place of a folder by a real folder, and nothing outside
// changes. With and without a release key, as the two write through
// different paths.
TEST_F(InstallSafety, PlantedLinksAreReplacedAndNothingOutsideChanges) {
  enum class Target { kFile, kNothing, kFolder };
  struct Case {
    const char* what;
    const char* link;  // in the program folder
    Target target;
    bool written_unsigned = true;  // whether the run writes at the link's place
    bool written_signed = true;
  };
  const Case cases[] = {
      {"the main program's name in Update", "Update/Oxbar_tn.exe", Target::kFile},
      {"the main program's name in Update, to nothing yet", "Update/Oxbar_tn.exe", Target::kNothing},
      {"a row's name in Update", "Update/abc.dll", Target::kFile},
      {"a row's name in Update, to nothing yet", "Update/说明.txt", Target::kNothing},
      {"a descriptor in Update/log", "Update/log/6.ini", Target::kFile},
      {"a descriptor in Update/log, to nothing yet", "Update/log/6.ini", Target::kNothing},
      {"a descriptor in Update/nowlog", "Update/nowlog/6.ini", Target::kFile},
      {"a descriptor in Update/nowlog, to nothing yet", "Update/nowlog/6.ini", Target::kNothing},
      {"a mirrored folder", "Update/Report", Target::kFolder, true, false},
      {"Update/log", "Update/log", Target::kFolder},
      {"Update/nowlog", "Update/nowlog", Target::kFolder},
      {"Update itself", "Update", Target::kFolder},
      {"the version file, to nothing yet", "version.ini", Target::kNothing},
      {"the installed main program", "Oxbar_tn.exe", Target::kFile},
  };
  for (const bool signed_release : {false, true}) {
    const std::string address = signed_release ? "127.0.40.5" : "127.0.40.4";
    for (const Case& c : cases) {
      const std::string what = std::string(signed_release ? "signed, " : "unsigned, ") + c.what;
      UpdaterRun run;
      Prepare(run, address, signed_release);
      const std::string outside = run.base.File("outside");
      fs::create_directories(outside + "/folder");
      WriteFile(outside + "/file", "outside file");
      WriteFile(outside + "/folder/kept.txt", "outside folder");
      const std::string target = c.target == Target::kFile      ? outside + "/file"
                                 : c.target == Target::kNothing ? outside + "/nothing"
                                                                : outside + "/folder";
      const std::string link = run.Local(c.link);
      fs::create_directories(fs::path(link).parent_path());
      if (c.link == std::string("Oxbar_tn.exe")) fs::remove(link);
      ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << what;
      const auto before = Snapshot(outside);

      Start(run, address, false);
      ASSERT_TRUE(run.window.Press(Control::Button2)) << what;
      EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdated) << what << ": " << run.Message();
      EXPECT_EQ(Snapshot(outside), before) << what << ": something outside changed";
      EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("new")) << what;
      if (signed_release ? c.written_signed : c.written_unsigned) {
        EXPECT_FALSE(IsLink(link)) << what << ": the link is replaced";
        EXPECT_TRUE(c.target == Target::kFolder ? IsFolder(link) : IsFile(link)) << what;
      }
    }
  }
}

// A folder that the updater does not make but only writes into is never
// entered when it is a link: a main program named with a folder whose
// folder in the program folder links elsewhere is not installed there.
TEST_F(InstallSafety, AMainProgramInALinkedFolderIsNotInstalledThrough) {
  UpdaterRun run;
  run.product.Version(10, 4);
  run.product.Folder("log");
  run.product.Descriptor("6.ini", {{"主程序", "sub/Oxbar_tn.exe", "EXE", "1KB", "2024-06-01"}});
  run.product.File("sub/Oxbar_tn.exe", test_support::MainProgramScript("new"));
  run.WriteSettings("127.0.40.7", 5, "[mainapp]\r\nSys_name=sub/Oxbar_tn.exe\r\n");
  const std::string outside = run.base.File("outside");
  fs::create_directories(outside);
  WriteFile(outside + "/Oxbar_tn.exe", "outside program");
  ASSERT_EQ(symlink(outside.c_str(), run.Local("sub").c_str()), 0);
  const auto before = Snapshot(outside);

  Start(run, "127.0.40.7", false);
  ASSERT_TRUE(run.window.Press(Control::Button2));
  EXPECT_EQ(run.Column(FileColumn::Status), Names{"完成"});
  EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kWriteFailed);
  EXPECT_EQ(run.Message(), "下载失败：无法写入本地文件，请检查磁盘空间后重新检测!");
  EXPECT_EQ(run.SettingsInteger("client_version"), 5);
  EXPECT_EQ(Snapshot(outside), before);
  EXPECT_TRUE(IsLink(run.Local("sub")));
}

// The installed main program keeps the mode of the file it replaces, and is
// 0755 less the umask where there was none, when the window starts it.
TEST_F(InstallSafety, TheInstalledMainProgramKeepsTheModeOfTheOneItReplaces) {
  const Umask usual(022);
  struct Case {
    mode_t before;  // 0: no main program installed
    mode_t after;
  };
  const Case cases[] = {{0755, 0755}, {0750, 0750}, {0700, 0700}, {0775, 0775}, {0, 0755}};
  for (const Case& c : cases) {
    const std::string what = "mode " + std::to_string(c.before);
    UpdaterRun run;
    Prepare(run, "127.0.40.6", false);
    if (c.before == 0) {
      fs::remove(run.Local("Oxbar_tn.exe"));
    } else {
      ASSERT_EQ(chmod(run.Local("Oxbar_tn.exe").c_str(), c.before), 0);
    }
    Start(run, "127.0.40.6", true);
    ASSERT_TRUE(run.window.Press(Control::Button2)) << what;
    ASSERT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdated) << what << ": " << run.Message();
    EXPECT_TRUE(run.form->MainProgramStarted) << what;
    EXPECT_TRUE(test_support::WaitUntil([&] { return IsFile(run.Local("started.marker")); })) << what;
    EXPECT_EQ(ReadFile(run.Local("started.marker")), "new\n") << what;
    EXPECT_EQ(ModeOf(run.Local("Oxbar_tn.exe")), c.after) << what;
    WriteFile(run.Local("release.marker"), "");
  }
}

}  // namespace
