// How often each file directly in a folder was opened, as inotify sees it:
// for tests that a step reads a file once, or not at all.
#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <string>

namespace test_support {

class OpenCounter {
 public:
  // Counts from now on; the folder must exist.
  explicit OpenCounter(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Closes are watched too: inotify folds an event into an identical one
    // just before it, so opens alone would be counted once.
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE), 0);
  }
  ~OpenCounter() { close(fd_); }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  // The opens so far, by file name.
  std::map<std::string, int> Counts() {
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (event->len > 0 && (event->mask & IN_OPEN) != 0) ++counts_[event->name];
        p += sizeof(inotify_event) + event->len;
      }
    }
    return counts_;
  }
  int Opens(const std::string& name) { return Counts()[name]; }

 private:
  int fd_;
  std::map<std::string, int> counts_;
};

}  // namespace test_support
