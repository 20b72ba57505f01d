// nginx from Debian (nginx-light) as a real HTTPS server for the tests: one
// folder served over TLS with a certificate of the test's, HTTP/2 offered
// (ALPN) beside HTTP/1.1, Range requests answered with 206 as nginx always
// does. It runs in the foreground with a configuration, pid file, logs and
// temporary folders of its own; the package's own service is never used.
//
//   test_support::Nginx server({.root = dir.File("www"), .address = "127.0.45.1",
//                               .cert_file = c.cert_file, .key_file = c.key_file});
//   ... fetch server.Url("/qt482/version.ini") ...
//
// The constructor returns once the server accepts connections (or raises
// std::runtime_error with nginx's output); the server stops when the object
// goes.
#pragma once

#include <cstdint>
#include <string>

#include "support/socks_servers.h"

namespace test_support {

struct NginxOptions {
  std::string root = "";
  // An IPv4 loopback address of the test's own, or "::1".
  std::string address = "127.0.0.1";
  uint16_t port = 443;  // 0: a free port
  std::string cert_file = "";
  std::string key_file = "";
  bool http2 = true;
  // More directives inside the server block (location blocks that redirect
  // or refuse, say).
  std::string extra = "";
  // A network namespace the test made (a name under /run/netns): nginx runs
  // there, and its address may be a private one of that namespace.
  std::string network_namespace = "";
};

class Nginx {
 public:
  explicit Nginx(NginxOptions options);

  const std::string& Address() const { return process_.Address(); }
  uint16_t Port() const { return process_.Port(); }
  // "https://<address>[:port]" followed by path; the port is left out when
  // it is 443, an IPv6 address is put in brackets.
  std::string Url(const std::string& path) const;
  // One line per request: "<method> <uri> <protocol> <status> range=<Range
  // header or -> sent=<body bytes sent>".
  std::string AccessLog() const;
  std::string ErrorLog() const;

 private:
  std::string Config(uint16_t port) const;

  NginxOptions options_;
  SocksServerProcess process_;
};

}  // namespace test_support
