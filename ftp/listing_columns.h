// The pieces of a listing line that every layout reads: fixed pieces and
// tokens, columns split at spaces, the integer columns, and the strict forms
// of the date columns (month, day, year, time of day, ISO date, zone).
// Texts are GBK bytes; every search here is for a byte below 0x40, which is
// never the second byte of a GBK character, so a plain search finds what
// net::FindToken finds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace ftp::listing {

using platform::UpperAscii;

// A byte that platform::Trim takes off a text's ends.
inline bool IsControlOrSpace(char c) { return static_cast<unsigned char>(c) <= 32; }

// platform::Trim for the columns of a listing: most columns have nothing at
// either end to take off, and a listing has millions of them, so those come
// back here without the call.
inline std::string_view TrimColumn(std::string_view text) {
  if (text.empty() || (!IsControlOrSpace(text.front()) && !IsControlOrSpace(text.back()))) return text;
  return platform::Trim(text);
}

// Whether text starts with upper_prefix, text upper-cased (ASCII letters only).
bool StartsWithUpper(std::string_view text, std::string_view upper_prefix);
// Whether text upper-cased (ASCII letters only) equals upper.
bool EqualsUpper(std::string_view text, std::string_view upper);

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}
// The value of a run of digits that AllDigits has accepted.
inline int DigitsValue(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// Characters from..from+count-1, 0-based, cut at the end of the text.
inline std::string_view Piece(std::string_view text, size_t from, size_t count) {
  if (from >= text.size()) return {};
  return text.substr(from, count);
}

// The token up to the first delimiter (a byte below 0x40); text keeps what
// follows it, or becomes empty.
std::string_view TakeByteToken(std::string_view& text, char delimiter);

std::string WithoutCommas(std::string_view text);
// text without its commas: text itself when it has none (the usual case), or
// the text rebuilt in scratch.
std::string_view WithoutCommas(std::string_view text, std::string& scratch);

// The integer columns, read by the shared integer rule (plain digits read
// directly, with the same result).
bool TryReadInt32(std::string_view text, int32_t& value);
int32_t ReadInt32(std::string_view text, int32_t fallback);
int64_t ReadInt64(std::string_view text, int64_t fallback);

// "月" and "日" as a Chinese or Japanese locale writes them after the
// numbers of a date ("3月  2", "3月 2日"): in GBK, the product's own code
// page, or in UTF-8, which a Linux server in a Chinese locale sends.
inline constexpr std::string_view kMonthSigns[] = {"\xD4\xC2", "\xE6\x9C\x88"};
inline constexpr std::string_view kDaySigns[] = {"\xC8\xD5", "\xE6\x97\xA5"};

// text without one of the signs at its end, or text itself. A sign counts
// only right after an ASCII byte, where it starts a character in either code
// page.
std::string_view WithoutSign(std::string_view text, const std::string_view (&signs)[2]);

// 1 to 12 for the English month abbreviations in any letter case, and for
// "1月" to "12月"; else 0.
int MonthNumber(std::string_view column);

// The year of a date listed without one, as ls does for the last half year:
// this year, or last year when the month is still ahead.
inline int RecentYear(int month, int current_year, int current_month) {
  return current_month < month ? current_year - 1 : current_year;
}

// ---- the strict column forms ----

// "4", "04", "4日": 1 to 31.
bool ReadDayColumn(std::string_view column, int& day);
// "2021": a year of four digits.
bool ReadYearColumn(std::string_view column, int& year);
// "9:05", "23:59", and with seconds_allowed also "23:59:07" and
// "23:59:07.000000000" (the seconds are not kept). Whether hour and minute
// are in range is the date encoder's to say.
bool ReadTimeColumn(std::string_view column, bool seconds_allowed, int& hour, int& minute);
// "2021-07-04", as ls --time-style=long-iso and full-iso write it.
bool ReadIsoDateColumn(std::string_view column, int& year, int& month, int& day);
// "+0800", "-0500": the time zone of ls --time-style=full-iso.
bool IsZoneColumn(std::string_view column);

// Reads a line column by column: a column is a run of bytes up to the next
// space, trimmed (a tab-only run gives an empty column); runs of spaces
// count as one.
class ColumnReader {
 public:
  explicit ColumnReader(std::string_view line) : line_(line) {}

  // The next column; false when only spaces are left.
  bool Next(std::string_view& column) {
    const size_t begin = SkipSpaces();
    if (begin == line_.size()) return false;
    at_ = std::min(line_.find(' ', begin), line_.size());
    column = TrimColumn(line_.substr(begin, at_ - begin));
    start_ = begin;
    return true;
  }

  // Where the column Next gave last begins in the line, before trimming.
  size_t Start() const { return start_; }

  // The text from the next column on, as it stands in the line.
  std::string_view Rest() { return line_.substr(SkipSpaces()); }

 private:
  size_t SkipSpaces() {
    size_t at = at_;
    while (at < line_.size() && line_[at] == ' ') ++at;
    at_ = at;
    return at;
  }

  std::string_view line_;
  size_t at_ = 0;
  size_t start_ = 0;
};

}  // namespace ftp::listing
