// The publisher's command as a vendor runs it: keys that minisign and the
// publisher both use, releases published and checked by minisign and by the
// client's own rules, renewals and key rotation, and bad input refused with
// nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "release/minisign.h"
#include "release/release_comment.h"
#include "release/release_verifier.h"
#include "settings/ini_file.h"
#include "support/signing_tools.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;
using test_support::CommandResult;
using test_support::ReadFile;
using test_support::RunCommand;
using test_support::WriteFile;

using Tree = std::map<std::string, std::string>;

// Every file under a folder (hidden ones too) with its bytes.
Tree Snapshot(const std::string& folder) {
  Tree tree;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file()) tree[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path().string());
  }
  return tree;
}

void Put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, bytes);
}

std::string TrustedComment(const std::string& signature_file) {
  return release::minisign::ParseSignature(ReadFile(signature_file))->trusted_comment;
}

class Publisher : public ::testing::Test {
 protected:
  CommandResult Run(std::vector<std::string> arguments, const std::string& passphrase = "") {
    arguments.insert(arguments.begin(), test_support::PublisherPath());
    if (!passphrase.empty()) {
      WriteFile(dir.File("passphrase"), passphrase + "\n");
      arguments.insert(arguments.end(), {"--passphrase-file", dir.File("passphrase")});
    }
    return RunCommand(arguments);
  }
  CommandResult Publish(const std::string& release, const std::string& key = "") {
    return Run({"publish", release, "--server", server, "--key", key.empty() ? keys.secret_key_file : key});
  }
  CommandResult Verify(const std::string& public_key = "") {
    return Run({"verify", "--server", server, "--public-key", public_key.empty() ? keys.public_key_file : public_key});
  }
  void FirstRelease() {
    Put(release + "/Oxbar_tn.exe", "main v1");
    Put(release + "/Bin/kvcore.dll", "core v1");
    Put(release + "/Report/月报.txt", "report v1");
    const CommandResult published = Publish(release);
    ASSERT_EQ(published.status, 0) << published.output;
  }

  test_support::TempDir dir;
  std::string server = dir.File("server/qt482");
  std::string release = dir.File("release");
  test_support::MinisignKeys keys = test_support::MinisignKeyPair(dir.Path());

  void SetUp() override { fs::create_directories(server); }
};

TEST_F(Publisher, PublishesTwoReleasesThatMinisignAndTheClientRulesAccept) {
  // A server that held unsigned releases up to 3.
  Put(server + "/version.ini", "[kvdatacont]\r\nclient_version=3\r\ndatabase_version=2\r\n");
  Put(server + "/log/3.ini", "[old]\r\nName=old.txt\r\n");
  Put(server + "/Bin/kvcore.dll", "core v1");  // unchanged, yet listed: the first signed release is whole
  FirstRelease();

  EXPECT_EQ(ReadFile(server + "/Bin/kvcore.dll"), "core v1");
  EXPECT_EQ(ReadFile(server + "/" + platform::Utf8ToGbk("Report/月报.txt")), "report v1");
  EXPECT_EQ(ReadFile(server + "/version.ini"), "[kvdatacont]\r\nclient_version=4\r\ndatabase_version=2\r\n");
  for (const char* file : {"/version.ini", "/log/4.ini"}) {
    EXPECT_TRUE(test_support::MinisignVerifies(keys, server + file)) << file;
  }
  settings::TIniFile descriptor(server + "/log/4.ini");
  std::vector<std::string> sections;
  descriptor.ListSections(sections);
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(descriptor.ReadTextValue(sections[0], "Name", ""), "Bin\\kvcore.dll");
  EXPECT_EQ(descriptor.ReadTextValue(sections[0], "type", ""), "BIN");
  EXPECT_EQ(descriptor.ReadTextValue(sections[0], "Size", ""), "7 B");
  EXPECT_EQ(descriptor.ReadTextValue(sections[0], "Bytes", ""), "7");
  EXPECT_EQ(descriptor.ReadTextValue(sections[0], "Hash", ""),
            platform::HexText(platform::Blake2b512::Of("core v1")));
  EXPECT_EQ(descriptor.ReadTextValue(sections[1], "type", ""), "EXE");
  EXPECT_EQ(descriptor.ReadTextValue(sections[2], "Name", ""), platform::Utf8ToGbk("Report/月报.txt"));
  EXPECT_EQ(descriptor.ReadTextValue(sections[2], "type", ""), "TXT");
  const auto first = release::ParseReleaseComment(TrustedComment(server + "/log/4.ini.minisig"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->previous, "-");
  EXPECT_EQ(first->product, "/qt482/");
  const CommandResult verified = Verify();
  EXPECT_EQ(verified.status, 0) << verified.output;

  // The second release names only what changed and links to the first.
  Put(release + "/Oxbar_tn.exe", "main v2");
  const CommandResult second = Publish(release);
  ASSERT_EQ(second.status, 0) << second.output;
  settings::TIniFile five(server + "/log/5.ini");
  five.ListSections(sections);
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(five.ReadTextValue(sections[0], "Name", ""), "Oxbar_tn.exe");
  const auto version = release::ParseReleaseComment(TrustedComment(server + "/version.ini.minisig"));
  EXPECT_EQ(version->release, 5);
  EXPECT_EQ(version->newest, "log/5.ini");
  EXPECT_EQ(release::ParseReleaseComment(TrustedComment(server + "/log/5.ini.minisig"))->previous, "log/4.ini");
  EXPECT_EQ(Verify().status, 0);

  // Publishing the same folder again has nothing to do and writes nothing.
  const Tree before = Snapshot(dir.File("server"));
  EXPECT_EQ(Publish(release).status, 6);
  EXPECT_TRUE(Snapshot(dir.File("server")) == before);
}

TEST_F(Publisher, VerifyListsWhatIsWrongWithTheServerFolder) {
  FirstRelease();
  Put(server + "/Bin/kvcore.dll", "core v1 changed");
  Put(server + "/log/9.ini", "[stray]\r\nName=x\r\n");
  const CommandResult changed = Verify();
  EXPECT_EQ(changed.status, 5);
  EXPECT_NE(changed.output.find("Bin\\kvcore.dll: not the file that was signed"), std::string::npos) << changed.output;
  EXPECT_NE(changed.output.find("descriptor 9 is above the signed release 1"), std::string::npos) << changed.output;

  // Publishing on a folder whose release no longer verifies is refused.
  Put(server + "/log/1.ini", ReadFile(server + "/log/1.ini") + "\r\n");
  const Tree before = Snapshot(dir.File("server"));
  Put(release + "/new.txt", "new");
  const CommandResult refused = Publish(release);
  EXPECT_EQ(refused.status, 3) << refused.output;
  EXPECT_NE(refused.output.find("does not verify"), std::string::npos) << refused.output;
  EXPECT_TRUE(Snapshot(dir.File("server")) == before);
}

TEST_F(Publisher, SignsALargeProductAndRefusesADescriptorLargerThanClientsAccept) {
  // A large product's first release names all its 20,000 files: a
  // descriptor of about 4.3 MB, which clients and verify accept.
  fs::create_directories(release + "/Data");
  for (int i = 0; i < 20000; ++i) WriteFile(release + "/Data/f" + std::to_string(i) + ".dat", std::to_string(i));
  const CommandResult first = Publish(release);
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_GT(fs::file_size(server + "/log/1.ini"), 4000000u);
  const CommandResult verified = Verify();
  EXPECT_EQ(verified.status, 0) << verified.output;

  // Names at their longest make rows of some 700 bytes: a release of enough
  // of them is refused before anything is written.
  const std::string folder = release + "/" + std::string(250, 'd');
  fs::create_directories(folder);
  const size_t count = release::kMaxDescriptorBytes / 650 + 1;
  for (size_t i = 0; i < count; ++i) WriteFile(folder + "/" + std::string(240, 'n') + std::to_string(i), "x");
  const Tree before = Snapshot(dir.File("server"));
  const CommandResult refused = Publish(release);
  EXPECT_EQ(refused.status, 3) << refused.output;
  EXPECT_NE(refused.output.find("log/2.ini: "), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("more than the " + std::to_string(release::kMaxDescriptorBytes) + " that clients accept"),
            std::string::npos)
      << refused.output;
  EXPECT_TRUE(Snapshot(dir.File("server")) == before);
}

TEST_F(Publisher, RefusesNamesAClientCouldNotFetchAndWritesNothing) {
  struct Case {
    const char* name;  // UTF-8, as on the vendor's disk
    const char* reason;
  };
  const Case cases[] = {
      {"a\\b.txt", "folder separator"},
      {"smile😀.txt", "does not convert to GBK"},
      {" lead.txt", "a blank at the start"},
      {".hidden", "hidden"},
      {"Report/deep/x.txt", "deeper than one folder"},
      {"Bin/sub/x.dll", "deeper than one folder"},
      {"version.ini", "the version file"},
      {"log/5.ini", "the updater's own folders"},
      {"NowLog/x", "the updater's own folders"},
      {"bin/same.txt", "lands on the same local file"},
      {"readme.TXT", "lands on the same local file"},
      {"log", "the updater's own folders"},
      {"NOWLOG", "the updater's own folders"},
      {"bin", "the updater's own folders"},
      // Where the server folder cannot take the file: found before anything
      // is put in place, not halfway through.
      {"zz", "a folder of that name is on the server"},
      {"notes/a.txt", "its folder is a file on the server"},
  };
  FirstRelease();
  Put(server + "/zz/kept.txt", "kept");
  Put(server + "/notes", "notes");
  Put(release + "/same.txt", "top-level same");
  Put(release + "/README.txt", "readme");
  Put(release + "/Oxbar_tn.exe", "main v2");  // a real change beside the bad name
  const Tree before = Snapshot(dir.File("server"));
  for (const Case& c : cases) {
    const std::string bad = release + "/" + c.name;
    Put(bad, "bad");
    const CommandResult refused = Publish(release);
    EXPECT_EQ(refused.status, 3) << c.name << ": " << refused.output;
    EXPECT_NE(refused.output.find(c.reason), std::string::npos) << c.name << ": " << refused.output;
    EXPECT_TRUE(Snapshot(dir.File("server")) == before) << c.name;
    fs::remove(bad);
    std::error_code not_empty;
    fs::remove(fs::path(bad).parent_path(), not_empty);  // a folder made for it alone
  }
  // Nothing of the refused runs is left beside the server folder either.
  for (const auto& entry : fs::directory_iterator(dir.File("server"))) {
    EXPECT_EQ(entry.path().filename(), "qt482");
  }
  EXPECT_EQ(Publish(release).status, 0);
}

TEST_F(Publisher, ARenameThatFailsUndoesTheReleaseAndLeavesTheServerFolderAsItWas) {
  FirstRelease();
  // A folder where the next descriptor goes: by the time it is reached the
  // changed files are in place, one of them in a folder made for it.
  Put(server + "/log/2.ini/kept.txt", "kept");
  Put(release + "/Oxbar_tn.exe", "main v2");
  Put(release + "/New/added.txt", "added");
  const Tree before = Snapshot(dir.File("server"));
  const CommandResult failed = Publish(release);
  EXPECT_EQ(failed.status, 7) << failed.output;
  EXPECT_NE(failed.output.find("the server folder is as it was"), std::string::npos) << failed.output;
  EXPECT_TRUE(Snapshot(dir.File("server")) == before);
  EXPECT_FALSE(fs::exists(server + "/New")) << "the folder made for the release is removed";
  EXPECT_EQ(Verify().status, 0);
}

// A link planted in the server folder where the publisher writes or reads
// (log/, a folder a release file goes into, version.ini) would have it put
// the release, its descriptors and signatures or a copied version file
// outside: publish and resign refuse it, writing nothing anywhere, and the
// refusal names the link by its place in the server folder, never by its
// target. The server folder itself may be reached through a link.
TEST_F(Publisher, RefusesLinksInTheServerFolderAndNamesThemNotTheirTargets) {
  struct Case {
    const char* name;
    bool released_before;  // a first release is in the folder before the link is planted
    std::vector<std::pair<std::string, std::string>> links;  // path in the server folder -> target as written
    std::vector<std::string> command;                        // after "--server SERVER --key KEY"
    const char* says;  // the link named; nullptr: accepted
  };
  // Each server folder is base/N/mirror/qt482, beside base/outside.
  const Case cases[] = {
      {"log to a folder outside", false, {{"log", "../../../outside"}}, {"publish"}, "log"},
      {"log to a folder outside, at a renewal", true, {{"log", "../../../outside"}}, {"resign", "--all"}, "log"},
      {"a release file's folder to a folder outside", false, {{"Report", "../../../outside"}}, {"publish"}, "Report"},
      {"Bin to a folder outside", true, {{"Bin", "../../../outside"}}, {"publish"}, "Bin"},
      {"a folder through a chain of links", false, {{"Report", "Docs"}, {"Docs", "../../../outside"}}, {"publish"},
       "Report"},
      {"a folder to a link's target deep below", false, {{"Report", "../../../outside/deep/er"}}, {"publish"},
       "Report"},
      // Its text would be copied into the published version file.
      {"version.ini to a file outside", false, {{"version.ini", "../../../outside/secret.txt"}}, {"publish"},
       "version.ini"},
      {"the server folder itself reached through a link", false, {}, {"publish"}, nullptr},
  };
  const std::string base = dir.File("cases");
  const std::string outside = base + "/outside";
  Put(outside + "/secret.txt", "[kvdatacont]\r\nsecret=outside\r\n");
  Put(outside + "/deep/er/kept.txt", "kept");
  Put(release + "/Oxbar_tn.exe", "main v1");
  Put(release + "/Bin/kvcore.dll", "core v1");
  Put(release + "/Report/月报.txt", "report v1");
  const Tree outside_before = Snapshot(outside);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mirror = base + "/" + std::to_string(++n) + "/mirror";
    server = mirror + "/qt482";
    fs::create_directories(server);
    if (c.released_before) {
      ASSERT_EQ(Publish(release).status, 0);
      Put(release + "/Oxbar_tn.exe", "main v" + std::to_string(n + 1));  // the next release has a change
    }
    for (const auto& [path, target] : c.links) {
      // What the link replaces moves aside, so that it is not there to be found.
      std::error_code none;
      fs::rename(server + "/" + path, mirror + "/moved-" + path, none);
      fs::create_symlink(target, server + "/" + path);
    }
    if (c.says == nullptr) {
      fs::create_directory_symlink(mirror, base + "/" + std::to_string(n) + "/linked");
      server = base + "/" + std::to_string(n) + "/linked/qt482";
    }
    const Tree before = Snapshot(base + "/" + std::to_string(n));
    std::vector<std::string> arguments = c.command;
    if (arguments.front() == "publish") arguments.push_back(release);
    arguments.insert(arguments.end(), {"--server", server, "--key", keys.secret_key_file});
    const CommandResult result = Run(arguments);
    if (c.says == nullptr) {
      EXPECT_EQ(result.status, 0) << result.output;
      EXPECT_EQ(ReadFile(mirror + "/qt482/Bin/kvcore.dll"), "core v1");
      continue;
    }
    EXPECT_EQ(result.status, 3) << result.output;
    EXPECT_NE(result.output.find(std::string(c.says) + ": a link in the server folder"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("outside"), std::string::npos) << "names the target: " << result.output;
    EXPECT_EQ(result.output.find("../"), std::string::npos) << "names the target: " << result.output;
    EXPECT_TRUE(Snapshot(base + "/" + std::to_string(n)) == before) << "wrote into the server folder";
    EXPECT_TRUE(Snapshot(outside) == outside_before) << "wrote outside";
    for (const auto& entry : fs::directory_iterator(mirror)) {
      EXPECT_EQ(entry.path().filename().string().find(".publisher-"), std::string::npos) << "staging left behind";
    }
  }
}

TEST_F(Publisher, ResignRenewsTheExpiryAndRotatesTheKey) {
  FirstRelease();
  const std::string version = ReadFile(server + "/version.ini");
  const auto before = release::ParseReleaseComment(TrustedComment(server + "/version.ini.minisig"));
  const CommandResult renewed =
      Run({"resign", "--server", server, "--key", keys.secret_key_file, "--valid-days", "90"});
  ASSERT_EQ(renewed.status, 0) << renewed.output;
  const auto after = release::ParseReleaseComment(TrustedComment(server + "/version.ini.minisig"));
  EXPECT_GT(after->expires, before->expires + 59 * 86400);
  EXPECT_EQ(after->newest_hash, before->newest_hash);
  EXPECT_EQ(ReadFile(server + "/version.ini"), version);
  EXPECT_EQ(Verify().status, 0);

  // A new key signs everything anew, accepting the old key's release.
  const test_support::MinisignKeys next = test_support::MinisignKeyPair(dir.Path(), "next");
  EXPECT_EQ(Run({"resign", "--server", server, "--key", next.secret_key_file, "--all"}).status, 3)
      << "the old key's release is not trusted without --trust-key";
  const CommandResult rotated = Run(
      {"resign", "--server", server, "--key", next.secret_key_file, "--all", "--trust-key", keys.public_key_file});
  ASSERT_EQ(rotated.status, 0) << rotated.output;
  EXPECT_EQ(Verify(next.public_key).status, 0);
  EXPECT_EQ(Verify().status, 5);
}

TEST_F(Publisher, KeysMoveBetweenMinisignAndThePublisherWithTheirPassphrase) {
  // A key made by minisign -G with a password (given on its standard input).
  const CommandResult made = RunCommand(
      {"minisign", "-G", "-p", dir.File("m.pub"), "-s", dir.File("m.key")}, "minisign password\nminisign password\n");
  ASSERT_EQ(made.status, 0) << made.output;
  Put(release + "/a.txt", "a");
  const Tree empty = Snapshot(dir.File("server"));
  const CommandResult wrong =
      Run({"publish", release, "--server", server, "--key", dir.File("m.key")}, "not the password");
  EXPECT_EQ(wrong.status, 4);
  EXPECT_NE(wrong.output.find("Wrong passphrase"), std::string::npos) << wrong.output;
  EXPECT_TRUE(Snapshot(dir.File("server")) == empty);
  ASSERT_EQ(Run({"publish", release, "--server", server, "--key", dir.File("m.key")}, "minisign password").status, 0);
  EXPECT_EQ(Verify(dir.File("m.pub")).status, 0);

  // A key made by the publisher, used by minisign with the same passphrase.
  const CommandResult ours = Run(
      {"keygen", "--public-key", dir.File("p.pub"), "--secret-key", dir.File("p.key")}, "publisher passphrase");
  ASSERT_EQ(ours.status, 0) << ours.output;
  WriteFile(dir.File("note.txt"), "signed by minisign with the publisher's key");
  const CommandResult signed_ =
      RunCommand({"minisign", "-S", "-s", dir.File("p.key"), "-m", dir.File("note.txt")}, "publisher passphrase\n");
  ASSERT_EQ(signed_.status, 0) << signed_.output;
  const test_support::MinisignKeys publisher_keys{dir.File("p.pub"), dir.File("p.key"), ""};
  EXPECT_TRUE(test_support::MinisignVerifies(publisher_keys, dir.File("note.txt")));
  EXPECT_EQ(fs::status(dir.File("p.key")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A link planted where the secret key is first written is not followed:
  // the key goes nowhere but its own new file.
  WriteFile(dir.File("elsewhere"), "a file others may read");
  fs::create_symlink(dir.File("elsewhere"), dir.File("q.key.new"));
  const CommandResult planted =
      Run({"keygen", "--public-key", dir.File("q.pub"), "--secret-key", dir.File("q.key"), "--unencrypted"});
  EXPECT_EQ(planted.status, 7) << planted.output;
  EXPECT_EQ(ReadFile(dir.File("elsewhere")), "a file others may read");
  EXPECT_FALSE(fs::exists(dir.File("q.key")));
  EXPECT_EQ(Run({"keygen", "--public-key", dir.File("p.pub"), "--secret-key", dir.File("p.key"), "--unencrypted"}).status,
            2)
      << "an existing key is not replaced without --force";
}

TEST(PublisherUsage, HelpAndVersionPrintAndAnUnknownCommandIsWrongUsage) {
  for (const char* help : {"--help", "-h", "help"}) {
    const CommandResult asked = RunCommand({test_support::PublisherPath(), help});
    EXPECT_EQ(asked.status, 0) << help;
    EXPECT_EQ(asked.output.rfind("usage: publisher keygen", 0), 0u) << asked.output;
    EXPECT_NE(asked.output.find("publisher --help | --version"), std::string::npos) << asked.output;
  }
  for (const char* version : {"--version", "version"}) {
    const CommandResult asked = RunCommand({test_support::PublisherPath(), version});
    EXPECT_EQ(asked.status, 0) << version;
    EXPECT_EQ(asked.output, "publisher 1.0.0\n") << version;
  }
  const CommandResult unknown = RunCommand({test_support::PublisherPath(), "sign"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.output.find("unknown command sign"), std::string::npos) << unknown.output;
}

}  // namespace
