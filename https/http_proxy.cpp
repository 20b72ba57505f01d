/*
 * Decides which HTTP proxy, if any, a transfer to a host goes through, and parses its text into
 * host, port and account. ChooseProxy prefers an explicit setting, which is parsed strictly with
 * both scheme and port required. Otherwise it reads https_proxy, then HTTPS_PROXY, through the
 * given reader, and lets no_proxy or NO_PROXY exclude the host. A variable's proxy is parsed
 * leniently, with the scheme optional and the port defaulting to 1080. Every refusal is an
 * ESourceSettingError whose message masks the password.
 */
#include "https/http_proxy.h"

#include <cstdlib>
#include <string_view>

#include "https/ip_address.h"

namespace https {
namespace {

// The port given to a variable's proxy that names none.
constexpr uint16_t kCurlDefaultProxyPort = 1080;

// The masked form of a proxy text for messages: the password replaced.
std::string Masked(const std::string& text) {
  const size_t separator = text.find("://");
  const size_t from = separator == std::string::npos ? 0 : separator + 3;
  const size_t at = text.rfind('@');
  if (at == std::string::npos || at < from) return text;
  const size_t colon = text.find(':', from);
  if (colon == std::string::npos || colon > at) return text;
  return text.substr(0, colon + 1) + "***" + text.substr(at);
}

// The proxy of a setting or variable (label names it in messages); the
// message shows the text with its password masked.
HttpProxy ParseProxyText(const std::string& text, const std::string& label, bool scheme_optional,
                         bool port_optional) {
  // The lambda always throws; its HttpProxy return type only lets callers write "return
  // refuse(...)".
  auto refuse = [&](const std::string& why) -> HttpProxy {
    throw ESourceSettingError(label + " '" + Masked(text) + "': " + why);
  };
  std::string_view rest = text;
  const size_t separator = rest.find("://");
  if (separator != std::string_view::npos) {
    const std::string_view scheme = rest.substr(0, separator);
    if (EqualsIgnoringCase(scheme, "https")) return refuse("an HTTPS proxy is not supported: use http://");
    if (!EqualsIgnoringCase(scheme, "http")) return refuse("not an HTTP proxy (http://host:port)");
    rest = rest.substr(separator + 3);
  } else if (!scheme_optional) {
    return refuse("not an HTTP proxy (http://host:port)");
  }
  HttpProxy proxy;
  // The last "@" ends the account, so an earlier "@" stays in the password; the user ends at the
  // account's first ":".
  const size_t at = rest.rfind('@');
  std::string why;
  if (at != std::string_view::npos) {
    const std::string_view account = rest.substr(0, at);
    const size_t colon = account.find(':');
    if (colon == std::string_view::npos) return refuse("a user without a password (user:password@)");
    if (!PercentDecode(account.substr(0, colon), proxy.User, why) ||
        !PercentDecode(account.substr(colon + 1), proxy.Password, why)) {
      return refuse("the account: " + why);
    }
    if (proxy.User.empty()) return refuse("an empty user name");
    // Checked after decoding, since percent escapes such as %0D could otherwise carry these bytes
    // into the account.
    if (proxy.User.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos ||
        proxy.Password.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
      return refuse("a control character in the account");
    }
    rest = rest.substr(at + 1);
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos) return refuse("a proxy has no path");
  HostPort host;
  if (!ParseHostPort(rest, host, why)) return refuse(why);
  // A negative port from ParseHostPort is taken as no port given.
  if (host.port < 0) {
    if (!port_optional) return refuse("no port (http://host:port)");
    host.port = kCurlDefaultProxyPort;
  }
  proxy.Host = host.host;
  proxy.IPv6 = host.ipv6;
  proxy.Port = static_cast<uint16_t>(host.port);
  return proxy;
}

bool CoversEntry(std::string_view entry, const std::string& host) {
  // "*" covers every host; an entry with "/bits" can only cover an address host.
  if (entry == "*") return true;
  // An address, or an address with "/bits".
  const size_t slash = entry.find('/');
  const std::string_view address = entry.substr(0, slash);
  int bits = -1;
  if (slash != std::string_view::npos) {
    const std::string_view digits = entry.substr(slash + 1);
    if (digits.empty() || digits.size() > 3) return false;
    bits = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + (c - '0');
    }
  }
  IPv4Bytes host4, entry4;
  IPv6Bytes host6, entry6;
  // An IPv4 host is compared only with IPv4 entries; without "/bits", all 32 bits are compared.
  if (ParseIPv4(host, host4)) {
    if (!ParseIPv4(address, entry4) || bits > 32) return false;
    return SamePrefix(host4, entry4, bits < 0 ? 32 : bits);
  }
  if (ParseIPv6(host, host6)) {
    std::string_view inside = address;
    // An IPv6 entry may be written in brackets, as in "[::1]".
    if (inside.size() >= 2 && inside.front() == '[' && inside.back() == ']') inside = inside.substr(1, inside.size() - 2);
    if (!ParseIPv6(inside, entry6) || bits > 128) return false;
    return SamePrefix(host6, entry6, bits < 0 ? 128 : bits);
  }
  // A name host is never covered by an entry that has "/bits".
  if (slash != std::string_view::npos) return false;
  // A name: itself, or a name below it.
  std::string_view name = entry;
  // A leading dot is dropped, so "example.com" and ".example.com" both cover "example.com" and
  // "a.example.com", but not "badexample.com".
  if (!name.empty() && name.front() == '.') name.remove_prefix(1);
  if (name.empty()) return false;
  if (EqualsIgnoringCase(name, host)) return true;
  return host.size() > name.size() && host[host.size() - name.size() - 1] == '.' &&
         EqualsIgnoringCase(std::string_view(host).substr(host.size() - name.size()), name);
}

std::optional<std::string> FirstSet(const EnvironmentReader& environment, const char* lower, const char* upper) {
  std::optional<std::string> value = environment(lower);
  // An empty lowercase variable counts as unset, so the uppercase one is read; an empty final
  // value becomes nullopt.
  if (!value || value->empty()) value = environment(upper);
  if (value && value->empty()) value.reset();
  return value;
}

}  // namespace

std::string HttpProxy::Url() const { return "http://" + UrlHost(Host, IPv6) + ":" + std::to_string(Port); }

HttpProxy ParseHttpProxy(const std::string& text) { return ParseProxyText(text, "https_proxy", false, false); }

bool NoProxyCovers(const std::string& no_proxy, const std::string& host) {
  size_t i = 0;
  while (i < no_proxy.size()) {
    // Entries are separated by commas, spaces or tabs, and empty entries are skipped: "a, b" gives
    // "a", "" and "b".
    const size_t end = no_proxy.find_first_of(", \t", i);
    const std::string_view entry = std::string_view(no_proxy).substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (!entry.empty() && CoversEntry(entry, host)) return true;
    if (end == std::string::npos) break;
    i = end + 1;
  }
  return false;
}

std::optional<std::string> ProcessEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<HttpProxy> ChooseProxy(const std::optional<std::string>& setting, const std::string& host,
                                     const EnvironmentReader& environment) {
  // A setting wins even when no_proxy covers the host.
  if (setting) return ParseHttpProxy(*setting);
  const std::optional<std::string> variable = FirstSet(environment, "https_proxy", "HTTPS_PROXY");
  if (!variable) return std::nullopt;
  const std::optional<std::string> no_proxy = FirstSet(environment, "no_proxy", "NO_PROXY");
  if (no_proxy && NoProxyCovers(*no_proxy, host)) return std::nullopt;
  // The label names the lowercase variable even when HTTPS_PROXY supplied the text.
  return ParseProxyText(*variable, "the environment's https_proxy", true, true);
}

}  // namespace https
