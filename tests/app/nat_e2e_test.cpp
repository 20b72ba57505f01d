// The updater behind a router that masquerades, in network namespaces that
// the test builds (tests/support/nat_network.h): the window's logic runs in
// the client's namespace, the FTP server on port 21 in the server's. In
// active mode the server's connection back to the client never arrives, so
// the check ends with the failure message after a bounded wait and nothing
// is lost, whichever of the client's waits the server's answers lead it
// into; in passive mode the whole update goes through, and so does a signed
// one from an HTTPS source (nginx in the server's namespace).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/nat_network.h"
#include "support/nginx_server.h"
#include "support/published_product.h"
#include "support/scripted_ftp_peer.h"
#include "support/test_certificates.h"
#include "support/vsftpd.h"

namespace {

using e2e::Control;
using e2e::FileColumn;
using e2e::UpdaterRun;
using test_support::NatNetwork;
using test_support::ReadFile;

// Short enough for the suite, long above any reply on these links: the wait
// the active mode ends with.
constexpr int32_t kIdleLimit = 8000;
// Far above the client's own waits (a wait for a reply or a connection,
// then for the closing reply), and below the 60 s after which vsftpd gives
// up its connection back and answers 425, and the scripted server's ten
// minutes: a check that ends within it ended by a wait of the client's own,
// not by the server giving up. (pyftpdlib gives up after 30 s, so for it
// the bound shows only that the check ends.)
constexpr auto kBound = std::chrono::seconds(45);

// The settings with the keys given, and an old main program, in the
// program folder.
void PrepareProgramFolder(UpdaterRun& run, const std::string& keys) {
  run.WriteSettings(NatNetwork::kServerAddress, 5, keys);
  test_support::WriteFile(run.Local("Oxbar_tn.exe"), test_support::MainProgramScript("old"));
  test_support::WriteFile(run.Local("release.marker"), "");
}

// The product on the server's side and an old main program in the program
// folder, with the keys given.
void Prepare(UpdaterRun& run, const NatNetwork& nat, const std::string& keys) {
  run.product.Standard();
  run.server = std::make_unique<test_support::PyFtpd>(test_support::PyFtpdOptions{
      .root = run.base.File("server"), .address = NatNetwork::kServerAddress, .port = 21, .user = "tarnivelo",
      .password = "qmzwkt", .network_namespace = nat.Server(), .permit_foreign = true});
  PrepareProgramFolder(run, keys);
}

// Window creation and its check, from the client's namespace.
void CreateBehindTheRouter(UpdaterRun& run, const NatNetwork& nat) {
  test_support::InNetworkNamespace inside(nat.Client());
  run.form = std::make_unique<app::TForm1>(run.window, run.Program() + "/");
  run.form->FTPClient.IdleLimit = kIdleLimit;
  app::StartProgram(run.window, *run.form);
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().lexically_relative(folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// How the server answers an active-mode transfer, and so which of the
// client's waits its dropped connection back leaves the client in.
enum class ActiveServer {
  // pyftpdlib connects back before it answers PORT: the wait for the reply
  // to PORT.
  kPyftpdlib,
  // vsftpd answers PORT at once and connects back before it answers LIST
  // with 150: the wait for the reply to LIST.
  kVsftpd,
  // A server that answers PORT and then LIST with 150 at once, and only
  // then connects back: the wait for the data connection to be accepted.
  kAnswersAtOnce,
};

struct ActiveCase {
  const char* name;
  ActiveServer server;
};

void PrintTo(const ActiveCase& c, std::ostream* out) { *out << c.name; }

class NatActiveMode : public ::testing::TestWithParam<ActiveCase> {};

// The check up to the first transfer, as the window's logic makes it, then
// 150 at once and a connection back that the router drops.
std::vector<test_support::ScriptedFtpPeer::Step> AnswersAtOnceScript() {
  using Peer = test_support::ScriptedFtpPeer;
  return {Peer::Reply("220 ready"),       Peer::Expect("USER tarnivelo"),   Peer::Reply("331 password please"),
          Peer::Expect("PASS qmzwkt"),    Peer::Reply("230 in"),            Peer::Expect("TYPE I"),
          Peer::Reply("200 binary"),      Peer::Expect("SYST"),             Peer::Reply("215 UNIX Type: L8"),
          Peer::Expect("CWD /qt482/"),    Peer::Reply("250 ok"),            Peer::Expect("CWD /qt482/"),
          Peer::Reply("250 ok"),          Peer::ExpectPort(),               Peer::Expect("LIST"),
          Peer::Reply("150 Opening data connection."), Peer::ConnectData()};
}

TEST_P(NatActiveMode, EndsWithTheFailureMessageWithinItsOwnWaitsAndLosesNothing) {
  const ActiveCase& c = GetParam();
  NatNetwork nat;
  UpdaterRun run;
  std::unique_ptr<test_support::Vsftpd> vsftpd;
  std::unique_ptr<test_support::ScriptedFtpPeer> peer;
  switch (c.server) {
    case ActiveServer::kPyftpdlib:
      Prepare(run, nat, "");
      break;
    case ActiveServer::kVsftpd:
      run.product.Standard();
      // PORT names the client's own address, which the server, seeing the
      // router's, would otherwise refuse.
      vsftpd = std::make_unique<test_support::Vsftpd>(test_support::VsftpdOptions{
          .root = run.base.File("server"), .address = NatNetwork::kServerAddress, .port = 21,
          .network_namespace = nat.Server(), .permit_foreign = true});
      PrepareProgramFolder(run, "ftpuser=anonymous\r\n");
      break;
    case ActiveServer::kAnswersAtOnce:
      // Its own waits are far longer than the test: only the client's can
      // end the check in time.
      peer = std::make_unique<test_support::ScriptedFtpPeer>(AnswersAtOnceScript(), NatNetwork::kServerAddress,
                                                             std::chrono::minutes(10), 21, nat.Server());
      PrepareProgramFolder(run, "");
      break;
  }
  const std::string settings = ReadFile(run.Local("updateset.inf"));

  const auto started = std::chrono::steady_clock::now();
  CreateBehindTheRouter(run, nat);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kBound) << "the check outlasted the client's own waits";
  EXPECT_EQ(run.Message(), "不能连接服务器，检测升级文件失败!");
  // The login went through the router; the first data connection did not.
  EXPECT_EQ(platform::GbkToUtf8(run.window.StatusPanel(0)), "连接服务器成功");
  EXPECT_TRUE(run.window.IsEnabled(Control::Button1));
  EXPECT_FALSE(run.window.IsEnabled(Control::Button2));
  EXPECT_EQ(run.window.RowCount(), 0);
  EXPECT_TRUE(run.window.Boxes().empty());
  EXPECT_EQ(ReadFile(run.Local("updateset.inf")), settings);
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("old"));
  EXPECT_EQ(Entries(run.Program()),
            (std::vector<std::string>{"Oxbar_tn.exe", "Update", "Update/nowlog", "release.marker", "updateset.inf"}));

  // The server got as far as the wait each case is about.
  if (vsftpd) {
    EXPECT_NE(vsftpd->Log().find("200 PORT command successful"), std::string::npos) << vsftpd->Log();
    EXPECT_NE(vsftpd->Log().find("\"LIST\""), std::string::npos) << vsftpd->Log();
  }
  if (peer) {
    EXPECT_EQ(peer->Error(), "") << "the client left the script before its data connection";
    const std::vector<std::string> lines = peer->Transcript();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("PORT 10,216,1,2,", 0), 0u) << "the client's own address, unreachable";
    EXPECT_EQ(lines.back(), "LIST");
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, NatActiveMode,
                         ::testing::Values(ActiveCase{"Pyftpdlib", ActiveServer::kPyftpdlib},
                                           ActiveCase{"Vsftpd", ActiveServer::kVsftpd},
                                           ActiveCase{"AnswersAtOnce", ActiveServer::kAnswersAtOnce}),
                         [](const ::testing::TestParamInfo<ActiveCase>& info) { return info.param.name; });

TEST(NatEndToEnd, PassiveModeCompletesTheWholeUpdate) {
  NatNetwork nat;
  UpdaterRun run;
  Prepare(run, nat, "passive=1\r\n");

  CreateBehindTheRouter(run, nat);
  ASSERT_EQ(run.Message(), "分析升级文件...") << "the check did not end with rows";
  EXPECT_EQ(run.window.Text(Control::Label10), "10");
  ASSERT_EQ(run.window.RowCount(), 6);
  {
    test_support::InNetworkNamespace inside(nat.Client());
    EXPECT_TRUE(run.window.Press(Control::Button2));
  }
  EXPECT_EQ(run.Column(FileColumn::Status), std::vector<std::string>(6, "完成"));
  EXPECT_EQ(run.Message(), "就绪...");
  EXPECT_EQ(ReadFile(run.Local("Update/abc.dll")), "abc library v10");
  EXPECT_EQ(ReadFile(run.Local("Update/Report/月报.txt")), platform::Utf8ToGbk("月报 v10"));
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("new"));
  EXPECT_EQ(run.SettingsInteger("client_version"), 10);
  EXPECT_TRUE(run.window.IsClosed());
}

// A signed release from an HTTPS source (nginx in the server's namespace),
// through the router, whose masquerading an HTTPS client never notices.
TEST(NatEndToEnd, AnHttpsSourceServesTheWholeSignedUpdate) {
  NatNetwork nat;
  UpdaterRun run;
  test_support::PublishedProduct product(run.base.File("www/qt482"), run.base.Path());
  product.Publish({{"Oxbar_tn.exe", test_support::MainProgramScript("v1")}, {"Bin/kvcore.dll", "core v1"}});
  product.Publish({{"Oxbar_tn.exe", test_support::MainProgramScript("v2")}, {"Bin/kvcore.dll", "core v2"}});
  test_support::TestCA ca(run.base.Path());
  const test_support::IssuedCertificate cert = ca.Issue("server", {.ip_addresses = {NatNetwork::kServerAddress}});
  test_support::Nginx nginx({.root = run.base.File("www"), .address = NatNetwork::kServerAddress,
                             .cert_file = cert.cert_file, .key_file = cert.key_file,
                             .network_namespace = nat.Server()});
  PrepareProgramFolder(run, "");
  run.WriteSettings(NatNetwork::kServerAddress, 1,
                    "signed_release=1\r\npublic_key=" + product.PublicKey() + "\r\ntls_ca_file=" + ca.CertFile() +
                        "\r\nsources=https://" + NatNetwork::kServerAddress + "/qt482/\r\n");
  {
    test_support::InNetworkNamespace inside(nat.Client());
    run.form = std::make_unique<app::TForm1>(run.window, run.Program() + "/");
    run.form->StartMainProgram = false;
    app::StartProgram(run.window, *run.form);
  }
  ASSERT_EQ(run.Message(), "分析升级文件...") << run.form->FailureCause;
  EXPECT_EQ(run.window.Text(Control::Label10), "2");
  {
    test_support::InNetworkNamespace inside(nat.Client());
    EXPECT_TRUE(run.window.Press(Control::Button2));
  }
  EXPECT_EQ(run.form->Outcome, app::UpdateOutcome::kUpdated) << run.Message();
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("v2"));
  EXPECT_EQ(run.SettingsInteger("signed_release"), 2);
  EXPECT_NE(nginx.AccessLog().find("GET /qt482/Bin/kvcore.dll HTTP/2.0 200"), std::string::npos) << nginx.AccessLog();
}

}  // namespace
