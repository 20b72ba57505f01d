// Phased rollouts and two release keys on the client. A fleet of program
// folders, each with its own settings file and so its own identifier, meets
// one phased release at points of its period; then the whole check on the
// headless window against pyftpdlib: a release held back until its turn
// ends as a check that found nothing new, --now takes it, a release whose
// period is over or that is not phased is offered at once and writes no
// identifier, and a release signed by either of two keys is offered.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/phased_release.h"
#include "e2e_support.h"
#include "release/rollout.h"
#include "signed_product.h"
#include "support/signing_tools.h"

namespace {

using app::DecidePhasedRelease;
using app::PhasedTurn;
using e2e::Control;
using e2e::Now;
using e2e::SignedProduct;
using e2e::UpdaterRun;
using test_support::ReadFile;
using test_support::WriteFile;

const char kUpToDate[] = "已是最新版本！没有升级文件!";
const char kBadKey[] = "升级公钥设置无效，已拒绝升级!";
constexpr int64_t kDay = 86400;

std::string IdentifierOf(const std::string& settings_path) {
  return settings::TIniFile(settings_path).ReadTextValue("kvdatacont", app::kInstallationIdKey, "");
}

TEST(PhasedFleet, TwoHundredInstallationsComeInEvenlyOverThePeriodEachOnce) {
  constexpr int kMachines = 200;
  constexpr int64_t kPublished = 1797465600;  // 2026-12-17T00:00:00Z
  release::ReleaseComment version;
  version.kind = release::ReleaseComment::Kind::kVersionFile;
  version.product = "/qt482/";
  version.release = 12;
  version.published = kPublished;
  version.rollout_days = 10;

  test_support::TempDir fleet;
  std::vector<std::string> settings_paths;
  for (int i = 0; i < kMachines; ++i) {
    const std::string folder = fleet.File("machine" + std::to_string(i));
    std::filesystem::create_directories(folder);
    settings_paths.push_back(folder + "/updateset.inf");
    WriteFile(settings_paths.back(), test_support::SettingsFileText("127.0.51.1", 11));
  }
  const auto decide = [&](int machine, int64_t now, bool take_now = false) {
    settings::TIniFile settings_file(settings_paths[static_cast<size_t>(machine)]);
    return DecidePhasedRelease(version, 11, settings_file, now, take_now);
  };

  // The release installed already, or not phased: no decision, no identifier.
  for (int i = 0; i < kMachines; ++i) {
    settings::TIniFile settings_file(settings_paths[static_cast<size_t>(i)]);
    EXPECT_FALSE(DecidePhasedRelease(version, 12, settings_file, kPublished, false));
    release::ReleaseComment at_once = version;
    at_once.rollout_days = 0;
    EXPECT_FALSE(DecidePhasedRelease(at_once, 11, settings_file, kPublished, false));
    EXPECT_EQ(ReadFile(settings_paths[static_cast<size_t>(i)]), test_support::SettingsFileText("127.0.51.1", 11));
  }

  // --now before the first phased release: offered, nothing written.
  const std::optional<PhasedTurn> now_taken = decide(0, kPublished, true);
  ASSERT_TRUE(now_taken);
  EXPECT_FALSE(now_taken->held_back);
  EXPECT_FALSE(now_taken->turn);
  EXPECT_EQ(IdentifierOf(settings_paths[0]), "");

  // Through the period in tenths, each machine checking twice at each point.
  std::vector<std::optional<int64_t>> offered_since(kMachines);
  std::string counts;  // offered at each tenth, for the record
  std::vector<std::string> identifiers(kMachines);
  for (int tenth = 0; tenth <= 10; ++tenth) {
    const int64_t now = kPublished + tenth * kDay;
    int offered = 0;
    for (int i = 0; i < kMachines; ++i) {
      const std::optional<PhasedTurn> first = decide(i, now);
      const std::optional<PhasedTurn> again = decide(i, now);
      ASSERT_TRUE(first && again);
      EXPECT_EQ(first->held_back, again->held_back) << "machine " << i;
      EXPECT_EQ(first->turn, again->turn) << "machine " << i;
      if (tenth == 0) identifiers[static_cast<size_t>(i)] = IdentifierOf(settings_paths[static_cast<size_t>(i)]);
      // Made once, at the first phased release, and kept.
      EXPECT_EQ(IdentifierOf(settings_paths[static_cast<size_t>(i)]), identifiers[static_cast<size_t>(i)]);
      if (tenth < 10) {
        ASSERT_TRUE(first->turn);
        EXPECT_EQ(first->held_back, now < *first->turn);
      }
      if (!first->held_back) {
        ++offered;
        if (!offered_since[static_cast<size_t>(i)]) offered_since[static_cast<size_t>(i)] = now;
      } else {
        // Once offered, always offered: never on and off.
        EXPECT_FALSE(offered_since[static_cast<size_t>(i)]) << "machine " << i << " held back again";
      }
    }
    counts += (tenth == 0 ? "" : " ") + std::to_string(offered);
    // Linear in between: the standard deviation at the middle is about 7
    // machines; the bound is five of it.
    if (tenth == 0) {
      EXPECT_LE(offered, 2) << "at the period's start";
    } else if (tenth == 10) {
      EXPECT_EQ(offered, kMachines) << "at the period's end";
    } else {
      EXPECT_NEAR(offered, kMachines * tenth / 10, 35) << "at tenth " << tenth;
    }
  }
  std::cout << "offered of " << kMachines << " at each tenth of the period: " << counts << "\n";
  // Every identifier is one of its own, 32 lower-case hexadecimal digits.
  std::vector<std::string> sorted = identifiers;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (const std::string& id : identifiers) EXPECT_TRUE(release::ParseInstallationId(id)) << id;

  // --now for a machine still waiting: offered, its identifier unchanged.
  for (int i = 0; i < kMachines; ++i) {
    const std::optional<PhasedTurn> waiting = decide(i, kPublished + kDay / 2);
    if (!waiting->held_back) continue;
    const std::optional<PhasedTurn> taken = decide(i, kPublished + kDay / 2, true);
    EXPECT_FALSE(taken->held_back);
    EXPECT_EQ(taken->turn, waiting->turn);
    break;
  }

  // An identifier that does not read as one is replaced, once.
  WriteFile(settings_paths[1], test_support::SettingsFileText("127.0.51.1", 11, "installation_id=not-an-id\r\n"));
  ASSERT_TRUE(decide(1, kPublished + kDay));
  const std::string replaced = IdentifierOf(settings_paths[1]);
  EXPECT_TRUE(release::ParseInstallationId(replaced)) << replaced;
  ASSERT_TRUE(decide(1, kPublished + kDay));
  EXPECT_EQ(IdentifierOf(settings_paths[1]), replaced);
}

TEST(PhasedFleet, AnIdentifierThatCannotBeKeptPutsTheInstallationLast) {
  // The settings file's folder is gone: the write fails, and the
  // installation takes the release at the period's end, at every check.
  test_support::TempDir base;
  release::ReleaseComment version;
  version.kind = release::ReleaseComment::Kind::kVersionFile;
  version.release = 12;
  version.published = 1797465600;
  version.rollout_days = 3;
  settings::TIniFile settings_file(base.File("gone/updateset.inf"));
  for (const int64_t now : {version.published, version.published + 2 * kDay}) {
    const std::optional<PhasedTurn> phased = DecidePhasedRelease(version, 11, settings_file, now, false);
    ASSERT_TRUE(phased);
    EXPECT_TRUE(phased->held_back);
    EXPECT_EQ(phased->turn, release::RolloutEnd(version));
  }
  EXPECT_FALSE(DecidePhasedRelease(version, 11, settings_file, release::RolloutEnd(version), false)->held_back);
}

class PhasedUpdate : public ::testing::Test {
 protected:
  // The signed product, its version file signed anew with the tail after
  // the known fields; local version 5.
  // On 127.0.51.<host>: a host of each test's own, as ctest runs them at once.
  void Prepare(UpdaterRun& run, const std::string& host, const std::string& tail, const std::string& key_text = "") {
    const std::string address = "127.0.51." + host;
    SignedProduct product(run, keys);
    product.Standard();
    const std::string version_signature = product.Server("version.ini.minisig");
    const std::string comment = release::minisign::ParseSignature(ReadFile(version_signature))->trusted_comment;
    product.Sign("version.ini", comment + tail);
    run.WriteSettings(address, 5, "public_key=" + (key_text.empty() ? keys.public_key : key_text) + "\r\n");
    WriteFile(run.Local("Oxbar_tn.exe"), test_support::MainProgramScript("old"));
    run.StartServer(address);
  }
  static std::string Rollout(int64_t published, int days) {
    return " published=" + release::FormatUtcTime(published) + " rollout_days=" + std::to_string(days);
  }

  test_support::TempDir keys_dir;
  test_support::MinisignKeys keys = test_support::MinisignKeyPair(keys_dir.Path());
};

TEST_F(PhasedUpdate, HeldBackUntilItsTurnAsWhenNothingIsNewAndTakenWithNow) {
  UpdaterRun run;
  // Published now over a year: this installation's turn is days away but
  // for a chance of one in some hundred thousand.
  Prepare(run, "2", Rollout(Now(), 365));
  run.Create();
  ASSERT_EQ(run.form->Outcome, app::UpdateOutcome::kUpToDate) << run.Message();
  EXPECT_EQ(run.Message(), kUpToDate);
  EXPECT_EQ(run.window.RowCount(), 0);
  EXPECT_FALSE(run.window.IsEnabled(Control::Button2));
  EXPECT_EQ(run.form->Model().offered_version, 5);
  const std::string id = IdentifierOf(run.Local("updateset.inf"));
  EXPECT_TRUE(release::ParseInstallationId(id)) << id;
  ASSERT_TRUE(run.form->PhasedRelease);
  const PhasedTurn first = *run.form->PhasedRelease;
  EXPECT_TRUE(first.held_back);
  EXPECT_EQ(first.release, 11);
  EXPECT_EQ(first.rollout_days, 365);
  ASSERT_TRUE(first.turn);
  EXPECT_GT(*first.turn, Now());
  ASSERT_EQ(run.form->Notes.size(), 1u);
  EXPECT_NE(run.form->Notes[0].find(release::FormatUtcTime(*first.turn)), std::string::npos) << run.form->Notes[0];
  EXPECT_EQ(run.SettingsInteger("client_version"), 5);
  EXPECT_EQ(run.SettingsInteger("signed_release"), -999);

  // The next check: the same answer, the same identifier.
  run.window.QueueConfirmAnswer(true);  // leave the check's open connection
  ASSERT_TRUE(run.window.Press(Control::Button1));
  EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kUpToDate);
  EXPECT_EQ(run.form->PhasedRelease->turn, first.turn);
  EXPECT_EQ(IdentifierOf(run.Local("updateset.inf")), id);

  // --now: offered at once, and installed.
  run.form->TakePhasedReleaseNow = true;
  run.window.QueueConfirmAnswer(true);  // leave the check's open connection
  ASSERT_TRUE(run.window.Press(Control::Button1));
  ASSERT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdatesFound) << run.Message();
  EXPECT_FALSE(run.form->PhasedRelease->held_back);
  EXPECT_EQ(run.form->Model().offered_version, 11);
  ASSERT_TRUE(run.window.Press(Control::Button2));
  EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdated) << run.Message();
  EXPECT_EQ(run.SettingsInteger("signed_release"), 11);
}

TEST_F(PhasedUpdate, OfferedAtOnceWithoutAnIdentifierWhenNotPhasedOrThePeriodIsOver) {
  struct Case {
    const char* what;
    std::string tail;
    bool phased;
  };
  const Case cases[] = {
      {"a version file of the format before phased releases", "", false},
      {"a period that is over", Rollout(Now() - 3 * kDay, 2), true},
      {"a later format's field, ignored", " channel=stable", false},
      {"a period that is over, and a later format's field", Rollout(Now() - 3 * kDay, 1) + " channel=stable", true},
  };
  for (const Case& c : cases) {
    UpdaterRun run;
    Prepare(run, "4", c.tail);
    const std::string settings_before = ReadFile(run.Local("updateset.inf"));
    run.Create();
    EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdatesFound) << c.what << ": " << run.Message();
    EXPECT_GT(run.window.RowCount(), 0) << c.what;
    EXPECT_EQ(run.form->PhasedRelease.has_value(), c.phased) << c.what;
    if (c.phased) {
      EXPECT_FALSE(run.form->PhasedRelease->held_back) << c.what;
    }
    EXPECT_EQ(ReadFile(run.Local("updateset.inf")), settings_before) << c.what;
  }
}

TEST_F(PhasedUpdate, AReleaseSignedByEitherOfTwoKeysIsOffered) {
  test_support::TempDir other_dir;
  const test_support::MinisignKeys other = test_support::MinisignKeyPair(other_dir.Path());
  struct Case {
    const char* what;
    std::string key_text;
    bool offered;
  };
  const Case cases[] = {
      {"the signing key second", other.public_key + "," + keys.public_key, true},
      {"the signing key first, blanks around", " " + keys.public_key + " , " + other.public_key, true},
      {"a bad second key", keys.public_key + "," + other.public_key.substr(0, 30), false},
      {"three keys", keys.public_key + "," + other.public_key + "," + other.public_key, false},
  };
  for (const Case& c : cases) {
    UpdaterRun run;
    Prepare(run, "5", "", c.key_text);
    run.Create();
    if (c.offered) {
      EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdatesFound) << c.what << ": " << run.Message();
    } else {
      EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kReleaseRefused) << c.what;
      EXPECT_EQ(run.Message(), kBadKey) << c.what;
    }
  }

  {
    // A built-in pair is the key in force, whatever the settings file says:
    // the settings file's other key alone refuses, the pair takes it.
    UpdaterRun run;
    Prepare(run, "5", "", other.public_key);
    run.Create();
    EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kReleaseRefused);
    run.form->BuiltInPublicKey = other.public_key + "," + keys.public_key;
    run.window.QueueConfirmAnswer(true);  // leave the check's open connection
    ASSERT_TRUE(run.window.Press(Control::Button1));
    EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdatesFound) << run.Message();
  }
  // A built-in pair with a damaged key refuses, the settings file's good
  // key notwithstanding.
  UpdaterRun damaged;
  Prepare(damaged, "5", "", keys.public_key);
  damaged.Create();
  EXPECT_EQ(damaged.form->Outcome, app::UpdateOutcome::kUpdatesFound);
  damaged.form->BuiltInPublicKey = other.public_key + "," + keys.public_key.substr(2);
  damaged.window.QueueConfirmAnswer(true);
  damaged.form->ButtonClicked(Control::Button1);
  EXPECT_EQ(damaged.form->Outcome, app::UpdateOutcome::kReleaseRefused);
  EXPECT_EQ(damaged.Message(), kBadKey);
}

}  // namespace
