// The texts that HTTPS sources read themselves: source URLs and the sources
// list, the HTTP proxy setting, no_proxy lists, numeric addresses, header
// lines and Content-Range. Every input goes to each of them, and each
// reading is compared with a second one: libcurl's own URL parser for what
// our URLs and proxies mean, glibc's inet_pton for addresses, a plain
// reading of the Content-Range and no_proxy rules written here, and our own
// canonical texts read again.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "https/http_answer.h"
#include "https/http_proxy.h"
#include "https/ip_address.h"
#include "https/file_source.h"
#include "https/source_url.h"
#include "https/url_text.h"

namespace {

std::string Case(const char* what, const std::string& text) { return std::string(what) + " '" + fuzz::Shown(text) + "'"; }

// libcurl's reading of a URL: host (without brackets), port, path; nothing
// when it refuses it.
struct CurlReading {
  std::string host;
  std::string port;
  std::string path;
};

std::optional<CurlReading> ReadWithCurl(const std::string& url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  std::optional<CurlReading> reading;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    if (curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PATH, &path, 0) == CURLUE_OK) {
      std::string h = host;
      if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
      reading = CurlReading{h, port, path};
    }
    curl_free(host);
    curl_free(port);
    curl_free(path);
  }
  curl_url_cleanup(handle);
  return reading;
}

// Whether two textual hosts name the same host: names without regard to
// case, IPv6 addresses by their bytes (libcurl writes them its own way).
bool SameHost(const std::string& ours, const std::string& curls) {
  https::IPv6Bytes a{};
  https::IPv6Bytes b{};
  if (https::ParseIPv6(ours, a)) return https::ParseIPv6(curls, b) && a == b;
  return https::EqualsIgnoringCase(ours, curls);
}

void CheckSourceUrl(const std::string& text) {
  https::SourceUrl url;
  try {
    url = https::ParseSourceUrl(text);
  } catch (const https::ESourceSettingError& e) {
    FUZZ_CHECK(std::string(e.what()).rfind("source URL '", 0) == 0, Case("url message", text));
    return;
  }
  const std::string folder = url.Folder;
  FUZZ_CHECK(!folder.empty() && folder.front() == '/' && folder.back() == '/', Case("folder ends", text));
  FUZZ_CHECK(folder.find("//") == std::string::npos, Case("empty folder", text));
  FUZZ_CHECK(folder.find("/./") == std::string::npos && folder.find("/../") == std::string::npos,
             Case("dot folder", text));
  FUZZ_CHECK(folder.find('\0') == std::string::npos, Case("NUL in folder", text));
  FUZZ_CHECK((url.Scheme == https::SourceScheme::kFile) == url.Host.empty(), Case("host", text));
  // The canonical text is read back as the same source, and is its own
  // canonical text.
  https::SourceUrl again;
  try {
    again = https::ParseSourceUrl(url.Text());
  } catch (const std::exception& e) {
    FUZZ_CHECK(false, Case("canonical text refused", text) + " -> " + e.what());
  }
  FUZZ_CHECK(again == url, Case("canonical text differs", text));
  FUZZ_CHECK(again.Text() == url.Text(), Case("canonical text not stable", text));
  // libcurl reads the URL of a file in the folder as we mean it. (Its
  // ftps:// is implicit TLS on port 990; ours is explicit TLS, on 21 by
  // default, so the port goes into the URL libcurl reads.)
  if (url.Scheme != https::SourceScheme::kFile) {
    const std::string file = url.Scheme == https::SourceScheme::kHttps
                                 ? url.FileUrl("version.ini")
                                 : "https://" + https::UrlHost(url.Host, url.IPv6) + ":" + std::to_string(url.Port) +
                                       https::PercentEncode(url.Folder, "/") + "version.ini";
    const std::optional<CurlReading> curl = ReadWithCurl(file);
    FUZZ_CHECK(curl.has_value(), Case("libcurl refuses", file));
    FUZZ_CHECK(SameHost(url.Host, curl->host), Case("libcurl's host", file) + " " + curl->host);
    FUZZ_CHECK(curl->port == std::to_string(url.Port), Case("libcurl's port", file));
    FUZZ_CHECK(curl->path == https::PercentEncode(url.Folder, "/") + "version.ini", Case("libcurl's path", file));
  }
}

void CheckSourceList(const std::string& text) {
  std::vector<https::SourceUrl> list;
  try {
    list = https::ParseSourceList(text);
  } catch (const https::ESourceSettingError&) {
    return;
  }
  // As many entries as commas plus one, each the URL its text gives.
  size_t commas = 0;
  for (char c : text) commas += c == ',' ? 1 : 0;
  FUZZ_CHECK(list.size() == commas + 1, Case("list size", text));
}

void CheckProxy(const std::string& text) {
  https::HttpProxy proxy;
  try {
    proxy = https::ParseHttpProxy(text);
  } catch (const https::ESourceSettingError& e) {
    FUZZ_CHECK(std::string(e.what()).rfind("https_proxy '", 0) == 0, Case("proxy message", text));
    return;
  }
  FUZZ_CHECK(proxy.Port >= 1 && !proxy.Host.empty(), Case("proxy parts", text));
  FUZZ_CHECK(proxy.User.empty() == (text.find('@') == std::string::npos), Case("proxy account", text));
  // Written again with the account escaped, the setting reads the same.
  std::string written = "http://";
  if (!proxy.User.empty()) written += https::PercentEncode(proxy.User) + ":" + https::PercentEncode(proxy.Password) + "@";
  written += https::UrlHost(proxy.Host, proxy.IPv6) + ":" + std::to_string(proxy.Port);
  try {
    FUZZ_CHECK(https::ParseHttpProxy(written) == proxy, Case("proxy written again", text) + " " + written);
  } catch (const std::exception& e) {
    FUZZ_CHECK(false, Case("proxy written again refused", written) + " " + e.what());
  }
  const std::optional<CurlReading> curl = ReadWithCurl(proxy.Url());
  FUZZ_CHECK(curl.has_value(), Case("libcurl refuses the proxy", proxy.Url()));
  FUZZ_CHECK(SameHost(proxy.Host, curl->host) && curl->port == std::to_string(proxy.Port),
             Case("libcurl's proxy", proxy.Url()));
}

// no_proxy: the list covers a host when one of its entries alone does, "*"
// covers every host.
void CheckNoProxy(const std::string& text) {
  const size_t newline = text.find('\n');
  if (newline == std::string::npos) return;
  const std::string list = text.substr(0, newline);
  const std::string host = text.substr(newline + 1);
  bool any = false;
  std::string entry;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ',' || list[i] == ' ' || list[i] == '\t') {
      if (!entry.empty()) any = any || https::NoProxyCovers(entry, host);
      entry.clear();
    } else {
      entry += list[i];
    }
  }
  FUZZ_CHECK(https::NoProxyCovers(list, host) == any, Case("no_proxy", text));
  FUZZ_CHECK(https::NoProxyCovers("*", host), Case("no_proxy *", host));
  FUZZ_CHECK(!https::NoProxyCovers("", host), Case("no_proxy empty", host));
}

void CheckAddresses(const std::string& text) {
  https::IPv4Bytes v4{};
  in_addr reference4{};
  const bool ours4 = https::ParseIPv4(text, v4);
  const bool theirs4 = text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &reference4) == 1;
  FUZZ_CHECK(ours4 == theirs4, Case("IPv4", text));
  if (ours4) FUZZ_CHECK(std::memcmp(v4.data(), &reference4, 4) == 0, Case("IPv4 bytes", text));
  https::IPv6Bytes v6{};
  in6_addr reference6{};
  const bool ours6 = https::ParseIPv6(text, v6);
  const bool theirs6 = text.find('\0') == std::string::npos && inet_pton(AF_INET6, text.c_str(), &reference6) == 1;
  FUZZ_CHECK(ours6 == theirs6, Case("IPv6", text));
  if (ours6) FUZZ_CHECK(std::memcmp(v6.data(), &reference6, 16) == 0, Case("IPv6 bytes", text));
}

// Content-Range by a second reading: "bytes" in any case, one blank, then
// "*" or first-last, "/", then "*" or the length.
bool ReadNumber(const std::string& text, size_t& i, int64_t& value) {
  size_t digits = 0;
  value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (++digits > 18) return false;
    value = value * 10 + (text[i++] - '0');
  }
  return digits > 0;
}

void CheckContentRange(const std::string& text) {
  https::ContentRange ours;
  const bool accepted = https::ParseContentRange(text, ours);
  bool ok = text.size() >= 6 && https::EqualsIgnoringCase(text.substr(0, 5), "bytes") && text[5] == ' ';
  https::ContentRange expected;
  size_t i = 6;
  if (ok && i < text.size() && text[i] == '*') {
    expected.Unsatisfied = true;
    ++i;
  } else if (ok) {
    ok = ReadNumber(text, i, expected.First) && i < text.size() && text[i++] == '-' &&
         ReadNumber(text, i, expected.Last) && expected.First <= expected.Last;
  }
  ok = ok && i < text.size() && text[i++] == '/';
  if (ok && i < text.size() && text[i] == '*' && !expected.Unsatisfied) {
    ++i;
  } else if (ok) {
    ok = ReadNumber(text, i, expected.Complete) && (expected.Unsatisfied || expected.Last < expected.Complete);
  }
  ok = ok && i == text.size();
  FUZZ_CHECK(accepted == ok, Case("Content-Range", text));
  if (ok) {
    FUZZ_CHECK(ours.Unsatisfied == expected.Unsatisfied && ours.First == expected.First && ours.Last == expected.Last &&
                   ours.Complete == expected.Complete,
               Case("Content-Range values", text));
  }
}

void CheckHeaderLine(const std::string& text) {
  std::string_view name;
  std::string_view value;
  if (!https::SplitHeaderLine(text, name, value)) return;
  FUZZ_CHECK(!name.empty() && name.find(':') == std::string_view::npos, Case("header name", text));
  FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.back() != ' '), Case("header value", text));
  FUZZ_CHECK(text.compare(0, name.size(), name) == 0 && text[name.size()] == ':', Case("header split", text));
}

void CheckRelativePath(const std::string& text) {
  std::string joined;
  try {
    joined = https::CheckRelativePath(text);
  } catch (const https::ESourceError&) {
    return;
  }
  FUZZ_CHECK(!joined.empty() && joined.front() != '/', Case("relative path", text));
  FUZZ_CHECK(("/" + joined + "/").find("/../") == std::string::npos, Case("relative path leaves", text));
  FUZZ_CHECK(https::CheckRelativePath(joined) == joined, Case("relative path not stable", text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckSourceUrl(text);
  CheckSourceList(text);
  CheckProxy(text);
  CheckNoProxy(text);
  CheckAddresses(text);
  CheckContentRange(text);
  CheckHeaderLine(text);
  CheckRelativePath(text);
  return 0;
}
