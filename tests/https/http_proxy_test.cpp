// The HTTP proxy of HTTPS sources: the https_proxy setting, the
// environment's variables as curl reads them, and no_proxy, as tables.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "https/http_proxy.h"

namespace {

using https::ESourceSettingError;
using https::HttpProxy;

TEST(HttpProxySetting, AcceptedSettings) {
  struct Case {
    std::string text;
    HttpProxy proxy;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"http://proxy.example.com:3128", {"proxy.example.com", false, 3128, "", ""}, "http://proxy.example.com:3128"},
      {"http://proxy.example.com:3128/", {"proxy.example.com", false, 3128, "", ""}, "http://proxy.example.com:3128"},
      {"HTTP://10.0.0.1:8080", {"10.0.0.1", false, 8080, "", ""}, "http://10.0.0.1:8080"},
      {"http://[::1]:44590", {"::1", true, 44590, "", ""}, "http://[::1]:44590"},
      {"http://user:secret@proxy:3128", {"proxy", false, 3128, "user", "secret"}, "http://proxy:3128"},
      {"http://user:@proxy:3128", {"proxy", false, 3128, "user", ""}, "http://proxy:3128"},
      {"http://us%3Aer:p%40ss%3Aw%25rd@proxy:3128", {"proxy", false, 3128, "us:er", "p@ss:w%rd"}, "http://proxy:3128"},
      // The last "@" ends the account: a raw "@" in the password is read whole.
      {"http://user:p@ss@proxy:3128", {"proxy", false, 3128, "user", "p@ss"}, "http://proxy:3128"},
      {"http://user:a/b@proxy:3128", {"proxy", false, 3128, "user", "a/b"}, "http://proxy:3128"},
      {"http://DOMAIN%5Cuser:pw@proxy:1", {"proxy", false, 1, "DOMAIN\\user", "pw"}, "http://proxy:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HttpProxy proxy;
    ASSERT_NO_THROW(proxy = https::ParseHttpProxy(c.text));
    EXPECT_EQ(proxy, c.proxy);
    EXPECT_EQ(proxy.Url(), c.url);
  }
}

TEST(HttpProxySetting, RefusedSettingsSayWhyWithoutThePassword) {
  struct Case {
    std::string text;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"", "not an HTTP proxy"},
      {"proxy:3128", "not an HTTP proxy"},
      {"https://proxy:3128", "an HTTPS proxy is not supported"},
      {"socks5://proxy:1080", "not an HTTP proxy"},
      {"socks5h://user:topsecret@proxy:1080", "not an HTTP proxy"},
      {"http://proxy", "no port"},
      {"http://proxy/", "no port"},
      {"http://proxy:", "an empty port"},
      {"http://proxy:0", "not 1 to 65535"},
      {"http://proxy:65536", "not 1 to 65535"},
      {"http://proxy:31x", "not a number"},
      {"http://:3128", "no host"},
      {"http://", "no host"},
      {"http://proxy:3128/path", "a proxy has no path"},
      {"http://proxy:3128?x", "a proxy has no path"},
      {"http://proxy:3128//", "a proxy has no path"},
      {"http://user@proxy:3128", "a user without a password"},
      {"http://:topsecret@proxy:3128", "an empty user name"},
      {"http://user:top%zzsecret@proxy:3128", "two hexadecimal digits"},
      {"http://user:top%0Asecret@proxy:3128", "a control character"},
      {"http://us%00er:topsecret@proxy:3128", "a control character"},
      {"http://user:topsecret@[::1:3128", "closing ']'"},
      {"http://user:topsecret@pro xy:3128", "character ' '"},
      {"http://user:topsecret@256.0.0.1:3128", "not an IPv4 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      https::ParseHttpProxy(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const ESourceSettingError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.why), std::string::npos) << message;
      EXPECT_EQ(message.rfind("https_proxy '", 0), 0u) << message;
      EXPECT_EQ(message.find("topsecret"), std::string::npos) << message;
    }
  }
}

TEST(NoProxy, WhichHostsAListCovers) {
  struct Case {
    std::string no_proxy;
    std::string host;
    bool covered;
  };
  const std::vector<Case> cases = {
      {"", "mirror.example.com", false},
      {"*", "mirror.example.com", true},
      {"*", "::1", true},
      {"localhost,*", "mirror.example.com", true},
      {"example.com", "example.com", true},
      {"example.com", "mirror.example.com", true},
      {"example.com", "a.b.example.com", true},
      {"example.com", "badexample.com", false},
      {"example.com", "example.com.evil", false},
      {"ample.com", "www.example.com", false},
      {".example.com", "mirror.example.com", true},
      {".example.com", "example.com", true},
      {"EXAMPLE.com", "Mirror.example.COM", true},
      {"mirror.example.com", "example.com", false},
      {"a.example, b.example", "b.example", true},
      {"a.example b.example", "b.example", true},
      {"a.example,,b.example", "b.example", true},
      {" \t,", "b.example", false},
      {".", "example.com", false},
      {"127.0.45.1", "127.0.45.1", true},
      {"127.0.45.1", "127.0.45.2", false},
      {"127.0.0.0/8", "127.0.45.2", true},
      {"127.0.0.0/8", "128.0.45.2", false},
      {"10.1.0.0/16", "10.1.255.255", true},
      {"10.1.0.0/16", "10.2.0.0", false},
      {"0.0.0.0/0", "192.0.2.1", true},
      {"192.0.2.1/32", "192.0.2.1", true},
      {"192.0.2.1/33", "192.0.2.1", false},
      {"192.0.2.1/", "192.0.2.1", false},
      {"192.0.2.1/x", "192.0.2.1", false},
      {"127.0.45.1", "localhost", false},
      {"::1", "::1", true},
      {"[::1]", "::1", true},
      {"0:0::1", "::1", true},
      {"::1", "::2", false},
      {"2001:db8::/32", "2001:db8:1::5", true},
      {"2001:db8::/32", "2001:db9::5", false},
      {"::/0", "2001:db8::5", true},
      {"2001:db8::/129", "2001:db8::5", false},
      {"127.0.0.0/8", "::1", false},
      {"::1", "127.0.0.1", false},
      // An address is not a name: no suffix match on its parts.
      {"0.1", "10.0.0.1", false},
      {"example.com/8", "example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("no_proxy='" + c.no_proxy + "' host=" + c.host);
    EXPECT_EQ(https::NoProxyCovers(c.no_proxy, c.host), c.covered);
  }
}

// An environment of the test's own.
https::EnvironmentReader Environment(std::map<std::string, std::string> variables) {
  return [variables](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(ChooseProxy, TheSettingWinsThenTheEnvironmentThenNone) {
  struct Case {
    std::string name;
    std::optional<std::string> setting;
    std::map<std::string, std::string> environment;
    std::string host;
    std::optional<std::string> proxy;  // Url() and account, "" for none
  };
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, {}, "h.example", std::nullopt},
      {"the setting", "http://u:p@set.example:3128", {}, "h.example", "http://set.example:3128 u:p"},
      {"the setting over the environment", "http://set.example:3128",
       {{"https_proxy", "http://env.example:8080"}}, "h.example", "http://set.example:3128 :"},
      {"no_proxy does not touch the setting", "http://set.example:3128", {{"no_proxy", "*"}}, "h.example",
       "http://set.example:3128 :"},
      {"https_proxy", std::nullopt, {{"https_proxy", "http://env.example:8080"}}, "h.example",
       "http://env.example:8080 :"},
      {"HTTPS_PROXY", std::nullopt, {{"HTTPS_PROXY", "http://upper.example:8080"}}, "h.example",
       "http://upper.example:8080 :"},
      {"lower case first", std::nullopt,
       {{"https_proxy", "http://lower.example:1"}, {"HTTPS_PROXY", "http://upper.example:2"}}, "h.example",
       "http://lower.example:1 :"},
      {"an empty lower case variable counts as unset", std::nullopt,
       {{"https_proxy", ""}, {"HTTPS_PROXY", "http://upper.example:2"}}, "h.example", "http://upper.example:2 :"},
      {"empty both", std::nullopt, {{"https_proxy", ""}, {"HTTPS_PROXY", ""}}, "h.example", std::nullopt},
      {"http_proxy is for http", std::nullopt, {{"http_proxy", "http://plain.example:1"}}, "h.example",
       std::nullopt},
      {"without scheme and port, as curl reads it", std::nullopt, {{"https_proxy", "env.example"}}, "h.example",
       "http://env.example:1080 :"},
      {"an account in the variable", std::nullopt, {{"https_proxy", "u%40x:p%3Aw@env.example:3128"}}, "h.example",
       "http://env.example:3128 u@x:p:w"},
      {"no_proxy covers the host", std::nullopt,
       {{"https_proxy", "http://env.example:8080"}, {"no_proxy", "localhost,.example"}}, "h.example", std::nullopt},
      {"NO_PROXY covers the host", std::nullopt,
       {{"https_proxy", "http://env.example:8080"}, {"NO_PROXY", "127.0.0.0/8"}}, "127.0.45.3", std::nullopt},
      {"no_proxy before NO_PROXY", std::nullopt,
       {{"https_proxy", "http://env.example:8080"}, {"no_proxy", "other.example"}, {"NO_PROXY", "*"}}, "h.example",
       "http://env.example:8080 :"},
      {"no_proxy for another host", std::nullopt,
       {{"https_proxy", "http://env.example:8080"}, {"no_proxy", "other.example"}}, "h.example",
       "http://env.example:8080 :"},
      {"a host covered needs no usable proxy", std::nullopt, {{"https_proxy", "socks5://x:1"}, {"no_proxy", "*"}},
       "h.example", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<HttpProxy> proxy = https::ChooseProxy(c.setting, c.host, Environment(c.environment));
    ASSERT_EQ(proxy.has_value(), c.proxy.has_value());
    if (proxy) {
      EXPECT_EQ(proxy->Url() + " " + proxy->User + ":" + proxy->Password, *c.proxy);
    }
  }
}

TEST(ChooseProxy, AProxyThatCannotBeUsedIsRefusedNotPassedBy) {
  struct Case {
    std::optional<std::string> setting;
    std::map<std::string, std::string> environment;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"http://proxy", {}, "https_proxy 'http://proxy': no port"},
      {"", {{"https_proxy", "http://env.example:1"}}, "https_proxy '': not an HTTP proxy"},
      {std::nullopt, {{"https_proxy", "socks5://u:topsecret@env.example:1080"}},
       "the environment's https_proxy 'socks5://u:***@env.example:1080': not an HTTP proxy"},
      {std::nullopt, {{"HTTPS_PROXY", "https://env.example:443"}}, "an HTTPS proxy is not supported"},
      {std::nullopt, {{"https_proxy", "http://env.example:99999"}}, "not 1 to 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    try {
      https::ChooseProxy(c.setting, "h.example", Environment(c.environment));
      ADD_FAILURE() << "accepted";
    } catch (const ESourceSettingError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("topsecret"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
