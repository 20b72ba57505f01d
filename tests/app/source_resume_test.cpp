// A row of a release source cut off midway continues from its part at the
// next run: nginx over HTTPS (HTTP/2, a test CA) on 127.0.54.x serves the
// row's file, the first run's transfer is stopped between two blocks, and
// the second run asks for the rest with a Range request. nginx's access log
// shows what each run was sent; a server that ignores ranges (max_ranges 0)
// sends the whole file again and the row is still the file, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/partial_file.h"
#include "app/program_folder.h"
#include "app/resumed_fetch.h"
#include "https/https_source.h"
#include "https/source_url.h"
#include "platform/crypto.h"
#include "support/nginx_server.h"
#include "support/test_certificates.h"
#include "support/test_util.h"

namespace {

using test_support::ReadFile;

int64_t SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The access log's lines for one file.
std::vector<std::string> LinesFor(const std::string& log, const std::string& uri) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("GET " + uri + " ") == 0) lines.push_back(line);
  }
  return lines;
}

TEST(SourceResume, ARowCutMidwayContinuesFromItsPartWithARangeOrWholeWhenRangesAreIgnored) {
  const std::string file = test_support::RandomBytes(4 << 20, 54);
  const std::string uri = "/qt482/Bin/big.bin";
  struct Case {
    const char* what;
    const char* address;
    std::string extra;    // nginx directives of the server block
    bool range_honoured;  // the second run gets only the rest (206)
  };
  const Case cases[] = {
      {"nginx answers the range with 206", "127.0.54.1", "", true},
      {"nginx ignores ranges (max_ranges 0) and answers 200", "127.0.54.2", "    max_ranges 0;\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir;
    std::filesystem::create_directories(dir.File("www/qt482/Bin"));
    test_support::WriteFile(dir.File("www/qt482/Bin/big.bin"), file);
    const test_support::TestCA ca(dir.Path());
    const test_support::IssuedCertificate cert = ca.Issue("server", {.ip_addresses = {c.address}});
    const test_support::Nginx nginx({.root = dir.File("www"),
                                     .address = c.address,
                                     .cert_file = cert.cert_file,
                                     .key_file = cert.key_file,
                                     .extra = c.extra});
    const std::string url = nginx.Url("/qt482/");
    https::HttpsOptions options;
    options.TLS.CAFile = ca.CertFile();
    options.ConnectLimit = 30000;
    options.IdleLimit = 30000;

    test_support::TempDir program;
    const app::ProgramFolder folder(program.Path() + "/");
    ASSERT_TRUE(folder.Writes().MakeFolder(folder.UpdateDir()));
    const release::SignedFile signed_file{"BIN", static_cast<int64_t>(file.size()),
                                          platform::HexText(platform::Blake2b512::Of(file))};
    const app::PartOwner owner{url + "Bin/big.bin", "big.bin", static_cast<int64_t>(file.size()),
                               signed_file.bytes, signed_file.hash};

    // The first run stops once 256 KiB have come, as a cut connection would.
    {
      https::HttpsSource source(https::ParseSourceUrl(url), options);
      source.OnWork = [&](net::TIdComponent*, net::TWorkMode, int32_t count) {
        if (count >= 256 * 1024) source.Abort();
      };
      app::PartialFile part(folder, owner);
      app::SourcePartTransfer transfer(source, "Bin/big.bin");
      EXPECT_THROW(app::FetchThroughPart(part, &signed_file, transfer, [](int64_t) {}), release::EFileNotAsSigned);
    }
    const int64_t kept = SizeOf(folder.PartFile("big.bin"));
    ASSERT_GE(kept, 256 * 1024);
    ASSERT_LT(kept, static_cast<int64_t>(file.size()));
    EXPECT_EQ(SizeOf(folder.RowFile("big.bin")), -1);
    // nginx logs a request once it is over, which may be after the client
    // has gone.
    ASSERT_TRUE(test_support::WaitUntil([&] { return LinesFor(nginx.AccessLog(), uri).size() == 1; }))
        << nginx.AccessLog();

    // The next run continues from the part.
    {
      https::HttpsSource source(https::ParseSourceUrl(url), options);
      app::PartialFile part(folder, owner);
      app::SourcePartTransfer transfer(source, "Bin/big.bin");
      int64_t start = -1;
      app::FetchThroughPart(part, &signed_file, transfer, [&](int64_t offset) { start = offset; });
      EXPECT_EQ(start, kept);
    }
    EXPECT_TRUE(ReadFile(folder.RowFile("big.bin")) == file) << "the row is the file, byte for byte";
    EXPECT_EQ(SizeOf(folder.PartFile("big.bin")), -1);

    const std::string range = "range=bytes=" + std::to_string(kept) + "-";
    const size_t requests = c.range_honoured ? 2 : 3;
    ASSERT_TRUE(test_support::WaitUntil([&] { return LinesFor(nginx.AccessLog(), uri).size() == requests; }))
        << nginx.AccessLog();
    const std::vector<std::string> lines = LinesFor(nginx.AccessLog(), uri);
    EXPECT_EQ(lines[0].find("GET " + uri + " HTTP/2.0 200 range=- sent="), 0u) << lines[0];
    if (c.range_honoured) {
      // Only the rest was sent.
      EXPECT_EQ(lines[1], "GET " + uri + " HTTP/2.0 206 " + range + " sent=" +
                              std::to_string(static_cast<int64_t>(file.size()) - kept));
    } else {
      // The range was answered with the whole file, which was dropped; then
      // the whole file once more, its first bytes skipped over the part (in
      // the log in the order the two ended).
      const std::vector<std::string> second(lines.begin() + 1, lines.end());
      const auto Has = [&](const std::string& start) {
        for (const std::string& line : second) {
          if (line.find(start) == 0) return true;
        }
        return false;
      };
      EXPECT_TRUE(Has("GET " + uri + " HTTP/2.0 200 " + range + " sent=")) << nginx.AccessLog();
      EXPECT_TRUE(Has("GET " + uri + " HTTP/2.0 200 range=- sent=" + std::to_string(file.size()))) << nginx.AccessLog();
    }
  }
}

}  // namespace
