/*
 * Starts a server program as a child process on a test address and port, waits until it accepts
 * TCP connections, and later stops its whole process group. Start picks a port by binding port 0
 * and reading back the kernel's choice. Launch then forks and execs the command built for that
 * port, appending stdout and stderr to output.log in the object's temporary folder, and polls
 * waitpid and a connect probe. When the child exits before accepting, Launch returns false and
 * Start retries on a new port. A set network namespace name applies to the port probes, through
 * InServerNamespace, and to the child, through setns before exec. Microsocks and Danted only build
 * the command line, and for danted a configuration file, for each port.
 */
#include "support/socks_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "support/nat_network.h"
#include "support/test_util.h"

namespace test_support {
namespace {

// How long one launch may take to accept a connection before Launch stops the server and raises.
constexpr auto kStartDeadline = std::chrono::seconds(30);
// Only an exit before accepting moves Start on to a new port; a timeout or fork failure raises at
// once.
constexpr int kPortAttempts = 5;

// The server's address: an IPv4 test address, or the IPv6 loopback "::1".
struct ServerSocketAddress {
  sockaddr_storage storage{};
  // Set by ServerAddress to the size of sockaddr_in or sockaddr_in6, and passed as is to bind and
  // connect.
  socklen_t length = 0;
  int family = AF_INET;
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
  // Reads the port from whichever structure family names and converts it from network order; after
  // getsockname in FreePort this is the port the kernel chose.
  uint16_t port() const {
    return ntohs(family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port
                                    : reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  }
};

ServerSocketAddress ServerAddress(const std::string& address, uint16_t port, bool in_namespace) {
  ServerSocketAddress a;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6)) throw std::runtime_error("test servers listen on loopback only: " + address);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_addr = v6;
    a.family = AF_INET6;
    a.length = sizeof(sockaddr_in6);
    return a;
  }
  auto* in4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  in4->sin_family = AF_INET;
  in4->sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &in4->sin_addr) != 1) throw std::runtime_error("bad address " + address);
  if (!IsTestAddress(address, in_namespace)) {
    throw std::runtime_error("test servers listen on loopback only, or in a network namespace of the test's: " + address);
  }
  a.length = sizeof(sockaddr_in);
  return a;
}

// The calling thread in the server's network namespace while it lives, when
// the server has one.
struct InServerNamespace {
  // With an empty name nothing is entered and the thread stays where it is.
  explicit InServerNamespace(const std::string& name) {
    if (!name.empty()) inside.emplace(name);
  }
  std::optional<InNetworkNamespace> inside;
};

}  // namespace

// Each process gets its own folder for output.log and configuration files, removed when the object
// goes, after the destructor's Stop.
SocksServerProcess::SocksServerProcess() : folder_(std::make_unique<TempDir>()) {}

SocksServerProcess::~SocksServerProcess() { Stop(); }

const std::string& SocksServerProcess::Folder() const { return folder_->Path(); }

// Empty before the first Launch creates the log, and whenever it cannot be read.
std::string SocksServerProcess::Output() const {
  try {
    return ReadFile(folder_->File("output.log"));
  } catch (const std::exception&) {
    return std::string();
  }
}

// Binding port 0 makes the kernel pick a free port, which getsockname reads back before the socket
// closes. The port can be taken by someone else before the server binds, which is why Start
// retries.
uint16_t SocksServerProcess::FreePort(const std::string& address) const {
  // Made first so that the socket below is created inside the server's namespace.
  const InServerNamespace in_namespace(network_namespace_);
  ServerSocketAddress a = ServerAddress(address, 0, !network_namespace_.empty());
  const int fd = ::socket(a.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  if (::bind(fd, a.get(), a.length) != 0) {
    ::close(fd);
    throw std::runtime_error(std::string("bind failed: ") + std::strerror(errno));
  }
  socklen_t length = sizeof a.storage;
  ::getsockname(fd, a.get(), &length);
  ::close(fd);
  return a.port();
}

// Probes address_, not a parameter, so Start and StartOnPort must set address_ before Launch
// polls; any failure to connect, refused or otherwise, gives false and WaitUntil keeps polling.
bool SocksServerProcess::Accepts(uint16_t port) const {
  const InServerNamespace in_namespace(network_namespace_);
  ServerSocketAddress a = ServerAddress(address_, port, !network_namespace_.empty());
  const int fd = ::socket(a.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, a.get(), a.length) == 0;
  ::close(fd);
  return ok;
}

void SocksServerProcess::Start(const std::string& name, const std::string& address,
                               const std::function<std::vector<std::string>(uint16_t port)>& make_argv) {
  address_ = address;
  // make_argv runs once for each attempt, so configuration files are rewritten with each new port;
  // output.log keeps growing across attempts and the final error shows all of it.
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    const uint16_t port = FreePort(address);
    if (Launch(make_argv(port), port)) return;
  }
  throw std::runtime_error(name + " did not start: " + Output());
}

void SocksServerProcess::StartOnPort(const std::string& name, const std::string& address, uint16_t port,
                                     std::vector<std::string> argv) {
  address_ = address;
  if (!Launch(std::move(argv), port)) throw std::runtime_error(name + " did not start: " + Output());
}

// The char pointers point into args, which is taken by value so data() is writable and lives until
// execv or return.
bool SocksServerProcess::Launch(std::vector<std::string> args, uint16_t port) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string log = folder_->File("output.log");
  // O_CLOEXEC keeps the log out of other children; in this child, dup2 onto stdout and stderr
  // gives copies without that flag, so the server inherits them.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) throw std::runtime_error("cannot open " + log);
  int namespace_fd = -1;
  if (!network_namespace_.empty()) {
    const std::string path = "/run/netns/" + network_namespace_;
    namespace_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (namespace_fd < 0) {
      ::close(out);
      throw std::runtime_error("no network namespace " + path);
    }
  }

  // Read before fork so the child can tell whether its parent died before the death signal was
  // set.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out);
    if (namespace_fd >= 0) ::close(namespace_fd);
    throw std::runtime_error("fork failed");
  }
  // Its own process group lets Stop signal the server and every helper it starts with kill(-pid).
  if (pid == 0) {
    // Only async-signal-safe calls until exec: the test process has threads.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, no death signal would ever come, so the child
    // quits instead of running orphaned.
    if (::getppid() != parent) _exit(127);
    // Exit code 126 marks a failed setns, 127 a dead parent or failed exec; both end the wait
    // below as an early exit.
    if (namespace_fd >= 0 && ::setns(namespace_fd, CLONE_NEWNET) != 0) _exit(126);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out);
  if (namespace_fd >= 0) ::close(namespace_fd);
  // Set before polling because the lambda reads pid_ and port_.
  pid_ = pid;
  port_ = port;

  int status = 0;
  bool ended = false;
  const bool accepts = WaitUntil(
      [&] {
        // waitpid with WNOHANG both detects and reaps an exited child, and is checked before the
        // connect probe, so an exit ends the wait even if nothing else ever listens there.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          ended = true;
          return true;
        }
        return Accepts(port_);
      },
      kStartDeadline);
  if (ended) {
    // Already reaped, so pid_ is cleared to keep Stop from signalling a group whose id may be
    // reused.
    pid_ = -1;
    return false;
  }
  if (!accepts) {
    // Still running after the deadline: Stop kills and reaps it before the error carries its
    // output.
    Stop();
    throw std::runtime_error(std::string(argv[0]) + " does not accept connections: " + Output());
  }
  return true;
}

void SocksServerProcess::Stop() {
  if (pid_ <= 0) return;
  // The whole group: danted runs helper processes of its own. The server is
  // reaped only after the last signal to its group, so that its id cannot be
  // taken by another process in between.
  ::kill(-pid_, SIGTERM);
  // WNOWAIT leaves the server a zombie; with WNOHANG, waitid returns 0 and leaves si_pid 0 while
  // it still runs, so the si_pid check is what tells an exit.
  auto exited = [this] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  };
  // Ten seconds for SIGTERM to work, then SIGKILL.
  if (!WaitUntil(exited, std::chrono::seconds(10))) ::kill(-pid_, SIGKILL);
  // Helpers that outlived the server.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

Microsocks::Microsocks(MicrosocksOptions options) {
  // The lambda holds options by reference, which stays valid because Start calls it before the
  // constructor returns. The same address is given to -i and -b; a user and password are added
  // only when the user is not empty.
  process_.Start("microsocks", options.address, [&options](uint16_t port) {
    std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", options.address, "-p", std::to_string(port),
                                     "-b", options.address};
    if (!options.user.empty()) {
      argv.insert(argv.end(), {"-u", options.user, "-P", options.password});
    }
    return argv;
  });
}

Danted::Danted(DantedOptions options) {
  process_.Start("danted", options.address, [this, &options](uint16_t port) {
    const std::string config = process_.Folder() + "/danted.conf";
    WriteFile(config,
              "logoutput: stderr\n"
              "internal: " + options.address + " port = " + std::to_string(port) + "\n"
              "external: " + options.address + "\n"
              "socksmethod: none\n"
              "clientmethod: none\n"
              "user.privileged: root\n"
              "user.unprivileged: nobody\n"
              "client pass { from: 127.0.0.0/8 to: 127.0.0.0/8 }\n"
              "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 protocol: tcp }\n");
    return std::vector<std::string>{"/usr/sbin/danted", "-f", config};
  });
}

}  // namespace test_support
