// One download of a release source's file over HTTPS through the real
// window: the Qt main window on the offscreen platform with TForm1 bound to
// it, an HttpsSource (libcurl, HTTP/2 when the server offers it) whose work
// events go to TForm1's transfer handlers as a release source's do in the
// updater (progress bar, speed text, pending input), and the file checked
// as a signed row is: every block hashed (BLAKE2b-512) on its way to the
// file, then count and hash compared. Prints one line of key=value pairs:
//
//   total_s     connect, TLS handshake and download (what curl's time_total covers)
//   cpu_s       user and system time of the process during it
//   peak_rss_kib, bytes, work_events, bar_paints, protocol
//
//   qt_window_https_download URL LOCAL SIZE HASH --ca-file PEM
//
// URL is the file's https URL on a loopback address; HASH is its BLAKE2b-512
// in lower-case hexadecimal (what b2sum prints), SIZE its byte count.
#include <sys/resource.h>

#include <QApplication>
#include <QProgressBar>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "app/main_window.h"
#include "bench/cpu_seconds.h"
#include "bench/qt_bench_window.h"
#include "https/https_source.h"
#include "https/source_url.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "release/verifying_stream.h"
#include "ui/qt/qt_main_window.h"

namespace {

using bench::CpuSeconds;

using bench::PaintCounter;

}  // namespace

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  if (argc != 7 || std::strcmp(argv[5], "--ca-file") != 0) {
    std::fprintf(stderr, "usage: %s URL LOCAL SIZE HASH --ca-file PEM\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  if (url.rfind("https://127.", 0) != 0) {
    std::fprintf(stderr, "only https URLs on loopback addresses (127.0.0.0/8)\n");
    return 2;
  }
  // The source is the file's folder, as a release source is.
  const size_t slash = url.rfind('/');
  const std::string folder = url.substr(0, slash + 1);
  const std::string relative = url.substr(slash + 1);
  const int64_t size = std::atoll(argv[3]);

  bench::OffscreenApplication application(argv[0]);
  bench::OffscreenForm offscreen("qt_window_https_download");
  ui::QtMainWindow& window = offscreen.Window();
  app::TForm1& form = offscreen.Form();
  PaintCounter bar_paints(window.findChild<QProgressBar*>("ProgressBar1"));

  int status = 0;
  try {
    https::HttpsOptions options;
    options.TLS.CAFile = argv[6];
    https::HttpsSource source(https::ParseSourceUrl(folder), options);
    long work_events = 0;
    source.OnWorkBegin = [&](net::TIdComponent* sender, net::TWorkMode mode, int32_t max) {
      form.FTPClientWorkBegin(sender, mode, max);
    };
    source.OnWork = [&](net::TIdComponent* sender, net::TWorkMode mode, int32_t count) {
      ++work_events;
      form.FTPClientWork(sender, mode, count);
    };
    source.OnWorkEnd = [&](net::TIdComponent* sender, net::TWorkMode mode) { form.FTPClientWorkEnd(sender, mode); };
    form.ExpectedFileSize = static_cast<double>(size);

    platform::DeleteFile(argv[2]);
    const double cpu_start = CpuSeconds();
    const auto start = Clock::now();
    {
      platform::FileStream file(argv[2], platform::FileMode::fmCreate);
      release::VerifyingStream verified(file, size, argv[4]);
      source.Fetch(relative, verified);
      verified.Finish();
    }
    const auto end = Clock::now();
    const double cpu = CpuSeconds() - cpu_start;
    window.Flush();
    QCoreApplication::processEvents();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto bytes = std::filesystem::file_size(platform::ResolvePath(argv[2]));
    std::printf("total_s=%.4f cpu_s=%.4f peak_rss_kib=%ld bytes=%llu work_events=%ld bar_paints=%ld protocol=%s\n",
                std::chrono::duration<double>(end - start).count(), cpu, usage.ru_maxrss,
                static_cast<unsigned long long>(bytes), work_events, bar_paints.paints, source.LastProtocol().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "download failed: %s\n", e.what());
    status = 1;
  }
  return status;
}
