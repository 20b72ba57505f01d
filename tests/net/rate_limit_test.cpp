// The bandwidth limit's token bucket on a clock of the test's own: how long
// each take waits, that a sleep's real length counts, that a stopped
// transfer ends its wait, and that the limited stream writes every byte.
#include "net/rate_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Clock = net::TIdRateLimit::Clock;

struct FakeTime {
  Clock::time_point now{};
  std::vector<nanoseconds> sleeps;
  // How much longer each sleep really lasts than asked.
  nanoseconds oversleep{0};
  net::TIdRateLimit Limit(int64_t rate) {
    return net::TIdRateLimit(
        rate, [this] { return now; },
        [this](nanoseconds span) {
          sleeps.push_back(span);
          now += span + oversleep;
        });
  }
};

TEST(RateLimit, TakeWaitsForWhatTheBucketLacks) {
  // 100 KiB/s: the bucket holds 16 KiB (more than a tenth of a second).
  struct Step {
    int64_t advance_ms;
    size_t bytes;
    int64_t wait_ms;  // rounded down
  };
  const Step steps[] = {
      {0, 16384, 0},      // the full bucket
      {0, 10240, 100},    // 10 KiB beyond it: 0.1 s
      {100, 0, 0},        // paid
      {50, 5120, 0},      // half a second's tenth refilled 5 KiB
      {0, 102400, 1000},  // a block larger than the bucket passes, and is paid after
      {2000, 0, 0},       // a long pause fills the bucket, no more
      {0, 16384, 0},
      {0, 1, 0},          // just under empty: microseconds
  };
  FakeTime time;
  net::TIdRateLimit limit = time.Limit(102400);
  for (size_t i = 0; i < std::size(steps); ++i) {
    time.now += milliseconds(steps[i].advance_ms);
    const nanoseconds wait = limit.Take(steps[i].bytes);
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(wait).count(), steps[i].wait_ms) << i;
  }
}

TEST(RateLimit, LargeRatesHoldATenthOfASecond) {
  FakeTime time;
  net::TIdRateLimit limit = time.Limit(10 << 20);
  EXPECT_EQ(limit.Take(1 << 20).count(), 0);  // a tenth of 10 MiB
  EXPECT_EQ(std::chrono::duration_cast<milliseconds>(limit.Take(1 << 20)).count(), 100);
}

TEST(RateLimit, PassSleepsInSlicesUntilTheBytesArePaid) {
  FakeTime time;
  net::TIdRateLimit limit = time.Limit(1024);
  limit.Pass(16384);  // the bucket
  EXPECT_TRUE(time.sleeps.empty());
  limit.Pass(1024);  // one second: ten slices
  ASSERT_EQ(time.sleeps.size(), 10u);
  for (const nanoseconds slice : time.sleeps) EXPECT_LE(slice, net::TIdRateLimit::kSlice);
  EXPECT_EQ(std::chrono::duration_cast<milliseconds>(limit.Waited()).count(), 1000);
}

TEST(RateLimit, ASleepThatLastsLongerCountsAsLonger) {
  FakeTime time;
  time.oversleep = milliseconds(400);
  net::TIdRateLimit limit = time.Limit(1024);
  limit.Pass(16384 + 1024);
  // 100 ms asked, 500 ms slept: two sleeps pay the second.
  EXPECT_EQ(time.sleeps.size(), 2u);
  EXPECT_EQ(std::chrono::duration_cast<milliseconds>(limit.Waited()).count(), 1000);
  EXPECT_GT(limit.Take(1).count(), 0);
}

TEST(RateLimit, AStoppedTransferEndsItsWait) {
  FakeTime time;
  net::TIdRateLimit limit = time.Limit(1024);
  limit.Take(16384);
  int asked = 0;
  limit.Pass(10240, [&] { return ++asked > 3; });
  EXPECT_EQ(time.sleeps.size(), 3u);
}

TEST(RateLimit, TheLimitedStreamWritesEveryByteInOrder) {
  FakeTime time;
  net::TIdRateLimit limit = time.Limit(4096);
  platform::MemoryStream destination;
  net::TIdRateLimitedStream limited(destination, limit);
  std::string expected;
  for (int block = 0; block < 40; ++block) {
    const std::string bytes(1000, static_cast<char>('a' + block % 26));
    limited.Write(bytes.data(), bytes.size());
    expected += bytes;
  }
  EXPECT_EQ(limited.Size(), 40000);
  EXPECT_EQ(destination.Data(), expected);
  // 40000 bytes at 4 KiB/s with a 16 KiB bucket: the rest, about 5.8 s.
  EXPECT_EQ(std::chrono::duration_cast<milliseconds>(limit.Waited()).count() / 100, (40000 - 16384) * 10 / 4096);
}

}  // namespace
