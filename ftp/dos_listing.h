// DOS-style lines, as Windows and IIS servers send them:
//
//   "01-15-08  10:30AM       <DIR>          Update Files"
//   "01-15-08  10:30AM              1,234,567 setup.exe"
//   "07-04-2021  23:59       <DIR>          Reports" (four-digit year)
#pragma once

#include <string_view>

#include "ftp/ftp_list.h"

namespace ftp {

// Whether an upper-cased first line is a DOS line: "-" or "/" at characters
// 3 and 6, then "<DIR>" in characters 25-30 or, with those blank, a size in
// characters 31-38; failing that, the tokens of a DOS line wherever they
// stand (a date, a time, "<DIR>" or a size, and a name).
bool IsDosLine(std::string_view upper);

// Fills Entry's name, kind, size and date from a DOS line. A year of two
// digits lies in the hundred years around today's year (see
// TryParseDosDate); a date that does not read leaves ModifiedAt 0. Never
// raises for what the line holds.
void ParseDosLine(TIdFTPListItem& Entry, std::string_view raw_line, const TListingDate& today);

}  // namespace ftp
