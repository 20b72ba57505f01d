// A download killed in the middle continues from its part: the real program
// runs --update against a real server that sends slowly, is killed (SIGKILL)
// once part of a large file has arrived, and is run again against the same
// server at full speed. The server's own transfer log shows the second run
// fetching only the rest of that file; the installed result is the file
// whole. pyftpdlib serves a signed release, vsftpd an unsigned one (whose
// part continues because the server gives the same size).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/product_fixture.h"
#include "support/pyftpd.h"
#include "support/signing_tools.h"
#include "support/test_util.h"
#include "support/vsftpd.h"

namespace {

using test_support::ReadFile;
using test_support::WaitUntil;
using test_support::WriteFile;

constexpr size_t kBigSize = 6 << 20;
constexpr int kSlowRate = 512 * 1024;  // bytes a second in the first run

int64_t SizeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

// The largest regular file in the folder whose name starts with ".part-",
// and its size: the part of the file in transfer.
int64_t LargestPart(const std::string& update) {
  int64_t largest = -1;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(update, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".part-", 0) == 0 && name.find(".ini") == std::string::npos) {
      largest = std::max(largest, SizeOf(entry.path().string()));
    }
  }
  return largest;
}

// The program started in folder with the arguments; standard output and
// error go to files there.
pid_t Start(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder) {
  std::vector<std::string> variables = test_support::EnvironmentWithoutDisplay({});
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argv_text) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (folder + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (folder + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Waits for the program's end; its exit status, or -1 when it did not end
// by itself within the deadline (it is killed then).
int WaitForExit(pid_t pid, std::chrono::seconds deadline = std::chrono::seconds(180)) {
  int status = 0;
  if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, deadline)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A base folder with the server's root and the program folder holding a
// copy of the updater and an old main program.
struct KillRun {
  KillRun() : product(base.File("server")) {
    std::filesystem::create_directories(Program());
    std::filesystem::copy_file(UPDATER_PROGRAM, Local("updater"));
    std::filesystem::permissions(Local("updater"), std::filesystem::perms::owner_all);
    WriteFile(Local("Oxbar_tn.exe"), test_support::MainProgramScript("old"));
  }
  std::string Program() const { return base.File("program"); }
  std::string Local(const std::string& relative) const { return Program() + "/" + relative; }

  test_support::TempDir base;
  test_support::ProductFixture product;
};

// The bytes each download of the big file carried, in order, from the
// server's log: pyftpdlib's "RETR path bytes completed" lines, or vsftpd's
// "OK DOWNLOAD" / "FAIL DOWNLOAD" lines.
std::vector<int64_t> BigFileTransfers(const std::string& log) {
  // The digits that start at from, as a number; -1 for none.
  const auto number_at = [](const std::string& line, size_t from) -> int64_t {
    size_t end = from;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    return end == from ? -1 : std::stoll(line.substr(from, end - from));
  };
  std::vector<int64_t> bytes;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    int64_t count = -1;
    if (line.find("RETR ") != std::string::npos) {
      const size_t name = line.find("big.dll ");
      if (name != std::string::npos) count = number_at(line, name + 8);
    } else if (line.find("OK DOWNLOAD: ") != std::string::npos || line.find("FAIL DOWNLOAD: ") != std::string::npos) {
      const size_t name = line.find("big.dll\", ");
      if (name != std::string::npos) count = number_at(line, name + 10);
    }
    if (count >= 0) bytes.push_back(count);
  }
  return bytes;
}

enum class Server { kPyftpdlibSigned, kVsftpdUnsigned };

struct KillCase {
  const char* name;
  Server server;
  const char* address;
};

class ResumeAfterKill : public testing::TestWithParam<KillCase> {};

TEST_P(ResumeAfterKill, TheSecondRunFetchesOnlyTheRestOfTheFile) {
  const KillCase& c = GetParam();
  KillRun run;
  const std::string big = test_support::RandomBytes(kBigSize, 49);
  std::string settings_extra;
  if (c.server == Server::kPyftpdlibSigned) {
    const std::string publisher = test_support::PublisherPath();
    ASSERT_EQ(test_support::RunCommand({publisher, "keygen", "--unencrypted", "--public-key", run.base.File("r.pub"),
                                        "--secret-key", run.base.File("r.key")})
                  .status,
              0);
    const std::string key_file = ReadFile(run.base.File("r.pub"));
    const std::string release = run.base.File("release");
    std::filesystem::create_directories(release + "/Bin");
    // Release 1 is installed; release 2 brings the big file.
    for (const std::string& contents : {std::string("big v1"), big}) {
      WriteFile(release + "/Oxbar_tn.exe", test_support::MainProgramScript(contents == big ? "new" : "v1"));
      WriteFile(release + "/Bin/big.dll", contents);
      ASSERT_EQ(test_support::RunCommand(
                    {publisher, "publish", release, "--server", run.product.Dir(), "--key", run.base.File("r.key")})
                    .status,
                0);
    }
    settings_extra = "public_key=" + key_file.substr(key_file.find('\n') + 1, 56) + "\r\nsigned_release=1\r\n";
  } else {
    run.product.Version(10, 4);
    run.product.Folder("Bin");
    run.product.Descriptor("6.ini", {{"主程序", "Oxbar_tn.exe", "EXE", "1KB", "2024-06-01"},
                                     {"大", "Bin\\big.dll", "BIN", "6MB", "2024-06-02"}});
    run.product.File("Oxbar_tn.exe", test_support::MainProgramScript("new"));
    run.product.File("Bin/big.dll", big);
    settings_extra = "ftpuser=anonymous\r\n";
  }
  WriteFile(run.Local("updateset.inf"), test_support::SettingsFileText(c.address, 1, settings_extra));

  // The first run against a server that sends slowly, killed once a
  // quarter of the file has arrived.
  const std::string transfer_log = run.base.File("transfers.log");
  const auto start_server = [&](int rate) -> std::function<std::string()> {
    if (c.server == Server::kPyftpdlibSigned) {
      auto server = std::make_shared<test_support::PyFtpd>(test_support::PyFtpdOptions{
          .root = run.base.File("server"), .address = c.address, .port = 21, .user = "tarnivelo",
          .password = "qmzwkt", .send_limit = rate, .transfer_log = transfer_log});
      return [server, transfer_log] { return ReadFile(transfer_log); };
    }
    auto server = std::make_shared<test_support::Vsftpd>(
        test_support::VsftpdOptions{.root = run.base.File("server"), .address = c.address, .port = 21, .max_rate = rate});
    return [server] { return server->Log(); };
  };
  int64_t killed_at = -1;
  std::string first_log;
  {
    const auto log = start_server(kSlowRate);
    const pid_t first = Start(run.Local("updater"), {"--update", "--no-start"}, run.Program());
    ASSERT_GT(first, 0);
    const bool under_way = WaitUntil([&] { return LargestPart(run.Local("Update")) >= int64_t{kBigSize / 4}; },
                                     std::chrono::seconds(120));
    kill(first, SIGKILL);
    int status = 0;
    waitpid(first, &status, 0);
    ASSERT_TRUE(under_way) << ReadFile(run.Local("stderr")) << log();
    killed_at = LargestPart(run.Local("Update"));
    // The server sees the connection go; its log line follows.
    ASSERT_TRUE(WaitUntil([&] { return BigFileTransfers(log()).size() == 1; })) << log();
    first_log = log();
  }
  EXPECT_GT(killed_at, 0);
  EXPECT_LT(killed_at, int64_t{kBigSize});
  EXPECT_FALSE(std::filesystem::exists(run.Local("Update/big.dll"))) << "the row's name holds only a whole file";

  // The second run at full speed continues from the part.
  const auto log = start_server(0);
  const pid_t second = Start(run.Local("updater"), {"--update", "--no-start"}, run.Program());
  ASSERT_GT(second, 0);
  ASSERT_EQ(WaitForExit(second), 11) << ReadFile(run.Local("stderr"));
  EXPECT_EQ(ReadFile(run.Local("Update/big.dll")), big);
  EXPECT_EQ(ReadFile(run.Local("Oxbar_tn.exe")), test_support::MainProgramScript("new"));
  EXPECT_EQ(LargestPart(run.Local("Update")), -1) << "no part is left once the file is whole";
  ASSERT_TRUE(WaitUntil([&] { return BigFileTransfers(log()).size() >= 1; })) << log();
  // vsftpd's log is the server's own and the second server appends to a new
  // one; pyftpdlib's transfer log holds both runs.
  std::vector<int64_t> transfers = BigFileTransfers(log());
  if (c.server == Server::kPyftpdlibSigned) transfers.erase(transfers.begin());
  ASSERT_EQ(transfers.size(), 1u) << log();
  EXPECT_EQ(transfers[0], int64_t{kBigSize} - killed_at) << "only the rest travelled the second time";
  EXPECT_LE(BigFileTransfers(first_log)[0], killed_at + 1024 * 1024)
      << "what the first run's server sent is about what its part holds";
}

INSTANTIATE_TEST_SUITE_P(RealServers, ResumeAfterKill,
                         testing::Values(KillCase{"pyftpdlib_signed", Server::kPyftpdlibSigned, "127.0.49.10"},
                                         KillCase{"vsftpd_unsigned", Server::kVsftpdUnsigned, "127.0.49.11"}),
                         [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace
