/*
 * Builds three network namespaces, named client, router and server, by running ip and nft, and
 * joins them with two veth pairs. The router forwards and masquerades the client's traffic towards
 * the server. The constructor first deletes namespaces left by test processes that no longer run.
 * It then builds, and on any failure removes what it made and rethrows. made_ lists the namespaces
 * created, for Remove and the destructor. InNetworkNamespace moves the calling thread into a named
 * namespace and returns it on destruction.
 */
#include "support/nat_network.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/test_util.h"

namespace test_support {
namespace {

constexpr const char* kPrefix = "updater-nat-";
constexpr const char* kIp = "/usr/sbin/ip";

// Runs the program (no shell) and gives its exit status; what it printed
// goes to output.
int Run(std::vector<std::string> args, std::string& output) {
  // The child's stdout and stderr both go to one file in a temporary folder. It is read only after
  // the child has ended.
  TempDir folder;
  const std::string log = folder.File("output");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // O_CLOEXEC does not carry over to the dup2 copies, so the child keeps descriptors 1 and 2
  // across execv.
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) throw std::runtime_error("cannot open " + log);
  const pid_t pid = fork();
  if (pid < 0) {
    close(out);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit keeps the forked copy from running the test's code or
    // destructors.
    _exit(127);
  }
  close(out);
  int status = 0;
  // Retries a wait that a signal interrupted.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  output = ReadFile(log);
  // A child ended by a signal is reported as 128.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void MustRun(const std::vector<std::string>& args) {
  std::string output;
  if (Run(args, output) != 0) {
    std::string line;
    for (const std::string& arg : args) line += arg + " ";
    throw std::runtime_error("failed: " + line + "\n" + output);
  }
}

void Ip(const std::vector<std::string>& args) {
  std::vector<std::string> all = {kIp};
  all.insert(all.end(), args.begin(), args.end());
  MustRun(all);
}

// Namespaces of earlier test processes that ended without removing theirs.
void RemoveStale() {
  DIR* dir = opendir("/run/netns");
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind(kPrefix, 0) != 0) continue;
    // Names are prefix, pid, "-", counter. atol stops at the '-' and gives the pid. Signal 0 only
    // checks whether the pid exists: ESRCH marks the namespace stale, and EPERM keeps it.
    const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + std::strlen(kPrefix)));
    if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) stale.push_back(name);
  }
  closedir(dir);
  std::string ignored;
  // Deletion failures are ignored; this is only cleanup.
  for (const std::string& name : stale) Run({kIp, "netns", "del", name}, ignored);
}

}  // namespace

NatNetwork::NatNetwork() {
  // Makes names unique among several networks in one process.
  static std::atomic<int> counter{0};
  const std::string id = std::to_string(getpid()) + "-" + std::to_string(counter++);
  client_ = kPrefix + id + "-client";
  router_ = kPrefix + id + "-router";
  server_ = kPrefix + id + "-server";
  RemoveStale();
  try {
    Build();
  } catch (...) {
    Remove();
    throw;
  }
}

NatNetwork::~NatNetwork() { Remove(); }

void NatNetwork::Build() {
  for (const std::string& name : {client_, router_, server_}) {
    Ip({"netns", "add", name});
    // Recorded right after it is added, so a later failure still removes it and nothing else.
    made_.push_back(name);
    Ip({"-n", name, "link", "set", "lo", "up"});
  }
  // Link names of at most 15 bytes, unique in each namespace.
  const std::string client_link = "client0";
  const std::string router_client_link = "toclient0";
  const std::string router_server_link = "toserver0";
  const std::string server_link = "server0";
  // Each end of the veth pair is created directly in its own namespace.
  Ip({"link", "add", client_link, "netns", client_, "type", "veth", "peer", "name", router_client_link, "netns",
      router_});
  Ip({"link", "add", server_link, "netns", server_, "type", "veth", "peer", "name", router_server_link, "netns",
      router_});

  Ip({"-n", client_, "addr", "add", std::string(kClientAddress) + "/24", "dev", client_link});
  Ip({"-n", client_, "link", "set", client_link, "up"});
  Ip({"-n", client_, "route", "add", "default", "via", "10.216.1.1"});
  Ip({"-n", router_, "addr", "add", "10.216.1.1/24", "dev", router_client_link});
  Ip({"-n", router_, "link", "set", router_client_link, "up"});
  Ip({"-n", router_, "addr", "add", "10.216.2.1/24", "dev", router_server_link});
  Ip({"-n", router_, "link", "set", router_server_link, "up"});
  Ip({"-n", server_, "addr", "add", std::string(kServerAddress) + "/24", "dev", server_link});
  Ip({"-n", server_, "link", "set", server_link, "up"});
  // The server answers anyone through the router, as on the internet; what
  // it sends towards the client's own address ends at the router.
  Ip({"-n", server_, "route", "add", "default", "via", "10.216.2.1"});

  // ip_forward is set per namespace; this turns forwarding on only in the router.
  Ip({"netns", "exec", router_, "/bin/sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"});
  TempDir folder;
  const std::string rules = folder.File("router.nft");
  // Masquerade rewrites the source of packets leaving towards the server to the router's address.
  // The forward chain drops by default: it accepts what comes in from the client's side and
  // replies on established connections, so the server cannot open connections to the client.
  WriteFile(rules,
            "table ip nat {\n"
            "  chain post {\n"
            "    type nat hook postrouting priority 100;\n"
            "    oifname \"" + router_server_link + "\" masquerade\n"
            "  }\n"
            "}\n"
            "table ip filter {\n"
            "  chain forward_filter {\n"
            "    type filter hook forward priority 0; policy drop;\n"
            "    iifname \"" + router_client_link + "\" accept\n"
            "    ct state established,related accept\n"
            "  }\n"
            "}\n");
  Ip({"netns", "exec", router_, "/usr/sbin/nft", "-f", rules});
}

void NatNetwork::Remove() {
  // Deleting a namespace deletes its links, and with them their peers.
  std::string ignored;
  // Deletes in reverse order of creation and ignores failures, so the destructor cannot throw.
  for (auto name = made_.rbegin(); name != made_.rend(); ++name) Run({kIp, "netns", "del", *name}, ignored);
  made_.clear();
}

bool IsTestAddress(const std::string& address, bool in_test_namespace) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  const uint32_t host = ntohl(a.s_addr);
  if ((host >> 24) == 127) return true;
  return in_test_namespace && ((host >> 24) == 10 || (host >> 20) == 0xAC1 || (host >> 16) == 0xC0A8);
}

InNetworkNamespace::InNetworkNamespace(const std::string& name) {
  // Opened before the switch so the destructor can return. thread-self is used because setns moves
  // only the calling thread.
  original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (original_ < 0) throw std::runtime_error("cannot open this thread's network namespace");
  const std::string path = "/run/netns/" + name;
  const int target = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (target < 0 || setns(target, CLONE_NEWNET) != 0) {
    // errno is saved before close can overwrite it.
    const std::string reason = std::strerror(errno);
    if (target >= 0) close(target);
    close(original_);
    throw std::runtime_error("cannot enter " + path + ": " + reason);
  }
  close(target);
}

InNetworkNamespace::~InNetworkNamespace() {
  // Back where the thread was; a thread left in the wrong namespace would
  // send the rest of the test's traffic there.
  if (setns(original_, CLONE_NEWNET) != 0) std::abort();
  close(original_);
}

}  // namespace test_support
