// Which folders a check makes under Update: from a listing without a
// release key, from the signed rows' files with one.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/folder_mirror.h"

namespace {

using Names = std::vector<std::string>;

// What is already under Update, as the local files find it: without regard
// to ASCII letter case.
app::ExistsUnderUpdate Existing(const Names& names) {
  // Each listed name is stored upper-cased, so a lookup matches an existing folder whatever letter
  // case either side uses.
  std::set<std::string> upper;
  for (std::string name : names) {
    // Only ASCII a to z are changed; every other byte, such as those of 资料, stays as it is, so
    // non-ASCII names compare byte for byte.
    for (char& c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    upper.insert(name);
  }
  // The set is captured by value, so the returned check stays valid after `names` is gone; it is
  // true when the relative name matches an existing entry without regard to ASCII case.
  return [upper](const std::string& relative) {
    std::string name = relative;
    for (char& c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return upper.count(name) != 0;
  };
}

// Names run junk0, junk1 and so on in order, so Junk(256) is exactly the first 256 names of
// Junk(3000), which the bound cases rely on.
Names Junk(int count) {
  Names names;
  for (int i = 0; i < count; ++i) names.push_back("junk" + std::to_string(i));
  return names;
}

// `a` is taken by value, so the caller's vector is untouched; the result is `a` followed by `b`.
Names Joined(Names a, const Names& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The files of the rows decide which listed names are refused (a row's file itself) and which come
// first (the folder a row's file lies in, such as Report or Docs). The rest follow in listed
// order, keeping the first spelling met.
TEST(FolderMirror, ListedFoldersLeaveTheUpdatesFilesTheirPlaceAndAreBounded) {
  const Names files = {"Oxbar_tn.exe", "readme.txt", "Report/monthly.txt", "Docs\\guide.txt"};
  const struct {
    const char* what;
    Names listed;
    Names existing;
    size_t bound;
    Names made;
    bool bound_reached;
  } cases[] = {
      {"the usual product folder", {"Bin", "log", "Report", "资料"}, {}, 256, {"Report", "log", "资料"}, false},
      {"none where a file goes, in any letter case",
       {"Oxbar_tn.exe", "OXBAR_TN.EXE", "README.TXT", "extra"}, {}, 256, {"extra"}, false},
      {"Bin in any letter case", {"Bin", "BIN", "bin"}, {}, 256, {}, false},
      {"names that are not one safe name",
       {"..", ".", "a/b", "a\\b", "/tmp", "C:x", "../../evil"}, {}, 256, {}, false},
      {"a folder that exists is not made again", {"log", "Report", "more"}, {"LOG", "more"}, 256, {"Report"}, false},
      {"a name listed twice, in two letter cases", {"Extra", "extra", "EXTRA"}, {}, 256, {"Extra"}, false},
      {"a file's folder comes first, a separator in its row or not",
       {"a", "b", "Docs", "c", "report"}, {}, 256, {"Docs", "report", "a", "b", "c"}, false},
      {"the bound", Joined({"Oxbar_tn.exe"}, Junk(3000)), {}, 256, Names(Junk(256)), true},
      {"the bound keeps a file's folder", Joined(Junk(300), {"Report"}), {}, 2, {"Report", "junk0"}, true},
      {"exactly as many as the bound", Junk(3), {}, 3, Junk(3), false},
      {"folders already there do not count", Joined({"junk0", "junk1"}, Junk(4)), {"junk0", "junk1"}, 2,
       {"junk2", "junk3"}, false},
      {"... and the next one reaches the bound", Junk(5), {"junk0", "junk1"}, 2, {"junk2", "junk3"}, true},
      {"a bound already used up", {"Report", "extra"}, {}, 0, {}, true},
  };
  // Worked example, the bound of 2 with Junk(300) then Report: Report goes first because a file
  // lies in it, junk0 fills the second place, and bound_reached is set because junk1 is left over.
  // Existing folders are skipped without using up the bound: junk0 and junk1 exist, so junk2 and
  // junk3 are made, and a leftover junk4 then sets bound_reached.
  for (const auto& c : cases) {
    const app::FolderPlan plan = app::PlanListedFolders(c.listed, files, Existing(c.existing), c.bound);
    EXPECT_EQ(plan.folders, c.made) << c.what;
    EXPECT_EQ(plan.bound_reached, c.bound_reached) << c.what;
  }
}

TEST(FolderMirror, SignedRowsGetTheFoldersTheirFilesLieInAndNoOthers) {
  const struct {
    const char* what;
    Names files;
    Names existing;
    Names made;
  } cases[] = {
      {"files at the top need none", {"Oxbar_tn.exe", "abc.dll"}, {}, {}},
      {"each folder once, parents first", {"Report/a.txt", "report/b.txt", "Docs\\x\\y.txt", "./Docs/z.txt"}, {},
       {"Report", "Docs", "Docs/x"}},
      {"a folder there already", {"Report/a.txt", "Docs/b.txt"}, {"REPORT"}, {"Docs"}},
      {"never where a file goes", {"Report", "Report/a.txt", "x/y/z.txt", "X/Y"}, {}, {"x"}},
      {"names that cannot be written make nothing", {"../evil/a.txt", "/tmp/a/b", "a/../../b/c"}, {}, {}},
  };
  // Signed rows only make the folders that their own files lie in. Parents come before their
  // children, "./" and either separator are accepted, and a folder name that is also a file's name
  // is skipped. These plans never report the bound.
  for (const auto& c : cases) {
    const app::FolderPlan plan = app::PlanSignedFolders(c.files, Existing(c.existing));
    EXPECT_EQ(plan.folders, c.made) << c.what;
    EXPECT_FALSE(plan.bound_reached) << c.what;
  }
  // 600 folders is more than the 256 a listing may make, yet every one is planned, in order.
  Names many;
  for (const std::string& folder : Junk(600)) many.push_back(folder + "/file.txt");
  EXPECT_EQ(app::PlanSignedFolders(many, Existing({})).folders, Junk(600)) << "signed rows are not bounded";
}

// Only type BIN drops a leading Bin folder, with either separator. A BIN name with no Bin folder
// gives an empty name, and any other type keeps the name whole, Bin prefix included.
TEST(FolderMirror, ARowsFileLiesAtItsNameWithoutTheBinFolderOfTypeBin) {
  EXPECT_EQ(app::RowFileName("Bin\\abc.dll", "BIN"), "abc.dll");
  EXPECT_EQ(app::RowFileName("Bin/abc.dll", "BIN"), "abc.dll");
  EXPECT_EQ(app::RowFileName("abc", "BIN"), "");
  EXPECT_EQ(app::RowFileName("Report/monthly.txt", "RPT"), "Report/monthly.txt");
  EXPECT_EQ(app::RowFileName("Bin\\abc.dll", "EXE"), "Bin\\abc.dll");
}

}  // namespace
