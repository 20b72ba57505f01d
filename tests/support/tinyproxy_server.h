// tinyproxy from Debian as a real HTTP proxy for the tests: CONNECT tunnels
// to the ports given (443 by default), from 127.0.0.0/8 only, with a user
// name and password (Basic authentication) when they are given: a CONNECT
// without them, or with others, gets 407. It runs in the foreground (-d)
// with a configuration and log of its own.
//
//   test_support::Tinyproxy proxy({.address = "127.0.45.9", .user = "u", .password = "p"});
//   ... CONNECT through proxy.Address():proxy.Port() ...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/socks_servers.h"

namespace test_support {

struct TinyproxyOptions {
  std::string address = "127.0.0.1";  // a loopback address
  std::string user = "";              // empty: no authentication
  std::string password = "";
  std::vector<uint16_t> connect_ports{443};
};

class Tinyproxy {
 public:
  explicit Tinyproxy(TinyproxyOptions options);

  const std::string& Address() const { return process_.Address(); }
  uint16_t Port() const { return process_.Port(); }
  // What tinyproxy has logged: each connection and what it did with it.
  std::string Log() const { return process_.Output(); }

 private:
  SocksServerProcess process_;
};

}  // namespace test_support
