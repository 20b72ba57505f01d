/*
 * Implements a scripted FTP server that plays a fixed list of steps against one client on a thread
 * of its own. The constructor checks the address, binds the control listener (inside a network
 * namespace if one is given), opens a wake pipe and starts Run, which accepts the control
 * connection and hands each step in turn to RunStep. Every blocking wait goes through WaitFor,
 * which also watches the wake pipe, so Stop can end the thread at any point by writing one byte
 * and joining. While the thread runs, only it uses the socket fields and failed_/stopped_;
 * transcript_, error_, finished_ and done_ are shared with the test under mutex_ and announced
 * through changed_.
 */
#include "support/scripted_ftp_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "support/nat_network.h"

namespace test_support {
namespace {

// Caps received_ while no LF arrives, so a client that streams without line ends fails the step
// instead of growing the buffer without limit.
constexpr size_t kMaxLineBytes = 1 << 20;

using Peer = ScriptedFtpPeer;

// Every factory starts from this, so chunk, pause and pasv keep their defaults unless that factory
// sets them.
Peer::Step Make(Peer::Step::Kind kind, std::string text = {}) {
  Peer::Step step;
  step.kind = kind;
  step.text = std::move(text);
  return step;
}

// Throws for anything but dotted IPv4 text; inside Run the exception is caught and turned into an
// Error().
sockaddr_in AddressOf(const std::string& address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + address);
  }
  return sa;
}

// Listens on the port (0: one the system picks) and gives the port it got.
int ListenOn(const std::string& address, uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  // Lets a fixed port be bound again while an earlier socket on it is still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = AddressOf(address, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 8) != 0) {
    const std::string reason = std::strerror(errno);
    close(fd);
    throw std::runtime_error("cannot listen on " + address + ": " + reason);
  }
  socklen_t length = sizeof sa;
  // Reads back the port the kernel chose when the caller passed 0.
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
  port = ntohs(sa.sin_port);
  return fd;
}

// Replies go out as they are scripted, not held back to be joined.
void NoDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// "h1,h2,h3,h4,p1,p2" of a PORT or PASV line.
std::string HostPortText(const std::string& address, uint16_t port) {
  std::string text = address;
  for (char& c : text) {
    if (c == '.') c = ',';
  }
  return text + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

bool ParseHostPort(const std::string& text, std::string& address, uint16_t& port) {
  int v[6];
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d,%d,%d,%d,%d,%d%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6) {
    return false;
  }
  for (int x : v) {
    if (x < 0 || x > 255) return false;
  }
  address = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
            std::to_string(v[3]);
  port = static_cast<uint16_t>(v[4] * 256 + v[5]);
  return true;
}

}  // namespace

// ---- steps ----

Peer::Step Peer::Expect(std::string line) { return Make(Step::Kind::kExpect, std::move(line)); }
Peer::Step Peer::ExpectPrefix(std::string prefix) { return Make(Step::Kind::kExpectPrefix, std::move(prefix)); }
Peer::Step Peer::Send(std::string bytes) { return Make(Step::Kind::kSend, std::move(bytes)); }
Peer::Step Peer::Reply(const std::string& line) { return Make(Step::Kind::kSend, line + "\r\n"); }

Peer::Step Peer::Dribble(std::string bytes, size_t chunk, std::chrono::milliseconds pause) {
  Step step = Make(Step::Kind::kDribble, std::move(bytes));
  // A chunk of 0 becomes 1 because the send loop advances by chunk and would otherwise never end.
  step.chunk = chunk == 0 ? 1 : chunk;
  step.pause = pause;
  return step;
}

Peer::Step Peer::SendGarbage(size_t size) {
  std::string bytes;
  bytes.reserve(size + 2);
  // Skipped LF values do not count toward size, so exactly size bytes come before the CR LF.
  for (size_t i = 0; bytes.size() < size; ++i) {
    const char c = static_cast<char>((i * 37 + 11) % 256);
    if (c != '\n') bytes.push_back(c);
  }
  return Make(Step::Kind::kSend, bytes + "\r\n");
}

Peer::Step Peer::SendLongLine(size_t length, const std::string& prefix) {
  return Make(Step::Kind::kSend, prefix + std::string(length, 'A') + "\r\n");
}

Peer::Step Peer::CloseControl() { return Make(Step::Kind::kCloseControl); }
Peer::Step Peer::AcceptControl() { return Make(Step::Kind::kAcceptControl); }
Peer::Step Peer::ExpectClientClose() { return Make(Step::Kind::kExpectClientClose); }
Peer::Step Peer::StallForever() { return Make(Step::Kind::kStallForever); }

Peer::Step Peer::Pasv(PasvOptions options) {
  Step step = Make(Step::Kind::kPasv);
  step.pasv = std::move(options);
  return step;
}

Peer::Step Peer::Epsv(PasvOptions options) {
  Step step = Make(Step::Kind::kEpsv);
  step.pasv = std::move(options);
  return step;
}

Peer::Step Peer::ExpectPort(const std::string& reply) {
  // An empty reply stays empty instead of becoming a bare CR LF, and SendAll sends nothing for
  // empty text.
  return Make(Step::Kind::kExpectPort, reply.empty() ? std::string() : reply + "\r\n");
}
Peer::Step Peer::ConnectData() { return Make(Step::Kind::kConnectData); }
Peer::Step Peer::AcceptData() { return Make(Step::Kind::kAcceptData); }
Peer::Step Peer::SendData(std::string bytes) { return Make(Step::Kind::kSendData, std::move(bytes)); }

Peer::Step Peer::DribbleData(std::string bytes, size_t chunk, std::chrono::milliseconds pause) {
  Step step = Make(Step::Kind::kDribbleData, std::move(bytes));
  step.chunk = chunk == 0 ? 1 : chunk;
  step.pause = pause;
  return step;
}

Peer::Step Peer::CloseData() { return Make(Step::Kind::kCloseData); }
Peer::Step Peer::ResetData() { return Make(Step::Kind::kResetData); }

Peer::Step Peer::StrangerConnects(std::string source, std::string bytes) {
  Step step = Make(Step::Kind::kStrangerConnects, std::move(bytes));
  // The source address travels in pasv.name_address, which is where Stranger reads it.
  step.pasv.name_address = std::move(source);
  return step;
}

// ---- the peer ----

ScriptedFtpPeer::ScriptedFtpPeer(std::vector<Step> script, std::string address,
                                 std::chrono::milliseconds step_timeout, uint16_t port,
                                 const std::string& network_namespace)
    : address_(std::move(address)),
      in_namespace_(!network_namespace.empty()),
      step_timeout_(step_timeout),
      script_(std::move(script)),
      port_(port) {
  // Rejects any address IsTestAddress refuses, before any socket is opened.
  if (!IsTestAddress(address_, in_namespace_)) throw std::runtime_error("the peer listens on loopback only: " + address_);
  // The listener, and the thread with every socket it opens, belong to the
  // namespace.
  std::optional<InNetworkNamespace> inside;
  // The listener is created, and the thread started, while inside is alive; a new thread starts in
  // its creator's network namespace, and inside is released when the constructor returns.
  if (in_namespace_) inside.emplace(network_namespace);
  listener_ = ListenOn(address_, port_);
  int pipe_fds[2];
  // The pipe is nonblocking so that the write in Stop never blocks.
  if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(listener_);
    throw std::runtime_error("pipe failed");
  }
  wake_read_ = pipe_fds[0];
  wake_write_ = pipe_fds[1];
  // Started last, once every field the thread reads has been set.
  thread_ = std::thread([this] { Run(); });
}

ScriptedFtpPeer::~ScriptedFtpPeer() {
  Stop();
  // The wake pipe is closed only after Stop has joined the thread, so no poll still refers to it.
  CloseFd(wake_read_);
  CloseFd(wake_write_);
}

void ScriptedFtpPeer::Stop() {
  if (thread_.joinable()) {
    const char byte = 1;
    // Nothing ever reads this byte, so from now on every WaitFor in the thread returns kStopped,
    // including waits that start later.
    [[maybe_unused]] ssize_t ignored = write(wake_write_, &byte, 1);
    thread_.join();
  }
  // The sockets are closed only after the join, so the thread never uses a descriptor that was
  // closed under it.
  CloseFd(data_);
  CloseFd(pasv_listener_);
  CloseFd(control_);
  CloseFd(listener_);
}

std::vector<std::string> ScriptedFtpPeer::Transcript() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transcript_;
}

std::string ScriptedFtpPeer::Error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

bool ScriptedFtpPeer::WaitFinished(std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // done_ also ends the wait, so a thread that was stopped or threw gives false at once instead of
  // after the deadline; an error recorded after finished_ (an over-long line) still makes the
  // result false.
  changed_.wait_for(lock, deadline, [this] { return finished_ || done_ || !error_.empty(); });
  return finished_ && error_.empty();
}

bool ScriptedFtpPeer::WaitForLines(size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, deadline, [this, count] { return transcript_.size() >= count; });
}

void ScriptedFtpPeer::RecordLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  transcript_.push_back(line);
  changed_.notify_all();
}

// failed_ is set outside the lock because only the peer thread reads it; only the first error is
// kept.
void ScriptedFtpPeer::Fail(const std::string& what) {
  failed_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_.empty()) error_ = what;
  changed_.notify_all();
}

void ScriptedFtpPeer::CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

ScriptedFtpPeer::Wait ScriptedFtpPeer::WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pollfd fds[2] = {{wake_read_, POLLIN, 0}, {fd, events, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // With a negative fd, only the wake pipe is polled, which makes WaitFor(-1, 0, pause) a sleep
    // that Stop can cut short; the remaining time is clamped at 0 so poll never gets a negative,
    // endless timeout.
    const int n = poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (n < 0 && errno == EINTR) continue;
    // The wake pipe is checked before n, so a stop wins over a socket that is also ready.
    if (fds[0].revents != 0) {
      stopped_ = true;
      return Wait::kStopped;
    }
    if (n > 0) return Wait::kReady;
    // A return of 0 before end is reached, or any other poll error, loops with the time that is
    // left.
    if (n == 0 && std::chrono::steady_clock::now() >= end) return Wait::kTimedOut;
  }
}

bool ScriptedFtpPeer::AcceptOn(int listener, int& accepted, std::chrono::milliseconds timeout) {
  switch (WaitFor(listener, POLLIN, timeout)) {
    case Wait::kStopped:
      return false;
    case Wait::kTimedOut:
      Fail("timed out waiting for a connection");
      return false;
    case Wait::kReady:
      break;
  }
  // accept4 only runs after WaitFor reported the listener readable.
  accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) {
    Fail(std::string("accept failed: ") + std::strerror(errno));
    return false;
  }
  NoDelay(accepted);
  return true;
}

// One control line without its CR LF; false at the end of the connection,
// on a time-out or when stopped (the reason is left to the caller's step).
bool ScriptedFtpPeer::ReadLine(std::string& line, bool fail_on_timeout) {
  for (;;) {
    // Lines already buffered are served first, so several commands arriving in one segment come
    // out one at a time; only a trailing CR is stripped, so a line ended by a bare LF is taken
    // too.
    const size_t lf = received_.find('\n');
    if (lf != std::string::npos) {
      line = received_.substr(0, lf);
      received_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (received_.size() > kMaxLineBytes) {
      Fail("client sent a line of more than 1 MiB");
      return false;
    }
    if (control_ < 0) return false;
    switch (WaitFor(control_, POLLIN, step_timeout_)) {
      case Wait::kStopped:
        return false;
      case Wait::kTimedOut:
        // When fail_on_timeout is false (the recording after the script), a silent client just
        // means another wait.
        if (!fail_on_timeout) continue;
        Fail("timed out waiting for a command line");
        return false;
      case Wait::kReady:
        break;
    }
    char buffer[4096];
    const ssize_t n = recv(control_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      // End of stream or a receive error closes control_, and later steps see that as control_ <
      // 0.
      CloseFd(control_);
      return false;
    }
    received_.append(buffer, static_cast<size_t>(n));
  }
}

bool ScriptedFtpPeer::SendAll(int fd, const std::string& bytes, bool quiet) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    switch (WaitFor(fd, POLLOUT, step_timeout_)) {
      case Wait::kStopped:
        return false;
      case Wait::kTimedOut:
        if (!quiet) Fail("timed out sending");
        return false;
      case Wait::kReady:
        break;
    }
    // MSG_NOSIGNAL turns a closed client into EPIPE instead of a SIGPIPE that would end the test
    // process; MSG_DONTWAIT keeps the send from blocking after POLLOUT.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      // EAGAIN goes back to WaitFor until there is room again.
      if (errno == EINTR || errno == EAGAIN) continue;
      if (!quiet) Fail(std::string("send failed: ") + std::strerror(errno));
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool ScriptedFtpPeer::EnsureData() {
  if (data_ >= 0) return true;
  // A PASV listener serves a single data connection: it is closed right after the accept, whether
  // the accept worked or not.
  if (pasv_listener_ >= 0) {
    const bool ok = AcceptOn(pasv_listener_, data_, step_timeout_);
    CloseFd(pasv_listener_);
    return ok;
  }
  if (!have_port_) {
    Fail("a data step with neither a PASV listener nor a PORT address");
    return false;
  }
  // A PORT address is used once; a later data step needs another PORT line.
  have_port_ = false;
  data_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  NoDelay(data_);
  // From the peer's own address, as a server's data connection comes: a
  // client may refuse connections from any other host.
  sockaddr_in own = AddressOf(address_, 0);
  if (bind(data_, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
    Fail(std::string("cannot bind the data connection: ") + std::strerror(errno));
    CloseFd(data_);
    return false;
  }
  sockaddr_in sa = AddressOf(port_address_, port_port_);
  // The socket is nonblocking, so EINPROGRESS is the normal result; completion is awaited through
  // POLLOUT and then read from SO_ERROR.
  if (connect(data_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
    Fail(std::string("data connect failed: ") + std::strerror(errno));
    CloseFd(data_);
    return false;
  }
  if (WaitFor(data_, POLLOUT, step_timeout_) != Wait::kReady) {
    Fail("data connect did not complete");
    CloseFd(data_);
    return false;
  }
  int error = 0;
  socklen_t length = sizeof error;
  getsockopt(data_, SOL_SOCKET, SO_ERROR, &error, &length);
  if (error != 0) {
    Fail(std::string("data connect failed: ") + std::strerror(error));
    CloseFd(data_);
    return false;
  }
  return true;
}

void ScriptedFtpPeer::Stranger(const Step& step) {
  const std::string& source = step.pasv.name_address;
  if (!have_port_) {
    Fail("a stranger step without a PORT address");
    return;
  }
  if (!IsTestAddress(source, in_namespace_)) {
    Fail("a stranger from outside 127.0.0.0/8: " + source);
    return;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in from = AddressOf(source, 0);
  sockaddr_in to = AddressOf(port_address_, port_port_);
  // Binding to source makes the connection come from a host other than the peer's own address.
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    Fail(std::string("stranger's connect failed: ") + std::strerror(errno));
    CloseFd(fd);
    return;
  }
  if (WaitFor(fd, POLLOUT, step_timeout_) != Wait::kReady) {
    if (!stopped_) Fail("stranger's connect did not complete");
    CloseFd(fd);
    return;
  }
  // The client may close at once, before or while the bytes go out.
  SendAll(fd, step.text, true);
  // Anything the client sends is read and dropped; only end of stream or a reset ends the loop and
  // counts as the client refusing.
  for (;;) {
    const Wait wait = WaitFor(fd, POLLIN, step_timeout_);
    if (wait == Wait::kStopped) break;
    if (wait == Wait::kTimedOut) {
      Fail("the stranger's data connection was not closed");
      break;
    }
    char buffer[512];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // closed or reset: refused
  }
  CloseFd(fd);
}

void ScriptedFtpPeer::Run() {
  try {
    // The first connection comes when the test gets round to it, which a
    // loaded machine can delay past a short step time-out: that wait is not
    // one of the steps under test.
    constexpr std::chrono::milliseconds kFirstConnectionWait = std::chrono::seconds(30);
    if (AcceptOn(listener_, control_, std::max(step_timeout_, kFirstConnectionWait))) {
      for (const Step& step : script_) {
        RunStep(step);
        // A failure or a stop drops the steps that remain.
        if (failed_ || stopped_) break;
      }
      if (failed_) CloseFd(control_);
      if (!failed_ && !stopped_) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // finished_ is set before the trailing recording, so WaitFinished can return while the
          // client is still sending lines.
          finished_ = true;
          changed_.notify_all();
        }
        // Keep recording what the client still says, until it closes or the
        // peer is stopped.
        std::string line;
        while (ReadLine(line, false)) RecordLine(line);
      }
    }
  } catch (const std::exception& e) {
    // Exceptions from AddressOf or ListenOn inside a step end up here.
    Fail(e.what());
    CloseFd(control_);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // done_ is set on every path (finished, failed, stopped or thrown), so waiters are not left
  // until their deadline.
  done_ = true;
  changed_.notify_all();
}

void ScriptedFtpPeer::RunStep(const Step& step) {
  using Kind = Step::Kind;
  std::string line;
  auto expect_line = [&](const char* what) {
    if (ReadLine(line, true)) {
      RecordLine(line);
      return true;
    }
    // Fails only when the connection closed; a time-out or an over-long line was already reported
    // by ReadLine, and a stop is not a fault.
    if (!failed_ && !stopped_ && control_ < 0) Fail(std::string("control connection closed while waiting for ") + what);
    return false;
  };
  switch (step.kind) {
    case Kind::kExpect:
      // The line is recorded before it is compared, so a mismatching line appears in the
      // transcript too.
      if (expect_line(step.text.c_str()) && line != step.text) {
        Fail("expected \"" + step.text + "\", got \"" + line + "\"");
      }
      return;
    case Kind::kExpectPrefix:
      // A line shorter than the prefix compares unequal and fails.
      if (expect_line(step.text.c_str()) && line.compare(0, step.text.size(), step.text) != 0) {
        Fail("expected a line starting \"" + step.text + "\", got \"" + line + "\"");
      }
      return;
    case Kind::kSend:
      if (control_ < 0) {
        Fail("no control connection to send on");
        return;
      }
      SendAll(control_, step.text, false);
      return;
    case Kind::kDribble:
      if (control_ < 0) {
        Fail("no control connection to send on");
        return;
      }
      for (size_t at = 0; at < step.text.size(); at += step.chunk) {
        if (!SendAll(control_, step.text.substr(at, step.chunk), true)) return;
        // The pause also follows the last chunk; a stop cuts it short.
        if (WaitFor(-1, 0, step.pause) == Wait::kStopped) return;
      }
      return;
    case Kind::kPasv:
    case Kind::kEpsv: {
      const char* command = step.kind == Kind::kPasv ? "PASV" : "EPSV";
      if (!expect_line(command)) return;
      if (line != command) {
        Fail(std::string("expected \"") + command + "\", got \"" + line + "\"");
        return;
      }
      // A second PASV replaces any listener still unused; the new one binds the peer's own address
      // on a port the system picks.
      CloseFd(pasv_listener_);
      uint16_t port = 0;
      pasv_listener_ = ListenOn(address_, port);
      // A name_port of -1 names the listener's real port.
      const uint16_t named_port = step.pasv.name_port >= 0 ? static_cast<uint16_t>(step.pasv.name_port) : port;
      std::string reply;
      if (step.kind == Kind::kEpsv) {
        reply = "229 Entering Extended Passive Mode (|||" + std::to_string(named_port) + "|)\r\n";
      } else {
        const std::string named_address = step.pasv.name_address.empty() ? address_ : step.pasv.name_address;
        const std::string numbers = HostPortText(named_address, named_port);
        // For example, "227 Entering Passive Mode (127,0,0,1,195,81).\r\n" with parentheses, or
        // the same numbers after a blank without them.
        reply = step.pasv.parentheses ? "227 Entering Passive Mode (" + numbers + ").\r\n"
                                      : "227 Entering Passive Mode " + numbers + "\r\n";
      }
      SendAll(control_, reply, false);
      return;
    }
    case Kind::kExpectPort: {
      if (!expect_line("PORT")) return;
      if (line.compare(0, 5, "PORT ") != 0 || !ParseHostPort(line.substr(5), port_address_, port_port_)) {
        Fail("expected a PORT line, got \"" + line + "\"");
        return;
      }
      if (!IsTestAddress(port_address_, in_namespace_)) {
        Fail("PORT names an address outside 127.0.0.0/8: " + port_address_);
        return;
      }
      have_port_ = true;
      SendAll(control_, step.text, false);
      return;
    }
    case Kind::kConnectData:
    case Kind::kAcceptData:
      // Both kinds do the same: EnsureData accepts if a PASV listener is waiting and otherwise
      // connects to the last PORT address.
      EnsureData();
      return;
    case Kind::kSendData:
      // The send is quiet, so a client that aborts the transfer does not fail the script.
      if (EnsureData()) SendAll(data_, step.text, true);
      return;
    case Kind::kDribbleData:
      if (!EnsureData()) return;
      for (size_t at = 0; at < step.text.size(); at += step.chunk) {
        if (!SendAll(data_, step.text.substr(at, step.chunk), true)) return;
        if (WaitFor(-1, 0, step.pause) == Wait::kStopped) return;
      }
      return;
    case Kind::kCloseData:
      // With no data connection yet, EnsureData first opens one, so the client sees an empty
      // transfer.
      if (EnsureData()) CloseFd(data_);
      return;
    case Kind::kResetData:
      if (EnsureData()) {
        // Linger on with a zero time makes close send a reset instead of a normal end of stream.
        const linger hard{1, 0};
        setsockopt(data_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        CloseFd(data_);
      }
      return;
    case Kind::kStrangerConnects:
      Stranger(step);
      return;
    case Kind::kCloseControl:
      CloseFd(control_);
      // Bytes left from the old connection must not be read as lines of the next one.
      received_.clear();
      return;
    case Kind::kAcceptControl:
      CloseFd(control_);
      received_.clear();
      // A failed or timed-out accept is reported through AcceptOn.
      AcceptOn(listener_, control_, step_timeout_);
      return;
    // ReadLine fails only on a time-out or an over-long line, so a client that never closes
    // becomes an Error() after the step time-out, while its close just ends the loop.
    case Kind::kExpectClientClose:
      while (ReadLine(line, true)) RecordLine(line);
      return;
    case Kind::kStallForever:
      // Only Stop ends this loop: each WaitFor waits on the wake pipe alone for up to an hour.
      while (WaitFor(-1, 0, std::chrono::hours(1)) != Wait::kStopped) {
      }
      return;
  }
}

}  // namespace test_support
