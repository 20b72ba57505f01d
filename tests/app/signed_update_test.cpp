// Signed updates through the whole check and download on the headless window
// against pyftpdlib: a release signed at test time with the real minisign
// tool, then one table of attacks on it, each ending with its own message
// and the installed product untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "signed_product.h"
#include "support/private_mount.h"
#include "support/scripted_ftp_peer.h"
#include "support/signing_tools.h"

namespace {

namespace fs = std::filesystem;
using e2e::Control;
using e2e::FileColumn;
using e2e::IsFile;
using e2e::Hash;
using e2e::Now;
using e2e::Row;
using e2e::SignedProduct;
using e2e::UpdaterRun;
using test_support::ReadFile;
using test_support::WriteFile;
using Names = std::vector<std::string>;

// Each refusal's exact status text; every table below compares run.Message() with one of these, so
// any change to the updater's wording must be made here too.
const char kInvalid[] = "升级签名无效，已拒绝升级!";
const char kMissing[] = "服务器上缺少升级签名，已拒绝升级!";
const char kOtherKey[] = "升级签名来自其他密钥，已拒绝升级!";
const char kExpired[] = "服务器上的升级信息已过期，已拒绝升级!";
const char kOlder[] = "服务器上的版本低于已安装的版本，已拒绝升级!";
const char kIncomplete[] = "服务器上的升级文件不完整，已拒绝升级!";
const char kBadKey[] = "升级公钥设置无效，已拒绝升级!";
// Shown for a failed check. A signature transfer that fails with anything but a not-there reply
// gets this text too, the same as a check without a key would.
const char kCheckFailed[] = "不能连接服务器，检测升级文件失败!";
// The download's refusal: once any row fails its check, no file is installed, and the tests expect
// this text with the installed product left as it was.
const char kNotInstalled[] = "有文件下载失败或未通过校验，未安装任何文件!";

// Reads the trusted_comment field back out of a .minisig file, so a re-signing keeps the same
// product, release, path and hash fields and only the key or signature form changes. The parse
// result is dereferenced at once, so the file must parse.
std::string TrustedComment(const std::string& signature_file) {
  return release::minisign::ParseSignature(ReadFile(signature_file))->trusted_comment;
}

// From now on, at every processing of pending input: the file has never
// held more than most bytes (one failure said, then the watch ends).
void WatchFileNeverPasses(ui::HeadlessWindow& window, const std::string& path, uintmax_t most) {
  // Each scheduled callback samples the file once. It then either reports and stops, or schedules
  // a copy of itself, so the size is checked at every processing of pending input while the
  // download runs.
  window.Schedule([path, most](ui::HeadlessWindow& w) {
    std::error_code missing;
    // The error_code overload reports an error instead of throwing while the file does not exist
    // yet, for example before the download creates it. Such a pass only schedules the next one.
    const uintmax_t size = fs::file_size(path, missing);
    if (!missing && size > most) {
      ADD_FAILURE() << path << " took " << size << " bytes, past its signed " << most;
      // Returning here without scheduling again ends the watch, so an oversize file is reported
      // once and not at every later pass.
      return;
    }
    WatchFileNeverPasses(w, path, most);
  });
}

// Each test gets a fresh temporary key folder and key pair. The product is signed with it, and its
// public key goes into the settings file or BuiltInPublicKey.
class SignedUpdate : public ::testing::Test {
 protected:
  // A fresh program folder (local version 5, the old main program) and the
  // signed product on 127.0.0.<address>, with the key in the settings file.
  void Prepare(UpdaterRun& run, const std::string& address, const std::string& extra = "") {
    // Writes the standard signed product (descriptors 6 and 11, version 11) into the server
    // folder. The server starts only in Start, so tampering steps can change the served files in
    // between.
    SignedProduct(run, keys).Standard();
    // Local release 5 is below both signed releases, so a good check lists rows from descriptors 6
    // and 11. Extra lines follow the key line, as signed_release=11 does for the replay case.
    run.WriteSettings(address, 5, "public_key=" + keys.public_key + "\r\n" + extra);
    WriteFile(run.Local("Oxbar_tn.exe"), test_support::MainProgramScript("old"));
  }
  // The server must listen before Create, because the check runs during Create and the tests read
  // its message right after.
  void Start(UpdaterRun& run, const std::string& address) {
    run.StartServer(address);
    run.Create();
  }
  // Nothing installed: the old main program, the old numbers, no release.
  static void ExpectUntouched(const UpdaterRun& run, const std::string& what) {
    EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("old")) << what;
    EXPECT_EQ(run.SettingsInteger("client_version"), 5) << what;
    // -999 is what SettingsInteger returns for a key that is absent from the settings file, so no
    // signed release may have been recorded.
    EXPECT_EQ(run.SettingsInteger("signed_release"), -999) << what;
    EXPECT_FALSE(run.window.IsClosed()) << what;
    // Button1 stays usable for a new check; Button2 stays disabled because nothing verified is
    // left to download.
    EXPECT_TRUE(run.window.IsEnabled(Control::Button1)) << what;
    EXPECT_FALSE(run.window.IsEnabled(Control::Button2)) << what;
  }

  // Declared before keys so that it is constructed first: keys' initializer creates the pair
  // inside this folder.
  test_support::TempDir keys_dir;
  test_support::MinisignKeys keys = test_support::MinisignKeyPair(keys_dir.Path());
};

TEST_F(SignedUpdate, ChecksDownloadsAndInstallsTheSignedReleaseAndNothingElse) {
  struct Case {
    const char* what;
    // An unsigned descriptor that sits in Update/nowlog and cannot be
    // removed (a file mounted over it): it must not be listed.
    const char* stale_descriptor = nullptr;
    // An unsigned descriptor on the server above the signed release.
    const char* unsigned_descriptor = nullptr;
  };
  // The server also holds evil.exe (see the loop). If an unsigned descriptor were ever used, the
  // list would gain a fourth row and Update/evil.exe would appear; the row and file checks below
  // catch both.
  const char* const evil = "[evil]\r\nName=evil.exe\r\ntype=EXE\r\nSize=1KB\r\n";
  const Case cases[] = {
      {"the signed release"},
      {"a stale unsigned descriptor that could not be removed", evil},
      {"an extra unsigned log/12.ini above the signed release", nullptr, evil},
  };
  // Every case starts from a fresh UpdaterRun, so no state from an earlier case reaches the next.
  for (const Case& c : cases) {
    UpdaterRun run;
    Prepare(run, "127.0.0.171");
    run.product.File("evil.exe", "evil");
    // log/12.ini is numbered above the signed release 11, so a check that simply took the highest
    // descriptor on the server would list evil.exe.
    if (c.unsigned_descriptor != nullptr) run.product.File("log/12.ini", c.unsigned_descriptor);
    // Held for the whole iteration, so the bind mount stays in place through both the check and
    // the download.
    std::unique_ptr<test_support::PrivateMount> kept;
    if (c.stale_descriptor != nullptr) {
      fs::create_directories(run.Local("Update/nowlog"));
      // The empty file is the mount target; binding a file needs an existing file to mount over.
      WriteFile(run.Local("Update/nowlog/12.ini"), "");
      WriteFile(run.base.File("stale.ini"), c.stale_descriptor);
      std::string why;
      // Mounts stale.ini over Update/nowlog/12.ini, so the updater can neither remove nor replace
      // it. A null result comes with the reason in why.
      kept = test_support::PrivateMount::BindFile(run.base.File("stale.ini"), run.Local("Update/nowlog/12.ini"), why);
      if (!kept) {
        // A case whose mount cannot be made is skipped rather than failed, and the other cases
        // still run.
        std::cout << c.what << ": skipped, " << why << "\n";
        continue;
      }
    }
    Start(run, "127.0.0.171");
    // The file-list step's status proves that the check ended without a refusal, even with the
    // unsigned descriptor in place.
    EXPECT_EQ(run.Message(), "分析升级文件...") << c.what << ": the file list step's message, not a refusal";
    // Label10 must read 11, the signed release, never 12 from an unsigned descriptor.
    EXPECT_EQ(run.window.Text(Control::Label10), "11") << c.what;
    // Descriptor 6's rows come first, then 11's new row. Bin\abc.dll is listed once although both
    // descriptors name it.
    EXPECT_EQ(run.Column(FileColumn::Name), (Names{"Oxbar_tn.exe", "Bin\\abc.dll", "说明.txt"})) << c.what;
    // The verified descriptors are stored byte for byte as served: the newest in Update/nowlog,
    // the older one in Update/log.
    EXPECT_EQ(ReadFile(run.Local("Update/nowlog/11.ini")), ReadFile(run.product.Dir() + "/log/11.ini")) << c.what;
    EXPECT_EQ(ReadFile(run.Local("Update/log/6.ini")), ReadFile(run.product.Dir() + "/log/6.ini")) << c.what;
    ASSERT_TRUE(run.window.Press(Control::Button2)) << c.what;

    EXPECT_EQ(run.Column(FileColumn::Status), Names(3, "完成")) << c.what;
    // Bin\abc.dll is listed from descriptor 6 but checked against 11, the
    // descriptor of the file the server holds now.
    EXPECT_EQ(ReadFile(run.Local("Update/abc.dll")), "abc library v11") << c.what;
    EXPECT_FALSE(IsFile(run.Local("Update/evil.exe"))) << c.what;
    // A signed download records both the new version and the signed release, here 11 for each.
    EXPECT_EQ(run.SettingsInteger("client_version"), 11) << c.what;
    EXPECT_EQ(run.SettingsInteger("signed_release"), 11) << c.what;
    EXPECT_TRUE(run.window.IsClosed()) << c.what;
    EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("new")) << c.what;
    // The new main program is started after the install and writes started.marker.
    EXPECT_TRUE(test_support::WaitUntil([&] { return IsFile(run.Local("started.marker")); })) << c.what;
    // The standard main program runs until release.marker appears, so this lets it end before the
    // next case.
    WriteFile(run.Local("release.marker"), "");
  }
}

TEST_F(SignedUpdate, RefusesEveryAttackOnTheCheckWithItsMessage) {
  // A second key pair in the same folder, under the name other, for the signatures that must be
  // rejected as coming from another key.
  const test_support::MinisignKeys other = test_support::MinisignKeyPair(keys_dir.Path(), "other");
  struct Attack {
    const char* what;
    const char* message;
    std::function<void(UpdaterRun&, SignedProduct&)> tamper;
    std::string settings = "";  // extra settings lines
    // Tampered after a check that listed the release and a download that
    // failed: the refusal of the next check leaves none of its rows listed.
    bool after_a_good_check = false;
  };
  // Each case tampers with the served product after Prepare. It must end with its own message, no
  // rows listed and release 5 still installed.
  const Attack attacks[] = {
      {"a changed version file", kInvalid,
       [](UpdaterRun& run, SignedProduct&) { run.product.File("version.ini", "[kvdatacont]\r\nclient_version=12\r\n"); }},
      {"a changed descriptor", kInvalid,
       [](UpdaterRun&, SignedProduct& p) { WriteFile(p.Server("log/11.ini"), ReadFile(p.Server("log/11.ini")) + " "); }},
      {"a changed older descriptor", kInvalid,
       [](UpdaterRun&, SignedProduct& p) { WriteFile(p.Server("log/6.ini"), ReadFile(p.Server("log/6.ini")) + " "); }},
      {"a signature by another key", kOtherKey,
       [&](UpdaterRun&, SignedProduct& p) {
         // Re-signs the version file with the other key but the same trusted_comment, so only the
         // key differs and the refusal must name the other key.
         test_support::MinisignSign(other, p.Server("version.ini"), TrustedComment(p.Server("version.ini.minisig")));
       }},
      {"a descriptor signed by another key", kOtherKey,
       [&](UpdaterRun&, SignedProduct& p) {
         test_support::MinisignSign(other, p.Server("log/11.ini"), TrustedComment(p.Server("log/11.ini.minisig")));
       }},
      {"a legacy Ed signature on a descriptor", kInvalid,
       [](UpdaterRun&, SignedProduct& p) { p.Sign("log/6.ini", TrustedComment(p.Server("log/6.ini.minisig")), true); }},
      {"a legacy Ed signature", kInvalid,
       [](UpdaterRun&, SignedProduct& p) {
         // legacy=true asks for the older Ed signature form over the same comment; it must be
         // refused as invalid rather than accepted as a second form.
         p.Sign("version.ini", TrustedComment(p.Server("version.ini.minisig")), true);
       }},
      {"a truncated signature file", kInvalid,
       [](UpdaterRun&, SignedProduct& p) {
         const std::string signature = ReadFile(p.Server("version.ini.minisig"));
         // Keeps only the first half of the signature file's bytes.
         WriteFile(p.Server("version.ini.minisig"), signature.substr(0, signature.size() / 2));
       }},
      {"an oversized signature file", kInvalid,
       [](UpdaterRun&, SignedProduct& p) {
         // 5000 extra newlines make the signature file far larger than a real one, and it must be
         // refused as invalid.
         WriteFile(p.Server("log/11.ini.minisig"), ReadFile(p.Server("log/11.ini.minisig")) + std::string(5000, '\n'));
       }},
      {"a descriptor renamed from 6 to 11", kInvalid,
       [](UpdaterRun&, SignedProduct& p) {
         // Both the descriptor and its signature are copied, so the signature is genuine for these
         // bytes. Only its comment's release=6 and path=log/6.ini disagree with the name
         // log/11.ini, and the version file's newest_hash no longer matches.
         fs::copy_file(p.Server("log/6.ini"), p.Server("log/11.ini"), fs::copy_options::overwrite_existing);
         fs::copy_file(p.Server("log/6.ini.minisig"), p.Server("log/11.ini.minisig"), fs::copy_options::overwrite_existing);
       }},
      {"a replayed older version file", kOlder,
       [](UpdaterRun&, SignedProduct& p) {
         // Puts back release 6's genuinely signed version file from old/version.ini. Local
         // client_version 5 is below 6, so only the settings line signed_release=11 makes it
         // older.
         fs::copy_file(p.Server("old/version.ini"), p.Server("version.ini"), fs::copy_options::overwrite_existing);
         fs::copy_file(p.Server("old/version.ini.minisig"), p.Server("version.ini.minisig"),
                       fs::copy_options::overwrite_existing);
       },
       "signed_release=11\r\n"},
      {"an expired version file", kExpired,
       [](UpdaterRun& run, SignedProduct& p) { p.Version(11, ReadFile(run.product.Dir() + "/log/11.ini"), Now() - 60); }},
      {"no signature for the version file", kMissing,
       [](UpdaterRun&, SignedProduct& p) { fs::remove(p.Server("version.ini.minisig")); }},
      {"no signature for a descriptor", kMissing,
       [](UpdaterRun&, SignedProduct& p) { fs::remove(p.Server("log/6.ini.minisig")); }},
      {"a descriptor left out of the chain", kIncomplete,
       [](UpdaterRun&, SignedProduct& p) { fs::remove(p.Server("log/6.ini")); }},
      {"a release signed for another product", kInvalid,
       [](UpdaterRun&, SignedProduct& p) {
         // Re-signs descriptor 11 for /other/ together with a version file whose newest_hash
         // matches it. Every signature and hash is right, and only the product differs from the
         // client's /qt482/ folder.
         const std::string bytes =
             p.Descriptor(11, {{"Bin\\abc.dll", "BIN", "abc library v11"}}, "log/6.ini", "/other/");
         p.Version(11, bytes, Now() + 86400);
       }},
      {"a version file signed for another product", kInvalid,
       [](UpdaterRun& run, SignedProduct& p) {
         // The version file names /other/ while the descriptors still name /qt482/.
         p.Version(11, ReadFile(run.product.Dir() + "/log/11.ini"), Now() + 86400, "version.ini", "/other/");
       }},
      {"a signed row without Hash= and Bytes=", kInvalid,
       [](UpdaterRun&, SignedProduct& p) {
         // A row signed without Bytes= and Hash= is rejected even though its signature is valid.
         const std::string bytes = p.Descriptor(11, {{"Bin\\abc.dll", "BIN", "abc library v11", false}}, "log/6.ini");
         p.Version(11, bytes, Now() + 86400);
       }},
      {"a signed version file whose client_version is not its release", kInvalid,
       [](UpdaterRun& run, SignedProduct& p) {
         // Signed as release 11 but carrying client_version=12; the two numbers must agree.
         p.Version(11, ReadFile(run.product.Dir() + "/log/11.ini"), Now() + 86400, "version.ini", "/qt482/", 12);
       }},
      {"a settings key that is not a key", kBadKey, [](UpdaterRun&, SignedProduct&) {}, "public_key=RWnotakey\r\n"},
      {"a changed version file at the next check", kInvalid,
       [](UpdaterRun& run, SignedProduct&) { run.product.File("version.ini", "[kvdatacont]\r\nclient_version=12\r\n"); },
       "", true},
  };
  for (const Attack& attack : attacks) {
    UpdaterRun run;
    Prepare(run, "127.0.0.172", attack.settings);
    // A case whose settings carry their own public_key rewrites the settings file, so it holds
    // only that key and not Prepare's good key followed by it.
    if (!attack.settings.empty() && attack.settings.find("public_key") != std::string::npos) {
      run.WriteSettings("127.0.0.172", 5, attack.settings);
    }
    // The tampering steps use only Server, Sign, Descriptor and Version, which work from run and
    // keys alone, so a new object over the same run serves.
    SignedProduct product(run, keys);
    if (attack.after_a_good_check) {
      // The first check runs untampered and lists all three rows.
      Start(run, "127.0.0.172");
      ASSERT_EQ(run.window.RowCount(), 3) << attack.what;
      // Serving 说明.txt unlike its signed hash makes the download fail and install nothing, which
      // leaves the window ready for a second check.
      WriteFile(product.Server("说明.txt"), "not as signed");
      ASSERT_TRUE(run.window.Press(Control::Button2)) << attack.what;
      ASSERT_EQ(run.Message(), kNotInstalled) << attack.what;
      attack.tamper(run, product);
      run.window.QueueConfirmAnswer(true);  // the check's question whether to leave the open connection
      ASSERT_TRUE(run.window.Press(Control::Button1)) << attack.what;
    } else {
      // Tampering before the server starts means the very first check sees it.
      attack.tamper(run, product);
      Start(run, "127.0.0.172");
      // A refused check must not have written the version file or the newest descriptor locally.
      EXPECT_FALSE(IsFile(run.Local("version.ini"))) << attack.what << ": nothing unverified is stored";
      EXPECT_FALSE(IsFile(run.Local("Update/nowlog/11.ini"))) << attack.what;
    }
    EXPECT_EQ(run.Message(), attack.message) << attack.what;
    // Zero rows also in the second-check case: the rows from the earlier good check must be
    // cleared by the refusal.
    EXPECT_EQ(run.window.RowCount(), 0) << attack.what;
    EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("old")) << attack.what;
    EXPECT_EQ(run.SettingsInteger("client_version"), 5) << attack.what;
    EXPECT_TRUE(run.window.IsEnabled(Control::Button1)) << attack.what;
    EXPECT_FALSE(run.window.IsEnabled(Control::Button2)) << attack.what;
  }
}

TEST_F(SignedUpdate, RefusesEveryFileThatIsNotTheSignedOneAndInstallsNothing) {
  const std::string with_key = "public_key=" + keys.public_key + "\r\n";
  struct Attack {
    const char* what;
    const char* file;  // UTF-8 server path of the file served otherwise; nullptr for none
    std::function<std::string(const std::string&)> served;
    int failed_row;  // -1: every row
    std::function<void(UpdaterRun&)> before_check = nullptr;
    std::function<void(UpdaterRun&)> before_download = nullptr;
    const char* kept = nullptr;  // a file in Update/ that the download must leave as it is
  };
  // Builds a step that rewrites the settings with release 5 and only the given lines; with an
  // empty string the file has no key, so the check runs unsigned.
  const auto settings = [](const std::string& extra) {
    return [extra](UpdaterRun& run) { run.WriteSettings("127.0.0.173", 5, extra); };
  };
  const Attack attacks[] = {
      {"a changed file", "Bin/abc.dll", [](const std::string& s) { return std::string("ABC") + s.substr(3); }, 1},
      {"a file one byte longer than signed", "说明.txt", [](const std::string& s) { return s + "x"; }, 2},
      {"a short file", "Bin/abc.dll", [](const std::string& s) { return s.substr(0, s.size() - 1); }, 1},
      {"a genuine file served for another row", "Bin/abc.dll",
       [](const std::string&) { return platform::Utf8ToGbk("说明 v11"); }, 1},
      {"a changed main program", "Oxbar_tn.exe", [](const std::string& s) { return s + "rm -rf /\n"; }, 0},
      // Cut off at the first block past the signed size, not read to its end.
      {"a file of megabytes for a row of bytes", "说明.txt",
       [](const std::string& s) { return s + std::string(6 << 20, 'x'); }, 2, nullptr,
       [](UpdaterRun& run) {
         // Armed before the download starts, so every pass while the oversize file arrives checks
         // the local copy.
         WatchFileNeverPasses(run.window, run.Local("Update/说明.txt"), platform::Utf8ToGbk("说明 v11").size());
       }},
      // Configured, not held, decides: the rows of an unsigned check are not
      // fetched once a key is set.
      {"a key set after a check without one", nullptr, nullptr, -1, settings(""), settings(with_key)},
      {"a row renamed in the list to a file in Update", nullptr, nullptr, 2, nullptr,
       [](UpdaterRun& run) {
         // A file already in Update named like the renamed row. Renaming row 2 to kept.txt must
         // neither fetch over it nor remove it when that row fails.
         WriteFile(run.Local("Update/kept.txt"), "kept");
         run.window.Rename(2, "kept.txt");
       },
       "Update/kept.txt"},
  };
  // Where each row's file lands.
  const char* const local[] = {"Update/Oxbar_tn.exe", "Update/abc.dll", "Update/说明.txt"};
  for (const Attack& attack : attacks) {
    UpdaterRun run;
    Prepare(run, "127.0.0.173");
    SignedProduct product(run, keys);
    // Rewrites the served file from its own bytes. For example, "abc library v11" becomes "ABC
    // library v11": the same 15 bytes with another hash, while the short case serves 14.
    if (attack.file != nullptr) {
      const std::string path = product.Server(attack.file);
      WriteFile(path, attack.served(ReadFile(path)));
    }
    // In the key-set-later case this writes settings without a key, and the download step then
    // adds the key, so every row must be refused.
    if (attack.before_check) attack.before_check(run);
    Start(run, "127.0.0.173");
    // Every case's check still lists all three rows, so each refusal happens in the download.
    ASSERT_EQ(run.window.RowCount(), 3) << attack.what;
    if (attack.before_download) attack.before_download(run);
    ASSERT_TRUE(run.window.Press(Control::Button2)) << attack.what;
    // failed_row -1 marks all three rows failed. Otherwise only that row fails; for example 2
    // gives 完成, 完成, 失败.
    Names statuses(3, attack.failed_row < 0 ? "失败" : "完成");
    if (attack.failed_row >= 0) statuses[static_cast<size_t>(attack.failed_row)] = "失败";
    EXPECT_EQ(run.Column(FileColumn::Status), statuses) << attack.what;
    EXPECT_EQ(run.Message(), kNotInstalled) << attack.what;
    // A refused row's file must not remain where that row's file lands in Update.
    for (size_t row = 0; row < statuses.size(); ++row) {
      if (statuses[row] == "失败") {
        EXPECT_FALSE(IsFile(run.Local(local[row]))) << attack.what << ": the refused file is removed";
      }
    }
    if (attack.kept != nullptr) {
      const std::string kept = run.Local(attack.kept);
      EXPECT_TRUE(IsFile(kept) && ReadFile(kept) == "kept") << attack.what << ": left as it was";
    }
    ExpectUntouched(run, attack.what);
  }
}

// A download with no row ticked installs nothing, so it records neither
// the versions nor the signed release (both would say it was installed).
TEST_F(SignedUpdate, ADownloadWithNoRowTickedRecordsNoRelease) {
  UpdaterRun run;
  Prepare(run, "127.0.0.176");
  Start(run, "127.0.0.176");
  ASSERT_EQ(run.window.RowCount(), 3);
  // Unticks all three rows, so the download has nothing to fetch.
  for (int row = 0; row < 3; ++row) run.window.Tick(row, false);
  ASSERT_TRUE(run.window.Press(Control::Button2));
  EXPECT_EQ(run.SettingsInteger("client_version"), 5);
  EXPECT_EQ(run.SettingsInteger("signed_release"), -999);
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("old"));
  // The installed program is started as after every download that ends.
  EXPECT_TRUE(test_support::WaitUntil([&] { return IsFile(run.Local("started.marker")); }));
  // Lets the started main program end.
  WriteFile(run.Local("release.marker"), "");
}

// Only a reply that the file is not there (550, or 450 as for a listing)
// makes a signature missing; any other failed transfer of it is a failed
// check, as it would be without a key. A scripted server on 127.0.0.170.
TEST_F(SignedUpdate, OnlyAFileThatIsNotThereIsAMissingSignature) {
  using Peer = test_support::ScriptedFtpPeer;
  struct Case {
    const char* reply;  // to the RETR of version.ini.minisig
    const char* message;
  };
  const Case cases[] = {
      {"550 No such file or directory.", kMissing},
      {"450 File unavailable.", kMissing},
      {"421 Service not available, closing control connection.", kCheckFailed},
      {"425 Can't open data connection.", kCheckFailed},
      {"426 Connection closed; transfer aborted.", kCheckFailed},
      {"451 Requested action aborted: local error in processing.", kCheckFailed},
  };
  for (const Case& c : cases) {
    UpdaterRun run;
    run.WriteSettings("127.0.0.170", 5, "public_key=" + keys.public_key + "\r\n");
    WriteFile(run.Local("Oxbar_tn.exe"), test_support::MainProgramScript("old"));
    // The script ends with the case's reply to the RETR. Its order shows that the check asks for
    // version.ini.minisig right after the CWD, before anything else of the product.
    Peer peer({Peer::Reply("220 ready"), Peer::Expect("USER tarnivelo"), Peer::Reply("331 password please"),
               Peer::Expect("PASS qmzwkt"), Peer::Reply("230 in"), Peer::Expect("TYPE I"), Peer::Reply("200 binary"),
               Peer::Expect("SYST"), Peer::Reply("215 UNIX Type: L8"), Peer::Expect("CWD /qt482/"),
               Peer::Reply("250 ok"), Peer::Expect("SIZE /qt482/version.ini.minisig"), Peer::Reply("213 300"),
               Peer::ExpectPort(), Peer::Expect("RETR /qt482/version.ini.minisig"), Peer::Reply(c.reply)},
              "127.0.0.170", std::chrono::seconds(30), 21);
    run.Create();
    // Fails with the peer's error text if the client's commands left the script.
    EXPECT_TRUE(peer.WaitFinished()) << c.reply << ": " << peer.Error();
    EXPECT_EQ(run.Message(), c.message) << c.reply;
    ExpectUntouched(run, c.reply);
  }
}

TEST_F(SignedUpdate, TheBuiltInKeyWinsOverTheSettingsFile) {
  const test_support::MinisignKeys other = test_support::MinisignKeyPair(keys_dir.Path(), "other");
  struct Case {
    const char* what;
    std::string built_in;
    std::string in_file;
    std::string message;
  };
  // Only the built-in key decides. Where it is the signing key the check passes, and where it is
  // the other key it fails, whatever the settings file holds, including no key at all.
  const Case cases[] = {
      {"the built-in key alone", keys.public_key, "", "分析升级文件..."},
      {"the built-in key over another in the file", keys.public_key, other.public_key, "分析升级文件..."},
      {"the built-in key over an empty one in the file", other.public_key, "", kOtherKey},
      {"another built-in key over the right one in the file", other.public_key, keys.public_key, kOtherKey},
  };
  for (const Case& c : cases) {
    UpdaterRun run;
    SignedProduct(run, keys).Standard();
    run.WriteSettings("127.0.0.174", 5, c.in_file.empty() ? "" : "public_key=" + c.in_file + "\r\n");
    run.StartServer("127.0.0.174");
    run.form = std::make_unique<app::TForm1>(run.window, run.Program() + "/");
    // The form is built by hand so that BuiltInPublicKey is set before StartProgram runs the
    // check.
    run.form->BuiltInPublicKey = c.built_in;
    app::StartProgram(run.window, *run.form);
    EXPECT_EQ(run.Message(), c.message) << c.what;
    // A refused check lists no rows; a passing one lists the three of the standard product.
    EXPECT_EQ(run.window.RowCount(), c.message == kOtherKey ? 0 : 3) << c.what;
  }
}

TEST_F(SignedUpdate, ClientsWithoutAKeyStillUpdateFromASignedServer) {
  UpdaterRun run;
  SignedProduct(run, keys).Standard();
  // No public_key line, so the check and download run unsigned against the signed server.
  run.WriteSettings("127.0.0.175", 5);
  run.StartServer("127.0.0.175");
  run.Create();
  EXPECT_EQ(run.Column(FileColumn::Name), (Names{"Oxbar_tn.exe", "Bin\\abc.dll", "说明.txt"}));
  ASSERT_TRUE(run.window.Press(Control::Button2));
  EXPECT_EQ(run.Column(FileColumn::Status), Names(3, "完成"));
  EXPECT_EQ(run.SettingsInteger("client_version"), 11);
  EXPECT_EQ(run.SettingsInteger("signed_release"), -999) << "only a signed download records a release";
  EXPECT_TRUE(test_support::WaitUntil([&] { return IsFile(run.Local("started.marker")); }));
  WriteFile(run.Local("release.marker"), "");
}

// The product folder's listing is not signed: with a key, the only folders
// made under Update are those the signed rows' files lie in (and log for
// the verified descriptors), never a listed one. A scripted listing would
// name them; here the server holds them: a folder named like the main
// program in capitals, and one that no row needs. On 127.0.41.4.
TEST_F(SignedUpdate, OnlyTheFoldersTheSignedRowsNeedAreMade) {
  UpdaterRun run;
  SignedProduct product(run, keys);
  // Server folders that no signed row lies in: Bin has no row in this descriptor, and the other
  // two are named by the listing only.
  run.product.Folder("Bin");
  run.product.Folder("OXBAR_TN.EXE");
  run.product.Folder("junk");
  const std::string descriptor =
      product.Descriptor(6, {{"Oxbar_tn.exe", "EXE", test_support::MainProgramScript("new")},
                             {"Report/月报.txt", "RPT", "report v6"}}, "-");
  // Release 6 is the newest here, and its version file names this descriptor's hash.
  product.Version(6, descriptor, Now() + 86400);
  run.product.File("Oxbar_tn.exe", test_support::MainProgramScript("new"));
  run.product.File("Report/月报.txt", "report v6");
  run.WriteSettings("127.0.41.4", 5, "public_key=" + keys.public_key + "\r\n");
  WriteFile(run.Local("Oxbar_tn.exe"), test_support::MainProgramScript("old"));
  Start(run, "127.0.41.4");
  ASSERT_EQ(run.Column(FileColumn::Name), (Names{"Oxbar_tn.exe", "Report/月报.txt"})) << run.Message();
  std::set<std::string> folders;
  // Only the direct children of Update are collected.
  for (const auto& entry : fs::directory_iterator(run.Local("Update"))) {
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  }
  // .kept holds what the update replaces, for a rollback.
  EXPECT_EQ(folders, (std::set<std::string>{".kept", "Report", "log", "nowlog"}));
  ASSERT_TRUE(run.window.Press(Control::Button2));
  EXPECT_EQ(run.Column(FileColumn::Status), Names(2, "完成"));
  EXPECT_EQ(ReadFile(run.Local("Update/Report/月报.txt")), "report v6");
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("new"));
  // The signed download records release 6 as the signed release.
  EXPECT_EQ(run.SettingsInteger("signed_release"), 6);
  EXPECT_TRUE(test_support::WaitUntil([&] { return IsFile(run.Local("started.marker")); }));
  WriteFile(run.Local("release.marker"), "");
}

}  // namespace
