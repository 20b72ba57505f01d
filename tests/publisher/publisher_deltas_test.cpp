// The publisher's patches: from each changed file's versions in the newest
// releases to the new one, named in the signed rows, made from the old
// versions it keeps beside the server folder, and only when they save half
// of the file or more; none with --deltas 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "delta/patch.h"
#include "platform/crypto.h"
#include "release/release_verifier.h"
#include "settings/ini_file.h"
#include "support/delta_releases.h"
#include "support/signing_tools.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;
using test_support::DeltaReleases;
using test_support::ReadFile;

std::string Hash(const std::string& bytes) { return platform::HexText(platform::Blake2b512::Of(bytes)); }

// The signed rows of a descriptor of the server folder, by name.
std::map<std::string, release::SignedRow> Rows(const std::string& descriptor) {
  std::map<std::string, release::SignedRow> rows;
  for (release::SignedRow& row : release::ReadSignedRows(descriptor)) rows[row.name] = std::move(row);
  return rows;
}

// The names in a folder.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
  return names;
}

class PublisherDeltas : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  std::string server = dir.File("server/qt482");
  test_support::MinisignKeys keys = test_support::MinisignKeyPair(dir.Path());
  DeltaReleases releases{dir.Path(), server, keys};

  std::string Verify() {
    const test_support::CommandResult verified = test_support::RunCommand(
        {test_support::PublisherPath(), "verify", "--server", server, "--public-key", keys.public_key_file});
    return verified.status == 0 ? "" : verified.output;
  }
};

TEST_F(PublisherDeltas, PatchesFromTheLastThreeReleasesGiveTheNewFilesAndTheOldVersionsStayBeside) {
  releases.Publish(5);
  EXPECT_EQ(Verify(), "");
  const auto rows = Rows(server + "/log/5.ini");
  for (const std::string& path : DeltaReleases::Paths()) {
    const std::string name = path == "Bin/kvcore.dll" ? "Bin\\kvcore.dll" : path;
    ASSERT_TRUE(rows.count(name)) << name;
    const release::SignedRow& row = rows.at(name);
    const std::string now = DeltaReleases::File(path, 5);
    // From the file as releases 4, 3 and 2 left it, newest first.
    ASSERT_EQ(row.patches.size(), 3u) << name;
    for (size_t i = 0; i < row.patches.size(); ++i) {
      const release::SignedPatch& patch = row.patches[i];
      const std::string old_bytes = DeltaReleases::File(path, 4 - static_cast<int>(i));
      EXPECT_EQ(patch.from_hash, Hash(old_bytes)) << name << " " << i;
      EXPECT_EQ(patch.from_bytes, static_cast<int64_t>(old_bytes.size()));
      EXPECT_EQ(patch.path.rfind("patch/5/" + path + ".", 0), 0u) << patch.path;
      const std::string bytes = ReadFile(server + "/" + patch.path);
      EXPECT_EQ(static_cast<int64_t>(bytes.size()), patch.bytes);
      EXPECT_EQ(Hash(bytes), patch.hash);
      EXPECT_LT(patch.bytes * 20, row.bytes) << "a few bytes changed: a patch of some percent";
      EXPECT_EQ(delta::ApplyPatch(old_bytes, bytes, row.bytes), now) << name << " from release " << 4 - i;
    }
  }
  // verify names a patch that is not as signed.
  const std::string patch = server + "/" + rows.at("Oxbar_tn.exe").patches.at(1).path;
  const std::string genuine = ReadFile(patch);
  test_support::WriteFile(patch, genuine + "x");
  EXPECT_NE(Verify().find("Oxbar_tn.exe: patch " + rows.at("Oxbar_tn.exe").patches.at(1).path +
                          " is not on the server as signed"),
            std::string::npos)
      << Verify();
  test_support::WriteFile(patch, genuine);
  // The old versions are kept beside the server folder, by hash, and only
  // those that the next release patches from and the server no longer
  // holds: releases 4 and 3 (5 is on the server, 2 no longer needed).
  EXPECT_FALSE(fs::exists(server + "/qt482.versions"));
  std::set<std::string> expected;
  for (const std::string& path : DeltaReleases::Paths()) {
    for (int release : {3, 4}) expected.insert(Hash(DeltaReleases::File(path, release)));
  }
  EXPECT_EQ(Names(dir.File("server/qt482.versions")), expected);
}

TEST_F(PublisherDeltas, WritesNoPatchThatSavesLessThanHalfAndNoneWithDeltasZero) {
  releases.Publish(2);
  ASSERT_EQ(Rows(server + "/log/2.ini").at("Oxbar_tn.exe").patches.size(), 1u);

  // A main program that shares nothing with the old one: its patch would
  // cost about the whole file, and is not written.
  std::string other(256 * 1024, '\0');
  unsigned seed = 7;
  for (char& c : other) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  test_support::WriteFile(releases.ReleaseFolder() + "/Oxbar_tn.exe", other);
  ASSERT_EQ(releases.PublishFolder().status, 0);
  EXPECT_TRUE(Rows(server + "/log/3.ini").at("Oxbar_tn.exe").patches.empty());
  EXPECT_FALSE(fs::exists(server + "/patch/3"));

  // --deltas 0: no patch, no key, the old versions left as they were.
  const std::set<std::string> kept = Names(dir.File("server/qt482.versions"));
  test_support::WriteFile(releases.ReleaseFolder() + "/Bin/kvcore.dll", DeltaReleases::File("Bin/kvcore.dll", 3));
  ASSERT_EQ(releases.PublishFolder({"--deltas", "0"}).status, 0);
  EXPECT_EQ(ReadFile(server + "/log/4.ini").find("Patch"), std::string::npos);
  EXPECT_FALSE(fs::exists(server + "/patch/4"));
  EXPECT_EQ(Names(dir.File("server/qt482.versions")), kept);
  EXPECT_EQ(Verify(), "");
}

TEST_F(PublisherDeltas, PatchFolderIsThePublishersAndDeltasAreBounded) {
  releases.Publish(1);
  // A release file under patch/ would mix with the patches.
  fs::create_directories(releases.ReleaseFolder() + "/patch");
  test_support::WriteFile(releases.ReleaseFolder() + "/patch/notes.txt", "mine");
  test_support::CommandResult refused = releases.PublishFolder();
  EXPECT_EQ(refused.status, 3) << refused.output;
  EXPECT_NE(refused.output.find("patch/notes.txt"), std::string::npos) << refused.output;
  EXPECT_FALSE(fs::exists(server + "/log/2.ini"));
  EXPECT_EQ(releases.PublishFolder({"--deltas", "0"}).status, 0);
  for (const char* wrong : {"10", "-1", "x"}) EXPECT_EQ(releases.PublishFolder({"--deltas", wrong}).status, 2) << wrong;
}

}  // namespace
