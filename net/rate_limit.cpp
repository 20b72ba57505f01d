#include "net/rate_limit.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "net/anti_freeze.h"
#include "net/run_deadline.h"

namespace net {
namespace {

constexpr int64_t kBillion = 1000000000;
// A block larger than this is counted as this: far above any block, and
// its billionths stay far from int64's end.
constexpr size_t kMaxTake = size_t{1} << 30;

void SleepFor(std::chrono::nanoseconds span) {
  timespec left{static_cast<time_t>(span.count() / 1000000000), static_cast<long>(span.count() % 1000000000)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

TIdRateLimit::TIdRateLimit(int64_t bytes_per_second, Now now, Sleep sleep)
    : rate_(std::clamp<int64_t>(bytes_per_second, 1, int64_t{1} << 30)),
      capacity_(std::max<int64_t>(rate_ / 10, 16384) * kBillion),
      tokens_(capacity_),
      now_(now ? std::move(now) : Now([] { return Clock::now(); })),
      sleep_(sleep ? std::move(sleep) : Sleep(SleepFor)) {
  last_ = now_();
}

std::chrono::nanoseconds TIdRateLimit::Take(size_t count) {
  const Clock::time_point now = now_();
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count();
  last_ = now;
  if (elapsed > 0) {
    // Each nanosecond brings rate billionths; past the time that fills the
    // bucket, it is full (the product is never formed then).
    const int64_t to_fill = (capacity_ - tokens_) / rate_;
    tokens_ = elapsed >= to_fill ? capacity_ : tokens_ + elapsed * rate_;
  }
  // The bucket may go below empty: a block larger than it passes whole, and
  // the wait after it pays for it.
  tokens_ -= static_cast<int64_t>(std::min<size_t>(count, kMaxTake)) * kBillion;
  if (tokens_ >= 0) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds((-tokens_ + rate_ - 1) / rate_);
}

void TIdRateLimit::Pass(size_t count, const std::function<bool()>& stopped) {
  std::chrono::nanoseconds wait = Take(count);
  while (wait.count() > 0 && !(stopped && stopped())) {
    std::chrono::nanoseconds slice = std::min<std::chrono::nanoseconds>(wait, kSlice);
    if (TIdRunDeadline::InForce()) {
      // Raises once the run's limit has passed; a slice never sleeps past it.
      const int32_t bounded = TIdRunDeadline::Bound(static_cast<int32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(slice).count() + 1));
      slice = std::min<std::chrono::nanoseconds>(slice, std::chrono::milliseconds(bounded));
    }
    const Clock::time_point before = now_();
    sleep_(slice);
    waited_ += now_() - before;
    TIdAntiFreezeBase::KeepResponsive(true);
    // The bucket has filled meanwhile by however long the sleep really took.
    wait = Take(0);
  }
}

void TIdRateLimitedStream::Write(const void* buffer, size_t count) {
  destination_.Write(buffer, count);
  limit_.Pass(count, stopped_);
}

}  // namespace net
