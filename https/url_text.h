// The pieces that source URLs and the proxy setting share: a host (a name,
// an IPv4 address, or an IPv6 address in brackets), a port, and percent
// escapes. Strict on purpose: a setting that could be read two ways is
// refused with a reason, never guessed at.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace https {

// A source URL or proxy setting that cannot be used; the message names the
// text and why.
class ESourceSettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HostPort {
  std::string host;  // as given; an IPv6 address without its brackets
  bool ipv6 = false;
  int port = -1;  // -1: none given
};

// "host", "host:port", "[v6]" or "[v6]:port". A name is one or more labels
// of letters, digits, "-" and "_" (at most 63 each, 253 in all) joined by
// dots; a name whose last label is all digits must be an IPv4 address. A
// port is 1 to 65535 in decimal. Gives false with why (a short English
// reason) for anything else.
bool ParseHostPort(std::string_view text, HostPort& result, std::string& why);

// The host as it stands in a URL: an IPv6 address in brackets.
std::string UrlHost(const std::string& host, bool ipv6);

// Decodes %XX escapes; false (with why) for "%" not followed by two
// hexadecimal digits.
bool PercentDecode(std::string_view text, std::string& bytes, std::string& why);

// Every byte but the unreserved ones of RFC 3986 (letters, digits, "-", ".",
// "_", "~") and those in keep as %XX with upper-case digits.
std::string PercentEncode(std::string_view bytes, std::string_view keep = "");

// ASCII letters compared without regard to case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
std::string AsciiLower(std::string_view text);

}  // namespace https
