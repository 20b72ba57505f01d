/*
 * Tests the file helpers against real files in a scratch folder. Paths given with backslashes, in
 * any letter case and in GBK are mapped by ResolvePath onto the existing names on disk in UTF-8.
 * FileExists, DirectoryExists, CreateDirectory, DeleteFile, ListFolder, CopyFileOver and OpenFile
 * all take such paths. Each test builds its folder with raw file calls and then reads the results
 * back the same way, so what it checks does not depend on the helpers it tests.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/encoding.h"
#include "support/scratch_folder.h"
#include "support/test_util.h"

namespace platform {
namespace {

using test_support::Exists;
using test_support::ReadRaw;
using test_support::ScratchFolder;
using test_support::WaitUntil;
using test_support::WriteRaw;

// ASSERT_EQ returns only from this helper, so a failed mkdir marks the test as failed but the
// caller goes on.
void MakeFolder(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// The result of stat is not checked, and st starts zeroed, so a missing file reads as mode 0. The
// mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so a result
// compares directly with a value like 0750.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(ResolvePath, MatchesEachExistingComponentWithoutRegardToCase) {
  ScratchFolder root;
  MakeFolder(root / "Update");
  MakeFolder(root / "Update/NowLog");
  WriteRaw(root / "version.ini", "v");
  const std::string r = root.Path();
  struct Case {
    std::string given, expected;
  };
  // Both separator kinds are accepted and a doubled one collapses. A trailing separator is kept as
  // "/". Each existing component takes its spelling on disk.
  const Case cases[] = {
      {r + "/Update/NowLog", r + "/Update/NowLog"},
      {r + "\\update\\nowlog", r + "/Update/NowLog"},
      {r + "/update/NowLog", r + "/Update/NowLog"},
      {r + "\\Update\\\\nowlog\\", r + "/Update/NowLog/"},
      {r + "/Version.ini", r + "/version.ini"},
      // what does not exist is kept as given, and nothing below it is looked up
      {r + "/UPDATE/New.txt", r + "/Update/New.txt"},
      {r + "/Missing/update", r + "/Missing/update"},
      {"relative/Path", "relative/Path"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolvePath(c.given), c.expected) << c.given;
  // The same name two ways: every listing spelling finds the same file.
  EXPECT_TRUE(FileExists(r + "\\VERSION.INI"));
  EXPECT_TRUE(DirectoryExists(r + "\\Update\\"));
  EXPECT_TRUE(DirectoryExists(r + "/update/nowlog/"));
}

TEST(ResolvePath, GbkNamesGoToDiskAsUtf8AndABackslashSecondByteIsNoSeparator) {
  ScratchFolder root;
  // 0x81 0x5C is one GBK character whose second byte is "\".
  const std::string gbk_name = std::string("\x81\x5C") + gbk("升级");
  const std::string disk_name = GbkToUtf8(gbk_name);
  // The UTF-8 name on disk holds no backslash, so the match below can only come from reading 0x81
  // 0x5C as one character and never as a separator.
  ASSERT_EQ(disk_name.find('\\'), std::string::npos);
  MakeFolder(root / disk_name);
  WriteRaw(root / (disk_name + "/" + "文件.txt"), "x");
  // The path asks with backslash separators and an upper-case TXT, and must come back in the UTF-8
  // spelling on disk with "/".
  EXPECT_EQ(ResolvePath(root.Path() + "\\" + gbk_name + "\\" + gbk("文件.TXT")),
            root / (disk_name + "/文件.txt"));
  EXPECT_TRUE(FileExists(root.Path() + "/" + gbk_name + "/" + gbk("文件.txt")));
}

TEST(ResolveCopiedPath, FindsGbkBytesOnDiskAndPrefersTheUtf8Name) {
  ScratchFolder root;
  const std::string report = gbk("月报");
  const std::string note = gbk("说明.txt");
  struct Case {
    const char* what;
    std::string asked;     // the path asked for, GBK
    std::string found;     // what it resolves to below root
  };
  // The folder and the file inside it are created with raw GBK bytes as their names, as a
  // byte-for-byte copy would leave them.
  MakeFolder(root / report);                     // a folder copied with its GBK bytes
  WriteRaw(root / (report + "/" + note), "gbk");  // and a file in it
  MakeFolder(root / "Both");
  // Both spellings of the file sit in the same folder, and the lookup must pick the UTF-8 one.
  WriteRaw(root / ("Both/" + note), "gbk");
  WriteRaw(root / "Both/说明.txt", "utf-8");
  const Case cases[] = {
      {"GBK bytes on disk", report + "/" + note, report + "/" + note},
      {"both: the UTF-8 name", "Both/" + note, "Both/说明.txt"},
      {"nothing there: as given, in UTF-8", report + "/" + gbk("无.txt"), report + "/无.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveCopiedPath(root.Path() + "/" + c.asked), root / c.found) << c.what;
  // ResolvePath itself never takes the bytes as they are.
  EXPECT_EQ(ResolvePath(root.Path() + "/" + report), root / "月报");
}

TEST(ResolvePath, OfSeveralCaseVariantsTakesOneFixedName) {
  ScratchFolder root;
  WriteRaw(root / "data", "lower");
  WriteRaw(root / "Data", "upper");
  // Ignoring case, "DATA" matches both entries, and "Data" is chosen because 'D' (0x44) sorts
  // before 'd' (0x64).
  EXPECT_EQ(ResolvePath(root / "DATA"), root / "Data");  // the smallest in byte order
  EXPECT_EQ(ResolvePath(root / "data"), root / "data");  // an exact name always wins
}

TEST(Files, ExistenceCreationAndDeletion) {
  ScratchFolder root;
  WriteRaw(root / "File.txt", "x");
  EXPECT_TRUE(FileExists(root / "file.TXT"));
  EXPECT_FALSE(DirectoryExists(root / "file.txt"));
  EXPECT_FALSE(FileExists(root / "missing"));

  EXPECT_TRUE(CreateDirectory(root.Path() + "\\Update"));
  EXPECT_TRUE(DirectoryExists(root / "update"));
  EXPECT_FALSE(FileExists(root / "update"));
  EXPECT_FALSE(CreateDirectory(root / "UPDATE")) << "it exists already";
  EXPECT_TRUE(CreateDirectory(root.Path() + "\\update\\nowlog"));
  EXPECT_TRUE(Exists(root / "Update/nowlog"));
  // CreateDirectory makes no parents, so with "a" missing, "a/b" fails.
  EXPECT_FALSE(CreateDirectory(root / "a/b")) << "one level at a time";
  EXPECT_FALSE(CreateDirectory(root / "File.txt/sub")) << "a file in the way";

  // DeleteFile refuses a folder even when the name resolves. A second delete of the same file
  // fails because it is already gone.
  EXPECT_FALSE(DeleteFile(root / "update")) << "folders are not deleted";
  EXPECT_TRUE(DeleteFile(root / "FILE.txt"));
  EXPECT_FALSE(Exists(root / "File.txt"));
  EXPECT_FALSE(DeleteFile(root / "File.txt"));
}

// A "/" is appended to each folder name, so one expected list checks both the order and the kind
// of each entry.
std::vector<std::string> Names(const std::vector<FolderEntry>& entries) {
  std::vector<std::string> names;
  for (const FolderEntry& e : entries) names.push_back(e.name + (e.is_folder ? "/" : ""));
  return names;
}

// Folders come before files. Names compare without regard to case. Digit runs compare by value, so
// "9" sorts before "10" and a 38-digit number before a 39-digit one. Among equal values, "x007"
// sorts before "x7". Entries starting with '.' are left out. A symlink to a folder lists as a
// folder.
TEST(ListFolder, FoldersFirstThenNamesAsAFileManagerSortsThem) {
  ScratchFolder root;
  for (const char* folder : {"zeta", "Alpha", "10", "9", ".git"}) MakeFolder(root / folder);
  for (const char* file : {"file10.txt", "file9.txt", "File2.txt", "B.txt", "a.txt", ".hidden", "x007",
                           "x7", "x6", "n100000000000000000000000000000000000001",
                           "n99999999999999999999999999999999999999"}) {
    WriteRaw(root / file, "x");
  }
  symlink("zeta", (root / "link to folder").c_str());
  EXPECT_EQ(Names(ListFolder(root.Path())),
            (std::vector<std::string>{"9/", "10/", "Alpha/", "link to folder/", "zeta/", "a.txt", "B.txt",
                                      "File2.txt", "file9.txt", "file10.txt",
                                      "n99999999999999999999999999999999999999",
                                      "n100000000000000000000000000000000000001", "x6", "x007", "x7"}));
}

TEST(ListFolder, EntriesCarryTheFullPathInTheFolderSpelling) {
  ScratchFolder root;
  MakeFolder(root / "Update");
  MakeFolder(root / "Update/nowlog");
  WriteRaw(root / "Update/nowlog/12.ini", "x");
  WriteRaw(root / "Update/nowlog/升级.ini", "x");
  // The folder is given with mixed separators and in the wrong case. Each entry's path is that
  // exact text plus "\" and the name. The name is the UTF-8 name from disk, converted to GBK.
  const std::vector<FolderEntry> entries = ListFolder(root.Path() + "/update\\NOWLOG");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, root.Path() + "/update\\NOWLOG\\12.ini");
  EXPECT_EQ(entries[1].name, gbk("升级.ini"));
  EXPECT_EQ(entries[1].path, root.Path() + "/update\\NOWLOG\\" + gbk("升级.ini"));
  EXPECT_FALSE(entries[1].is_folder);
  EXPECT_TRUE(FileExists(entries[1].path));

  // When the folder text already ends in a separator, no second one is added.
  const std::vector<FolderEntry> with_separator = ListFolder(root.Path() + "/Update/");
  ASSERT_EQ(with_separator.size(), 1u);
  EXPECT_EQ(with_separator[0].path, root.Path() + "/Update/nowlog");
  EXPECT_TRUE(with_separator[0].is_folder);
}

// Each call reads the folder again. A missing folder and a plain file both give an empty list, not
// an error.
TEST(ListFolder, EveryListingReflectsTheFolderAtThatMoment) {
  ScratchFolder root;
  WriteRaw(root / "1.ini", "x");
  EXPECT_EQ(Names(ListFolder(root.Path())), std::vector<std::string>{"1.ini"});
  WriteRaw(root / "2.ini", "x");
  ASSERT_EQ(unlink((root / "1.ini").c_str()), 0);
  EXPECT_EQ(Names(ListFolder(root.Path())), std::vector<std::string>{"2.ini"});
  ASSERT_EQ(unlink((root / "2.ini").c_str()), 0);
  EXPECT_TRUE(ListFolder(root.Path()).empty());
  EXPECT_TRUE(ListFolder(root / "missing").empty());
  WriteRaw(root / "plain", "x");
  EXPECT_TRUE(ListFolder(root / "plain").empty());
}

TEST(CopyFileOver, ReplacesTheTargetWholeAndKeepsTheTargetsMode) {
  ScratchFolder root;
  const NoFollowFolder folder(root.Path());
  const std::string big(300000, 'p');
  MakeFolder(root / "Update");
  WriteRaw(root / "Update/Main.bin", big);
  ASSERT_EQ(chmod((root / "Update/Main.bin").c_str(), 0644), 0);
  WriteRaw(root / "Main.bin", "old program");
  ASSERT_EQ(chmod((root / "Main.bin").c_str(), 0750), 0);

  // The source and the target are both found through the case-free lookup. The replaced file keeps
  // its own mode of 0750, not the source's 0644.
  EXPECT_TRUE(CopyFileOver(root.Path() + "\\update\\main.bin", folder, root / "MAIN.bin"));
  EXPECT_EQ(ReadRaw(root / "Main.bin"), big);
  EXPECT_EQ(ModeOf(root / "Main.bin"), 0750u) << "the mode of the file it replaced, not the source's";
  EXPECT_EQ(ReadRaw(root / "Update/Main.bin"), big) << "the source stays";

  // With umask 022, a target that did not exist before ends up as 0755, that is 0777 without the
  // group and other write bits.
  const mode_t old_umask = umask(022);
  EXPECT_TRUE(CopyFileOver(root / "Update/Main.bin", folder, root / "Fresh.bin")) << "a new target";
  umask(old_umask);
  EXPECT_EQ(ReadRaw(root / "Fresh.bin"), big);
  EXPECT_EQ(ModeOf(root / "Fresh.bin"), 0755u) << "a program where there was none";

  // Each failed copy returns false: a missing source, a folder as the source, or a target whose
  // folder does not exist.
  EXPECT_FALSE(CopyFileOver(root / "missing", folder, root / "Main.bin"));
  EXPECT_EQ(ReadRaw(root / "Main.bin"), big) << "a failed copy leaves the target";
  EXPECT_FALSE(CopyFileOver(root / "Update", folder, root / "dir copy")) << "a folder is no file";
  EXPECT_FALSE(CopyFileOver(root / "Main.bin", folder, root / "no folder/Main.bin"));

  // No temporary file is left behind.
  size_t count = 0;
  // Exactly three entries remain, and none of them starts with '.', so no temporary file is left
  // behind.
  for (const auto& entry : std::filesystem::directory_iterator(root.Path())) {
    ++count;
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
  EXPECT_EQ(count, 3u);  // Update, Main.bin, Fresh.bin
}

TEST(ExecutablePath, IsTheRealPathOfTheRunningProgram) {
  const std::string path = ExecutablePath();
  char* real = realpath("/proc/self/exe", nullptr);
  ASSERT_NE(real, nullptr);
  // ExecutablePath must equal the resolved path of /proc/self/exe, converted to GBK.
  EXPECT_EQ(path, Utf8ToGbk(real));
  std::free(real);
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_tests");
}

// A script that reports where it runs and whether it inherited a descriptor,
// then waits until the test releases it, so the test can see that OpenFile
// returned while it was still running.
std::string MarkerScript(int inherited_fd) {
  // The script checks /proc/$$/fd/N to see whether it holds descriptor N. It writes started.tmp
  // and renames it, so the test never reads a half-written file. It then polls for release, at
  // most 600 × 0.05 s = 30 s.
  return "#!/bin/sh\n"
         "if [ -e /proc/$$/fd/" + std::to_string(inherited_fd) + " ]; then fd=open; else fd=closed; fi\n"
         "echo \"$(pwd) $fd\" > started.tmp && mv started.tmp started\n"
         "i=0\n"
         "while [ ! -e release ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
         "echo done > finished\n";
}

TEST(OpenFile, StartsAScriptWithoutExecuteBitDetachedInItsOwnFolder) {
  ScratchFolder root;
  const std::string folder_name = "程序 folder";
  MakeFolder(root / folder_name);
  const std::string dir = root / folder_name;
  WriteRaw(dir + "/start.sh", "");
  const int leaked = open((root / "leak").c_str(), O_WRONLY | O_CREAT, 0600);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaked, 3);
  WriteRaw(dir + "/start.sh", MarkerScript(leaked));
  // Mode 0644 removes the execute bit. OpenFile must still run the script and leave S_IXUSR set,
  // as checked below.
  ASSERT_EQ(chmod((dir + "/start.sh").c_str(), 0644), 0);

  // The path is given in GBK with backslashes and a different letter case for the folder and for
  // the script.
  EXPECT_TRUE(OpenFile(Utf8ToGbk(root.Path()) + "\\" + gbk("程序 FOLDER") + "\\Start.sh"));
  close(leaked);
  // Returned, with no child left to reap: the program runs on its own.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(WaitUntil([&] { return Exists(dir + "/started"); })) << "the script never ran";
  EXPECT_FALSE(Exists(dir + "/finished")) << "OpenFile waited for the program";
  char* real = realpath(dir.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  // "closed" means the descriptor opened without O_CLOEXEC did not reach the script. The working
  // directory is the script's own folder, resolved.
  EXPECT_EQ(ReadRaw(dir + "/started"), std::string(real) + " closed\n");
  std::free(real);
  EXPECT_TRUE(ModeOf(dir + "/start.sh") & S_IXUSR);

  WriteRaw(dir + "/release", "");
  EXPECT_TRUE(WaitUntil([&] { return Exists(dir + "/finished"); }));
}

TEST(OpenFile, OtherFilesGoToXdgOpenAndFailuresAreSilent) {
  ScratchFolder root;
  MakeFolder(root / "bin");
  WriteRaw(root / "bin/xdg-open", "#!/bin/sh\necho \"$1\" > \"$1.opened.tmp\" && /bin/mv \"$1.opened.tmp\" \"$1.opened\"\n");
  ASSERT_EQ(chmod((root / "bin/xdg-open").c_str(), 0755), 0);
  WriteRaw(root / "Oxbar_tn.exe", "MZ\x90\x00 not a program here");

  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path != nullptr ? old_path : "";
  setenv("PATH", (root / "bin").c_str(), 1);
  EXPECT_TRUE(OpenFile(root / "oxbar_tn.EXE")) << "handed to xdg-open";
  EXPECT_FALSE(OpenFile(root / "missing.exe"));
  // "bin/.." names a folder, and OpenFile refuses it.
  EXPECT_FALSE(OpenFile(root / "bin/.."));
  // A program the system cannot run: its interpreter, or its folder, is gone.
  WriteRaw(root / "orphan.sh", "#!/nonexistent/sh\necho ran > ran\n");
  // The script's interpreter does not exist, so the launch fails and OpenFile returns false.
  EXPECT_FALSE(OpenFile(root / "orphan.sh"));
  setenv("PATH", "", 1);
  // With an empty PATH no xdg-open is found, so the call returns false.
  EXPECT_FALSE(OpenFile(root / "oxbar_tn.EXE")) << "no xdg-open";
  setenv("PATH", saved.c_str(), 1);

  ASSERT_TRUE(WaitUntil([&] { return Exists(root / "Oxbar_tn.exe.opened"); }));
  char* real = realpath((root / "Oxbar_tn.exe").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  // Only the first call reached xdg-open, and it was given the real path of the file.
  EXPECT_EQ(ReadRaw(root / "Oxbar_tn.exe.opened"), std::string(real) + "\n");
  std::free(real);
  EXPECT_FALSE(ModeOf(root / "Oxbar_tn.exe") & S_IXUSR) << "a document gets no execute bit";
}

}  // namespace
}  // namespace platform
