// Downloads one file with the FTP client under a bandwidth limit, as the
// updater does with max_rate, and prints the limit, the rate reached, how far
// it lies from the limit, and the processor time of the waits (the thread's
// own, read around each sleep) beside that of the whole download.
//
//   rate_limited_download HOST PORT REMOTE LOCAL --max-rate KIB [--passive] [--user NAME] [--password WORD]
//
// HOST must be a loopback address.
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "bench/cpu_seconds.h"
#include "bench/download_arguments.h"
#include "ftp/ftp_client.h"
#include "net/rate_limit.h"
#include "platform/file_stream.h"
#include "platform/files.h"

namespace {

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  // --max-rate KIB is this benchmark's own; the rest are the shared ones.
  int64_t kib = 0;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--max-rate") == 0 && i + 1 < argc) {
      kib = std::atoll(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (kib <= 0) {
    std::fprintf(stderr, "--max-rate KIB is needed\n");
    return 2;
  }
  ftp::TIdFTP client;
  if (!bench::ApplyDownloadArguments(static_cast<int>(rest.size()), rest.data(), client, "")) return 2;
  client.ReadTimeout = 0;
  client.RecvBufferSize = 8192;

  double wait_cpu = 0;
  int64_t sleeps = 0;
  client.RateLimit = std::make_shared<net::TIdRateLimit>(
      kib * 1024, net::TIdRateLimit::Now{}, [&](std::chrono::nanoseconds span) {
        const double before = ThreadCpuSeconds();
        timespec left{static_cast<time_t>(span.count() / 1000000000), static_cast<long>(span.count() % 1000000000)};
        while (nanosleep(&left, &left) != 0) {
        }
        wait_cpu += ThreadCpuSeconds() - before;
        ++sleeps;
      });
  try {
    client.Connect(true, -1);
    platform::DeleteFile(rest[4]);
    const double cpu_before = bench::CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    int64_t bytes = 0;
    {
      platform::FileStream file(rest[4], platform::FileMode::fmCreate);
      client.Download(rest[3], file);
      bytes = file.Size();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = bench::CpuSeconds() - cpu_before;
    client.Disconnect();
    const double limit = static_cast<double>(kib) * 1024;
    const double rate = static_cast<double>(bytes) / seconds;
    const double waited = std::chrono::duration<double>(client.RateLimit->Waited()).count();
    std::printf("limit %.0f KiB/s  bytes %lld  time %.3f s  rate %.1f KiB/s  off %+.2f %%\n", limit / 1024,
                static_cast<long long>(bytes), seconds, rate / 1024, (rate - limit) / limit * 100);
    std::printf("waits %lld  waited %.3f s  wait cpu %.4f s (%.3f %% of the time waited)  download cpu %.3f s\n",
                static_cast<long long>(sleeps), waited, wait_cpu, waited > 0 ? wait_cpu / waited * 100 : 0.0, cpu);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "download failed: %s\n", error.what());
    return 1;
  }
  return 0;
}
