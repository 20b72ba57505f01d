// A phased release through the real programs, as a vendor and an
// administrator meet it: the publisher publishes it over a year, the
// updater's command line (against pyftpdlib on 127.0.51.3) is up to date
// with the turn in its JSON and a note, and --now takes the release.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "settings/ini_file.h"
#include "support/product_fixture.h"
#include "support/pyftpd.h"
#include "support/signing_tools.h"
#include "support/test_util.h"

namespace {

using test_support::CommandResult;
using test_support::ReadFile;
using test_support::RunCommand;
using test_support::WriteFile;

// Substring test on command output; the JSON is checked by fragments, not parsed.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Drives the publisher and the updater as separate processes against a local FTP server, so the
// whole command-line path is exercised.
TEST(PhasedRolloutCommand, UpToDateUntilItsTurnAndTakenWithNow) {
  test_support::TempDir base;
  test_support::ProductFixture product(base.File("server"));
  const std::string publisher = test_support::PublisherPath();
  ASSERT_EQ(RunCommand({publisher, "keygen", "--unencrypted", "--public-key", base.File("r.pub"), "--secret-key",
                        base.File("r.key")})
                .status,
            0);
  const std::string key_file = ReadFile(base.File("r.pub"));
  // Takes 56 characters from the start of the key file's second line, the text the settings line
  // public_key= receives.
  const std::string public_key = key_file.substr(key_file.find('\n') + 1, 56);
  const std::string release = base.File("release");
  std::filesystem::create_directories(release);
  WriteFile(release + "/Oxbar_tn.exe", test_support::MainProgramScript("v1"));
  // Release 1 is published without --rollout-days; release 2 follows below with 365 days, so it is
  // the one held back.
  ASSERT_EQ(RunCommand({publisher, "publish", release, "--server", product.Dir(), "--key", base.File("r.key")}).status, 0);
  WriteFile(release + "/Oxbar_tn.exe", test_support::MainProgramScript("v2"));
  const CommandResult phased = RunCommand(
      {publisher, "publish", release, "--server", product.Dir(), "--key", base.File("r.key"), "--rollout-days", "365"});
  ASSERT_EQ(phased.status, 0) << phased.output;

  const std::string program = base.File("program");
  std::filesystem::create_directories(program);
  // The copied updater gets owner read, write and execute, so it can be run from the program
  // folder.
  std::filesystem::copy_file(UPDATER_PROGRAM, program + "/updater");
  std::filesystem::permissions(program + "/updater", std::filesystem::perms::owner_all);
  WriteFile(program + "/Oxbar_tn.exe", test_support::MainProgramScript("v1"));
  WriteFile(program + "/updateset.inf",
            test_support::SettingsFileText("127.0.51.3", 1, "public_key=" + public_key + "\r\nsigned_release=1\r\n"));
  test_support::PyFtpd server(test_support::PyFtpdOptions{
      .root = base.File("server"), .address = "127.0.51.3", .port = 21, .user = "tarnivelo", .password = "qmzwkt"});

  // Published now over a year: the turn is days away but for a chance of
  // one in some hundred thousand.
  const CommandResult held = RunCommand({program + "/updater", "--check", "--json"});
  // The held run ends with status 0 and "up_to_date", offers version 1, and reports release 2 as
  // held back under "rollout".
  EXPECT_EQ(held.status, 0) << held.output;
  EXPECT_TRUE(Has(held.output, "\"outcome\":\"up_to_date\"")) << held.output;
  EXPECT_TRUE(Has(held.output, "\"offered_version\":1,")) << held.output;
  EXPECT_TRUE(Has(held.output, "\"rollout\":{\"release\":2,")) << held.output;
  EXPECT_TRUE(Has(held.output, "\"rollout_days\":365,\"turn\":\"")) << held.output;
  EXPECT_TRUE(Has(held.output, "\"held_back\":true}")) << held.output;
  EXPECT_TRUE(Has(held.output, "updater: note: release 2 is rolled out over 365 days from ")) << held.output;
  const std::string id =
      settings::TIniFile(program + "/updateset.inf").ReadTextValue("kvdatacont", "installation_id", "");
  // The updater has written a 32-character installation_id to the settings file; the check after
  // the update expects the same id.
  EXPECT_EQ(id.size(), 32u) << id;

  const CommandResult now = RunCommand({program + "/updater", "--check", "--now", "--json"});
  // With --now the check's status is 10, not the held run's 0, and held_back is false.
  EXPECT_EQ(now.status, 10) << now.output;
  EXPECT_TRUE(Has(now.output, "\"held_back\":false}")) << now.output;
  const CommandResult update = RunCommand({program + "/updater", "--update", "--now", "--no-start", "--quiet"});
  // With --no-start the new main program is installed but not run, so the file can be compared
  // with the v2 script.
  EXPECT_EQ(update.status, 11) << update.output;
  EXPECT_EQ(ReadFile(program + "/Oxbar_tn.exe"), test_support::MainProgramScript("v2"));
  EXPECT_EQ(settings::TIniFile(program + "/updateset.inf").ReadTextValue("kvdatacont", "installation_id", ""), id);
}

}  // namespace
