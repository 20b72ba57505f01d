/*
 * Checks and converts the small text pieces of URLs. ParseHostPort splits an authority into host
 * and port, checks a bracketed host with ParseIPv6 and any other with ParseName, and checks the
 * port with ParsePort. Each refusal comes back as a short English reason in why. The percent and
 * case helpers work on ASCII only: bytes from 0x80 up are never treated as letters, so they are
 * compared exactly and always escaped.
 */
#include "https/url_text.h"

#include "https/ip_address.h"

namespace https {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseName(std::string_view name, std::string& why) {
  if (name.empty()) {
    why = "no host";
    return false;
  }
  // The whole name is checked against 253 first, then each label against 63.
  if (name.size() > 253) {
    why = "the host name is longer than 253 characters";
    return false;
  }
  size_t start = 0;
  bool last_is_number = false;
  for (;;) {
    const size_t dot = name.find('.', start);
    // Splits at each dot, so "a..b", ".a" and "a." all give an empty label and are refused.
    const std::string_view label = name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
    if (label.empty()) {
      why = "the host name has an empty part";
      return false;
    }
    if (label.size() > 63) {
      why = "a part of the host name is longer than 63 characters";
      return false;
    }
    bool all_digits = true;
    for (char c : label) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        why = "the host name is not ASCII (write an international name in its xn-- form)";
        return false;
      }
      // "_" is accepted besides letters, digits and "-".
      if (!IsAlpha(c) && !IsDigit(c) && c != '-' && c != '_') {
        why = std::string("the host name holds the character '") + c + "'";
        return false;
      }
      if (!IsDigit(c)) all_digits = false;
    }
    // A number in hexadecimal ("0x7f") counts as a number too, as
    // browsers and libcurl read it.
    bool hexadecimal = label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X');
    // The label "0x" alone also counts as hexadecimal, since this loop has no digits to check.
    for (size_t i = 2; hexadecimal && i < label.size(); ++i) hexadecimal = HexValue(label[i]) >= 0;
    last_is_number = all_digits || hexadecimal;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // As browsers read it: a last part that is a number makes the host an
  // address, and only dotted decimal is taken.
  IPv4Bytes address;
  if (last_is_number && !ParseIPv4(name, address)) {
    why = "the host is not an IPv4 address (four numbers 0 to 255, without leading zeros)";
    return false;
  }
  return true;
}

bool ParsePort(std::string_view text, int& port, std::string& why) {
  // At most five characters are read, so value stays below 100000 and cannot overflow; "0080"
  // still gives 80.
  if (text.empty() || text.size() > 5) {
    why = text.empty() ? "an empty port" : "the port is not 1 to 65535";
    return false;
  }
  int value = 0;
  for (char c : text) {
    if (!IsDigit(c)) {
      why = "the port is not a number";
      return false;
    }
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) {
    why = "the port is not 1 to 65535";
    return false;
  }
  port = value;
  return true;
}

}  // namespace

bool ParseHostPort(std::string_view text, HostPort& result, std::string& why) {
  // Reset first, so result never keeps a host or port from a previous call, even on failure.
  result = HostPort{};
  std::string_view port_text;
  bool has_port = false;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) {
      why = "an IPv6 address without its closing ']'";
      return false;
    }
    const std::string_view inside = text.substr(1, close - 1);
    // A zone such as "%eth0" is refused before ParseIPv6 sees the text.
    if (inside.find('%') != std::string_view::npos) {
      why = "an IPv6 address with a zone, which is not supported";
      return false;
    }
    IPv6Bytes address;
    if (!ParseIPv6(inside, address)) {
      why = "not an IPv6 address inside '[' and ']'";
      return false;
    }
    // The host is stored without brackets; UrlHost adds them back when a URL is written.
    result.host = std::string(inside);
    result.ipv6 = true;
    const std::string_view after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        why = "text after the IPv6 address that is not a port";
        return false;
      }
      has_port = true;
      port_text = after.substr(1);
    }
  } else {
    const size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    if (colon != std::string_view::npos) {
      // "a:b:c" is refused here, which keeps an unbracketed IPv6 address from being read as host
      // "a" and port "b:c".
      if (text.find(':', colon + 1) != std::string_view::npos) {
        why = "more than one ':' in the host (an IPv6 address goes inside '[' and ']')";
        return false;
      }
      has_port = true;
      port_text = text.substr(colon + 1);
    }
    if (!ParseName(name, why)) return false;
    result.host = std::string(name);
  }
  // "host:" sets has_port with an empty port_text, which ParsePort refuses as an empty port.
  if (has_port && !ParsePort(port_text, result.port, why)) return false;
  return true;
}

std::string UrlHost(const std::string& host, bool ipv6) { return ipv6 ? "[" + host + "]" : host; }

bool PercentDecode(std::string_view text, std::string& bytes, std::string& why) {
  bytes.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    // An index past the end gives -1, so "%4" at the end of the text fails instead of reading
    // beyond it.
    const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      why = "a '%' that is not followed by two hexadecimal digits";
      return false;
    }
    // "%2F" gives 2 * 16 + 15 = 47, the byte '/'.
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::string PercentEncode(std::string_view bytes, std::string_view keep) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // The byte < 0x80 check means keep never spares a high byte: "a b" with keep "/" gives
    // "a%20b", and byte 0xC4 gives "%C4".
    if (IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
        (byte < 0x80 && keep.find(c) != std::string_view::npos)) {
      text += c;
    } else {
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    }
  }
  return text;
}

// Only A to Z are folded, so two strings of different length are never equal.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace https
