// The HTTP proxy that HTTPS sources go through, reached with CONNECT (the
// TLS session runs end to end, through the tunnel).
//
// The https_proxy setting, when present, decides alone:
//   http://[user:password@]host:port[/]
// with user and password percent-decoded (write "@" as %40, ":" in the
// user as %3A). Without it the environment decides, as curl reads it:
// https_proxy, else HTTPS_PROXY (the scheme may be left out; a port left
// out is curl's 1080), and no_proxy, else NO_PROXY: hosts reached
// directly (all_proxy, which curl reads last, is not read: a proxy for
// every protocol is no statement about HTTPS). A proxy that cannot be
// honoured (another scheme, a bad port) is refused with a reason, never
// passed by. The decision is ours, made here and testable; libcurl is
// told it explicitly and never reads the environment itself.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "https/url_text.h"

namespace https {

struct HttpProxy {
  std::string Host;  // an IPv6 address without brackets
  bool IPv6 = false;
  uint16_t Port = 0;
  std::string User;  // empty: no Proxy-Authorization
  std::string Password;

  // "http://host:port", what curl is given (the account goes separately).
  std::string Url() const;
  bool operator==(const HttpProxy&) const = default;
};

// Raises ESourceSettingError "https_proxy '<text>': <why>"; the password is
// never part of the message.
HttpProxy ParseHttpProxy(const std::string& text);

// Whether no_proxy (a list of names, addresses and address/bits, separated
// by commas or blanks; "*" for every host; a name also covers the names
// below it, a leading "." ignored) lists the host (a name, or an address
// without brackets).
bool NoProxyCovers(const std::string& no_proxy, const std::string& host);

// Reads one environment variable: its value, or nothing when it is not set.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
// The process's own environment.
std::optional<std::string> ProcessEnvironment(const char* name);

// Where the connection to host goes: through the proxy of the setting when
// it is given (setting present, even for a host in no_proxy), else through
// the environment's unless its no_proxy covers the host, else directly
// (nothing). Raises ESourceSettingError when the proxy named cannot be
// used: the check is refused rather than sent another way.
std::optional<HttpProxy> ChooseProxy(const std::optional<std::string>& setting, const std::string& host,
                                     const EnvironmentReader& environment = ProcessEnvironment);

}  // namespace https
