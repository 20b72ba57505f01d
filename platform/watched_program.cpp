#include "platform/watched_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

int OpenProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

std::unique_ptr<WatchedProgram> WatchedProgram::Start(const std::string& path) {
  std::string absolute;
  if (!PrepareProgram(path, absolute)) return nullptr;
  const std::string folder = absolute.substr(0, std::max<size_t>(absolute.rfind('/'), 1));
  std::string arg0 = absolute;
  std::vector<char*> argv{arg0.data(), nullptr};
  long max_fd = sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
  // The exec's outcome comes back through a pipe closed on exec, as OpenFile
  // learns it.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  const int report = fcntl(ends[1], F_DUPFD_CLOEXEC, 3);
  close(ends[1]);
  if (report < 0) {
    close(ends[0]);
    return nullptr;
  }
  const pid_t child = fork();
  if (child == 0) {
    // Async-signal-safe calls only from here on.
    close(ends[0]);
    setsid();
    ExecInFolder(folder.c_str(), argv.data(), report, max_fd);
  }
  close(report);
  if (child < 0) {
    close(ends[0]);
    return nullptr;
  }
  int error = 0;
  ssize_t n;
  do {
    n = read(ends[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  close(ends[0]);
  if (n != 0) {
    // The exec failed: the child has ended, or ends now.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
  }
  const int pidfd = OpenProcessDescriptor(child);
  if (pidfd >= 0) fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return std::unique_ptr<WatchedProgram>(new WatchedProgram(child, pidfd));
}

WatchedProgram::~WatchedProgram() {
  if (pidfd_ >= 0) close(pidfd_);
}

bool WatchedProgram::Reap() {
  if (status_.state != State::kRunning) return true;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && errno == ECHILD) {
    // Reaped elsewhere (SIGCHLD ignored by someone): it has ended, how is
    // not known, and that is never taken for a failure.
    status_ = {State::kExited, 0};
    return true;
  }
  if (got != pid_) return false;
  if (WIFSIGNALED(status)) {
    status_ = {State::kSignalled, WTERMSIG(status)};
  } else {
    status_ = {State::kExited, WEXITSTATUS(status)};
  }
  return true;
}

WatchedProgram::Status WatchedProgram::Wait(int milliseconds) {
  if (Reap()) return status_;
  if (milliseconds < 0) milliseconds = 0;
  if (pidfd_ >= 0) {
    // Readable once the program has ended.
    pollfd entry{pidfd_, POLLIN, 0};
    int ready;
    do {
      ready = poll(&entry, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
  } else {
    const timespec slice{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&slice, nullptr);
  }
  Reap();
  return status_;
}

}  // namespace platform
