#include "https/ip_address.h"

#include <vector>

namespace https {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One group of 1 to 4 hexadecimal digits.
bool ParseGroup(std::string_view text, uint16_t& value) {
  if (text.empty() || text.size() > 4) return false;
  value = 0;
  for (char c : text) {
    const int digit = HexValue(c);
    if (digit < 0) return false;
    value = static_cast<uint16_t>(value * 16 + digit);
  }
  return true;
}

// The groups of one side of "::" (or of the whole address without it); a
// last part with dots is an IPv4 address worth two groups, allowed only
// where the address ends (tail).
bool ParseGroups(std::string_view text, bool tail, std::vector<uint16_t>& groups) {
  if (text.empty()) return true;
  size_t start = 0;
  for (;;) {
    const size_t colon = text.find(':', start);
    const std::string_view part = text.substr(start, colon == std::string_view::npos ? text.npos : colon - start);
    if (colon == std::string_view::npos && tail && part.find('.') != std::string_view::npos) {
      IPv4Bytes v4;
      if (!ParseIPv4(part, v4)) return false;
      groups.push_back(static_cast<uint16_t>(v4[0] << 8 | v4[1]));
      groups.push_back(static_cast<uint16_t>(v4[2] << 8 | v4[3]));
      return true;
    }
    uint16_t value = 0;
    if (!ParseGroup(part, value)) return false;
    groups.push_back(value);
    if (colon == std::string_view::npos) return true;
    start = colon + 1;
  }
}

}  // namespace

bool ParseIPv4(std::string_view text, IPv4Bytes& address) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    const size_t start = i;
    int value = 0;
    while (i < text.size() && IsDigit(text[i]) && i - start < 3) value = value * 10 + (text[i++] - '0');
    const size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    address[part] = static_cast<uint8_t>(value);
  }
  return i == text.size();
}

bool ParseIPv6(std::string_view text, IPv6Bytes& address) {
  if (text.size() > 45) return false;  // the longest form, with an IPv4 tail
  std::vector<uint16_t> head;
  std::vector<uint16_t> rest;
  const size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!ParseGroups(text, true, head) || head.size() != 8) return false;
  } else {
    if (text.find("::", gap + 1) != std::string_view::npos) return false;
    const std::string_view left = text.substr(0, gap);
    const std::string_view right = text.substr(gap + 2);
    // ":::" and a lone ":" at either end are not groups.
    if ((!right.empty() && right.front() == ':') || (!left.empty() && left.back() == ':')) return false;
    if (!ParseGroups(left, false, head) || !ParseGroups(right, true, rest)) return false;
    // "::" stands for at least one group of zeros.
    if (head.size() + rest.size() > 7) return false;
  }
  size_t at = 0;
  for (uint16_t g : head) {
    address[at++] = static_cast<uint8_t>(g >> 8);
    address[at++] = static_cast<uint8_t>(g & 0xFF);
  }
  const size_t zeros = 16 - 2 * (head.size() + rest.size());
  for (size_t k = 0; k < zeros; ++k) address[at++] = 0;
  for (uint16_t g : rest) {
    address[at++] = static_cast<uint8_t>(g >> 8);
    address[at++] = static_cast<uint8_t>(g & 0xFF);
  }
  return true;
}

}  // namespace https
