// Numeric host addresses as they stand in URLs and in no_proxy lists: IPv4
// in dotted decimal (four numbers 0 to 255, no leading zeros, so that
// "010.0.0.1" is never read as octal by one program and decimal by another)
// and IPv6 in the text forms of RFC 4291 section 2.2 (with "::" and a dotted
// IPv4 tail), without a zone. Pure text rules: no lookups, no system calls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace https {

using IPv4Bytes = std::array<uint8_t, 4>;
using IPv6Bytes = std::array<uint8_t, 16>;

bool ParseIPv4(std::string_view text, IPv4Bytes& address);
bool ParseIPv6(std::string_view text, IPv6Bytes& address);

// Whether the first bits of a and b agree (bits at most 8 * the size).
template <size_t N>
bool SamePrefix(const std::array<uint8_t, N>& a, const std::array<uint8_t, N>& b, int bits) {
  for (size_t i = 0; i < N && bits > 0; ++i, bits -= 8) {
    const int mask = bits >= 8 ? 0xFF : (0xFF << (8 - bits)) & 0xFF;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

}  // namespace https
