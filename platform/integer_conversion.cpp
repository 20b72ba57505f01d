/*
 * Converts text to 32- or 64-bit integers under one rule. Scan does all the parsing and range
 * checking for a given width, and every public function is a thin wrapper over it. The Try forms
 * store a value only when the scan is valid, the Def forms fall back to a given value, and
 * StrToInt32 raises EConvertError.
 */
#include "platform/integer_conversion.h"

namespace platform {
namespace {

// Gives the digit's value in either letter case, or -1 for any other character, which then ends
// the scan as a rejection.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// bits is 32 or 64.
IntegerScan Scan(const std::string& text, int bits) {
  IntegerScan scan;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  // A lone "$", "x" or "X" marks hexadecimal, as does "0x"; a "0" followed by anything else is
  // read as a decimal digit.
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }

  // The largest magnitude that may still take one more digit, so the multiply below never
  // overflows. For example, decimal 32-bit 214748364 becomes at most 2147483649, which the limits
  // below then judge. Hexadecimal 0x0FFFFFFF becomes at most 0xFFFFFFFF. Leading zeros keep the
  // magnitude at 0, so they do not count toward 8 (16) digits.
  const uint64_t max_magnitude_before_digit =
      hex ? (bits == 32 ? 0x0FFFFFFFull : 0x0FFFFFFFFFFFFFFFull)
          : (bits == 32 ? 214748364ull : 922337203685477580ull);
  uint64_t magnitude = 0;
  bool rejected = false;
  for (; i < n; ++i) {
    const int digit = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    // Any character but a digit rejects the whole text, a trailing space among them.
    if (digit < 0 || magnitude > max_magnitude_before_digit) {
      rejected = true;
      break;
    }
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    scan.any_digit = true;
  }
  scan.magnitude = magnitude;
  // Empty text, or text holding only a sign or mark, has no digit and is not valid.
  if (rejected || !scan.any_digit) return scan;

  // Hexadecimal wraps into the width: "$FFFFFFFF" gives -1 for 32 bits, and "-$FFFFFFFF" negates
  // that wrapped -1 to give 1.
  if (hex) {
    if (bits == 32) {
      uint32_t v = static_cast<uint32_t>(magnitude);
      if (negative) v = 0u - v;
      scan.value = static_cast<int32_t>(v);
    } else {
      uint64_t v = magnitude;
      if (negative) v = 0ull - v;
      scan.value = static_cast<int64_t>(v);
    }
    scan.valid = true;
    return scan;
  }
  // A minus sign allows one more than the maximum, so "-2147483648" converts and "2147483648" does
  // not.
  const uint64_t limit = bits == 32 ? 2147483647ull : 9223372036854775807ull;
  if (negative) {
    if (magnitude > limit + 1) return scan;
    scan.value = static_cast<int64_t>(0ull - magnitude);
  } else {
    if (magnitude > limit) return scan;
    scan.value = static_cast<int64_t>(magnitude);
  }
  scan.valid = true;
  return scan;
}

}  // namespace

IntegerScan ScanInt32(const std::string& text) { return Scan(text, 32); }
IntegerScan ScanInt64(const std::string& text) { return Scan(text, 64); }

bool TryStrToInt32(const std::string& text, int32_t& value) {
  const IntegerScan scan = Scan(text, 32);
  // value is left untouched when the text does not convert.
  if (scan.valid) value = static_cast<int32_t>(scan.value);
  return scan.valid;
}

bool TryStrToInt64(const std::string& text, int64_t& value) {
  const IntegerScan scan = Scan(text, 64);
  if (scan.valid) value = scan.value;
  return scan.valid;
}

int32_t StrToInt32Def(const std::string& text, int32_t fallback) {
  int32_t value = fallback;
  return TryStrToInt32(text, value) ? value : fallback;
}

int64_t StrToInt64Def(const std::string& text, int64_t fallback) {
  int64_t value = fallback;
  return TryStrToInt64(text, value) ? value : fallback;
}

int32_t StrToInt32(const std::string& text) {
  int32_t value = 0;
  if (!TryStrToInt32(text, value)) throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

}  // namespace platform
