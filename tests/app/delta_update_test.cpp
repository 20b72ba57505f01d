// Patches through the whole check and download on the headless window
// against pyftpdlib: releases made by the publisher, clients one, two and
// three releases behind that fetch patches and end with the new files byte
// for byte, and every patch that cannot be used (a local file that is not
// the version it applies to, a patch changed on the server) ending in the
// whole file with nothing lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "platform/crypto.h"
#include "support/delta_releases.h"
#include "support/signing_tools.h"

namespace {

namespace fs = std::filesystem;
using e2e::Control;
using e2e::FileColumn;
using e2e::UpdaterRun;
using test_support::DeltaReleases;
using test_support::ReadFile;
using test_support::WriteFile;
using Names = std::vector<std::string>;

constexpr int kNewest = 4;

// Releases 1 to 4 published once for every case, copied into each run's
// server.
class DeltaUpdate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    published_ = new Published;
    published_->releases.Publish(kNewest);
  }
  static void TearDownTestSuite() {
    delete published_;
    published_ = nullptr;
  }

  // A program folder at release `installed`: its main program and its
  // Update/kvcore.dll as that release left them, the key in the settings.
  void Prepare(UpdaterRun& run, const std::string& address, int installed) {
    fs::copy(published_->server, run.product.Dir(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    run.WriteSettings(address, installed,
                      "public_key=" + published_->keys.public_key + "\r\nsigned_release=" + std::to_string(installed) +
                          "\r\n");
    WriteFile(run.Local("Oxbar_tn.exe"), DeltaReleases::File("Oxbar_tn.exe", installed));
    fs::create_directories(run.Local("Update"));
    WriteFile(run.Local("Update/kvcore.dll"), DeltaReleases::File("Bin/kvcore.dll", installed));
  }
  void Start(UpdaterRun& run, const std::string& address) {
    run.StartServer(address);
    run.Create();
    run.form->StartMainProgram = false;
  }
  // The download, and the newest release in place byte for byte.
  static void DownloadAndExpectNewest(UpdaterRun& run, const std::string& what) {
    ASSERT_TRUE(run.window.Press(Control::Button2)) << what;
    EXPECT_EQ(run.Column(FileColumn::Status), Names(2, "完成")) << what;
    EXPECT_TRUE(ReadFile(run.Local("Oxbar_tn.exe")) == DeltaReleases::File("Oxbar_tn.exe", kNewest)) << what;
    EXPECT_TRUE(ReadFile(run.Local("Update/kvcore.dll")) == DeltaReleases::File("Bin/kvcore.dll", kNewest)) << what;
    EXPECT_EQ(run.SettingsInteger("client_version"), kNewest) << what;
    EXPECT_EQ(run.SettingsInteger("signed_release"), kNewest) << what;
  }
  static int64_t Whole(const std::string& path) {
    return static_cast<int64_t>(DeltaReleases::File(path, kNewest).size());
  }

  struct Published {
    test_support::TempDir dir;
    std::string server = dir.File("server/qt482");
    test_support::MinisignKeys keys = test_support::MinisignKeyPair(dir.Path());
    DeltaReleases releases{dir.Path(), server, keys};
  };
  static Published* published_;
};

DeltaUpdate::Published* DeltaUpdate::published_ = nullptr;

TEST_F(DeltaUpdate, ClientsOneTwoAndThreeReleasesBehindFetchPatchesAndGetTheNewFiles) {
  for (const int installed : {3, 2, 1}) {
    const std::string what = "installed release " + std::to_string(installed);
    UpdaterRun run;
    Prepare(run, "127.0.50.1", installed);
    Start(run, "127.0.50.1");
    ASSERT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdatesFound) << what << ": " << run.Message();
    // The check says what the patches save: a few KiB to fetch of 512 KiB.
    const std::vector<app::UpdateRow>& rows = run.form->Model().rows;
    ASSERT_EQ(rows.size(), 2u) << what;
    int64_t fetch = 0;
    for (const app::UpdateRow& row : rows) {
      EXPECT_GT(row.fetch_bytes, 0) << what;
      EXPECT_LT(row.fetch_bytes * 20, Whole("Oxbar_tn.exe")) << what;
      EXPECT_EQ(row.fetch_bytes + row.saved_bytes, Whole("Oxbar_tn.exe")) << what;
      fetch += row.fetch_bytes;
    }
    EXPECT_EQ(run.Message().rfind("增量升级：需下载 ", 0), 0u) << what << ": " << run.Message();
    EXPECT_NE(run.Message().find("，节省 "), std::string::npos) << run.Message();

    DownloadAndExpectNewest(run, what);
    int64_t fetched = 0;
    for (const app::UpdateRow& row : run.form->Model().rows) {
      EXPECT_GT(row.saved_bytes, 0) << what;
      fetched += row.fetch_bytes;
    }
    EXPECT_EQ(fetched, fetch) << what;
  }
}

TEST_F(DeltaUpdate, APatchThatCannotBeUsedEndsInTheWholeFile) {
  struct Case {
    const char* what;
    std::function<void(UpdaterRun&)> spoil;
    int64_t patch_fetched;  // besides the whole file, of the row of kvcore.dll: -1 any above 0
  };
  const Case cases[] = {
      {"a local file that is no version a patch applies to",
       [](UpdaterRun& run) {
         std::string bytes = DeltaReleases::File("Bin/kvcore.dll", 3);
         bytes[100] = static_cast<char>(bytes[100] ^ 1);  // same size, other hash
         WriteFile(run.Local("Update/kvcore.dll"), bytes);
       },
       0},
      {"no local file", [](UpdaterRun& run) { fs::remove(run.Local("Update/kvcore.dll")); }, 0},
      {"a patch changed on the server (one byte)",
       [](UpdaterRun& run) {
         for (const auto& entry : fs::recursive_directory_iterator(run.product.Dir() + "/patch")) {
           if (!entry.is_regular_file() || entry.path().string().find("kvcore") == std::string::npos) continue;
           std::string bytes = ReadFile(entry.path().string());
           bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
           WriteFile(entry.path().string(), bytes);
         }
       },
       -1},
      {"a patch that is missing on the server",
       [](UpdaterRun& run) {
         for (const auto& entry : fs::recursive_directory_iterator(run.product.Dir() + "/patch")) {
           if (entry.is_regular_file() && entry.path().string().find("kvcore") != std::string::npos) {
             fs::remove(entry.path());
           }
         }
       },
       0},
  };
  for (const Case& c : cases) {
    UpdaterRun run;
    Prepare(run, "127.0.50.2", 3);
    c.spoil(run);
    Start(run, "127.0.50.2");
    ASSERT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdatesFound) << c.what << ": " << run.Message();
    DownloadAndExpectNewest(run, c.what);
    for (const app::UpdateRow& row : run.form->Model().rows) {
      if (row.name == "Oxbar_tn.exe") {
        EXPECT_GT(row.saved_bytes, 0) << c.what << ": the main program's patch still serves";
        continue;
      }
      EXPECT_EQ(row.saved_bytes, 0) << c.what;
      if (c.patch_fetched >= 0) {
        EXPECT_EQ(row.fetch_bytes, Whole("Bin/kvcore.dll") + c.patch_fetched) << c.what;
      } else {
        EXPECT_GT(row.fetch_bytes, Whole("Bin/kvcore.dll")) << c.what << ": the patch, then the whole file";
      }
    }
  }
}

}  // namespace
