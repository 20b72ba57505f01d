// HTTPS sources through a real HTTP proxy: tinyproxy with a password
// (Basic authentication) tunnelling with CONNECT to nginx, the proxy's
// refusals, and the environment's proxy variables as ChooseProxy reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "https_fixture.h"
#include "https/http_proxy.h"
#include "https/https_source.h"
#include "support/tinyproxy_server.h"
#include "support/tls_peer.h"

namespace {

using https::SourceFailure;
using https_tests::FailureOf;
using https_tests::HttpsTest;

std::string ProxyUrl(const test_support::Tinyproxy& proxy, const std::string& account = "") {
  return "http://" + account + proxy.Address() + ":" + std::to_string(proxy.Port());
}

TEST_F(HttpsTest, AProxyWithAPasswordTakesTheRightOneAndRefusesOthers) {
  Put("version.ini", "through the proxy");
  const auto server = Serve("127.0.45.13");
  const test_support::Tinyproxy proxy({.address = "127.0.45.14", .user = "updater", .password = "s3cret"});
  struct Case {
    std::string account;
    std::optional<SourceFailure> failure;
    std::string why;
    // The HTTP status the error must carry; the success row's 0 is never checked.
    int status;
  };
  // tinyproxy answers a CONNECT without an account with 407, and one with a
  // wrong account with 401.
  const std::vector<Case> cases = {
      {"updater:s3cret@", std::nullopt, "", 0},
      {"updater:wrong@", SourceFailure::kProxyPassword, "refused the user name or password (HTTP 401)", 401},
      {"intruder:s3cret@", SourceFailure::kProxyPassword, "refused the user name or password (HTTP 401)", 401},
      {"", SourceFailure::kProxyPassword, "asks for a user name and password (HTTP 407)", 407},
  };
  // Each case builds its own options and source, so no connection or credentials from one account
  // carry over to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    https::HttpsOptions options = Trusting();
    // The account travels inside the proxy URL, so ParseHttpProxy is what takes the user name and
    // password out of it.
    options.Proxy = https::ParseHttpProxy(ProxyUrl(proxy, c.account));
    const auto source = Source("https://127.0.45.13/qt482/", options);
    if (!c.failure) {
      EXPECT_EQ(source->ReadSmallFile("version.ini", 100), "through the proxy");
      // TLS runs end to end through the tunnel: HTTP/2 with nginx itself.
      EXPECT_EQ(source->LastProtocol(), "HTTP/2");
      // The failure checks below apply only to refused accounts.
      continue;
    }
    // FailureOf yields the ESourceError of the refused read, so its kind, status and message can
    // be checked.
    const https::ESourceError error = FailureOf([&] { source->ReadSmallFile("version.ini", 100); });
    EXPECT_EQ(error.Failure, *c.failure) << error.what();
    EXPECT_EQ(error.Status, c.status);
    EXPECT_NE(std::string(error.what()).find("the proxy 127.0.45.14:" + std::to_string(proxy.Port()) + " " + c.why),
              std::string::npos)
        << error.what();
  }
  // Only the request with the right password reached the server.
  EXPECT_TRUE(test_support::WaitUntil([&] { return !server->AccessLog().empty(); }));
  // The access log is read only after the wait above, since nginx may write its line after the
  // response has arrived.
  const std::string access = server->AccessLog();
  // One line means one request: the three refused accounts never got through the tunnel to nginx.
  EXPECT_EQ(std::count(access.begin(), access.end(), '\n'), 1) << access;
  // The CONNECT in tinyproxy's log shows that the good request went through the proxy and not
  // straight to the server.
  EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos) << proxy.Log();
}

// Two proxy failures, both reported as kProxy: tinyproxy answering CONNECT with 403, and a proxy
// address where nothing answers.
TEST_F(HttpsTest, AProxyThatRefusesTheTunnelOrCannotBeReached) {
  // tinyproxy tunnels to port 443 alone; the peer listens elsewhere.
  const test_support::IssuedCertificate cert = Certificate("127.0.45.25");
  // The TLS peer only waits for the client to close; it listens on a port other than 443, so
  // tinyproxy refuses to tunnel to it and the peer is never reached.
  test_support::TlsPeer peer({.cert_file = cert.cert_file, .key_file = cert.key_file, .address = "127.0.45.25"},
                             {test_support::TlsStep::UntilClientCloses()});
  const test_support::Tinyproxy proxy({.address = "127.0.45.16"});
  https::HttpsOptions options = Trusting();
  options.Proxy = https::ParseHttpProxy(ProxyUrl(proxy));
  // The target names the peer's own port, which is the port the refusal message must quote.
  const std::string target = "https://127.0.45.25:" + std::to_string(peer.Port()) + "/qt482/";
  const https::ESourceError refused = FailureOf([&] { Source(target, options)->ReadSmallFile("version.ini", 100); });
  EXPECT_EQ(refused.Failure, SourceFailure::kProxy) << refused.what();
  EXPECT_EQ(refused.Status, 403);
  EXPECT_NE(std::string(refused.what()).find("refused the connection to 127.0.45.25:" + std::to_string(peer.Port())),
            std::string::npos)
      << refused.what();

  // Nothing listens on port 9 of this address.
  options.Proxy = https::ParseHttpProxy("http://127.0.45.17:9");
  const https::ESourceError unreachable =
      FailureOf([&] { Source(target, options)->ReadSmallFile("version.ini", 100); });
  EXPECT_EQ(unreachable.Failure, SourceFailure::kProxy) << unreachable.what();
  // An unreachable proxy has no HTTP answer, so only the kind and the message are checked, not a
  // status.
  EXPECT_NE(std::string(unreachable.what()).find("cannot reach the proxy 127.0.45.17:9"), std::string::npos)
      << unreachable.what();
}

// ChooseProxy gets the target host and an environment reader built from a map, so the test
// controls exactly which proxy variables exist.
TEST_F(HttpsTest, TheEnvironmentsProxyAndNoProxyAsChooseProxyReadsThem) {
  Put("version.ini", "x");
  const auto server = Serve("127.0.45.18");
  const test_support::Tinyproxy proxy({.address = "127.0.45.19"});
  // The reader copies the map into its lambda, so it stays valid after this call returns; a name
  // missing from the map reads as nullopt.
  auto environment = [&](std::map<std::string, std::string> variables) -> https::EnvironmentReader {
    return [variables](const char* name) -> std::optional<std::string> {
      const auto found = variables.find(name);
      return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
  };
  // Address and port with no scheme, as an HTTPS_PROXY value may be written.
  const std::string proxy_address = proxy.Address() + ":" + std::to_string(proxy.Port());

  // HTTPS_PROXY without a scheme, as curl takes it: through the proxy.
  https::HttpsOptions options = Trusting();
  options.Proxy = https::ChooseProxy(std::nullopt, "127.0.45.18", environment({{"HTTPS_PROXY", proxy_address}}));
  // The fetch below only means something when a proxy was chosen, so the test stops here
  // otherwise.
  ASSERT_TRUE(options.Proxy.has_value());
  EXPECT_EQ(Source("https://127.0.45.18/qt482/", options)->ReadSmallFile("version.ini", 10), "x");
  // Waits because tinyproxy may write its log line after the fetch has already returned.
  EXPECT_TRUE(test_support::WaitUntil([&] { return proxy.Log().find("CONNECT") != std::string::npos; }))
      << proxy.Log();

  // no_proxy covers the server: straight to it, the proxy sees nothing more.
  options.Proxy = https::ChooseProxy(
      std::nullopt, "127.0.45.18", environment({{"https_proxy", "http://" + proxy_address}, {"no_proxy", "127.0.0.0/8"}}));
  EXPECT_FALSE(options.Proxy.has_value());
  // The log is snapshotted so the search below looks only at what the proxy writes from now on.
  const std::string log_before = proxy.Log();
  EXPECT_EQ(Source("https://127.0.45.18/qt482/", options)->ReadSmallFile("version.ini", 10), "x");
  EXPECT_TRUE(test_support::WaitUntil([&] {
    const std::string access = server->AccessLog();
    // Two lines: the proxied fetch above and this direct one both reached nginx.
    return std::count(access.begin(), access.end(), '\n') == 2;
  })) << server->AccessLog();
  // Searching from the snapshot's length finds no new CONNECT, so the second fetch bypassed the
  // proxy.
  EXPECT_EQ(proxy.Log().find("CONNECT", log_before.size()), std::string::npos) << proxy.Log();
}

}  // namespace
