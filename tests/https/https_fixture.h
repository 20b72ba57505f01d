// What the HTTPS source tests share: a test CA with server certificates
// made at test time, a folder that nginx serves, the source aimed at a URL,
// and a record of the work events a transfer raises.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "https/https_source.h"
#include "https/source_url.h"
#include "net/tls_errors.h"
#include "support/nginx_server.h"
#include "support/test_certificates.h"
#include "support/test_util.h"

namespace https_tests {

// The work events of a source, as "begin <max>", "work <count>", "end".
struct WorkLog {
  std::vector<std::string> events;
  void Watch(https::FileSource& source) {
    source.OnWorkBegin = [this](net::TIdComponent*, net::TWorkMode mode, int32_t max) {
      events.push_back(std::string(mode == net::wmRead ? "begin " : "begin-write ") + std::to_string(max));
    };
    source.OnWork = [this](net::TIdComponent*, net::TWorkMode, int32_t count) {
      events.push_back("work " + std::to_string(count));
    };
    source.OnWorkEnd = [this](net::TIdComponent*, net::TWorkMode) { events.push_back("end"); };
  }
};

class HttpsTest : public ::testing::Test {
 protected:
  HttpsTest() : ca(dir.Path()), www(dir.File("www")) { std::filesystem::create_directories(www + "/qt482/log"); }

  // A certificate of the test CA for the address (and localhost).
  test_support::IssuedCertificate Certificate(const std::string& address, test_support::CertificateOptions options = {}) {
    if (options.ip_addresses.empty() && options.dns_names.empty()) {
      options.ip_addresses = {address};
      options.dns_names = {"localhost"};
    }
    return ca.Issue("server-" + std::to_string(++issued_), options);
  }
  // A file of the served folder, below /qt482/.
  void Put(const std::string& relative, const std::string& bytes) {
    const std::filesystem::path path = www + "/qt482/" + relative;
    std::filesystem::create_directories(path.parent_path());
    test_support::WriteFile(path.string(), bytes);
  }
  // nginx on port 443 of the address (or another port), serving the folder
  // with a certificate of the test CA.
  std::unique_ptr<test_support::Nginx> Serve(const std::string& address, const std::string& extra = "",
                                             uint16_t port = 443, bool http2 = true) {
    const test_support::IssuedCertificate cert = Certificate(address);
    return std::make_unique<test_support::Nginx>(test_support::NginxOptions{.root = www,
                                                                          .address = address,
                                                                          .port = port,
                                                                          .cert_file = cert.cert_file,
                                                                          .key_file = cert.key_file,
                                                                          .http2 = http2,
                                                                          .extra = extra});
  }
  // Options that trust the test CA alone, with limits short enough for
  // tests that wait for them (and generous for a loaded machine elsewhere).
  https::HttpsOptions Trusting() const {
    https::HttpsOptions options;
    options.TLS.CAFile = ca.CertFile();
    options.ConnectLimit = 30000;
    options.IdleLimit = 30000;
    return options;
  }
  static std::unique_ptr<https::HttpsSource> Source(const std::string& url, https::HttpsOptions options) {
    return std::make_unique<https::HttpsSource>(https::ParseSourceUrl(url), std::move(options));
  }

  test_support::TempDir dir;
  test_support::TestCA ca;
  std::string www;

 private:
  int issued_ = 0;
};

// Whether two byte strings are equal; when not, their sizes and the first
// offset where they differ (large files make unreadable diffs).
inline ::testing::AssertionResult SameBytes(const std::string& got, const std::string& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, expected " << expected.size()
                                       << ", first difference at " << at;
}

// The failure a call raised, or fails the test when it raised none or
// another kind.
template <class Call>
https::ESourceError FailureOf(Call call) {
  try {
    call();
  } catch (const https::ESourceError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "raised another failure: " << e.what();
    return https::ESourceError(https::SourceFailure::kSetup, e.what());
  }
  ADD_FAILURE() << "raised nothing";
  return https::ESourceError(https::SourceFailure::kSetup, "nothing");
}

template <class Call>
net::EIdTLSError TlsFailureOf(Call call) {
  try {
    call();
  } catch (const net::EIdTLSError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "raised another failure: " << e.what();
    return net::EIdTLSError(net::tlsCertificate, e.what());
  }
  ADD_FAILURE() << "raised nothing";
  return net::EIdTLSError(net::tlsCertificate, "nothing");
}

}  // namespace https_tests
