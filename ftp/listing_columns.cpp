/*
 * Reads the columns of listing lines: case-folded prefix tests, byte-delimited tokens, comma-free
 * text, integer columns and the strict date-column forms (month, day, year, time of day, ISO date,
 * zone). Integer columns take a direct all-digits path first and hand anything else (signs, long
 * runs, other bytes) to the platform integer conversion. Month and day columns may end in one of
 * the signs in kMonthSigns or kDaySigns, which WithoutSign strips before the digits are checked.
 * The functions keep no state and return views into the caller's text.
 */
#include "ftp/listing_columns.h"

#include "platform/integer_conversion.h"

namespace ftp::listing {
namespace {

// Listing columns are mostly plain digits; those read here directly, with
// the same result as the integer rule, and everything else goes to the rule.
bool PlainDigits(std::string_view text, size_t max_digits, int64_t& value) {
  // The digit cap keeps v from overflowing: 9 digits stay below 10^9, inside int32, and 18 digits
  // stay below 10^18, inside int64. A longer run is left to the platform rule.
  if (text.empty() || text.size() > max_digits) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

// 1 to 12 for "1月" to "12月", else 0.
int SignedMonthNumber(std::string_view column) {
  const std::string_view number = WithoutSign(column, kMonthSigns);
  // A column with no sign (same size after WithoutSign) is not a month here. For example, "13"
  // followed by a sign gives number "13" and month 13, which fails the range test.
  if (number.size() == column.size() || number.size() > 2 || !AllDigits(number)) return 0;
  const int month = number.size() == 1 ? number[0] - '0' : (number[0] - '0') * 10 + (number[1] - '0');
  return month >= 1 && month <= 12 ? month : 0;
}

}  // namespace

bool StartsWithUpper(std::string_view text, std::string_view upper_prefix) {
  if (text.size() < upper_prefix.size()) return false;
  for (size_t i = 0; i < upper_prefix.size(); ++i) {
    // Only text is upper-cased, so upper_prefix must already be upper case; a lower-case letter in
    // it never matches.
    if (UpperAscii(text[i]) != upper_prefix[i]) return false;
  }
  return true;
}

bool EqualsUpper(std::string_view text, std::string_view upper) {
  return text.size() == upper.size() && StartsWithUpper(text, upper);
}

std::string_view TakeByteToken(std::string_view& text, char delimiter) {
  const size_t at = text.find(delimiter);
  if (at == std::string_view::npos) {
    std::string_view all = text;
    text = {};
    return all;
  }
  std::string_view before = text.substr(0, at);
  // The delimiter is dropped too, so a delimiter at the very start gives an empty token and text
  // resumes after it.
  text.remove_prefix(at + 1);
  return before;
}

std::string WithoutCommas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ',') out.push_back(c);
  }
  return out;
}

std::string_view WithoutCommas(std::string_view text, std::string& scratch) {
  // When commas are removed, the view points into scratch and is valid only while scratch is
  // unchanged.
  if (text.find(',') == std::string_view::npos) return text;
  scratch = WithoutCommas(text);
  return scratch;
}

bool TryReadInt32(std::string_view text, int32_t& value) {
  int64_t plain = 0;
  // With at most 9 digits the value is at most 999999999, so the cast cannot truncate.
  // "2147483647" has 10 digits and goes to TryStrToInt32.
  if (PlainDigits(text, 9, plain)) {
    value = static_cast<int32_t>(plain);
    return true;
  }
  // The std::string copy is paid only for text the direct path refused.
  return platform::TryStrToInt32(std::string(text), value);
}

int32_t ReadInt32(std::string_view text, int32_t fallback) {
  int32_t value = fallback;
  return TryReadInt32(text, value) ? value : fallback;
}

int64_t ReadInt64(std::string_view text, int64_t fallback) {
  int64_t value = 0;
  // Up to 18 digits are read directly; 19-digit values, signs and other text go to StrToInt64Def
  // with fallback.
  if (PlainDigits(text, 18, value)) return value;
  return platform::StrToInt64Def(std::string(text), fallback);
}

std::string_view WithoutSign(std::string_view text, const std::string_view (&signs)[2]) {
  for (std::string_view sign : signs) {
    // The sign must leave at least one byte before it, and that byte must be ASCII. Signs are
    // tried in array order, and the first match wins.
    if (text.size() > sign.size() && text.substr(text.size() - sign.size()) == sign &&
        static_cast<unsigned char>(text[text.size() - sign.size() - 1]) < 0x80) {
      return text.substr(0, text.size() - sign.size());
    }
  }
  return text;
}

int MonthNumber(std::string_view column) {
  // "3月" in GBK has three bytes too; no English name ends in a byte above 0x7F.
  if (column.size() != 3 || static_cast<unsigned char>(column[2]) >= 0x80) return SignedMonthNumber(column);
  // The three letters upper-cased and packed into one number, compared with
  // the packed abbreviations.
  auto pack = [](char a, char b, char c) {
    return static_cast<uint32_t>(static_cast<unsigned char>(a)) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8 | static_cast<unsigned char>(c);
  };
  static constexpr std::string_view kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  // For example, "jul" packs the bytes of "JUL", which matches kMonths[6] and gives 7.
  const uint32_t key = pack(UpperAscii(column[0]), UpperAscii(column[1]), UpperAscii(column[2]));
  for (int m = 0; m < 12; ++m) {
    if (key == pack(kMonths[m][0], kMonths[m][1], kMonths[m][2])) return m + 1;
  }
  return 0;
}

bool ReadDayColumn(std::string_view column, int& day) {
  const std::string_view number = WithoutSign(column, kDaySigns);
  // An empty number fails AllDigits, so a column that is only a sign is refused. "00" reads as 0
  // and "32" as 32, and both fail the range test.
  if (number.size() > 2 || !AllDigits(number)) return false;
  day = DigitsValue(number);
  return day >= 1 && day <= 31;
}

bool ReadYearColumn(std::string_view column, int& year) {
  // Exactly four digits are required, so "0999" is accepted as year 999.
  if (column.size() != 4 || !AllDigits(column)) return false;
  year = DigitsValue(column);
  return true;
}

bool ReadTimeColumn(std::string_view column, bool seconds_allowed, int& hour, int& minute) {
  const size_t colon = column.find(':');
  // The colon must follow one or two hour digits: ":05" and "123:05" fail.
  if (colon == std::string_view::npos || colon == 0 || colon > 2) return false;
  const std::string_view hours = column.substr(0, colon);
  std::string_view rest = column.substr(colon + 1);
  // Minutes are exactly the two bytes after the colon: "9:5" fails, and "9:055" leaves "5" as
  // rest, which then fails the seconds test.
  if (!AllDigits(hours) || rest.size() < 2 || !AllDigits(rest.substr(0, 2))) return false;
  const std::string_view minutes = rest.substr(0, 2);
  rest.remove_prefix(2);
  if (!rest.empty()) {
    // Seconds need ':' and two digits: "23:59:07" leaves rest ":07", of size 3.
    if (!seconds_allowed || rest.size() < 3 || rest[0] != ':' || !AllDigits(rest.substr(1, 2))) return false;
    rest.remove_prefix(3);
    // A fraction needs '.' followed by at least one digit, so "23:59:07." fails because the empty
    // remainder is not AllDigits.
    if (!rest.empty() && (rest[0] != '.' || !AllDigits(rest.substr(1)))) return false;
  }
  hour = DigitsValue(hours);
  minute = DigitsValue(minutes);
  return true;
}

bool ReadIsoDateColumn(std::string_view column, int& year, int& month, int& day) {
  // Dashes are checked only at fixed positions 4 and 7, and the values are not range-checked here,
  // so "2021-13-40" passes.
  if (column.size() != 10 || column[4] != '-' || column[7] != '-') return false;
  const std::string_view y = column.substr(0, 4), m = column.substr(5, 2), d = column.substr(8, 2);
  if (!AllDigits(y) || !AllDigits(m) || !AllDigits(d)) return false;
  year = DigitsValue(y);
  month = DigitsValue(m);
  day = DigitsValue(d);
  return true;
}

bool IsZoneColumn(std::string_view column) {
  // A sign followed by exactly four digits, such as "+0800"; the digits are not checked as hours
  // and minutes.
  return column.size() == 5 && (column[0] == '+' || column[0] == '-') && AllDigits(column.substr(1));
}

}  // namespace ftp::listing
