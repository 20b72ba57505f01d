#include "ftp/unix_listing.h"

#include <cstdint>
#include <string>

#include "ftp/listing_columns.h"
#include "platform/date_time.h"

namespace ftp {

using namespace listing;  // the column helpers every layout shares

namespace {

// The name columns of a Unix line (text starts at the first of them and
// ends with the line) joined by single spaces. Usually that is text itself:
// then the view into text comes back and nothing is copied. Otherwise
// (several spaces in a row, or blanks and control characters at the edge of
// a column) the name is joined in scratch.
std::string_view JoinNameColumns(std::string_view text, std::string& scratch) {
  bool as_is = !text.empty() && !IsControlOrSpace(text.front()) && !IsControlOrSpace(text.back());
  // With blank-free ends, no space is the first or the last byte.
  for (size_t space = text.find(' '); as_is && space != std::string_view::npos; space = text.find(' ', space + 1)) {
    as_is = !IsControlOrSpace(text[space - 1]) && !IsControlOrSpace(text[space + 1]);
  }
  if (as_is) return text;
  scratch.clear();
  ColumnReader reader(text);
  std::string_view column;
  for (bool first = true; reader.Next(column); first = false) {
    if (!first) scratch.push_back(' ');
    scratch.append(column);
  }
  return scratch;
}

// A link's name split at its first " -> ": the target goes to LinkTarget and
// the name before the arrow comes back. A link listed without its target
// keeps the whole name, and so does one whose arrow stands at the very start
// (it would leave no name).
std::string_view SplitLinkTarget(TIdFTPListItem& Entry, std::string_view name) {
  // A space is never the second byte of a GBK character, so the first
  // " -> " a plain search finds is the one net::FindToken finds.
  const size_t arrow = name.find(" -> ");
  if (arrow == std::string_view::npos || arrow == 0) {
    Entry.LinkTarget.clear();
    return name;
  }
  Entry.LinkTarget.assign(name.substr(arrow + 4));
  return name.substr(0, arrow);
}

// A Unix entry's name, a link's without its target.
inline void AssignUnixName(TIdFTPListItem& Entry, std::string_view name) {
  Entry.EntryName.assign(Entry.EntryKind == litSymbolicLink ? SplitLinkTarget(Entry, name) : name);
}

// The date of a Unix line from its day column and its year-or-time column,
// the month known: false for a date or time that does not exist.
bool ReadUnixDate(std::string_view day_column, std::string_view year_or_time, int month, bool without_year,
                  const TListingDate& today, double& date, double& time) {
  // "2日": no number ends in a byte above 0x7F, so only such a column can
  // carry the day sign.
  if (!day_column.empty() && static_cast<unsigned char>(day_column.back()) >= 0x80) {
    day_column = WithoutSign(day_column, kDaySigns);
  }
  int32_t day = 0;
  if (!TryReadInt32(day_column, day)) day = today.day;
  int32_t year = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  const size_t colon = year_or_time.find(':');  // ':' is below 0x40: no GBK trail byte
  if (without_year) {
    year = RecentYear(month, today.year, today.month);
  } else if (colon != std::string_view::npos) {
    year = RecentYear(month, today.year, today.month);
    hour = ReadInt32(year_or_time.substr(0, colon), 0);
    minute = ReadInt32(year_or_time.substr(colon + 1), 0);
  } else if (!TryReadInt32(year_or_time, year)) {
    year = today.year;
  }
  // Year, day, hour and minute are 16-bit unsigned fields: only the low 16
  // bits of what the line says count.
  return platform::TryEncodeDate(static_cast<uint16_t>(year), month, static_cast<uint16_t>(day), date) &&
         platform::TryEncodeTime(static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), 0, 999, time);
}

// "-rw-r--r--   1 ftp  Domain Users   1024 Jul  4 23:59 9.inf"
// "-rw-r--r--   1 ftp  ftp   1024 2021-07-04 23:59 9.inf"
// "-rw-r--r--   1 ftp  ftp   1024 2021-07-04 23:59:07.000000000 +0800 9.inf"
// The first date from the left that stands after the mode, the link count
// and a size decides: the column before it is the size, the columns between
// the link count and the size are the owner and the group, the columns after
// it are the name. The date's columns are read strictly here, as any column
// that happens to hold a month name might be taken for one.
bool ParseUnixLineAroundDate(TIdFTPListItem& Entry, std::string_view line, const TListingDate& today) {
  // A device lists "major, minor" where the size stands, and there is no
  // file to fetch.
  const char type = line.empty() ? '\0' : UpperAscii(line[0]);
  if (type == 'B' || type == 'C') return false;

  // The date is looked for among the first columns only; the others are
  // counted (a name of one column is told by being the last).
  struct Column {
    size_t start;  // in the line, before trimming
    std::string_view text;
  };
  constexpr size_t kKept = 32;
  Column columns[kKept];
  size_t count = 0;
  ColumnReader reader(line);
  for (std::string_view text; reader.Next(text); ++count) {
    if (count < kKept) columns[count] = Column{reader.Start(), text};
  }

  for (size_t at = 3; at + 3 < kKept && at + 1 < count; ++at) {
    if (!AllDigits(columns[at - 1].text)) continue;
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    size_t name_at = 0;
    if (ReadIsoDateColumn(columns[at].text, year, month, day)) {
      if (!ReadTimeColumn(columns[at + 1].text, true, hour, minute)) continue;
      name_at = at + 2;
      if (name_at < count && IsZoneColumn(columns[name_at].text)) ++name_at;
    } else {
      month = MonthNumber(columns[at].text);
      if (month == 0 || !ReadDayColumn(columns[at + 1].text, day) || at + 2 >= count) continue;
      const std::string_view third = columns[at + 2].text;
      int32_t number = 0;
      if (ReadTimeColumn(third, false, hour, minute)) {
        year = RecentYear(month, today.year, today.month);
        name_at = at + 3;
      } else if (ReadYearColumn(third, year)) {
        name_at = at + 3;
      } else if (at + 3 == count && third.find(':') == std::string_view::npos && !TryReadInt32(third, number)) {
        // No year, and the last column is the name.
        year = RecentYear(month, today.year, today.month);
        name_at = at + 2;
      } else {
        continue;
      }
    }
    double date = 0;
    double time = 0;
    if (name_at >= count || !platform::TryEncodeDate(year, month, day, date) ||
        !platform::TryEncodeTime(hour, minute, 0, 999, time)) {
      continue;
    }

    const std::string_view mode = columns[0].text;
    Entry.OwnerRights.assign(Piece(mode, 1, 3));
    Entry.GroupRights.assign(Piece(mode, 4, 3));
    Entry.OtherRights.assign(Piece(mode, 7, 3));
    Entry.LinkCount = ReadInt32(columns[1].text, 0);
    // One column there is the group, as with the eight-column lines; of
    // several, the first is the owner and the others the group's name.
    const size_t first_group = at - 3 >= 2 ? 3 : 2;
    Entry.OwnerText.assign(at - 3 >= 2 ? columns[2].text : std::string_view());
    Entry.GroupText.clear();
    for (size_t i = first_group; i + 1 < at; ++i) {
      if (i > first_group) Entry.GroupText.push_back(' ');
      Entry.GroupText.append(columns[i].text);
    }
    Entry.EntryKind = type == 'D' ? litDirectory : type == 'L' ? litSymbolicLink : litFile;
    Entry.EntrySize = ReadInt64(columns[at - 1].text, 0);
    Entry.ModifiedAt = date + time;
    std::string name_scratch;
    AssignUnixName(Entry, JoinNameColumns(line.substr(columns[name_at].start), name_scratch));
    return true;
  }
  return false;
}

}  // namespace

bool PassesPermissionsTest(std::string_view upper) {
  if (upper.size() < 10) return false;
  if (std::string_view("-DLCBPS").find(upper[0]) == std::string_view::npos) return false;
  for (size_t i = 1; i < 10; ++i) {
    const char c = upper[i];
    if (c == '-' || c == 'R' || c == 'W' || c == 'X') continue;
    if (c == 'S' && (i == 3 || i == 6)) continue;
    if (c == 'T' && i == 9) continue;
    return false;
  }
  return true;
}

bool IsTotalLine(std::string_view line) {
  if (StartsWithUpper(line, "TOTAL")) return true;
  ColumnReader reader(TrimColumn(line));
  std::string_view word;
  std::string_view blocks;
  std::string_view more;
  return reader.Next(word) && !word.empty() && static_cast<unsigned char>(word.front()) >= 0x80 &&
         reader.Next(blocks) && AllDigits(blocks) && !reader.Next(more);
}

// "-rw-r--r--   1 ftp      ftp        1024 Mar  5 14:30 read me.txt"
// "lrwxrwxrwx 1 root root 7 Jan 1 2005 bin -> usr/bin"
// "drwxr-xr-x 2 ftp 512 Jan 01 12:00 pub" (no owner column)
// "-rw-r--r-- 1 ftp ftp 1024 3月  2 10:15 9.inf" (a Chinese locale's months)
void ParseUnixLine(TIdFTPListItem& Entry, std::string_view raw_line, const TListingDate& today) {
  // Columns: split at single spaces, runs of spaces count as one; each
  // column is trimmed and kept even when that leaves it empty (a tab). The
  // first eight are the fixed columns, whatever follows is the name.
  const std::string_view line = TrimColumn(raw_line);
  ColumnReader reader(line);
  std::string_view columns[8];
  for (std::string_view& column : columns) {
    if (!reader.Next(column)) {
      if (ParseUnixLineAroundDate(Entry, line, today)) return;
      throw EIdInvalidFTPListLine("Too few columns in listing line");
    }
  }
  const size_t eighth_start = reader.Start();
  std::string_view name_columns = reader.Rest();
  bool without_year = false;
  // Whether the column after the day holds a time of day or a number (a year).
  auto year_or_time = [&columns] {
    int32_t number = 0;
    return columns[7].find(':') != std::string_view::npos || TryReadInt32(columns[7], number);
  };
  int day = 0;
  if (name_columns.empty()) {
    if (!columns[4].empty() && IsAsciiLetter(columns[4][0])) {
      // Eight columns with a month in the fifth: the owner column is
      // missing, and the last column is the name.
      name_columns = columns[7];
      for (size_t i = 7; i > 2; --i) columns[i] = columns[i - 1];
      columns[2] = std::string_view();
    } else if (!year_or_time()) {
      // "80284 Aug 22  name.tar.gz": no year, and the last column is the name.
      name_columns = columns[7];
      without_year = true;
    }
  } else if (!year_or_time() && ReadDayColumn(columns[6], day)) {
    // "4096 Aug 22  Update Files": no year, and the name starts right after
    // the day. Only a day that reads says so: a line whose date columns do
    // not read at all keeps the fallbacks of its day and year.
    name_columns = line.substr(eighth_start);
    without_year = true;
  }

  const std::string_view mode = columns[0];
  const char type = mode.empty() ? '\0' : UpperAscii(mode[0]);
  Entry.OwnerRights.assign(Piece(mode, 1, 3));
  Entry.GroupRights.assign(Piece(mode, 4, 3));
  Entry.OtherRights.assign(Piece(mode, 7, 3));
  Entry.LinkCount = ReadInt32(columns[1], 0);
  Entry.OwnerText.assign(columns[2]);
  Entry.GroupText.assign(columns[3]);
  Entry.EntryKind = type == 'D' ? litDirectory : type == 'L' ? litSymbolicLink : litFile;
  Entry.EntrySize = ReadInt64(columns[4], 0);
  const int month = MonthNumber(columns[5]);
  double date = 0;
  double time = 0;
  if (month == 0 || name_columns.empty() ||
      !ReadUnixDate(columns[6], columns[7], month, without_year, today, date, time)) {
    // Not where these columns usually are: an ISO date, a group name with a
    // space, a missing column. Read so, the line gives every field anew;
    // otherwise the entry keeps the columns read so far, and the line fails.
    if (ParseUnixLineAroundDate(Entry, line, today)) return;
    throw EIdInvalidFTPListLine(name_columns.empty() ? "No name in listing line" : "Invalid date in listing line");
  }
  Entry.ModifiedAt = date + time;
  std::string name_scratch;
  AssignUnixName(Entry, JoinNameColumns(name_columns, name_scratch));
}

}  // namespace ftp
