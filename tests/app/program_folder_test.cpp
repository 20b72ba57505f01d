// Every path in the program's folder, spelled as the updater has always
// spelled it: a message that names a path (a file that cannot be created,
// say) reads the same as before.
#include "app/program_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProgramFolder, SpellsEveryPathAsBefore) {
  const app::ProgramFolder folder("/opt/product/");
  const struct {
    std::string path;
    const char* expected;
  } cases[] = {
      {folder.Path(), "/opt/product/"},
      {folder.SettingsFile(), "/opt/product/updateset.inf"},
      {folder.VersionFile(), "/opt/product/version.ini"},
      {folder.InstalledMainProgram("Oxbar_tn.exe"), "/opt/product/Oxbar_tn.exe"},
      {folder.UpdateDir(), "/opt/product/Update"},
      {folder.UpdatePath("Report"), "/opt/product/Update\\Report"},
      {folder.UpdatePath("Oxbar_tn.exe"), "/opt/product/Update\\Oxbar_tn.exe"},
      {folder.RowFile("Report/monthly.txt"), "/opt/product/Update/Report/monthly.txt"},
      {folder.NowlogDir(), "/opt/product/Update\\nowlog"},
      {folder.NowlogPath("12.ini"), "/opt/product/Update\\nowlog\\12.ini"},
      {folder.LogDir(), "/opt/product/Update\\log"},
      {folder.DescriptorPath("12.ini"), "/opt/product/Update\\log\\12.ini"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.path, c.expected);
}

TEST(ProgramFolder, IsTheFolderPartOfTheExecutablesPath) {
  EXPECT_EQ(app::FolderOf("/opt/product/updater"), "/opt/product/");
  EXPECT_EQ(app::FolderOf("/updater"), "/");
  EXPECT_EQ(app::FolderOf("updater"), "");
}

}  // namespace
