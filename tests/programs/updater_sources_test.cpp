// The updater program's command line with release sources, run as an
// administrator runs it: an update over HTTPS from nginx (127.0.48.6) after
// a first source that refuses connections, with the sources tried in the
// JSON, and --from a copy of the product folder on a read-only file system.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "settings/ini_file.h"
#include "support/nginx_server.h"
#include "support/json_fields.h"
#include "support/private_mount.h"
#include "support/product_fixture.h"
#include "support/published_product.h"
#include "support/signing_tools.h"
#include "support/test_certificates.h"
#include "support/test_util.h"

namespace {

using test_support::JsonFields;
using test_support::MainProgramScript;
using test_support::ReadFile;
using test_support::WriteFile;

// A published product at release 2 and a program folder at release 1 with
// a copy of the updater.
class SourcesCommandLine : public ::testing::Test {
 protected:
  // The product is published twice, so the server holds release 2 while the program folder holds
  // the release 1 main program; the update tests expect the move from 1 to 2.
  SourcesCommandLine() : product(base.File("www/qt482"), base.Path()) {
    product.Publish({{"Oxbar_tn.exe", MainProgramScript("v1")}, {"Bin/kvcore.dll", "core v1"}});
    product.Publish({{"Oxbar_tn.exe", MainProgramScript("v2")}, {"Bin/kvcore.dll", "core v2"}});
    std::filesystem::create_directories(Local(""));
    // The updater is run from a copy inside the program folder it updates, and owner_all gives the
    // owner read, write and execute on that copy so it can be started.
    std::filesystem::copy_file(UPDATER_PROGRAM, Local("updater"));
    std::filesystem::permissions(Local("updater"), std::filesystem::perms::owner_all);
    WriteFile(Local("Oxbar_tn.exe"), MainProgramScript("v1"));
  }
  std::string Local(const std::string& relative) const { return base.File("program/" + relative); }
  void WriteSettings(const std::string& extra) const {
    // Each settings file starts at signed_release=1, and any extra lines follow with the same CRLF
    // endings.
    WriteFile(Local("updateset.inf"), test_support::SettingsFileText("127.0.48.250", 1, "signed_release=1\r\n" + extra));
  }
  test_support::CommandResult Updater(std::vector<std::string> arguments) const {
    // The copied updater's path becomes the first argument, so callers pass only the options.
    arguments.insert(arguments.begin(), Local("updater"));
    return test_support::RunCommand(arguments);
  }
  int32_t Setting(const std::string& key) const {
    // The default of -999 tells a missing key apart from any value the updater writes.
    return settings::TIniFile(Local("updateset.inf")).ReadIntegerValue("kvdatacont", key, -999);
  }

  test_support::TempDir base;
  test_support::PublishedProduct product;
};

TEST_F(SourcesCommandLine, UpdatesOverHttpsAfterASourceThatRefusesAndListsBoth) {
  test_support::TestCA ca(base.Path());
  // The certificate names the server by IP address because the sources are IP URLs; tls_ca_file in
  // the settings makes the updater trust this CA.
  const test_support::IssuedCertificate cert = ca.Issue("server", {.ip_addresses = {"127.0.48.6"}});
  test_support::Nginx nginx({.root = base.File("www"), .address = "127.0.48.6", .cert_file = cert.cert_file,
                             .key_file = cert.key_file});
  WriteSettings("public_key=" + product.PublicKey() + "\r\ntls_ca_file=" + ca.CertFile() +
                "\r\nsources=https://127.0.48.7/qt482/, https://127.0.48.6/qt482/\r\n");
  const test_support::CommandResult run = Updater({"--update", "--no-start", "--quiet", "--json"});
  // In both tests a finished update exits with 11, while a check that finds release 2 exits with
  // 10.
  EXPECT_EQ(run.status, 11) << run.output;
  const auto json = JsonFields(run.output);
  EXPECT_EQ(json.at("outcome"), "updated");
  EXPECT_EQ(json.at("source"), "https://127.0.48.6/qt482/");
  EXPECT_EQ(json.at("sources.length"), "2");
  EXPECT_EQ(json.at("sources.0.url"), "https://127.0.48.7/qt482/");
  EXPECT_EQ(json.at("sources.0.file"), "version.ini");
  EXPECT_EQ(json.at("sources.0.outcome"), "unreachable");
  // The flattened JSON gives a missing field as the string "null", so the refused source must
  // carry a reason and the used one must not.
  EXPECT_NE(json.at("sources.0.reason"), "null");
  EXPECT_EQ(json.at("sources.1.outcome"), "used");
  EXPECT_EQ(json.at("sources.1.reason"), "null");
  EXPECT_EQ(Setting("signed_release"), 2);
  EXPECT_EQ(ReadFile(Local("Oxbar_tn.exe")), MainProgramScript("v2"));
}

TEST_F(SourcesCommandLine, FromAFolderOnAReadOnlyFileSystem) {
  product.CopyTo(base.File("usb/qt482"));
  std::string why;
  // When the read-only mount cannot be made, the test is skipped with the message returned in why.
  const auto read_only = test_support::PrivateMount::ReadOnly(base.File("usb"), why);
  if (!read_only) GTEST_SKIP() << why;
  // The settings name a source that is not there: --from takes its place.
  WriteSettings("public_key=" + product.PublicKey() + "\r\nsources=https://127.0.48.7/qt482/\r\n");
  const test_support::CommandResult check = Updater({"--check", "--quiet", "--from", base.File("usb/qt482"), "--json"});
  EXPECT_EQ(check.status, 10) << check.output;
  const auto checked = JsonFields(check.output);
  EXPECT_EQ(checked.at("source"), "file://" + base.File("usb/qt482/"));
  // A single source shows that --from replaces the settings' sources rather than adding to them.
  EXPECT_EQ(checked.at("sources.length"), "1");
  const test_support::CommandResult update =
      Updater({"--update", "--no-start", "--quiet", "--from=" + base.File("usb/qt482")});
  EXPECT_EQ(update.status, 11) << update.output;
  EXPECT_EQ(Setting("signed_release"), 2);
  EXPECT_EQ(ReadFile(Local("Oxbar_tn.exe")), MainProgramScript("v2"));
}

TEST_F(SourcesCommandLine, FromIsRefusedWithoutAKeyAndForAFolderThatIsNotThere) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string settings;
    int status;
    const char* says;
  };
  // The "twice" case names folders that do not exist, yet it expects the duplicate message, so the
  // duplicate is caught before any folder is checked.
  const Case cases[] = {
      {"no release key", {"--check", "--json", "--from", base.File("www/qt482")}, "", 4, "settings_refused"},
      {"no such folder", {"--check", "--from", base.File("nowhere")}, "public_key=" + product.PublicKey() + "\r\n", 2,
       "--from: no such folder"},
      {"twice", {"--check", "--from", "a", "--from", "b"}, "", 2, "--from is given twice"},
  };
  for (const Case& c : cases) {
    // Each case rewrites the settings file, so the cases do not depend on one another.
    WriteSettings(c.settings);
    const test_support::CommandResult run = Updater(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.what << ": " << run.output;
    // client_version still reading 1 shows that a refused run leaves the settings file's version
    // as it was written.
    EXPECT_EQ(Setting("client_version"), 1) << c.what;
  }
}

}  // namespace
