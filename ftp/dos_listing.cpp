#include "ftp/dos_listing.h"

#include <algorithm>
#include <string>

#include "ftp/dos_date.h"
#include "ftp/listing_columns.h"
#include "platform/integer_conversion.h"

namespace ftp {

using namespace listing;  // the column helpers every layout shares

namespace {

// "07-04-21" or "07-04-2021" at the start of a DOS line (upper-cased or
// not): the length of the date, 0 when there is none. The year has four
// digits only when a blank or the end of the line follows them.
size_t DosDateLength(std::string_view line) {
  auto digit = [&line](size_t i) { return i < line.size() && IsDigit(line[i]); };
  auto separator = [&line](size_t i) { return i < line.size() && (line[i] == '-' || line[i] == '/'); };
  if (!digit(0) || !digit(1) || !separator(2) || !digit(3) || !digit(4) || !separator(5) || !digit(6) || !digit(7)) {
    return 0;
  }
  if (digit(8) && digit(9) && (line.size() == 10 || IsControlOrSpace(line[10]))) return 10;
  return 8;
}

// Whether an upper-cased line is a DOS line told by its tokens rather than by
// fixed columns: a date, a time ("11:59PM", "23:59"), "<DIR>" or a size
// (digits and commas), and a name. Servers that write four-digit years,
// 24-hour times or sizes of more than eight digits move the columns the
// fixed test looks at.
bool IsDosLineByTokens(std::string_view upper) {
  const size_t date_length = DosDateLength(upper);
  if (date_length == 0 || (date_length < upper.size() && upper[date_length] != ' ')) return false;
  ColumnReader reader(upper.substr(date_length));
  std::string_view time;
  std::string_view size;
  if (!reader.Next(time) || !reader.Next(size) || reader.Rest().empty()) return false;
  if (time.size() > 2 && (time.substr(time.size() - 2) == "AM" || time.substr(time.size() - 2) == "PM")) {
    time.remove_suffix(2);
  }
  int hour = 0;
  int minute = 0;
  if (!ReadTimeColumn(time, false, hour, minute)) return false;
  if (size == "<DIR>") return true;
  if (size.find_first_not_of("0123456789,") != std::string_view::npos) return false;
  const std::string digits = WithoutCommas(size);
  return !digits.empty() && platform::ScanInt64(digits).valid;
}

// "month/day/year time" for the DOS date rule, put together on the stack
// when it is short (it nearly always is) and on the heap otherwise.
bool ReadDosDate(std::string_view month, std::string_view day, std::string_view year, std::string_view time,
                 int current_year, double& result) {
  const std::string_view parts[] = {month, "/", day, "/", year, " ", time};
  size_t length = 0;
  for (std::string_view part : parts) length += part.size();
  char on_stack[64];
  std::string on_heap;
  char* text = on_stack;
  if (length > sizeof on_stack) {
    on_heap.resize(length);
    text = on_heap.data();
  }
  char* out = text;
  for (std::string_view part : parts) out = std::copy(part.begin(), part.end(), out);
  return TryParseDosDate(std::string_view(text, length), current_year, result);
}

}  // namespace

bool IsDosLine(std::string_view upper) {
  auto is_separator = [&upper](size_t index) {
    return index < upper.size() && (upper[index] == '-' || upper[index] == '/');
  };
  if (!is_separator(2) || !is_separator(5)) return false;
  const std::string_view dir_column = TrimColumn(Piece(upper, 24, 6));
  if (dir_column == "<DIR>") return true;
  if (dir_column.empty()) {
    const platform::IntegerScan size = platform::ScanInt64(WithoutCommas(TrimColumn(Piece(upper, 30, 8))));
    if (size.valid && size.value != -1) return true;
  }
  return IsDosLineByTokens(upper);
}

void ParseDosLine(TIdFTPListItem& Entry, std::string_view raw_line, const TListingDate& today) {
  const std::string_view line = raw_line;
  // Most lines have a blank after a two-digit year: that is looked at first.
  const bool long_year = line.size() >= 10 && IsDigit(line[8]) && DosDateLength(line) == 10;
  const size_t year_length = long_year ? 4 : 2;
  std::string_view rest = TrimColumn(Piece(line, 6 + year_length, std::string_view::npos));
  const std::string_view time = TakeByteToken(rest, ' ');
  rest = TrimColumn(rest);
  std::string size_scratch;
  const std::string_view size_token = WithoutCommas(TakeByteToken(rest, ' '), size_scratch);
  const bool directory = EqualsUpper(size_token, "<DIR>");

  Entry.EntryName.assign(TrimColumn(rest));
  Entry.EntryKind = directory ? litDirectory : litFile;
  Entry.EntrySize = directory ? 0 : ReadInt64(size_token, 0);
  double modified = 0;
  const bool dated = ReadDosDate(Piece(line, 0, 2), Piece(line, 3, 2), Piece(line, 6, year_length), time,
                                 today.year, modified);
  Entry.ModifiedAt = dated ? modified : 0;
}

}  // namespace ftp
