// A phased release as the vendor publishes it: --rollout-days puts the
// publication time and the period in the version file's comment, a renewal
// within the period keeps them, and one after it writes the comment of a
// release offered to all, which clients from before phased releases read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "publisher/publish.h"
#include "publisher/secret_key_file.h"
#include "release/minisign.h"
#include "release/release_comment.h"
#include "release/rollout.h"
#include "support/signing_tools.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;
using test_support::CommandResult;
using test_support::ReadFile;
using test_support::RunCommand;
using test_support::WriteFile;

class PhasedPublish : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(server);
    fs::create_directories(release);
    WriteFile(release + "/Oxbar_tn.exe", "main v1");
  }
  CommandResult Publish(const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = {test_support::PublisherPath(), "publish", release, "--server", server,
                                          "--key", keys.secret_key_file};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return RunCommand(arguments);
  }
  release::ReleaseComment VersionComment() const {
    const auto signature = release::minisign::ParseSignature(ReadFile(server + "/version.ini.minisig"));
    return *release::ParseReleaseComment(signature->trusted_comment);
  }

  test_support::TempDir dir;
  std::string server = dir.File("server/qt482");
  std::string release = dir.File("release");
  test_support::MinisignKeys keys = test_support::MinisignKeyPair(dir.Path());
};

TEST_F(PhasedPublish, RolloutDaysAreSignedAndDroppedByARenewalAfterThePeriod) {
  for (const char* bad : {"0", "366", "-1", "x"}) {
    const CommandResult refused = Publish({"--rollout-days", bad});
    EXPECT_EQ(refused.status, 2) << bad << ": " << refused.output;
    EXPECT_FALSE(fs::exists(server + "/version.ini")) << bad;
  }
  const CommandResult published = Publish({"--rollout-days", "5"});
  ASSERT_EQ(published.status, 0) << published.output;
  EXPECT_NE(published.output.find("over 5 days"), std::string::npos) << published.output;
  const release::ReleaseComment phased = VersionComment();
  EXPECT_EQ(phased.rollout_days, 5);
  EXPECT_EQ(phased.published, phased.expires - 30 * 86400);  // both from the one time of the run

  const release::minisign::SigningKey key =
      publishing::OpenSecretKey(ReadFile(keys.secret_key_file), [] { return std::string(); });
  publishing::PublishOptions options;
  options.server = server;
  options.product = "/qt482/";
  // Renewed within the period: the period stays as signed.
  options.now = phased.published + 4 * 86400;
  ASSERT_EQ(publishing::Resign(options, key, false), 1);
  EXPECT_EQ(VersionComment().rollout_days, 5);
  EXPECT_EQ(VersionComment().published, phased.published);
  // Renewed after it: the comment of a release offered to all.
  options.now = release::RolloutEnd(phased);
  ASSERT_EQ(publishing::Resign(options, key, false), 1);
  EXPECT_EQ(VersionComment().rollout_days, 0);
  const std::string comment =
      release::minisign::ParseSignature(ReadFile(server + "/version.ini.minisig"))->trusted_comment;
  EXPECT_EQ(comment.find("published="), std::string::npos) << comment;
  EXPECT_EQ(comment.find("rollout_days="), std::string::npos) << comment;
}

}  // namespace
