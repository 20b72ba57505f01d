// The HTTPS source against a real server: nginx on port 443 of a loopback
// address of each test's own (or [::1]), with certificates of a test CA made
// at test time. Whole files and small ones, ranges, HTTP errors, the
// certificate checks, HTTP/2 and HTTP/1.1, redirects, the work events and
// Abort between blocks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "https_fixture.h"
#include "https/https_source.h"
#include "net/tls_errors.h"
#include "platform/stream.h"
#include "support/test_certificates.h"
#include "support/test_util.h"

namespace {

using https::SourceFailure;
using https_tests::FailureOf;
using https_tests::SameBytes;
using https_tests::HttpsTest;
using https_tests::TlsFailureOf;
using https_tests::WorkLog;

TEST_F(HttpsTest, SmallAndWholeFilesOverHttp2WithWorkEventsPerBlock) {
  Put("version.ini", "[version]\r\nnewest=5\r\n");
  const std::string file = test_support::RandomBytes(20000, 1);
  Put("files/app.bin", file);
  const auto server = Serve("127.0.45.1");
  // The environment's proxy is not read here (ChooseProxy decides): this
  // one leads nowhere, and the fetch still goes straight to the server.
  ::setenv("https_proxy", "http://127.0.45.29:9", 1);
  const auto source = Source("https://127.0.45.1/qt482/", Trusting());
  WorkLog log;
  log.Watch(*source);

  EXPECT_EQ(source->ReadSmallFile("version.ini", 1024), "[version]\r\nnewest=5\r\n");
  EXPECT_EQ(source->LastProtocol(), "HTTP/2");
  EXPECT_EQ(log.events, (std::vector<std::string>{"begin 0", "end"}));
  log.events.clear();
  platform::MemoryStream stream;
  const https::FetchResult result = source->Fetch("files\\app.bin", stream);
  EXPECT_EQ(result.Bytes, 20000);
  EXPECT_FALSE(result.Aborted);
  EXPECT_FALSE(result.RangeIgnored);
  EXPECT_TRUE(SameBytes(stream.Data(), file));
  // As on FTP: one event per full block; the last 3616 bytes are written
  // but not counted.
  EXPECT_EQ(log.events, (std::vector<std::string>{"begin 0", "work 8192", "work 16384", "end"}));
  EXPECT_TRUE(test_support::WaitUntil([&] {
    const std::string access = server->AccessLog();
    return access.find("GET /qt482/version.ini HTTP/2.0 200") != std::string::npos &&
           access.find("GET /qt482/files/app.bin HTTP/2.0 200") != std::string::npos;
  })) << server->AccessLog();
  EXPECT_EQ(source->Describe(), "https://127.0.45.1/qt482/");
}

TEST_F(HttpsTest, RangesResumeA206AndTellAServerThatIgnoresThem) {
  const std::string file = test_support::RandomBytes(300000, 2);
  Put("files/big.bin", file);
  std::filesystem::create_directories(www + "/norange");
  test_support::WriteFile(www + "/norange/big.bin", file);
  const auto server = Serve("127.0.45.2", "    location /norange/ { max_ranges 0; }\n");
  const auto source = Source("https://127.0.45.2/qt482/", Trusting());
  WorkLog log;
  log.Watch(*source);

  // The first 100000 bytes are here; the rest comes with a 206.
  platform::MemoryStream stream(file.substr(0, 100000));
  stream.Seek(100000);
  https::FetchResult result = source->Fetch("files/big.bin", stream, 100000);
  EXPECT_EQ(result.Bytes, 200000);
  EXPECT_FALSE(result.RangeIgnored);
  EXPECT_TRUE(SameBytes(stream.Data(), file));
  EXPECT_EQ(log.events.front(), "begin 0");
  EXPECT_EQ(log.events[1], "work 8192");  // counted from this transfer's start
  EXPECT_TRUE(test_support::WaitUntil([&] {
    return server->AccessLog().find("GET /qt482/files/big.bin HTTP/2.0 206 range=bytes=100000-") != std::string::npos;
  })) << server->AccessLog();

  // A file that is whole already: nginx answers 416 "bytes */300000".
  log.events.clear();
  result = source->Fetch("files/big.bin", stream, 300000);
  EXPECT_EQ(result.Bytes, 0);
  EXPECT_FALSE(result.RangeIgnored);
  EXPECT_TRUE(SameBytes(stream.Data(), file));
  EXPECT_TRUE(log.events.empty());
  // An offset beyond the file is no resume: the file changed.
  const https::ESourceError beyond = FailureOf([&] { source->Fetch("files/big.bin", stream, 400000); });
  EXPECT_EQ(beyond.Failure, SourceFailure::kHttpStatus);
  EXPECT_EQ(beyond.Status, 416);

  // A server without ranges sends the whole file with 200: nothing is
  // written, and the caller starts again from 0.
  const auto plain = Source("https://127.0.45.2/norange/", Trusting());
  platform::MemoryStream partial(file.substr(0, 100000));
  partial.Seek(100000);
  result = plain->Fetch("big.bin", partial, 100000);
  EXPECT_TRUE(result.RangeIgnored);
  EXPECT_EQ(result.Bytes, 0);
  EXPECT_TRUE(SameBytes(partial.Data(), file.substr(0, 100000)));
  platform::MemoryStream whole;
  result = plain->Fetch("big.bin", whole, 0);
  EXPECT_FALSE(result.RangeIgnored);
  EXPECT_TRUE(SameBytes(whole.Data(), file));
}

TEST_F(HttpsTest, HttpErrorsBecomeFailuresWithTheirStatus) {
  Put("version.ini", "x");
  const auto server = Serve("127.0.45.3",
                            "    location /qt482/forbidden/ { return 403; }\n"
                            "    location /qt482/gone/ { return 410; }\n"
                            "    location /qt482/broken/ { return 500; }\n"
                            "    location /qt482/busy/ { return 503 'try later'; }\n");
  const auto source = Source("https://127.0.45.3/qt482/", Trusting());
  struct Case {
    std::string path;
    SourceFailure failure;
    int status;
  };
  const std::vector<Case> cases = {
      {"missing.ini", SourceFailure::kNotFound, 404},     {"log/missing.ini", SourceFailure::kNotFound, 404},
      {"gone/x.ini", SourceFailure::kNotFound, 410},      {"forbidden/x.ini", SourceFailure::kHttpStatus, 403},
      {"broken/x.ini", SourceFailure::kHttpStatus, 500},  {"busy/x.ini", SourceFailure::kHttpStatus, 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    platform::MemoryStream stream;
    const https::ESourceError fetch = FailureOf([&] { source->Fetch(c.path, stream); });
    EXPECT_EQ(fetch.Failure, c.failure);
    EXPECT_EQ(fetch.Status, c.status);
    EXPECT_NE(std::string(fetch.what()).find("https://127.0.45.3/qt482/" + c.path + ": the server answered HTTP " +
                                             std::to_string(c.status)),
              std::string::npos)
        << fetch.what();
    EXPECT_EQ(stream.Size(), 0);  // an error page is never taken for the file
    const https::ESourceError small = FailureOf([&] { source->ReadSmallFile(c.path, 4096); });
    EXPECT_EQ(small.Failure, c.failure);
  }
  // The source stays usable after each.
  EXPECT_EQ(source->ReadSmallFile("version.ini", 10), "x");
}

TEST_F(HttpsTest, ACertificateForAnotherNameIsRefused) {
  Put("version.ini", "x");
  const test_support::IssuedCertificate other = Certificate("", {.dns_names = {"other.example"}, .ip_addresses = {"127.0.45.99"}});
  const test_support::Nginx server(
      {.root = www, .address = "127.0.45.4", .cert_file = other.cert_file, .key_file = other.key_file});
  const auto source = Source("https://127.0.45.4/qt482/", Trusting());
  const net::EIdTLSError error = TlsFailureOf([&] { source->ReadSmallFile("version.ini", 10); });
  EXPECT_EQ(error.Reason, net::tlsWrongName) << error.what();
  EXPECT_NE(std::string(error.what()).find("not for 127.0.45.4"), std::string::npos) << error.what();
  EXPECT_EQ(server.AccessLog(), "");  // no request went out
}

TEST_F(HttpsTest, ACertificateOfAnUntrustedIssuerIsRefused) {
  Put("version.ini", "x");
  test_support::TempDir elsewhere;
  const test_support::TestCA stranger(elsewhere.Path(), "stranger");
  const test_support::IssuedCertificate cert = stranger.Issue("server", {.ip_addresses = {"127.0.45.5"}});
  const test_support::Nginx server(
      {.root = www, .address = "127.0.45.5", .cert_file = cert.cert_file, .key_file = cert.key_file});
  // Against the test CA alone, and against the system's roots.
  https::HttpsOptions system = Trusting();
  system.TLS.CAFile.clear();
  for (const https::HttpsOptions& options : {Trusting(), system}) {
    SCOPED_TRACE(options.TLS.CAFile.empty() ? "system roots" : "CA file");
    const auto source = Source("https://127.0.45.5/qt482/", options);
    const net::EIdTLSError error = TlsFailureOf([&] { source->ReadSmallFile("version.ini", 10); });
    EXPECT_EQ(error.Reason, net::tlsUnknownIssuer) << error.what();
  }
  EXPECT_EQ(server.AccessLog(), "");
}

TEST_F(HttpsTest, AnExpiredCertificateIsRefused) {
  Put("version.ini", "x");
  const test_support::IssuedCertificate cert =
      Certificate("", {.ip_addresses = {"127.0.45.11"}, .valid_from_days = -30, .valid_until_days = -1});
  const test_support::Nginx server(
      {.root = www, .address = "127.0.45.11", .cert_file = cert.cert_file, .key_file = cert.key_file});
  const auto source = Source("https://127.0.45.11/qt482/", Trusting());
  const net::EIdTLSError error = TlsFailureOf([&] { source->ReadSmallFile("version.ini", 10); });
  EXPECT_EQ(error.Reason, net::tlsExpired) << error.what();
}

TEST_F(HttpsTest, APinnedFingerprintReplacesTheChainCheckAsOnFtps) {
  Put("version.ini", "pinned");
  // Self-signed and for another name: only a pin can make it acceptable.
  const test_support::IssuedCertificate self =
      test_support::TestCA::SelfSigned(dir.Path(), "self", {.ip_addresses = {"127.0.45.98"}});
  const test_support::Nginx server(
      {.root = www, .address = "127.0.45.6", .cert_file = self.cert_file, .key_file = self.key_file});
  const test_support::IssuedCertificate unrelated = Certificate("127.0.45.97");

  struct Case {
    std::string name;
    std::string fingerprint;
    std::string ca_file;
    bool accepted;
    net::TIdTLSFailure reason;
  };
  std::string lower = self.fingerprint;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string bare;  // lower case, without colons
  for (char c : lower) {
    if (c != ':') bare += c;
  }
  const std::vector<Case> cases = {
      {"the right pin alone", self.fingerprint, "", true, net::tlsCertificate},
      {"the right pin in lower case without colons", bare, "", true, net::tlsCertificate},
      {"another certificate's pin", unrelated.fingerprint, "", false, net::tlsFingerprint},
      {"the right pin and a CA file: both checks apply", self.fingerprint, ca.CertFile(), false,
       net::tlsUnknownIssuer},
      {"another pin and a CA file", unrelated.fingerprint, ca.CertFile(), false, net::tlsFingerprint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    https::HttpsOptions options = Trusting();
    options.TLS.Fingerprint = c.fingerprint;
    options.TLS.CAFile = c.ca_file;
    const auto source = Source("https://127.0.45.6/qt482/", options);
    if (c.accepted) {
      EXPECT_EQ(source->ReadSmallFile("version.ini", 10), "pinned");
    } else {
      const net::EIdTLSError error = TlsFailureOf([&] { source->ReadSmallFile("version.ini", 10); });
      EXPECT_EQ(error.Reason, c.reason) << error.what();
    }
  }
  // nginx logs a request once it has sent the answer, which may be after
  // the client has it all.
  EXPECT_TRUE(test_support::WaitUntil([&] {
    const std::string access = server.AccessLog();
    return std::count(access.begin(), access.end(), '\n') == 2;
  })) << server.AccessLog();
}

TEST_F(HttpsTest, TlsSettingsThatCannotBeUsedAreRefusedAtOnce) {
  struct Case {
    std::string name;
    std::string fingerprint;
    std::string ca_file;
  };
  const std::vector<Case> cases = {
      {"a short fingerprint", "AB:CD", ""},
      {"a fingerprint with a stray character", std::string(63, 'A') + "G", ""},
      {"a CA file that is not there", "", dir.File("missing.pem")},
      {"a CA file that is no PEM", "", dir.File("www/qt482/log")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    https::HttpsOptions options = Trusting();
    options.TLS.Fingerprint = c.fingerprint;
    options.TLS.CAFile = c.ca_file;
    const net::EIdTLSError error = TlsFailureOf([&] { Source("https://127.0.45.6/qt482/", options); });
    EXPECT_EQ(error.Reason, net::tlsSettings) << error.what();
  }
}

TEST_F(HttpsTest, Http11WhenTheServerOffersNoHttp2) {
  Put("version.ini", "one");
  const auto server = Serve("127.0.45.7", "", 443, false);
  const auto source = Source("https://127.0.45.7/qt482/", Trusting());
  EXPECT_EQ(source->ReadSmallFile("version.ini", 10), "one");
  EXPECT_EQ(source->LastProtocol(), "HTTP/1.1");
  EXPECT_TRUE(test_support::WaitUntil([&] { return server->AccessLog().find("HTTP/1.1 200") != std::string::npos; }))
      << server->AccessLog();
}

TEST_F(HttpsTest, IPv6Loopback) {
  Put("version.ini", "six");
  const std::string file = test_support::RandomBytes(50000, 6);
  Put("files/app.bin", file);
  const test_support::IssuedCertificate cert = Certificate("", {.ip_addresses = {"::1"}});
  const test_support::Nginx server(
      {.root = www, .address = "::1", .port = 44501, .cert_file = cert.cert_file, .key_file = cert.key_file});
  const auto source = Source("https://[::1]:44501/qt482/", Trusting());
  EXPECT_EQ(source->ReadSmallFile("version.ini", 10), "six");
  EXPECT_EQ(source->LastProtocol(), "HTTP/2");
  platform::MemoryStream stream;
  EXPECT_EQ(source->Fetch("files/app.bin", stream).Bytes, 50000);
  EXPECT_TRUE(SameBytes(stream.Data(), file));
}

TEST_F(HttpsTest, RedirectsAreFollowedToHttpsOnly) {
  Put("version.ini", "moved here");
  const auto server = Serve("127.0.45.8",
                            "    location = /old/version.ini { return 301 https://127.0.45.8/qt482/version.ini; }\n"
                            "    location = /plain/version.ini { return 302 http://127.0.45.8/qt482/version.ini; }\n"
                            "    location = /ftp/version.ini { return 302 ftp://127.0.45.8/qt482/version.ini; }\n"
                            "    location = /loop/version.ini { return 302 /loop/version.ini; }\n");
  EXPECT_EQ(Source("https://127.0.45.8/old/", Trusting())->ReadSmallFile("version.ini", 100), "moved here");
  for (const std::string folder : {"plain", "ftp"}) {
    SCOPED_TRACE(folder);
    platform::MemoryStream stream;
    const https::ESourceError error =
        FailureOf([&] { Source("https://127.0.45.8/" + folder + "/", Trusting())->Fetch("version.ini", stream); });
    EXPECT_EQ(error.Failure, SourceFailure::kRedirect) << error.what();
    const std::string target = (folder == "plain" ? "http" : "ftp") + std::string("://127.0.45.8/qt482/version.ini");
    EXPECT_NE(std::string(error.what()).find("a redirect to " + target + " refused: only https is followed"),
              std::string::npos)
        << error.what();
    EXPECT_EQ(stream.Size(), 0);
  }
  https::HttpsOptions options = Trusting();
  options.MaxRedirects = 3;
  const https::ESourceError loop =
      FailureOf([&] { Source("https://127.0.45.8/loop/", options)->ReadSmallFile("version.ini", 100); });
  EXPECT_EQ(loop.Failure, SourceFailure::kRedirect) << loop.what();
  EXPECT_NE(std::string(loop.what()).find("more than 3 redirects"), std::string::npos) << loop.what();
}

TEST_F(HttpsTest, AbortFromAWorkHandlerStopsBetweenBlocks) {
  const std::string file = test_support::RandomBytes(1 << 20, 9);
  Put("files/big.bin", file);
  Put("version.ini", "after");
  const auto server = Serve("127.0.45.9");
  const auto source = Source("https://127.0.45.9/qt482/", Trusting());
  std::vector<std::string> events;
  source->OnWorkBegin = [&](net::TIdComponent*, net::TWorkMode, int32_t) { events.push_back("begin"); };
  source->OnWork = [&](net::TIdComponent*, net::TWorkMode, int32_t count) {
    events.push_back(std::to_string(count));
    if (count == 3 * 8192) source->Abort();
  };
  source->OnWorkEnd = [&](net::TIdComponent*, net::TWorkMode) { events.push_back("end"); };
  platform::MemoryStream stream;
  const https::FetchResult result = source->Fetch("files/big.bin", stream);
  EXPECT_TRUE(result.Aborted);
  EXPECT_EQ(result.Bytes, 3 * 8192);
  EXPECT_TRUE(SameBytes(stream.Data(), file.substr(0, 3 * 8192)));
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "8192", "16384", "24576", "end"}));
  // The next transfer starts afresh.
  events.clear();
  EXPECT_EQ(source->ReadSmallFile("version.ini", 10), "after");
}

TEST_F(HttpsTest, ASmallFileAboveItsCapIsRefused) {
  Put("version.ini", std::string(5000, 'v'));
  const auto server = Serve("127.0.45.10");
  const auto source = Source("https://127.0.45.10/qt482/", Trusting());
  EXPECT_EQ(source->ReadSmallFile("version.ini", 5000).size(), 5000u);
  const https::ESourceError error = FailureOf([&] { source->ReadSmallFile("version.ini", 4999); });
  EXPECT_EQ(error.Failure, SourceFailure::kTooLarge) << error.what();
  EXPECT_NE(std::string(error.what()).find("larger than 4999 bytes"), std::string::npos) << error.what();
  // A path that would leave the folder never reaches the server.
  const https::ESourceError path = FailureOf([&] { source->ReadSmallFile("../secret.ini", 100); });
  EXPECT_EQ(path.Failure, SourceFailure::kBadPath);
}

}  // namespace
