// A program started so that the updater can watch it for a while: the same
// start as OpenFile's for a program (its own session, its folder as the
// working folder, /dev/null as its standard input, output and error, none of
// the updater's descriptors), but as a child of the updater, so that its end
// and how it ended can be seen. Waiting never spins: it sleeps on a process
// descriptor (pidfd) until the program ends or the slice is over. When the
// updater ends first, the program runs on (init takes it over).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace platform {

class WatchedProgram {
 public:
  enum class State { kRunning, kExited, kSignalled };
  struct Status {
    State state = State::kRunning;
    int code = 0;  // the exit status, or the signal's number
  };

  // Starts the program at path (GBK); nullptr when it is no program or did
  // not start (the exec failed).
  static std::unique_ptr<WatchedProgram> Start(const std::string& path);
  ~WatchedProgram();
  WatchedProgram(const WatchedProgram&) = delete;
  WatchedProgram& operator=(const WatchedProgram&) = delete;

  // Sleeps until the program ends or milliseconds have passed, whichever is
  // first, and tells how it stands. Once it has ended it stays so.
  Status Wait(int milliseconds);
  pid_t Pid() const { return pid_; }

 private:
  WatchedProgram(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  // Reaps the program when it has ended; false while it runs.
  bool Reap();

  pid_t pid_;
  int pidfd_;  // -1 where the kernel has none: the wait then sleeps in slices
  Status status_;
};

}  // namespace platform
