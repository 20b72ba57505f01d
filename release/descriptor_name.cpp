/*
 * Takes a descriptor's version from its name by dropping the last four characters and scanning
 * what is left. Orders listing names naturally: runs of digits compare by value and other bytes by
 * byte value, and a plain byte comparison breaks ties, so no two distinct names compare equal.
 */
#include "release/descriptor_name.h"

#include <cstdint>
#include <limits>

#include "platform/integer_conversion.h"

namespace release {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Compares the digit runs a[i..) and b[j..) by value and advances past them.
// Gives <0, 0 or >0.
int CompareDigitRuns(const std::string& a, size_t& i, const std::string& b, size_t& j) {
  while (i < a.size() && a[i] == '0') ++i;
  while (j < b.size() && b[j] == '0') ++j;
  const size_t a_start = i;
  const size_t b_start = j;
  while (i < a.size() && IsDigit(a[i])) ++i;
  while (j < b.size() && IsDigit(b[j])) ++j;
  const size_t a_length = i - a_start;
  const size_t b_length = j - b_start;
  // Leading zeros were skipped above, so the longer run is the larger number ("100" comes after
  // "99"); runs of equal length compare digit by digit.
  if (a_length != b_length) return a_length < b_length ? -1 : 1;
  return a.compare(a_start, a_length, b, b_start, b_length);
}

}  // namespace

int64_t DescriptorVersion(const std::string& name) {
  if (name.size() <= 4) return 0;
  const platform::IntegerScan scan = platform::ScanInt32(name.substr(0, name.size() - 4));
  if (scan.valid) return scan.value;
  if (!scan.any_digit) return 0;
  // A magnitude beyond the int64 maximum is clamped to that maximum instead of wrapping.
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(scan.magnitude > kMax ? kMax : scan.magnitude);
}

bool RemoteNameLess(const std::string& a, const std::string& b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      const int order = CompareDigitRuns(a, i, b, j);
      if (order != 0) return order < 0;
      continue;
    }
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[j]);
    if (x != y) return x < y;
    ++i;
    ++j;
  }
  // The name that still has bytes left is the larger one: "a" comes before "a1".
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  // Equal by value ("07" and "7"): the bytes decide, so the order is total.
  return a < b;
}

}  // namespace release
