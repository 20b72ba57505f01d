// An HTTPS source under the bandwidth limit that FTP downloads share, against
// nginx on 127.0.52.40: every byte arrives, and the bytes beyond the bucket
// are paid for by waits, counted on a clock of the test's own (its sleeps
// only move that clock, so nothing here takes the time it counts).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "https_fixture.h"
#include "https/https_source.h"
#include "net/rate_limit.h"
#include "platform/stream.h"
#include "support/test_util.h"

namespace {

using https_tests::HttpsTest;
using https_tests::SameBytes;

TEST_F(HttpsTest, ALimitedFetchWritesEveryByteAndWaitsForTheRest) {
  const std::string file = test_support::RandomBytes(300000, 52);
  Put("files/big.bin", file);
  const auto server = Serve("127.0.52.40");

  net::TIdRateLimit::Clock::time_point now{};
  int sleeps = 0;
  https::HttpsOptions options = Trusting();
  options.RateLimit = std::make_shared<net::TIdRateLimit>(
      102400, [&] { return now; },
      [&](std::chrono::nanoseconds span) {
        ++sleeps;
        now += span;
      });
  const auto source = Source("https://127.0.52.40/qt482/", options);
  platform::MemoryStream stream;
  const https::FetchResult result = source->Fetch("files/big.bin", stream);
  EXPECT_EQ(result.Bytes, 300000);
  EXPECT_TRUE(SameBytes(stream.Data(), file));
  // 100 KiB/s with a 16 KiB bucket: the rest, 283616 bytes, is 2.77 s of
  // waits in slices of at most 100 ms.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(options.RateLimit->Waited()).count(), 2769);
  EXPECT_GE(sleeps, 28);

  // A small file is not limited.
  const std::chrono::nanoseconds before = options.RateLimit->Waited();
  Put("version.ini", "[kvdatacont]\r\nclient_version=2\r\n");
  EXPECT_EQ(source->ReadSmallFile("version.ini", 4096), "[kvdatacont]\r\nclient_version=2\r\n");
  EXPECT_EQ(options.RateLimit->Waited(), before);
}

}  // namespace
