/*
 * Turns the typed values of INI profiles into text and back. Each typed read of TCustomIniFile
 * fetches the value's text through the virtual ReadTextValue and parses it, falling back to the
 * caller's default. Each typed write formats the value and passes it to WriteTextValue. TIniFile
 * answers those calls through ReadProfileString and WriteProfileString on its file name at each
 * call, and TIniFileSnapshot answers from the ProfileSnapshot it builds when made. Listings from
 * both arrive as NUL-ended names that AddNames splits.
 */
#include "settings/ini_file.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/date_time.h"
#include "platform/files.h"
#include "settings/profile.h"
#include "settings/integer_conversion.h"

namespace settings {
namespace {

// Times are a fraction of a day, so 0.5 is 43200000 ms.
constexpr int64_t kMsPerDay = 86400000;
// 0001-01-01 and 9999-12-31 as day numbers.
constexpr int64_t kFirstDay = -693593;
constexpr int64_t kLastDay = 2958465;

// -1 for any byte that is not a hexadecimal digit of either case, which is what stops
// ReadHexValue's decoding.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads min_digits to max_digits decimal digits at pos.
bool TakeNumber(const std::string& text, size_t& pos, size_t min_digits, size_t max_digits, int& value) {
  // Stops at max_digits even when more digits follow and leaves them for the caller's next check:
  // "12345" with a maximum of 4 gives 1234 with pos at "5", and ParseDate then fails because pos
  // is not at the end.
  size_t count = 0;
  value = 0;
  while (pos < text.size() && count < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++count;
  }
  return count >= min_digits;
}

// An integer value's text by the integer rule, "0x..." read as "$...";
// default_value when it does not convert.
int32_t IntegerValue(std::string text, int32_t default_value) {
  // "0x1F" becomes "$1F"; a bare "0x" is too short and is left to the integer rule as it stands.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = "$" + text.substr(2);
  int32_t value = 0;
  return TryStrToInt32(text, value) ? value : default_value;
}

bool TakeChar(const std::string& text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// yyyy-mm-dd
bool ParseDate(const std::string& text, double& result) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0;
  // A one-digit month or day reads, but any byte left after the day, a trailing blank included,
  // fails; month and day ranges are left to TryEncodeDate.
  if (!TakeNumber(text, pos, 1, 4, year) || !TakeChar(text, pos, '-') ||
      !TakeNumber(text, pos, 1, 2, month) || !TakeChar(text, pos, '-') ||
      !TakeNumber(text, pos, 1, 2, day) || pos != text.size()) {
    return false;
  }
  return platform::TryEncodeDate(year, month, day, result);
}

// h:nn, h:nn:ss or h:nn:ss.zzz
bool ParseTime(const std::string& text, double& result) {
  size_t pos = 0;
  int hour = 0, minute = 0, second = 0, ms = 0;
  // The hour takes one or two digits and the minutes exactly two, so "9:05" reads and "9:5" fails.
  if (!TakeNumber(text, pos, 1, 2, hour) || !TakeChar(text, pos, ':') ||
      !TakeNumber(text, pos, 2, 2, minute)) {
    return false;
  }
  if (TakeChar(text, pos, ':')) {
    if (!TakeNumber(text, pos, 2, 2, second)) return false;
    // TakeChar leaves pos alone when the byte is absent, so the seconds and milliseconds stay
    // optional; a "." without exactly three digits fails.
    if (TakeChar(text, pos, '.') && !TakeNumber(text, pos, 3, 3, ms)) return false;
  }
  return pos == text.size() && platform::TryEncodeTime(hour, minute, second, ms, result);
}

// Before 1899-12-30 the fraction still counts forward from midnight, so the
// time is taken away from a negative day number.
double Compose(double date, double time) { return date < 0 ? date - time : date + time; }

bool ParseDateTime(const std::string& text, double& result) {
  const size_t space = text.find(' ');
  // Without a space, the text is a date alone or a time alone, tried in that order: "12:30" fails
  // as a date at the missing "-" and reads as a time.
  if (space == std::string::npos) return ParseDate(text, result) || ParseTime(text, result);
  // The date is the text before the first space, and any further blanks before the time are
  // skipped.
  size_t time_begin = space;
  while (time_begin < text.size() && text[time_begin] == ' ') ++time_begin;
  double date = 0, time = 0;
  // Both parts must read, so a trailing space with nothing after it leaves an empty time, which
  // fails.
  if (!ParseDate(text.substr(0, space), date) || !ParseTime(text.substr(time_begin), time)) return false;
  result = Compose(date, time);
  return true;
}

bool ParseFloat(const std::string& text, double& result) {
  size_t begin = 0;
  if (!text.empty() && text[0] == '+') {  // from_chars takes "-" only
    begin = 1;
    // "+-1" and "++1" are refused, because from_chars would accept a "-" after the skipped "+".
    if (begin < text.size() && (text[begin] == '+' || text[begin] == '-')) return false;
  }
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data() + begin, end, value);
  // The whole text must be consumed; an overflowing value fails through ec, and "inf" or "nan",
  // which from_chars parses, fail through isfinite.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return false;
  result = value;
  return true;
}

// A value split into its day and its time of day, rounded to milliseconds.
struct DayAndTime {
  int64_t day = 0;
  int64_t ms = 0;
};

DayAndTime Split(double value) {
  // The range is one day wider than FormatDay's on each side, so WriteTimeValue, which formats
  // only the milliseconds, accepts values within it; WriteDateTimeValue has the day checked again
  // by FormatDay.
  if (!std::isfinite(value) || value < kFirstDay - 1 || value > kLastDay + 1) {
    throw EConvertError("Invalid date-time value");
  }
  DayAndTime split;
  split.day = static_cast<int64_t>(std::trunc(value));
  // The fraction is taken by its absolute value, as the header's convention requires: -1.25 gives
  // day -1 and 21600000 ms, which is 06:00.
  split.ms = std::llround(std::fabs(value - std::trunc(value)) * kMsPerDay);
  // Rounding can reach a whole day: 0.9999999999 gives 86400000 ms, which becomes 0 ms of the next
  // day (the previous one for negative values), so a time never prints as 24:00:00.
  if (split.ms >= kMsPerDay) {
    split.ms -= kMsPerDay;
    split.day += value < 0 ? -1 : 1;
  }
  return split;
}

std::string FormatDay(int64_t day) {
  // This check is what limits WriteDateValue and WriteDateTimeValue to years 1 to 9999.
  if (day < kFirstDay || day > kLastDay) throw EConvertError("Invalid date-time value");
  int year = 0, month = 0, mday = 0;
  platform::DecodeDate(static_cast<double>(day), year, month, mday);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, mday);
  return text;
}

std::string FormatMs(int64_t ms) {
  char text[24];
  // ms comes from Split and stays below kMsPerDay, so hour is 0 to 23; 45296789 ms prints
  // "12:34:56.789".
  const int hour = static_cast<int>(ms / 3600000);
  const int minute = static_cast<int>(ms / 60000 % 60);
  const int second = static_cast<int>(ms / 1000 % 60);
  const int milli = static_cast<int>(ms % 1000);
  // Whole seconds print without milliseconds, and ParseTime reads both forms back.
  if (milli != 0) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", hour, minute, second, milli);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
  }
  return text;
}

// Splits a listing buffer (names each ended by NUL) into the list.
void AddNames(const std::string& buffer, std::vector<std::string>& strings) {
  size_t pos = 0;
  // A NUL at pos ends the listing, so an empty buffer or a double NUL stops it.
  while (pos < buffer.size() && buffer[pos] != '\0') {
    size_t end = buffer.find('\0', pos);
    // A last name with no NUL after it is still taken.
    if (end == std::string::npos) end = buffer.size();
    strings.push_back(buffer.substr(pos, end - pos));
    pos = end + 1;
  }
}

// The refusal of a write: the file, and the system's reason when there is one.
EIniFileException WriteRefused(const std::string& file_name, int error) {
  std::string message = "Unable to write to " + file_name;
  // An error of 0 means no system reason was given, as for a text the profile layer refuses on its
  // own.
  if (error != 0) message += ": " + platform::SystemErrorText(error);
  return EIniFileException(message);
}

}  // namespace

int32_t TCustomIniFile::ReadIntegerValue(const std::string& section, const std::string& ident,
                                         int32_t default_value) {
  // A missing key reads as "", which the header's rule treats as a value giving default_value.
  return IntegerValue(ReadTextValue(section, ident, ""), default_value);
}

void TCustomIniFile::WriteIntegerValue(const std::string& section, const std::string& ident, int32_t value) {
  WriteTextValue(section, ident, std::to_string(value));
}

bool TCustomIniFile::ReadBoolValue(const std::string& section, const std::string& ident, bool default_value) {
  // The default passes through as 1 or 0 and comes back unchanged; any nonzero integer, such as
  // "-1" or "$10", reads as true.
  return ReadIntegerValue(section, ident, default_value ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBoolValue(const std::string& section, const std::string& ident, bool value) {
  WriteTextValue(section, ident, value ? "1" : "0");
}

int64_t TCustomIniFile::ReadHexValue(const std::string& section, const std::string& ident,
                                     platform::Stream& stream) {
  const std::string text = ReadTextValue(section, ident, "");
  if (text.empty()) return 0;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  // A trailing odd digit is dropped, and decoding stops at the first pair that has a non-hex byte:
  // "0A1G" gives the single byte 0x0A.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) break;
    bytes += static_cast<char>(high * 16 + low);
  }
  const int64_t start = stream.Position();
  stream.Write(bytes.data(), bytes.size());
  // This counts to the stream's end, not the bytes written, so decoding into the middle of a
  // longer stream gives more than was decoded.
  return stream.Size() - start;
}

double TCustomIniFile::ReadDateValue(const std::string& section, const std::string& ident,
                                     double default_value) {
  double value = 0;
  return ParseDate(ReadTextValue(section, ident, ""), value) ? value : default_value;
}

double TCustomIniFile::ReadDateTimeValue(const std::string& section, const std::string& ident,
                                         double default_value) {
  double value = 0;
  return ParseDateTime(ReadTextValue(section, ident, ""), value) ? value : default_value;
}

double TCustomIniFile::ReadFloatValue(const std::string& section, const std::string& ident,
                                      double default_value) {
  double value = 0;
  return ParseFloat(ReadTextValue(section, ident, ""), value) ? value : default_value;
}

double TCustomIniFile::ReadTimeValue(const std::string& section, const std::string& ident,
                                     double default_value) {
  double value = 0;
  return ParseTime(ReadTextValue(section, ident, ""), value) ? value : default_value;
}

void TCustomIniFile::WriteHexValue(const std::string& section, const std::string& ident,
                                   platform::Stream& stream) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  char block[4096];
  // Reads from the current position in blocks until Read gives 0; each byte becomes two upper-case
  // digits, so 0x3C becomes "3C".
  while (const size_t n = stream.Read(block, sizeof block)) {
    for (size_t i = 0; i < n; ++i) {
      const unsigned char byte = static_cast<unsigned char>(block[i]);
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0x0F];
    }
  }
  WriteTextValue(section, ident, text);
}

void TCustomIniFile::WriteDateValue(const std::string& section, const std::string& ident, double value) {
  if (!std::isfinite(value)) throw EConvertError("Invalid date-time value");
  // Truncation toward zero drops the time of day: -1.5 gives day -1.
  WriteTextValue(section, ident, FormatDay(static_cast<int64_t>(std::trunc(value))));
}

void TCustomIniFile::WriteDateTimeValue(const std::string& section, const std::string& ident,
                                        double value) {
  const DayAndTime split = Split(value);
  WriteTextValue(section, ident, FormatDay(split.day) + " " + FormatMs(split.ms));
}

void TCustomIniFile::WriteFloatValue(const std::string& section, const std::string& ident, double value) {
  if (!std::isfinite(value)) throw EConvertError("Invalid floating point value");
  char text[64];
  // to_chars with no format gives the shortest text that reads back as the same double, such as
  // "0.1" or "1e+20"; 64 bytes hold any double.
  const auto result = std::to_chars(text, text + sizeof text, value);
  WriteTextValue(section, ident, std::string(text, result.ptr));
}

void TCustomIniFile::WriteTimeValue(const std::string& section, const std::string& ident, double value) {
  const DayAndTime split = Split(value);
  WriteTextValue(section, ident, FormatMs(split.ms));
}

TIniFile::~TIniFile() {
  try {
    FlushFile();
  } catch (...) {
    // destruction always completes
  }
}

std::string TIniFile::ReadTextValue(const std::string& section, const std::string& ident,
                                    const std::string& default_value) {
  // Each read loads and parses the file again, so writes from other objects on the file are seen;
  // values are cut to kValueBufferSize - 1 bytes.
  return ReadProfileString(FileName(), &section, &ident, default_value, kValueBufferSize);
}

void TIniFile::WriteTextValue(const std::string& section, const std::string& ident, const std::string& value) {
  int error = 0;
  // WriteProfileString leaves error at 0 when it refuses the texts themselves (a section with a
  // bare "]", or a key with "="), and the message then carries no reason.
  if (!WriteProfileString(FileName(), &section, &ident, &value, &error)) throw WriteRefused(FileName(), error);
}

void TIniFile::ListKeys(const std::string& section, std::vector<std::string>& strings) {
  strings.clear();
  // A null key asks for the section's key names, each listed once however its letters are cased,
  // stopping at kListBufferSize.
  AddNames(ReadProfileString(FileName(), &section, nullptr, "", kListBufferSize), strings);
}

void TIniFile::ListSections(std::vector<std::string>& strings) {
  strings.clear();
  AddNames(ReadProfileString(FileName(), nullptr, nullptr, "", kListBufferSize), strings);
}

void TIniFile::ListKeyValues(const std::string& section, std::vector<std::string>& strings) {
  std::vector<std::string> keys;
  ListKeys(section, keys);
  strings.clear();
  // The file is read once for the key listing and again for each value, so each value is what the
  // file held at its own read.
  for (const std::string& key : keys) strings.push_back(key + "=" + ReadTextValue(section, key, ""));
}

void TIniFile::RemoveSection(const std::string& section) {
  int error = 0;
  // A null key removes every section of that name, together with its lines.
  if (!WriteProfileString(FileName(), &section, nullptr, nullptr, &error)) throw WriteRefused(FileName(), error);
}

void TIniFile::RemoveKey(const std::string& section, const std::string& ident) {
  // The result is not checked, so a removal the file refuses passes silently.
  WriteProfileString(FileName(), &section, &ident, nullptr);
}

// WriteProfileString returns true at once for a null section: every write has already reached the
// disk.
void TIniFile::FlushFile() { WriteProfileString(FileName(), nullptr, nullptr, nullptr); }

// file_name_ is declared before snapshot_, so it is set first and the snapshot reads from the
// member, not from the moved-from parameter.
TIniFileSnapshot::TIniFileSnapshot(std::string file_name) : file_name_(std::move(file_name)), snapshot_(file_name_) {}

// Bytes longer than kMaxProfileFileSize give an empty profile.
TIniFileSnapshot::TIniFileSnapshot(std::string file_name, ProfileSnapshot::Text text)
    : file_name_(std::move(file_name)), snapshot_(std::move(text)) {}

int32_t TIniFileSnapshot::ReadIntegerValue(const std::string& section, const std::string& ident,
                                           int32_t default_value) const {
  return IntegerValue(ReadTextValue(section, ident, ""), default_value);
}

std::string TIniFileSnapshot::ReadTextValue(const std::string& section, const std::string& ident,
                                            const std::string& default_value) const {
  // Answered from the text parsed at construction, using its section index, with TIniFile's value
  // limit.
  return snapshot_.Read(&section, &ident, default_value, TIniFile::kValueBufferSize);
}

void TIniFileSnapshot::ListSections(std::vector<std::string>& strings) const {
  strings.clear();
  AddNames(snapshot_.Read(nullptr, nullptr, "", TIniFile::kListBufferSize), strings);
}

void TIniFileSnapshot::ListAllSections(std::vector<std::string>& strings) const {
  strings.clear();
  // The largest size_t as the buffer size means Listing never refuses a name.
  AddNames(snapshot_.Read(nullptr, nullptr, "", std::numeric_limits<size_t>::max()), strings);
}

void TIniFileSnapshot::ListKeys(const std::string& section, std::vector<std::string>& strings) const {
  strings.clear();
  AddNames(snapshot_.Read(&section, nullptr, "", TIniFile::kListBufferSize), strings);
}

}  // namespace settings
