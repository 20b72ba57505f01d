// Signed updates from release sources through the whole check and download
// on the headless window: a product made by the publisher's command, served
// by nginx over HTTPS (HTTP/2, a test CA) on 127.0.48.1 and [::1], by
// pyftpdlib, from a folder and through tinyproxy with a password; one table
// of failover cases, each ending with the update installed from the source
// that should give it, and the sources tried as they should be.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/nginx_server.h"
#include "support/private_mount.h"
#include "support/published_product.h"
#include "support/tcp_peer.h"
#include "support/test_certificates.h"
#include "support/tinyproxy_server.h"

namespace {

namespace fs = std::filesystem;
using e2e::Control;
using e2e::FileColumn;
using e2e::UpdaterRun;
using test_support::MainProgramScript;
using test_support::ReadFile;
using test_support::WriteFile;
using Names = std::vector<std::string>;

// "url outcome" for every source tried, then "file url outcome" for the
// files that came from another source than the check's.
Names Tries(const app::TForm1& form) {
  Names tries;
  for (const app::SourceAttempt& attempt : form.SourceAttempts()) {
    tries.push_back((attempt.file == "version.ini" ? "" : attempt.file + " ") + attempt.source + " " + attempt.outcome);
  }
  return tries;
}

// Every try with its reason, for a failure's message.
std::string Said(const app::TForm1& form) {
  std::string said;
  // Unlike Tries, every attempt keeps its file name, even the version file, and adds the reason,
  // so a failed expectation shows why each source was left.
  for (const app::SourceAttempt& attempt : form.SourceAttempts()) {
    said += "\n  " + attempt.file + " " + attempt.source + " " + attempt.outcome + " " + attempt.reason;
  }
  return said;
}

// Release 1 installed; the main server at release 3. Beside it, served from
// the same nginx, copies that lag (at releases 1 and 2), a copy whose
// newest descriptor was changed, one with one file changed, and one whose
// version file has expired.
class ReleaseSources : public ::testing::Test {
 protected:
  // Runs once for the whole suite, and the order matters: each CopyTo snapshots the product after
  // the Publish before it, so lag1 holds release 1, lag2 holds release 2, and baddesc, badfile and
  // expired start from release 3.
  static void SetUpTestSuite() {
    shared_ = new Shared;
    Shared& s = *shared_;
    s.product = std::make_unique<test_support::PublishedProduct>(s.dir.File("www/qt482"), s.dir.Path());
    s.product->Publish({{"Oxbar_tn.exe", MainProgramScript("v1")}, {"Bin/kvcore.dll", "core v1"}});
    s.product->CopyTo(s.dir.File("www/lag1/qt482"));
    s.product->Publish({{"Oxbar_tn.exe", MainProgramScript("v2")}, {"Report/月报.txt", "report v2"}});
    s.product->CopyTo(s.dir.File("www/lag2/qt482"));
    s.product->Publish({{"Bin/kvcore.dll", "core v3, a little longer"}, {"说明.txt", "说明 v3"}});
    s.product->CopyTo(s.dir.File("www/baddesc/qt482"));
    // Appending "\r\n" changes the bytes of the release 3 descriptor, so its signature no longer
    // verifies and the whole source is refused.
    WriteFile(s.dir.File("www/baddesc/qt482/log/3.ini"), ReadFile(s.dir.File("www/qt482/log/3.ini")) + "\r\n");
    s.product->CopyTo(s.dir.File("www/badfile/qt482"));
    // The new text has the same length as "core v3, a little longer", so the file matches its
    // signed size and differs only in content, which gives the per-file not_as_signed outcome.
    WriteFile(s.dir.File("www/badfile/qt482/Bin/kvcore.dll"), "core v3, a little LONGER");
    s.product->CopyTo(s.dir.File("www/expired/qt482"));
    // The copy is made before Expire is called, so only the expired folder's version file is
    // affected and the main copy stays valid.
    s.product->Expire(s.dir.File("www/expired/qt482"));
    s.ca = std::make_unique<test_support::TestCA>(s.dir.Path());
  }
  // nginx serving the folders on port 443 of the address (or another
  // port), with a certificate of the test CA. Each test has addresses of
  // its own: the tests of this suite may run at the same time.
  static std::unique_ptr<test_support::Nginx> Serve(const std::string& address, uint16_t port = 443) {
    // A fresh certificate is issued per address with that IP in it, so a client connecting by IP
    // address, including [::1], can verify the host against the test CA named by tls_ca_file.
    const test_support::IssuedCertificate cert =
        shared_->ca->Issue("server-" + address, {.dns_names = {"localhost"}, .ip_addresses = {address}});
    return std::make_unique<test_support::Nginx>(test_support::NginxOptions{.root = shared_->dir.File("www"),
                                                                          .address = address,
                                                                          .port = port,
                                                                          .cert_file = cert.cert_file,
                                                                          .key_file = cert.key_file});
  }
  static void TearDownTestSuite() {
    // Resetting to null keeps a later suite setup from seeing the deleted object.
    delete shared_;
    shared_ = nullptr;
  }

  // A program folder at release 1 with the sources and the key, the check
  // run on the headless window with short limits.
  static void Start(UpdaterRun& run, const std::string& sources, const std::string& extra = "",
                    int installed = 1) {
    // The installed release is written both as the client version and as signed_release, so a case
    // with installed 2 makes a source at release 1 count as older.
    run.WriteSettings("127.0.48.250", installed,
                      "productdir=/qt482/\r\nsigned_release=" + std::to_string(installed) + "\r\npublic_key=" +
                          shared_->product->PublicKey() + "\r\ntls_ca_file=" + shared_->ca->CertFile() +
                          "\r\nsources=" + sources + "\r\n" + extra);
    WriteFile(run.Local("Oxbar_tn.exe"), MainProgramScript("v1"));
    // The form is built here instead of through run.Create() so that StartMainProgram and the two
    // source limits are set before StartProgram runs the check.
    run.form = std::make_unique<app::TForm1>(run.window, run.Program() + "/");
    run.form->StartMainProgram = false;
    // Short limits keep the stalled peer case quick: its source must end as "timeout" before the
    // next one is tried.
    run.form->SourceConnectLimit = 3000;
    run.form->SourceIdleLimit = 3000;
    app::StartProgram(run.window, *run.form);
  }
  static std::string Url(const std::string& folder, const std::string& address = "127.0.48.1") {
    return "https://" + address + "/" + folder;
  }

  // dir is declared first, so it is constructed before product and ca and destroyed after them,
  // since both keep files under its path.
  struct Shared {
    test_support::TempDir dir;
    std::unique_ptr<test_support::PublishedProduct> product;
    std::unique_ptr<test_support::TestCA> ca;
  };
  static Shared* shared_;
};

ReleaseSources::Shared* ReleaseSources::shared_ = nullptr;

TEST_F(ReleaseSources, UpdateFromTheFirstSourceThatServesAVerifiedRelease) {
  // Nothing listens on 127.0.48.3; the peer on 127.0.48.2 takes the
  // connection and says nothing.
  const auto nginx = Serve("127.0.48.1");
  // The IPv6 server listens on 48443, not 443, so its URL has to carry the port explicitly.
  const auto nginx6 = Serve("::1", 48443);
  // The stalled peer accepts the connection and never answers, so the client is left to hit its
  // idle limit rather than a refused connection.
  testsupport::TcpPeer stalled({testsupport::PeerStep::Stall()}, "127.0.48.2");
  const std::string stall = "https://127.0.48.2:" + std::to_string(stalled.Port()) + "/qt482/";
  const std::string main = Url("qt482/");
  struct Case {
    const char* what;
    std::string sources;
    int installed;
    int offered;    // the release installed in the end
    Names tries;    // as Tries gives them
  };
  // offered is the release read from Label10 and then written to the settings; the lag2 case
  // offers 2 because that first source is above the installed 1, and once it is used the later
  // source is never tried.
  const Case cases[] = {
      {"the first source", main, 1, 3, {main + " used"}},
      {"over IPv6", "https://[::1]:48443/qt482/", 1, 3, {"https://[::1]:48443/qt482/ used"}},
      {"a first source that refuses connections", "https://127.0.48.3/qt482/," + main, 1, 3,
       {"https://127.0.48.3/qt482/ unreachable", main + " used"}},
      {"a first source that stalls", stall + "," + main, 1, 3, {stall + " timeout", main + " used"}},
      {"a first source that answers 404", Url("none/qt482/") + "," + main, 1, 3,
       {Url("none/qt482/") + " not_found", main + " used"}},
      {"a first source with a changed descriptor", Url("baddesc/qt482/") + "," + main, 1, 3,
       {Url("baddesc/qt482/") + " refused", main + " used"}},
      {"a first source with one changed file: that file comes from the next", Url("badfile/qt482/") + "," + main, 1,
       3,
       {Url("badfile/qt482/") + " used", "Bin/kvcore.dll " + Url("badfile/qt482/") + " not_as_signed",
        "Bin/kvcore.dll " + main + " used"}},
      {"a first source that lags behind, above the installed release: its release is taken",
       Url("lag2/qt482/") + "," + main, 1, 2, {Url("lag2/qt482/") + " used"}},
      {"a later source that lags behind is not asked", main + "," + Url("lag2/qt482/"), 1, 3, {main + " used"}},
      {"a source below the installed release is passed over", Url("lag1/qt482/") + "," + main, 2, 3,
       {Url("lag1/qt482/") + " older", main + " used"}},
      {"an expired version file over HTTPS is passed over", Url("expired/qt482/") + "," + main, 1, 3,
       {Url("expired/qt482/") + " refused", main + " used"}},
      {"an expired version file in a folder is taken", "file://" + shared_->dir.File("www/expired/qt482/"), 1, 3,
       {"file://" + shared_->dir.File("www/expired/qt482/") + " used"}},
  };
  // Each case gets its own UpdaterRun, so settings and installed files from one case never carry
  // over to the next.
  for (const Case& c : cases) {
    UpdaterRun run;
    Start(run, c.sources, "", c.installed);
    EXPECT_EQ(run.window.Text(Control::Label10), std::to_string(c.offered)) << c.what << ": " << run.Message()
                                                                             << " " << run.form->FailureCause;
    ASSERT_TRUE(run.window.IsEnabled(Control::Button2)) << c.what;
    ASSERT_TRUE(run.window.Press(Control::Button2)) << c.what;
    EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdated) << c.what << ": " << run.Message() << Said(*run.form);
    EXPECT_EQ(run.SettingsInteger("signed_release"), c.offered) << c.what;
    EXPECT_EQ(run.SettingsInteger("client_version"), c.offered) << c.what;
    // The main program came with release 2.
    EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), MainProgramScript(c.installed < 2 ? "v2" : "v1")) << c.what;
    // Only release 3 carries the longer kvcore.dll, so the lag2 case, which ends at release 2,
    // skips this check.
    if (c.offered == 3) {
      EXPECT_EQ(ReadFile(run.Local("Update/kvcore.dll")), "core v3, a little longer") << c.what;
    }
    EXPECT_EQ(Tries(*run.form), c.tries) << c.what;
  }
}

TEST_F(ReleaseSources, ACheckThatNoSourceServesFailsWithTheRefusalOrTheFirstFailure) {
  const auto nginx = Serve("127.0.48.16");
  // The local lambda hides the static Url, so every URL in this test points at this test's own
  // nginx on 127.0.48.16.
  const auto Url = [](const std::string& folder) { return ReleaseSources::Url(folder, "127.0.48.16"); };
  struct Case {
    const char* what;
    std::string sources;
    std::string extra;
    const char* message;
    app::UpdateOutcome outcome;
  };
  // The second case shows that a signature refusal wins over an earlier connection failure in the
  // message and the outcome.
  const Case cases[] = {
      {"no source can be reached", "https://127.0.48.17/qt482/,https://127.0.48.18/qt482/", "",
       "不能连接服务器，检测升级文件失败!", app::UpdateOutcome::kCheckFailed},
      {"one unreachable, one changed: the refusal is said", "https://127.0.48.17/qt482/," + Url("baddesc/qt482/"), "",
       "升级签名无效，已拒绝升级!", app::UpdateOutcome::kReleaseRefused},
      {"a folder without the release", Url("none/qt482/"), "", "不能连接服务器，检测升级文件失败!",
       app::UpdateOutcome::kCheckFailed},
      {"a list that cannot be read", "gopher://127.0.48.16/qt482/", "", "连接设置有误，检测升级文件失败!",
       app::UpdateOutcome::kSettingsRefused},
      {"an https_proxy that cannot be used", Url("qt482/"), "https_proxy=socks5://127.0.48.19:1080\r\n",
       "连接设置有误，检测升级文件失败!", app::UpdateOutcome::kSettingsRefused},
  };
  for (const Case& c : cases) {
    UpdaterRun run;
    Start(run, c.sources, c.extra);
    EXPECT_EQ(run.Message(), c.message) << c.what << ": " << run.form->FailureCause;
    EXPECT_EQ(run.form->Outcome, c.outcome) << c.what;
    // After a failed check the download button stays disabled and Button1 enabled, and
    // client_version stays at the installed 1.
    EXPECT_FALSE(run.window.IsEnabled(Control::Button2)) << c.what;
    EXPECT_TRUE(run.window.IsEnabled(Control::Button1)) << c.what;
    EXPECT_EQ(run.SettingsInteger("client_version"), 1) << c.what;
  }
}

TEST_F(ReleaseSources, WithoutAReleaseKeySourcesAreRefusedAndNothingIsSent) {
  const auto nginx = Serve("127.0.48.15");
  UpdaterRun run;
  // Settings are written directly and the check run through Create, because Start would add a
  // public_key line.
  run.WriteSettings("127.0.48.250", 1, "sources=" + Url("qt482/", "127.0.48.15") + "\r\n");
  run.Create();
  EXPECT_EQ(run.Message(), "升级来源只提供签名的升级，未设置升级公钥，已拒绝升级!");
  EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kSettingsRefused);
  // An empty access log shows the refusal comes before any request reaches the source.
  EXPECT_EQ(nginx->AccessLog(), "");
}

TEST_F(ReleaseSources, TheWindowNamesTheSourceInUseAndTheFilesComeOverHttp2) {
  const auto nginx = Serve("127.0.48.12");
  const std::string url = Url("qt482/", "127.0.48.12");
  UpdaterRun run;
  // The first source has nothing listening, so the URL shown in Edit2 and the status panel must be
  // the second one, the source actually in use.
  Start(run, "https://127.0.48.20/qt482/," + url);
  EXPECT_EQ(run.window.Text(Control::Edit2), url);
  EXPECT_EQ(platform::GbkToUtf8(run.window.StatusPanel(0)), "升级来源：" + url);
  ASSERT_TRUE(run.window.Press(Control::Button2));
  EXPECT_EQ(run.Column(FileColumn::Status), Names(run.window.RowCount(), "完成"));
  // The access log line records the protocol nginx answered with, so "HTTP/2.0" shows the file
  // download itself went over HTTP/2.
  EXPECT_NE(nginx->AccessLog().find("GET /qt482/Bin/kvcore.dll HTTP/2.0 200"), std::string::npos)
      << nginx->AccessLog();
}

TEST_F(ReleaseSources, AnFtpSourceServesTheSameReleaseAndFailsOverToHttps) {
  const auto nginx = Serve("127.0.48.13");
  const auto Url = [](const std::string& folder) { return ReleaseSources::Url(folder, "127.0.48.13"); };
  test_support::PyFtpd ftp({.root = shared_->dir.File("www"), .address = "127.0.48.4", .port = 21,
                            .user = "tarnivelo", .password = "qmzwkt"});
  struct Case {
    const char* what;
    std::string sources;
    Names tries;
  };
  const Case cases[] = {
      {"ftp", "ftp://127.0.48.4/qt482/", {"ftp://127.0.48.4/qt482/ used"}},
      {"ftp without the release, then https", "ftp://127.0.48.4/none/," + Url("qt482/"),
       {"ftp://127.0.48.4/none/ not_found", Url("qt482/") + " used"}},
  };
  for (const Case& c : cases) {
    UpdaterRun run;
    Start(run, c.sources);
    ASSERT_TRUE(run.window.Press(Control::Button2)) << c.what << ": " << run.Message() << " "
                                                    << run.form->FailureCause;
    EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdated) << c.what << ": " << run.Message() << Said(*run.form);
    EXPECT_EQ(run.SettingsInteger("signed_release"), 3) << c.what;
    EXPECT_EQ(Tries(*run.form), c.tries) << c.what;
  }
}

TEST_F(ReleaseSources, AProxyWithAPasswordIsUsedAndAWrongPasswordRefusedClearly) {
  const auto nginx = Serve("127.0.48.14");
  const auto Url = [](const std::string& folder) { return ReleaseSources::Url(folder, "127.0.48.14"); };
  test_support::Tinyproxy proxy({.address = "127.0.48.5", .user = "korvane", .password = "s3cret"});
  // The suffix is shared by both runs, which differ only in the password placed before it.
  const std::string at = "@127.0.48.5:" + std::to_string(proxy.Port());
  {
    UpdaterRun run;
    Start(run, Url("qt482/"), "https_proxy=http://korvane:s3cret" + at + "\r\n");
    ASSERT_TRUE(run.window.Press(Control::Button2)) << run.Message() << " " << run.form->FailureCause;
    EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdated) << run.Message();
    // A CONNECT in the proxy's log shows the HTTPS traffic was tunnelled through the proxy and did
    // not go direct.
    EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos) << proxy.Log();
  }
  {
    UpdaterRun run;
    Start(run, Url("qt482/"), "https_proxy=http://korvane:wrong" + at + "\r\n");
    EXPECT_EQ(run.Message(), "代理服务器拒绝了用户名或密码，检测升级文件失败!") << run.form->FailureCause;
    EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kCheckFailed);
    // With a single source the wrong password gives exactly one try, whose outcome names the proxy
    // password as the cause.
    EXPECT_EQ(Tries(*run.form), Names{Url("qt482/") + " proxy_password"});
    // FailureCause may name the proxy but must not contain the rejected password text.
    EXPECT_EQ(run.form->FailureCause.find("wrong"), std::string::npos) << "the password is never said";
  }
}

TEST_F(ReleaseSources, AFolderOnAReadOnlyFileSystemServesTheUpdate) {
  test_support::TempDir disk;
  shared_->product->CopyTo(disk.File("usb/qt482"));
  std::string why;
  const auto read_only = test_support::PrivateMount::ReadOnly(disk.File("usb"), why);
  // The read-only mount may be unavailable in the test environment; the test then skips with the
  // reason that ReadOnly gave.
  if (!read_only) GTEST_SKIP() << why;
  // Confirms the mount really took effect before relying on it.
  ASSERT_NE(::access(disk.File("usb/qt482/version.ini").c_str(), W_OK), 0) << "the copy is read-only";
  UpdaterRun run;
  Start(run, "file://" + disk.File("usb/qt482/"));
  ASSERT_TRUE(run.window.Press(Control::Button2)) << run.Message() << " " << run.form->FailureCause;
  EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdated) << run.Message() << Said(*run.form);
  EXPECT_EQ(run.SettingsInteger("signed_release"), 3);
}

}  // namespace
