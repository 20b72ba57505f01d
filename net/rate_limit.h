// A bandwidth limit for downloads: a token bucket that every received byte
// passes through, shared by all transfers of a run (FTP data connections
// and HTTPS sources alike), so that the run as a whole keeps to the rate.
//
// A transfer over the rate sleeps until the bucket has room again, in
// slices short enough that the window keeps handling its input between two
// (Abort and Close still act: a transfer that a handler dropped ends after
// the block it was told of) and that the run's time limit still cuts it
// off. No slice spins: each is one sleep of the thread. The clock and the
// sleep are the caller's to give, so that the bucket's arithmetic can be
// checked without time passing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/stream.h"

namespace net {

class TIdRateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  // Sleeps for the time given, or less; the limit asks again.
  using Sleep = std::function<void(std::chrono::nanoseconds)>;
  // The longest single sleep.
  static constexpr std::chrono::milliseconds kSlice{100};

  // bytes_per_second from 1 to 2^30 (1 GiB/s). The bucket holds a tenth of a second's bytes
  // (at least 16 KiB), and starts full.
  explicit TIdRateLimit(int64_t bytes_per_second, Now now = {}, Sleep sleep = {});

  int64_t BytesPerSecond() const { return rate_; }
  // Takes count bytes from the bucket and gives how long to wait before the
  // bytes after them may come: zero while the bucket has room.
  std::chrono::nanoseconds Take(size_t count);
  // Take, then the wait, sleep by sleep, with the window's input handled
  // and the run's time limit checked between two; it ends early once
  // stopped (when given) says so: the transfer was aborted meanwhile.
  void Pass(size_t count, const std::function<bool()>& stopped = {});
  // The time spent in Pass's sleeps so far, by the clock.
  std::chrono::nanoseconds Waited() const { return waited_; }

 private:
  // Bytes are counted in billionths, so that a nanosecond at the rate is a
  // whole number of them and the arithmetic is exact.
  int64_t rate_;
  int64_t capacity_;  // billionths of a byte
  int64_t tokens_;    // billionths of a byte; below 0: a debt to wait for
  Clock::time_point last_;
  Now now_;
  Sleep sleep_;
  std::chrono::nanoseconds waited_{0};
};

// A stream that passes every byte written to it through a limit on its way
// to the destination; everything else goes to the destination unchanged.
class TIdRateLimitedStream : public platform::Stream {
 public:
  // stopped: whether the transfer was aborted, which ends a wait early.
  TIdRateLimitedStream(platform::Stream& destination, TIdRateLimit& limit, std::function<bool()> stopped = {})
      : destination_(destination), limit_(limit), stopped_(std::move(stopped)) {}
  int64_t Size() const override { return destination_.Size(); }
  void SetSize(int64_t size) override { destination_.SetSize(size); }
  int64_t Position() const override { return destination_.Position(); }
  void Seek(int64_t position) override { destination_.Seek(position); }
  size_t Read(void* buffer, size_t count) override { return destination_.Read(buffer, count); }
  void Write(const void* buffer, size_t count) override;

 private:
  platform::Stream& destination_;
  TIdRateLimit& limit_;
  std::function<bool()> stopped_;
};

}  // namespace net
