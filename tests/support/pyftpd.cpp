/*
 * Runs a Python FTP server script as a child process and blocks until that server can be used. The
 * constructor calls Start, which builds the script's command line from the options and forks; the
 * child may join a network namespace, points its stdout at a pipe and execs the interpreter. The
 * parent reads that pipe until a full line arrives, takes the port from "PORT <n>", and then
 * retries a plain TCP connect until the server accepts. Stop, called by the destructor and by a
 * constructor that failed, sends SIGTERM, reaps the child, falls back to SIGKILL after 10 s and
 * closes the pipe.
 */
#include "support/pyftpd.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_util.h"

namespace test_support {
namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr auto kStartDeadline = std::chrono::seconds(30);

// Makes one blocking TCP connect and closes the socket whatever the outcome, so it is true only
// when the handshake completed; callers call it repeatedly.
bool Accepts(const std::string& address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

}  // namespace

PyFtpd::PyFtpd(PyFtpdOptions options) : options_(std::move(options)) {
  try {
    Start();
  } catch (...) {
    // A constructor that throws never runs the destructor, and Start can throw after the fork with
    // the child alive and the pipe open, so Stop is needed here to reap and close whatever Start
    // got to.
    Stop();
    throw;
  }
}

PyFtpd::~PyFtpd() { Stop(); }

void PyFtpd::Start() {
  if (options_.root.empty()) throw std::runtime_error("PyFtpd needs a folder to serve");
  std::vector<std::string> args = {kPython,
                                   std::string(UPDATER_TEST_SUPPORT_DIR) + "/ftp_server.py",
                                   "--root", options_.root,
                                   "--address", options_.address,
                                   "--port", std::to_string(options_.port),
                                   "--user", options_.user,
                                   "--password", options_.password};
  // A passive_high of 0 gives a one-port range: passive_low 30000 alone becomes "30000-30000".
  if (options_.passive_low != 0) {
    args.push_back("--passive-ports");
    args.push_back(std::to_string(options_.passive_low) + "-" +
                   std::to_string(options_.passive_high ? options_.passive_high : options_.passive_low));
  }
  if (options_.refuse_size) args.push_back("--refuse-size");
  for (const std::string& command : options_.refuse) {
    args.push_back("--refuse");
    args.push_back(command);
  }
  if (!options_.network_namespace.empty()) args.push_back("--in-namespace");
  if (options_.permit_foreign) args.push_back("--permit-foreign");
  if (options_.verbose) args.push_back("--verbose");
  if (!options_.data_peers_file.empty()) args.insert(args.end(), {"--data-peers", options_.data_peers_file});
  if (options_.send_limit > 0) args.insert(args.end(), {"--send-limit", std::to_string(options_.send_limit)});
  if (!options_.transfer_log.empty()) args.insert(args.end(), {"--transfer-log", options_.transfer_log});
  if (!options_.tls_cert.empty()) {
    args.insert(args.end(), {"--tls-cert", options_.tls_cert, "--tls-key", options_.tls_key});
    if (options_.tls12) args.push_back("--tls12");
    if (options_.clear_data) args.push_back("--clear-data");
  }
  // argv points into the strings held by args, so args must stay alive until execv; the child
  // reaches them through its own copy of the parent's memory.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int namespace_fd = -1;
  if (!options_.network_namespace.empty()) {
    const std::string path = "/run/netns/" + options_.network_namespace;
    namespace_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (namespace_fd < 0) throw std::runtime_error("no network namespace " + path);
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    if (namespace_fd >= 0) close(namespace_fd);
    throw std::runtime_error("pipe failed");
  }
  // The pid is read before the fork so that the child can detect a parent that died before
  // PR_SET_PDEATHSIG took effect.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (namespace_fd >= 0) close(namespace_fd);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    // Only async-signal-safe calls until exec: the test process has threads.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A changed parent means the death signal can no longer arrive, so the child quits rather than
    // outliving the test.
    if (getppid() != parent) _exit(127);
    // Exit code 126 marks a failed setns and 127 a failed exec, so the two failures can be told
    // apart.
    if (namespace_fd >= 0 && setns(namespace_fd, CLONE_NEWNET) != 0) _exit(126);
    // The pipe's write end is close-on-exec, but the copy made by dup2 is not, so the server keeps
    // it as stdout; stderr stays the test's own.
    dup2(pipe_fds[1], STDOUT_FILENO);
    execv(kPython, argv.data());
    _exit(127);
  }
  pid_ = pid;
  if (namespace_fd >= 0) close(namespace_fd);
  // With the parent's write end closed, read returns 0 once the child exits, which is how a server
  // that dies before listening is noticed.
  close(pipe_fds[1]);
  output_ = pipe_fds[0];

  // The script says "PORT <n>" once it listens.
  const auto end = std::chrono::steady_clock::now() + kStartDeadline;
  std::string said;
  while (said.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("ftp_server.py did not report its port within 30 s");
    pollfd p{output_, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // A time-out, or another poll error, loops back, and the loop recomputes the remaining time,
    // which ends it once the deadline has passed.
    if (n <= 0) continue;
    char buffer[256];
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0) throw std::runtime_error("ftp_server.py ended before it listened: " + said);
    said.append(buffer, static_cast<size_t>(got));
  }
  // Everything read so far, for example a Python traceback, becomes the exception text.
  if (said.compare(0, 5, "PORT ") != 0) throw std::runtime_error("ftp_server.py said: " + said);
  // stoi stops at the newline, so "PORT 2121\n" gives 2121; when options_.port is 0, this is the
  // port the system picked.
  port_ = static_cast<uint16_t>(std::stoi(said.substr(5)));

  // In a namespace of its own the server cannot be reached from here; it
  // reports its port only once it listens.
  if (!options_.network_namespace.empty()) return;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  // The connect probes get only what is left of the same 30 s deadline.
  if (!WaitUntil([this] { return Accepts(options_.address, port_); }, left)) {
    throw std::runtime_error("ftp_server.py does not accept connections");
  }
}

void PyFtpd::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // SIGTERM lets the server shut down by itself; the child is polled without blocking for at
    // most 10 s.
    const bool ended = WaitUntil([this, &status] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                                 std::chrono::seconds(10));
    if (!ended) {
      kill(pid_, SIGKILL);
      // SIGKILL cannot be caught, so this blocking waitpid returns.
      waitpid(pid_, &status, 0);
    }
    // With pid_ reset, a second Stop (an explicit call followed by the destructor) does nothing.
    pid_ = -1;
  }
  if (output_ >= 0) close(output_);
  output_ = -1;
}

}  // namespace test_support
