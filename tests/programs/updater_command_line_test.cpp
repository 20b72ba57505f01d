// The updater's command line as an administrator runs it: the real program,
// copied into a program folder of the test's own, started as a child process
// without a display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset),
// against pyftpdlib on port 21 of a loopback address of the test's own
// (127.0.18.N). Each mode and each exit status, the JSON parsed by Python's
// json module, the output on standard error, and the files left on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "settings/ini_file.h"
#include "support/delta_releases.h"
#include "support/json_fields.h"
#include "support/private_mount.h"
#include "support/product_fixture.h"
#include "support/pyftpd.h"
#include "support/scripted_ftp_peer.h"
#include "support/signing_tools.h"
#include "support/test_certificates.h"
#include "support/test_util.h"

namespace {

using test_support::JsonFields;
using test_support::ReadFile;
using test_support::WaitUntil;
using test_support::WriteFile;
using Names = std::vector<std::string>;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Outcome {
  bool ended = false;  // ended by itself, by exit, within the deadline
  int status = -1;
  std::string out;
  std::string err;
  bool output_ended = false;  // on pipes: both reached their end within the deadline
};

// Where the program's standard output and error go.
enum class Output {
  kFiles,  // files, read once the program has ended
  kPipes,  // pipes, read to their end (the end of every writer) as a shell's $(...) or "| jq" does
  kStdoutWithoutReader,  // standard output a pipe whose reader has gone ("| head -1"), standard error a file
  kStdoutOnFullDisk,     // standard output /dev/full ("> result.json" on a full disk), standard error a file
};

// Reads both pipes until each reaches its end or the deadline passes.
bool ReadToEnd(int out_fd, int err_fd, Outcome& outcome, std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* texts[2] = {&outcome.out, &outcome.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
      }
    }
  }
  return true;
}

// Runs the program with the arguments in working_folder, with the
// environment less the display variables plus extra; kills it after the
// deadline.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& working_folder, const std::vector<std::string>& extra = {},
                   std::chrono::seconds deadline = std::chrono::seconds(120), Output output = Output::kFiles) {
  std::vector<std::string> variables = test_support::EnvironmentWithoutDisplay(extra);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argv_text) argv.push_back(argument.data());
  argv.push_back(nullptr);

  test_support::TempDir capture;
  const std::string out = capture.File("stdout");
  const std::string err = capture.File("stderr");
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output == Output::kPipes) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipes";
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  } else {
    if (output == Output::kStdoutWithoutReader) {
      if (::pipe2(out_pipe, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
      ::close(out_pipe[0]);
      out_pipe[0] = -1;
      posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    } else {
      const bool full = output == Output::kStdoutOnFullDisk;
      posix_spawn_file_actions_addopen(&actions, 1, full ? "/dev/full" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  // As a shell starts it: no signal blocked, SIGPIPE as the system has it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  Outcome outcome;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  for (const int fd : {out_pipe[1], err_pipe[1]}) {
    if (fd >= 0) ::close(fd);
  }
  if (spawned == 0 && output == Output::kPipes) outcome.output_ended = ReadToEnd(out_pipe[0], err_pipe[0], outcome, deadline);
  for (const int fd : {out_pipe[0], err_pipe[0]}) {
    if (fd >= 0) ::close(fd);
  }
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return outcome;
  }
  int status = 0;
  const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, deadline);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  outcome.ended = ended && WIFEXITED(status);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (output != Output::kPipes) outcome.err = ReadFile(err);
  if (output == Output::kFiles) outcome.out = ReadFile(out);
  return outcome;
}

Names RowFields(const std::map<std::string, std::string>& json, const std::string& field) {
  Names values;
  const int rows = std::stoi(json.at("rows.length"));
  for (int row = 0; row < rows; ++row) values.push_back(json.at("rows." + std::to_string(row) + "." + field));
  return values;
}

const Names kStandardRows{"Oxbar_tn.exe", "Bin\\abc.dll", "Report/月报.txt", "update.sql", "Bin\\核心.dll", "说明.txt"};

// A base folder with the server's root (server/) and the program folder
// (program/) holding a copy of the updater and an old main program.
class CommandLineRun {
 public:
  explicit CommandLineRun(std::string address) : address_(std::move(address)), product(base.File("server")) {
    std::filesystem::create_directories(Program());
    std::filesystem::copy_file(UPDATER_PROGRAM, Local("updater"));
    std::filesystem::permissions(Local("updater"), std::filesystem::perms::owner_all);
    WriteFile(Local("Oxbar_tn.exe"), test_support::MainProgramScript("old"));
  }
  ~CommandLineRun() {
    // Lets a main program that was started end.
    if (IsFile(Local("started.marker"))) WriteFile(Local("release.marker"), "");
  }

  std::string Program() const { return base.File("program"); }
  std::string Local(const std::string& relative) const { return Program() + "/" + relative; }
  const std::string& Address() const { return address_; }

  void StartServer() {
    server = std::make_unique<test_support::PyFtpd>(test_support::PyFtpdOptions{
        .root = base.File("server"), .address = address_, .port = 21, .user = "tarnivelo", .password = "qmzwkt"});
  }
  void WriteSettings(int client_version, const std::string& extra = "", const std::string& path = "") const {
    WriteFile(path.empty() ? Local("updateset.inf") : path,
              test_support::SettingsFileText(address_, client_version, extra));
  }
  Outcome Updater(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                  std::chrono::seconds deadline = std::chrono::seconds(120), Output output = Output::kFiles) const {
    return RunProgram(Local("updater"), arguments, base.Path(), environment, deadline, output);
  }
  int32_t Setting(const std::string& key, const std::string& path = "") const {
    return settings::TIniFile(path.empty() ? Local("updateset.inf") : path).ReadIntegerValue("kvdatacont", key, -999);
  }

  test_support::TempDir base;

 private:
  std::string address_;

 public:
  test_support::ProductFixture product;
  std::unique_ptr<test_support::PyFtpd> server;
};

TEST(UpdaterCommandLine, CheckListsTheRowsAndSaysUpdatesAreAvailableWithoutFetchingThem) {
  CommandLineRun run("127.0.18.2");
  run.product.Standard();
  run.StartServer();
  run.WriteSettings(5);

  const Outcome json_run = run.Updater({"--check", "--json"});
  ASSERT_TRUE(json_run.ended) << json_run.err;
  EXPECT_EQ(json_run.status, 10) << json_run.err;
  const auto json = JsonFields(json_run.out);
  EXPECT_EQ(json.at("mode"), "check");
  EXPECT_EQ(json.at("outcome"), "updates_available");
  EXPECT_EQ(json.at("exit_status"), "10");
  EXPECT_EQ(json.at("local_version"), "5");
  EXPECT_EQ(json.at("offered_version"), "10");
  EXPECT_EQ(json.at("error"), "null");
  EXPECT_EQ(json.at("errors.length"), "0");
  EXPECT_EQ(json.at("settings_file"), run.Local("updateset.inf"));
  EXPECT_EQ(json.at("started"), "false");
  EXPECT_EQ(json.at("main_program"), "null") << "named by the download";
  EXPECT_EQ(RowFields(json, "name"), kStandardRows);
  EXPECT_EQ(RowFields(json, "type"), (Names{"EXE", "bin", "RPT", "SCRIPTS", "BIN", "DOC"}));
  EXPECT_EQ(RowFields(json, "size"), (Names{"1KB", "2KB", "1KB", "0", "3KB", "1KB"}));
  EXPECT_EQ(RowFields(json, "status"), Names(6, "未下载"));
  EXPECT_EQ(RowFields(json, "outcome"), Names(6, "pending"));
  // The check's own files, and none of the rows'.
  EXPECT_TRUE(IsFile(run.Local("Update/nowlog/10.ini")));
  EXPECT_FALSE(IsFile(run.Local("Update/Oxbar_tn.exe")));
  EXPECT_FALSE(IsFile(run.Local("Update/abc.dll")));
  EXPECT_EQ(run.Setting("client_version"), 5);
  // The close wrote what the window's close writes.
  EXPECT_EQ(settings::TIniFile(run.Local("updateset.inf")).ReadTextValue("kvdatacont", "update", ""), run.Address());

  // For a person: the rows on standard output, tab-separated, and a summary.
  const Outcome plain = run.Updater({"--check"});
  EXPECT_EQ(plain.status, 10) << plain.err;
  EXPECT_NE(plain.out.find("Report/月报.txt\tRPT\t1KB\t"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("Updates available: version 5 -> 10, 6 files.\n"), std::string::npos) << plain.out;
  EXPECT_NE(plain.err.find("分析升级文件...\n"), std::string::npos) << plain.err;
}

TEST(UpdaterCommandLine, UpdateFetchesEveryRowRecordsTheVersionsAndStartsTheMainProgram) {
  CommandLineRun run("127.0.18.3");
  run.product.Standard();
  // A file of several megabytes: hundreds of blocks, and a handful of lines.
  const std::string large = test_support::RandomBytes(3 << 20, 18);
  run.product.File("说明.txt", large);
  run.StartServer();
  run.WriteSettings(5);

  const Outcome update = run.Updater({"--update", "--json"});
  ASSERT_TRUE(update.ended) << update.err;
  EXPECT_EQ(update.status, 11) << update.err;
  const auto json = JsonFields(update.out);
  EXPECT_EQ(json.at("mode"), "update");
  EXPECT_EQ(json.at("outcome"), "updated");
  EXPECT_EQ(json.at("error"), "null");
  EXPECT_EQ(json.at("main_program"), "Oxbar_tn.exe");
  EXPECT_EQ(json.at("started"), "true");
  EXPECT_EQ(RowFields(json, "name"), kStandardRows);
  EXPECT_EQ(RowFields(json, "status"), Names(6, "完成"));
  EXPECT_EQ(RowFields(json, "outcome"), Names(6, "done"));

  EXPECT_EQ(ReadFile(run.Local("Update/说明.txt")), large);
  EXPECT_EQ(ReadFile(run.Local("Update/核心.dll")), ReadFile(run.product.Dir() + "/Bin/" + platform::Utf8ToGbk("核心.dll")));
  EXPECT_EQ(run.Setting("client_version"), 10);
  EXPECT_EQ(run.Setting("database_version"), 4);
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("new"));
  EXPECT_TRUE(WaitUntil([&] { return IsFile(run.Local("started.marker")); }));
  EXPECT_EQ(ReadFile(run.Local("started.marker")), "new\n");

  // Standard error is not a terminal here: plain lines, one as each row
  // starts and one as it ends, never one per block.
  EXPECT_NE(update.err.find("下载中  说明.txt\n完成  说明.txt\n"), std::string::npos) << update.err;
  EXPECT_EQ(update.err.find('\r'), std::string::npos);
  EXPECT_LT(std::count(update.err.begin(), update.err.end(), '\n'), 30) << update.err;

  // Nothing newer now: up to date, for --update as for --check.
  const Outcome again = run.Updater({"--update"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Up to date: version 10.\n");
  EXPECT_EQ(run.Updater({"--check", "--quiet"}).status, 0);
}

// The main program runs on after the updater: started detached, it must
// not hold the updater's output open, or "$(updater --update --json)" and
// "updater --update --json | jq" would wait for the product to end, and what
// the product prints would land in the JSON.
TEST(UpdaterCommandLine, TheStartedMainProgramDoesNotHoldTheOutputOpen) {
  CommandLineRun run("127.0.18.17");
  run.product.Standard();
  run.product.File("Oxbar_tn.exe", test_support::OutputKeepingMainProgramScript("new"));
  run.StartServer();
  run.WriteSettings(5);

  const Outcome update = run.Updater({"--update", "--json"}, {}, std::chrono::seconds(120), Output::kPipes);
  EXPECT_TRUE(update.output_ended) << "the output was still open: " << update.err;
  ASSERT_TRUE(update.ended) << update.err;
  EXPECT_EQ(update.status, 11) << update.err;
  // The product ran, and was still waiting when the output ended.
  EXPECT_TRUE(WaitUntil([&] { return IsFile(run.Local("started.marker")); }));
  EXPECT_FALSE(IsFile(run.Local("finished.marker")));
  const auto json = JsonFields(update.out);
  EXPECT_EQ(json.at("outcome"), "updated");
  EXPECT_EQ(json.at("started"), "true");
  EXPECT_EQ(update.out.find("the product"), std::string::npos) << update.out;
  EXPECT_EQ(update.err.find("the product"), std::string::npos) << update.err;
  // The updater ignores SIGPIPE for itself; the product gets it back.
  ASSERT_TRUE(WaitUntil([&] { return IsFile(run.Local("signals.marker")); }));
  const std::string ignored = ReadFile(run.Local("signals.marker"));
  ASSERT_EQ(ignored.rfind("SigIgn:", 0), 0u) << ignored;
  EXPECT_EQ(std::stoull(ignored.substr(7), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << ignored;
}

// "started" says what happened: an installed main program that the system
// cannot run, or none at all, was not started, though the update is in place.
TEST(UpdaterCommandLine, StartedIsTrueOnlyWhenTheMainProgramRan) {
  const struct {
    const char* address;
    const char* main_program;    // Sys_name
    const char* server_program;  // its bytes on the server; nullptr: not there
  } cases[] = {
      {"127.0.18.21", "Oxbar_tn.exe", "#!/nonexistent/interpreter\necho ran > started.marker\n"},
      {"127.0.18.22", "Korvane.exe", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main_program);
    CommandLineRun run(c.address);
    run.product.Standard();
    if (c.server_program != nullptr) run.product.File(c.main_program, c.server_program);
    run.StartServer();
    run.WriteSettings(5, std::string("[mainapp]\r\nSys_name=") + c.main_program + "\r\n");

    const Outcome update = run.Updater({"--update", "--json"});
    ASSERT_TRUE(update.ended) << update.err;
    EXPECT_EQ(update.status, 11) << update.err;
    const auto json = JsonFields(update.out);
    EXPECT_EQ(json.at("main_program"), c.main_program);
    EXPECT_EQ(json.at("started"), "false");
    EXPECT_EQ(run.Setting("client_version"), 10);

    run.WriteSettings(5, std::string("[mainapp]\r\nSys_name=") + c.main_program + "\r\n");
    const Outcome plain = run.Updater({"--update"});
    EXPECT_EQ(plain.status, 11) << plain.err;
    EXPECT_TRUE(EndsWith(plain.out, std::string("; ") + c.main_program + " could not be started.\n")) << plain.out;
    EXPECT_FALSE(IsFile(run.Local("started.marker")));
  }
}

// "updater --check | head -1" whose reader has gone, "> result.json" on a
// full disk: the result is lost, which the run says (status 1, the reason on
// standard error) instead of ending by SIGPIPE or reporting its outcome.
TEST(UpdaterCommandLine, AResultThatCannotBeWrittenIsAFailureOfTheRun) {
  CommandLineRun run("127.0.18.20");
  run.product.Standard();
  run.StartServer();
  run.WriteSettings(5);
  const struct {
    Output output;
    std::vector<std::string> arguments;
    const char* why;
  } cases[] = {
      {Output::kStdoutWithoutReader, {"--check"}, "Broken pipe"},
      {Output::kStdoutWithoutReader, {"--check", "--json"}, "Broken pipe"},
      {Output::kStdoutOnFullDisk, {"--check", "--json", "--quiet"}, "No space left on device"},
      {Output::kStdoutOnFullDisk, {"--version"}, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Outcome check = run.Updater(c.arguments, {}, std::chrono::seconds(120), c.output);
    ASSERT_TRUE(check.ended) << "ended by a signal, or not at all: " << check.err;
    EXPECT_EQ(check.status, 1) << check.err;
    EXPECT_TRUE(EndsWith(check.err, std::string("updater: cannot write the result to standard output: ") + c.why + "\n"))
        << check.err;
  }
}

TEST(UpdaterCommandLine, NoStartInstallsWithoutStartingAndSettingsNamesAnotherFile) {
  CommandLineRun run("127.0.18.4");
  run.product.Standard();
  run.StartServer();
  // The settings elsewhere, named relative to the working folder; none beside the program.
  std::filesystem::create_directories(run.base.File("etc"));
  const std::string settings = run.base.File("etc/korvane.inf");
  run.WriteSettings(5, "", settings);

  const Outcome update = run.Updater({"--update", "--no-start", "--quiet", "--settings", "etc/korvane.inf"});
  ASSERT_TRUE(update.ended);
  EXPECT_EQ(update.status, 11) << update.err;
  EXPECT_EQ(update.out, "") << "quiet";
  EXPECT_EQ(update.err, "") << "quiet, and nothing went wrong";
  EXPECT_EQ(run.Setting("client_version", settings), 10);
  EXPECT_EQ(settings::TIniFile(settings).ReadTextValue("kvdatacont", "update", ""), run.Address());
  EXPECT_FALSE(std::filesystem::exists(run.Local("updateset.inf"))) << "the program's own file is not made";
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("new"));

  // The next run (long enough for a started program to have said so) is up
  // to date through the same file, and nothing was started.
  const Outcome check = run.Updater({"--check", "--json", "--settings=" + settings});
  EXPECT_EQ(check.status, 0) << check.err;
  const auto json = JsonFields(check.out);
  EXPECT_EQ(json.at("outcome"), "up_to_date");
  EXPECT_EQ(json.at("local_version"), "10");
  EXPECT_EQ(json.at("settings_file"), settings);
  EXPECT_FALSE(IsFile(run.Local("started.marker")));
}

// The installed main program keeps the mode of the one it replaces, and is
// 0755 less the umask where there was none, also when nothing starts it: a
// product that an administrator installed for other users stays theirs to
// run. On 127.0.40.10 to 12.
TEST(UpdaterCommandLine, NoStartKeepsTheModeOfTheMainProgramItReplaces) {
  struct Case {
    const char* address;
    mode_t before;  // 0: no main program installed
    mode_t after;
  };
  const Case cases[] = {{"127.0.40.10", 0755, 0755}, {"127.0.40.11", 0750, 0750}, {"127.0.40.12", 0, 0755}};
  const mode_t old_umask = umask(022);  // the updater started below inherits it
  for (const Case& c : cases) {
    CommandLineRun run(c.address);
    run.product.Standard();
    run.StartServer();
    run.WriteSettings(5);
    if (c.before == 0) {
      std::filesystem::remove(run.Local("Oxbar_tn.exe"));
    } else {
      ASSERT_EQ(chmod(run.Local("Oxbar_tn.exe").c_str(), c.before), 0);
    }
    const Outcome update = run.Updater({"--update", "--no-start", "--quiet"});
    ASSERT_TRUE(update.ended) << c.address;
    EXPECT_EQ(update.status, 11) << c.address << ": " << update.err;
    EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("new")) << c.address;
    struct stat st;
    ASSERT_EQ(lstat(run.Local("Oxbar_tn.exe").c_str(), &st), 0) << c.address;
    EXPECT_EQ(st.st_mode & 07777, c.after) << c.address;
  }
  umask(old_umask);
}

TEST(UpdaterCommandLine, ASignedReleaseIsRecordedInTheNamedSettingsFileAndAChangedFileRefused) {
  CommandLineRun run("127.0.18.5");
  const std::string publisher = test_support::PublisherPath();
  const std::string server = run.product.Dir();
  ASSERT_EQ(test_support::RunCommand({publisher, "keygen", "--unencrypted", "--public-key", run.base.File("r.pub"),
                                      "--secret-key", run.base.File("r.key")})
                .status,
            0);
  const std::string key_file = ReadFile(run.base.File("r.pub"));
  const std::string public_key = key_file.substr(key_file.find('\n') + 1, 56);
  const std::string release = run.base.File("release");
  std::filesystem::create_directories(release + "/Bin");
  WriteFile(release + "/Oxbar_tn.exe", test_support::MainProgramScript("v1"));
  WriteFile(release + "/Bin/kvcore.dll", "core v1");
  ASSERT_EQ(test_support::RunCommand({publisher, "publish", release, "--server", server, "--key", run.base.File("r.key")})
                .status,
            0);
  WriteFile(release + "/Oxbar_tn.exe", test_support::MainProgramScript("v2"));
  WriteFile(release + "/Bin/kvcore.dll", "core v2");
  ASSERT_EQ(test_support::RunCommand({publisher, "publish", release, "--server", server, "--key", run.base.File("r.key")})
                .status,
            0);
  run.StartServer();
  const std::string settings = run.base.File("signed.inf");
  const std::string signed_keys = "public_key=" + public_key + "\r\nsigned_release=1\r\n";
  run.WriteSettings(1, signed_keys, settings);

  // A changed file on the server: refused by its signed hash, nothing installed.
  const std::string genuine = ReadFile(server + "/Bin/kvcore.dll");
  WriteFile(server + "/Bin/kvcore.dll", "core v2 with something added");
  const Outcome refused = run.Updater({"--update", "--no-start", "--json", "--settings", settings});
  EXPECT_EQ(refused.status, 4) << refused.err;
  const auto refusal = JsonFields(refused.out);
  EXPECT_EQ(refusal.at("outcome"), "signature_refused");
  EXPECT_EQ(refusal.at("error"), "有文件下载失败或未通过校验，未安装任何文件!");
  EXPECT_EQ(run.Setting("signed_release", settings), 1);
  EXPECT_EQ(run.Setting("client_version", settings), 1);
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("old"));

  WriteFile(server + "/Bin/kvcore.dll", genuine);
  const Outcome update = run.Updater({"--update", "--no-start", "--settings", settings});
  EXPECT_EQ(update.status, 11) << update.err;
  EXPECT_EQ(run.Setting("signed_release", settings), 2);
  EXPECT_EQ(run.Setting("client_version", settings), 2);
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("v2"));
  EXPECT_FALSE(std::filesystem::exists(run.Local("updateset.inf")));
}

TEST(UpdaterCommandLine, AFailedRowInstallsNothingAndSaysWhichRow) {
  CommandLineRun run("127.0.18.6");
  run.product.Standard();
  run.product.Descriptor("11.ini", {{"a", "gone.txt", "DOC", "1KB", "2024-07-01"}});
  run.product.Version(11, 4);
  run.StartServer();
  run.WriteSettings(5);

  const Outcome update = run.Updater({"--update", "--json"});
  EXPECT_EQ(update.status, 5) << update.err;
  const auto json = JsonFields(update.out);
  EXPECT_EQ(json.at("outcome"), "rows_failed");
  EXPECT_EQ(json.at("error"), "下载未完成：有文件下载失败，请重新检测!");
  EXPECT_EQ(json.at("rows.6.name"), "gone.txt");
  EXPECT_EQ(json.at("rows.6.outcome"), "failed");
  EXPECT_EQ(json.at("rows.0.outcome"), "done");
  EXPECT_EQ(json.at("started"), "false");
  EXPECT_EQ(run.Setting("client_version"), 5);
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("old"));
}

TEST(UpdaterCommandLine, ALocalFileThatCannotBeWrittenHasAStatusOfItsOwn) {
  CommandLineRun run("127.0.18.7");
  run.product.Standard();
  run.StartServer();
  run.WriteSettings(5);
  // A file where the mirror of the server's Report folder belongs.
  std::filesystem::create_directories(run.Local("Update"));
  WriteFile(run.Local("Update/Report"), "in the way");

  const Outcome update = run.Updater({"--update", "--json"});
  EXPECT_EQ(update.status, 6) << update.err;
  const auto json = JsonFields(update.out);
  EXPECT_EQ(json.at("outcome"), "write_failed");
  EXPECT_EQ(json.at("rows.2.outcome"), "failed");
  EXPECT_EQ(run.Setting("client_version"), 5);
}

TEST(UpdaterCommandLine, AnErrorBoxIsPrintedAndMakesTheRunFail) {
  CommandLineRun run("127.0.18.8");
  run.product.Standard();
  // The settings file on a disk of its own that is full: the close cannot
  // write it. (Before any child process: they inherit the mount.)
  const std::string disk = run.base.File("full");
  std::filesystem::create_directories(disk);
  std::string why;
  auto mount = test_support::PrivateMount::Tmpfs(disk, 64 * 1024, why);
  if (!mount) GTEST_SKIP() << why;
  const std::string settings = disk + "/updateset.inf";
  run.WriteSettings(5, "", settings);
  const int filler = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(filler, 0);
  const std::string block(512, 'f');
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  ::close(filler);
  run.StartServer();

  const Outcome check = run.Updater({"--check", "--json", "--quiet", "--settings", settings});
  EXPECT_EQ(check.status, 1) << check.err;
  const auto json = JsonFields(check.out);
  EXPECT_EQ(json.at("outcome"), "error");
  EXPECT_EQ(json.at("rows.length"), "6") << "the check itself went through";
  EXPECT_EQ(json.at("errors.length"), "1");
  EXPECT_NE(json.at("error").find("Unable to write to "), std::string::npos) << json.at("error");
  EXPECT_NE(check.err.find("updater: Unable to write to "), std::string::npos) << check.err;
  EXPECT_EQ(std::count(check.err.begin(), check.err.end(), '\n'), 1) << "said once, also when quiet: " << check.err;
  EXPECT_EQ(ReadFile(settings), test_support::SettingsFileText(run.Address(), 5)) << "whole, as it was";
}

TEST(UpdaterCommandLine, NoServerIsACheckThatFailedAndQuietSaysOnlyThat) {
  CommandLineRun run("127.0.18.9");  // nothing listens there
  run.WriteSettings(5);
  const Outcome check = run.Updater({"--check", "--quiet"});
  ASSERT_TRUE(check.ended);
  EXPECT_EQ(check.status, 3);
  EXPECT_EQ(check.out, "");
  // What failed, then why, in the system's words.
  EXPECT_EQ(check.err.rfind("updater: 不能连接服务器，检测升级文件失败!\nupdater: ", 0), 0u) << check.err;
  EXPECT_NE(check.err.find("Connection refused"), std::string::npos) << check.err;

  const Outcome json_run = run.Updater({"--update", "--json"});
  EXPECT_EQ(json_run.status, 3);
  const auto json = JsonFields(json_run.out);
  EXPECT_EQ(json.at("outcome"), "check_failed");
  EXPECT_EQ(json.at("error"), "不能连接服务器，检测升级文件失败!");
  EXPECT_EQ(json.at("cause"), "Socket Error # 10061 Connection refused.");
  EXPECT_EQ(json.at("local_version"), "null") << "the check ended before it read the settings";
  EXPECT_EQ(json.at("rows.length"), "0");
}

// A server that takes the connection and never greets: the check ends
// within the FTP client's idle limit (60 s without a byte) as a failed one.
TEST(UpdaterCommandLine, AStalledServerEndsWithinTheBoundedWaitAsACheckThatFailed) {
  CommandLineRun run("127.0.18.10");
  run.WriteSettings(5);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(21);
  inet_pton(AF_INET, run.Address().c_str(), &address.sin_addr);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << errno;
  ASSERT_EQ(::listen(listener, 8), 0);  // the kernel completes the connect; nobody answers

  const Outcome check = run.Updater({"--check", "--json"}, {}, std::chrono::seconds(240));
  ::close(listener);
  ASSERT_TRUE(check.ended) << "still waiting after 240 s: " << check.err;
  EXPECT_EQ(check.status, 3);
  EXPECT_EQ(JsonFields(check.out).at("outcome"), "check_failed");
}

struct RefusalCase {
  const char* name;
  const char* address;
  const char* settings;
  bool server;
  const char* outcome;
  const char* message;
  const char* cause;  // what the cause says, in part
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, AreStatusFourAndSayWhichCheckRefused) {
  const RefusalCase& c = GetParam();
  CommandLineRun run(c.address);
  run.product.Standard();
  if (c.server) run.StartServer();
  run.WriteSettings(5, c.settings);
  const Outcome update = run.Updater({"--update", "--json"});
  ASSERT_TRUE(update.ended);
  EXPECT_EQ(update.status, 4) << update.err;
  const auto json = JsonFields(update.out);
  EXPECT_EQ(json.at("outcome"), c.outcome);
  EXPECT_EQ(json.at("error"), c.message);
  EXPECT_NE(json.at("cause").find(c.cause), std::string::npos) << json.at("cause");
  EXPECT_NE(update.err.find(std::string("updater: ") + json.at("cause") + "\n"), std::string::npos) << update.err;
  EXPECT_EQ(json.at("rows.length"), "0");
  EXPECT_EQ(run.Setting("client_version"), 5);
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("old"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    testing::Values(
        // Nothing is sent: no server needed.
        RefusalCase{"ConnectionSettings", "127.0.18.11", "passive=sometimes\r\n", false, "settings_refused",
                    "连接设置有误，检测升级文件失败!", "passive=\"sometimes\" is neither 0 nor 1."},
        RefusalCase{"ReleaseKey", "127.0.18.12", "public_key=not a key\r\n", true, "signature_refused",
                    "升级公钥设置无效，已拒绝升级!", "the release key is not a minisign public key"},
        RefusalCase{"UnsignedServer", "127.0.18.13",
                    "public_key=RWQBAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJico\r\n", true,
                    "signature_refused", "服务器上缺少升级签名，已拒绝升级!", "version.ini.minisig: not on the server"},
        // A server without TLS, when TLS was asked for.
        RefusalCase{"SecureConnection", "127.0.18.14", "tls=1\r\n", true, "tls_refused",
                    "安全连接失败：服务器拒绝加密连接", "The server refused AUTH TLS: 500"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A secure connection the server cuts off during the handshake failed as a
// plain connection fails: status 3, which a retry may mend. A server that
// answers the handshake with something that is not TLS refused it: 4. The
// status line says the same for both.
TEST(UpdaterCommandLine, AHandshakeCutOffIsACheckThatFailedAndOneAnsweredWithoutTlsARefusal) {
  using Peer = test_support::ScriptedFtpPeer;
  const struct {
    const char* address;
    std::vector<Peer::Step> after_auth;
    int status;
    const char* outcome;
    const char* cause;
  } cases[] = {
      // A close that meets the client's hello on its way reaches the client
      // as a close or as a reset, whichever the kernel delivers first: both
      // are a handshake cut off.
      {"127.0.18.18", {Peer::Reply("234 go ahead"), Peer::CloseControl()}, 3, "check_failed", "TLS handshake failed: "},
      // The peer reads on until the client closes: closing with the rest of
      // the client's hello unread would reset the connection, which the
      // client may see before the answer.
      {"127.0.18.19",
       {Peer::Reply("234 go ahead"), Peer::ExpectPrefix("\x16\x03"), Peer::Reply("530 Please login"),
        Peer::ExpectClientClose()},
       4, "tls_refused", "TLS handshake failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    CommandLineRun run(c.address);
    run.WriteSettings(5, "tls=1\r\n");
    std::vector<Peer::Step> script{Peer::Reply("220 ready"), Peer::Expect("AUTH TLS")};
    script.insert(script.end(), c.after_auth.begin(), c.after_auth.end());
    Peer peer(script, c.address, std::chrono::seconds(60), 21);
    const Outcome check = run.Updater({"--check", "--json"});
    ASSERT_TRUE(check.ended) << check.err;
    EXPECT_EQ(check.status, c.status) << check.err;
    const auto json = JsonFields(check.out);
    EXPECT_EQ(json.at("outcome"), c.outcome);
    EXPECT_EQ(json.at("error"), "安全连接失败：加密握手失败");
    EXPECT_EQ(json.at("cause").rfind(c.cause, 0), 0u) << json.at("cause");
  }
}

// With tls_fingerprint set, the control connection's handshake passes with
// the pinned certificate; a data connection that then answers in clear text
// (in active and in passive mode) is a transfer that failed, status 3, which
// says what happened to it. It is no refusal of the certificate, which
// matched: the data connection offered the control connection's session,
// and that session's own check ("self-signed") is not this one's outcome.
TEST(UpdaterCommandLine, ADataConnectionInClearTextAfterAPinnedCertificateIsACheckThatFailed) {
  CommandLineRun run("127.0.42.4");
  run.product.Standard();
  test_support::TempDir certs;
  const test_support::IssuedCertificate self = test_support::TestCA::SelfSigned(certs.Path(), "self", {});
  for (const bool clear_data : {false, true}) {
    for (const char* passive : {"0", "1"}) {
      SCOPED_TRACE(std::string(clear_data ? "clear data" : "TLS data") + ", passive=" + passive);
      run.server.reset();
      run.server = std::make_unique<test_support::PyFtpd>(test_support::PyFtpdOptions{
          .root = run.base.File("server"), .address = run.Address(), .port = 21, .user = "tarnivelo",
          .password = "qmzwkt", .tls_cert = self.cert_file, .tls_key = self.key_file, .clear_data = clear_data});
      run.WriteSettings(5, "tls_fingerprint=" + self.fingerprint + "\r\npassive=" + passive + "\r\n");
      const Outcome check = run.Updater({"--check", "--json"});
      ASSERT_TRUE(check.ended) << check.err;
      const auto json = JsonFields(check.out);
      if (!clear_data) {
        // The same server and fingerprint with its data in TLS: all in order.
        EXPECT_EQ(check.status, 10) << check.err;
        continue;
      }
      EXPECT_EQ(check.status, 3) << check.err;
      EXPECT_EQ(json.at("outcome"), "check_failed");
      EXPECT_EQ(json.at("error"), "安全连接失败：加密握手失败");
      const std::string cause = json.at("cause");
      EXPECT_EQ(cause.rfind("Data connection: TLS handshake failed", 0), 0u) << cause;
      EXPECT_EQ(cause.find("certificate"), std::string::npos) << cause;
      EXPECT_EQ(json.at("rows.length"), "0");
    }
  }
}

// The session of one check and a download of one row, as the updater runs
// it in active mode against /qt482/ at version 5, with the fault in place
// of one step: the greeting, the version file's bytes or the row's bytes.
enum class Drip { kGreeting, kVersionFile, kRow };
const std::string kDripVersionFile = "[kvdatacont]\r\nclient_version=6\r\ndatabase_version=2\r\n";

std::vector<test_support::ScriptedFtpPeer::Step> DrippingSession(Drip drip) {
  using Peer = test_support::ScriptedFtpPeer;
  // One byte every two seconds: far inside every idle limit, and days for
  // the whole reply or file.
  constexpr auto kPause = std::chrono::seconds(2);
  const std::string endless(100000, 'x');
  std::vector<Peer::Step> steps;
  if (drip == Drip::kGreeting) return {Peer::Dribble("220 ready\r\n", 1, kPause)};
  const auto transfer = [&](const std::string& command, const std::string& data, bool dripping) {
    steps.insert(steps.end(), {Peer::ExpectPort(), Peer::Expect(command), Peer::Reply("150 opening data connection"),
                               Peer::ConnectData()});
    if (dripping) {
      steps.push_back(Peer::DribbleData(endless, 1, kPause));
      return;
    }
    steps.insert(steps.end(), {Peer::SendData(data), Peer::CloseData(), Peer::Reply("226 transfer complete")});
  };
  const auto line = [](char kind, const std::string& name) {
    return std::string(1, kind) + (kind == 'd' ? "rwxr-xr-x 2" : "rw-r--r-- 1") + " ftp ftp 100 Jan 01 2024 " + name +
           "\r\n";
  };
  const std::string descriptor = "[a]\r\nName=notes.txt\r\ntype=TXT\r\nSize=1KB\r\nDate=2024-01-01\r\n";
  steps = {Peer::Reply("220 ready"),   Peer::Expect("USER tarnivelo"), Peer::Reply("331 password please"),
           Peer::Expect("PASS qmzwkt"), Peer::Reply("230 in"),          Peer::Expect("TYPE I"),
           Peer::Reply("200 binary"),   Peer::Expect("SYST"),           Peer::Reply("215 UNIX Type: L8"),
           Peer::Expect("CWD /qt482/"), Peer::Reply("250 ok"),          Peer::Expect("CWD /qt482/"),
           Peer::Reply("250 ok")};
  transfer("LIST", line('d', "log") + line('-', "version.ini") + line('-', "notes.txt"), false);
  transfer("RETR /qt482/version.ini", kDripVersionFile, drip == Drip::kVersionFile);
  if (drip == Drip::kVersionFile) return steps;
  steps.insert(steps.end(), {Peer::Expect("CWD /qt482/log/"), Peer::Reply("250 ok")});
  transfer("LIST", line('-', "6.ini"), false);
  transfer("RETR /qt482/log/6.ini", descriptor, false);
  transfer("RETR /qt482/log/6.ini", descriptor, false);
  transfer("RETR /qt482/notes.txt", "", true);
  return steps;
}

// A server that sends one byte every two seconds keeps every idle limit
// alive; --max-time ends the run all the same, as a check that failed
// (status 3) that says why, with nothing half-fetched kept: no part of the
// version file or of the row, no version recorded, the main program as it
// was. Whether the limit cut a reply or a data connection, a check or a
// download. (The limits leave the healthy steps of a loaded machine ample
// time; the only timing asserted is that the run ended.)
TEST(UpdaterCommandLine, MaxTimeEndsARunThatAServerKeepsAliveByteByByte) {
  using Peer = test_support::ScriptedFtpPeer;
  const struct {
    const char* name;
    const char* address;
    Drip drip;
    std::vector<std::string> arguments;
    const char* max_time;
    const char* reached;  // the last command the server saw
  } cases[] = {
      {"greeting", "127.0.42.1", Drip::kGreeting, {"--check", "--json"}, "3", nullptr},
      {"version file", "127.0.42.2", Drip::kVersionFile, {"--check", "--json"}, "12", "RETR /qt482/version.ini"},
      {"row", "127.0.42.3", Drip::kRow, {"--update", "--json"}, "12", "RETR /qt482/notes.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLineRun run(c.address);
    run.WriteSettings(5);
    Peer peer(DrippingSession(c.drip), c.address, std::chrono::seconds(60), 21);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--max-time", c.max_time});
    const Outcome outcome = run.Updater(arguments, {}, std::chrono::seconds(240));
    ASSERT_TRUE(outcome.ended) << "still running after 240 s: " << outcome.err;
    EXPECT_EQ(outcome.status, 3) << outcome.err;
    const auto json = JsonFields(outcome.out);
    EXPECT_EQ(json.at("outcome"), "check_failed");
    const std::string error =
        std::string("the run took longer than --max-time ") + c.max_time + " seconds and was ended; nothing was installed";
    EXPECT_EQ(json.at("error"), error);
    EXPECT_NE(outcome.err.find("updater: " + error + "\n"), std::string::npos) << outcome.err;
    if (c.reached != nullptr) {
      const Names transcript = peer.Transcript();
      ASSERT_FALSE(transcript.empty());
      EXPECT_EQ(transcript.back(), c.reached) << "cut elsewhere than meant";
    }
    if (c.drip == Drip::kRow) {
      EXPECT_EQ(json.at("rows.0.name"), "notes.txt");
      EXPECT_EQ(json.at("rows.0.outcome"), "failed");
    }
    EXPECT_FALSE(std::filesystem::exists(run.Local("Update/notes.txt")));
    // The check's own version file: whole once the check went through, and
    // not there at all when its transfer was cut.
    if (c.drip == Drip::kRow) {
      EXPECT_EQ(ReadFile(run.Local("version.ini")), kDripVersionFile);
    } else {
      EXPECT_FALSE(std::filesystem::exists(run.Local("version.ini")));
    }
    EXPECT_EQ(run.Setting("client_version"), 5);
    EXPECT_EQ(run.Setting("database_version"), -999) << "never recorded";
    EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("old"));
    EXPECT_FALSE(IsFile(run.Local("started.marker")));
  }
}

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* says;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class BadUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(BadUsage, PrintsWhyAndTheHelpWithStatusTwoAndTouchesNothing) {
  CommandLineRun run("127.0.18.15");
  const Outcome outcome = run.Updater(GetParam().arguments);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err.rfind(std::string("updater: ") + GetParam().says + "\n\nUsage: updater", 0), 0u)
      << outcome.err;
  EXPECT_NE(outcome.err.find("  11  --update: updated\n"), std::string::npos) << "the exit statuses too";
  EXPECT_FALSE(std::filesystem::exists(run.Local("Update")));
  EXPECT_FALSE(std::filesystem::exists(run.Local("updateset.inf")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadUsage,
    testing::Values(UsageCase{"UnknownOption", {"--check", "--force"}, "unknown option --force"},
                    UsageCase{"BothModes", {"--check", "--update"}, "--check and --update exclude each other"},
                    UsageCase{"NoMode", {"--json"}, "say --check or --update"},
                    UsageCase{"RollbackAndUpdate", {"--update", "--rollback"}, "--rollback excludes --check and --update"},
                    UsageCase{"RollbackAndNoStart", {"--rollback", "--no-start"}, "--no-start goes with --update"},
                    UsageCase{"MaxRateWithoutValue", {"--update", "--max-rate"}, "--max-rate needs a number of KiB/s"},
                    UsageCase{"MaxRateZero",
                              {"--update", "--max-rate=0"},
                              "--max-rate: not a whole number of KiB/s from 1 to 1048576: 0"},
                    UsageCase{"MaxRateTwice", {"--check", "--max-rate", "1", "--max-rate", "2"}, "--max-rate is given twice"},
                    UsageCase{"NoStartWithCheck", {"--check", "--no-start"}, "--no-start goes with --update"},
                    UsageCase{"Positional", {"--check", "now"}, "unexpected argument now"},
                    UsageCase{"SettingsWithoutFile", {"--check", "--settings"}, "--settings needs a file"},
                    UsageCase{"MissingSettingsFile",
                              {"--update", "--settings", "no/such.inf"},
                              "--settings: no such settings file: no/such.inf"},
                    UsageCase{"MaxTimeWithoutSeconds", {"--update", "--max-time"}, "--max-time needs a number of seconds"},
                    UsageCase{"MaxTimeZero",
                              {"--check", "--max-time", "0"},
                              "--max-time: not a whole number of seconds from 1 to 2147483647: 0"},
                    UsageCase{"MaxTimeWithAUnit",
                              {"--update", "--max-time=1h"},
                              "--max-time: not a whole number of seconds from 1 to 2147483647: 1h"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST(UpdaterCommandLine, HelpAndVersionNeedNoDisplayNorAQtPlatform) {
  CommandLineRun run("127.0.18.16");
  // A platform that needs a display, and none: the window would fail; the
  // command line never starts the toolkit.
  const std::vector<std::string> display_platform{"QT_QPA_PLATFORM=xcb"};
  const Outcome help = run.Updater({"--help"}, display_platform);
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out.rfind("Usage: updater", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  const Outcome version = run.Updater({"--version"}, display_platform);
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "updater 1.0.0\nno release key built in\n");

  run.product.Standard();
  run.StartServer();
  run.WriteSettings(10);
  const Outcome check = run.Updater({"--check"}, display_platform);
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "Up to date: version 10.\n");
  EXPECT_EQ(check.err, "正在连接服务器...\n检测升级文件...\n分析升级文件...\n已是最新版本！没有升级文件!\n");
}

// A release whose main program fails within start_check is rolled back:
// status 12 and "rolled_back" with each file's state; the release is held
// back until a newer one; --rollback puts back what the last update
// replaced, once; --max-rate downloads every byte.
TEST(UpdaterCommandLine, AFailedStartIsRolledBackAndHeldBackUntilANewerRelease) {
  CommandLineRun run("127.0.52.30");
  run.product.Standard();
  run.product.File("Oxbar_tn.exe", "#!/bin/sh\nkill -TERM $$\n");
  run.StartServer();
  run.WriteSettings(5, "start_check=600\r\n");
  std::filesystem::create_directories(run.Local("Update"));
  WriteFile(run.Local("Update/abc.dll"), "abc library v5");

  const Outcome update = run.Updater({"--update", "--json"});
  ASSERT_TRUE(update.ended) << update.err;
  EXPECT_EQ(update.status, 12) << update.err;
  const auto json = JsonFields(update.out);
  EXPECT_EQ(json.at("outcome"), "rolled_back");
  EXPECT_EQ(json.at("exit_status"), "12");
  EXPECT_EQ(json.at("started"), "false");
  EXPECT_EQ(json.at("message"), "新版本启动后异常退出(信号 15)，已恢复原版本!");
  EXPECT_EQ(json.at("cause"), "the new main program was ended by signal 15 within start_check (600 s)");
  EXPECT_EQ(json.at("rollback.release"), "10");
  const int files = std::stoi(json.at("rollback.files.length"));
  ASSERT_GT(files, 0);
  EXPECT_EQ(json.at("rollback.files." + std::to_string(files - 1) + ".path"), "Oxbar_tn.exe");
  for (int i = 0; i < files; ++i) {
    const std::string state = json.at("rollback.files." + std::to_string(i) + ".state");
    EXPECT_TRUE(state == "restored" || state == "removed") << i << " " << state;
  }
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("old"));
  EXPECT_EQ(ReadFile(run.Local("Update/abc.dll")), "abc library v5");
  EXPECT_FALSE(IsFile(run.Local("Update/说明.txt")));
  EXPECT_EQ(run.Setting("client_version"), 5);
  EXPECT_EQ(run.Setting("held_back_release"), 10);

  const Outcome held = run.Updater({"--check"});
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(held.out, "Up to date: version 5.\n");
  EXPECT_NE(held.err.find("note: Release 10 is held back"), std::string::npos) << held.err;

  run.product.Version(11, 4);
  run.product.Descriptor("11.ini", {{"a", "新功能.txt", "TXT", "1KB", "2024-07-01"}});
  run.product.File("新功能.txt", "new in 11");
  EXPECT_EQ(run.Updater({"--check", "--quiet"}).status, 10);
}

TEST(UpdaterCommandLine, RollbackPutsBackTheLastUpdateOnce) {
  CommandLineRun run("127.0.52.31");
  run.product.Standard();
  run.StartServer();
  run.WriteSettings(5, "database_version=3\r\n");
  std::filesystem::create_directories(run.Local("Update"));
  WriteFile(run.Local("Update/abc.dll"), "abc library v5");
  ASSERT_EQ(run.Updater({"--update", "--no-start"}).status, 11);
  ASSERT_EQ(run.Setting("client_version"), 10);

  const Outcome rollback = run.Updater({"--rollback", "--json"});
  EXPECT_EQ(rollback.status, 12) << rollback.err;
  const auto json = JsonFields(rollback.out);
  EXPECT_EQ(json.at("mode"), "rollback");
  EXPECT_EQ(json.at("outcome"), "rolled_back");
  EXPECT_EQ(json.at("message"), "已按要求恢复原版本!");
  EXPECT_EQ(json.at("rollback.release"), "10");
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("old"));
  EXPECT_EQ(ReadFile(run.Local("Update/abc.dll")), "abc library v5");
  EXPECT_EQ(run.Setting("client_version"), 5);
  EXPECT_EQ(run.Setting("database_version"), 3);
  EXPECT_EQ(run.Setting("held_back_release"), 10);

  const Outcome again = run.Updater({"--rollback"});
  EXPECT_EQ(again.status, 13) << again.err;
  EXPECT_NE(again.err.find("no update is kept to roll back"), std::string::npos) << again.err;
}

TEST(UpdaterCommandLine, MaxRateDownloadsEveryByte) {
  CommandLineRun run("127.0.52.32");
  run.product.Standard();
  const std::string large = test_support::RandomBytes(1 << 20, 52);
  run.product.File("说明.txt", large);
  run.StartServer();
  run.WriteSettings(5, "max_rate=8192\r\n");
  // The command line's limit in place of the file's.
  const Outcome update = run.Updater({"--update", "--no-start", "--max-rate", "65536"});
  EXPECT_EQ(update.status, 11) << update.err;
  EXPECT_EQ(ReadFile(run.Local("Update/说明.txt")), large);

  // A limit that cannot be honoured refuses the check, as any connection key.
  run.WriteSettings(5, "max_rate=fast\r\n");
  const Outcome refused = run.Updater({"--check"});
  EXPECT_EQ(refused.status, 4) << refused.err;
  EXPECT_NE(refused.err.find("max_rate=\"fast\" is not a number of KiB/s"), std::string::npos) << refused.err;
}

TEST(UpdaterCommandLine, SaysWhatPatchesFetchAndSavePerRowAndInTotal) {
  CommandLineRun run("127.0.50.4");
  const test_support::MinisignKeys keys = test_support::MinisignKeyPair(run.base.Path());
  test_support::DeltaReleases releases(run.base.Path(), run.product.Dir(), keys);
  releases.Publish(2);
  WriteFile(run.Local("Oxbar_tn.exe"), test_support::DeltaReleases::File("Oxbar_tn.exe", 1));
  std::filesystem::create_directories(run.Local("Update"));
  // The library is not the version the patch applies to: fetched whole.
  WriteFile(run.Local("Update/kvcore.dll"), "not release 1");
  run.StartServer();
  run.WriteSettings(1, "public_key=" + keys.public_key + "\r\nsigned_release=1\r\n");
  const int64_t whole = static_cast<int64_t>(test_support::DeltaReleases::File("Oxbar_tn.exe", 2).size());

  const Outcome check = run.Updater({"--check", "--json"});
  ASSERT_EQ(check.status, 10) << check.err;
  const auto json = JsonFields(check.out);
  ASSERT_EQ(json.at("rows.length"), "2");
  EXPECT_EQ(json.at("rows.0.name"), "Bin\\kvcore.dll");
  EXPECT_EQ(json.at("rows.0.fetch_bytes"), std::to_string(whole));
  EXPECT_EQ(json.at("rows.0.saved_bytes"), "0");
  EXPECT_EQ(json.at("rows.1.name"), "Oxbar_tn.exe");
  const int64_t patch = std::stoll(json.at("rows.1.fetch_bytes"));
  EXPECT_GT(patch, 0);
  EXPECT_LT(patch * 20, whole);
  EXPECT_EQ(std::stoll(json.at("rows.1.saved_bytes")), whole - patch);
  EXPECT_EQ(json.at("message").rfind("增量升级：需下载 ", 0), 0u) << json.at("message");

  const Outcome update = run.Updater({"--update", "--no-start"});
  ASSERT_EQ(update.status, 11) << update.err;
  EXPECT_NE(update.out.find("Patches: " + std::to_string(whole + patch) + " bytes fetched, " +
                            std::to_string(whole - patch) + " bytes saved.\n"),
            std::string::npos)
      << update.out;
  EXPECT_TRUE(ReadFile(run.Local("Oxbar_tn.exe")) == test_support::DeltaReleases::File("Oxbar_tn.exe", 2));
  EXPECT_TRUE(ReadFile(run.Local("Update/kvcore.dll")) == test_support::DeltaReleases::File("Bin/kvcore.dll", 2));
}

}  // namespace
