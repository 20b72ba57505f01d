// Unix long-listing lines, as ls -l writes them and most servers send them:
//
//   "-rw-r--r--   1 ftp      ftp        1024 Mar  5 14:30 read me.txt"
//   "lrwxrwxrwx 1 root root 7 Jan 1 2005 bin -> usr/bin"
//   "drwxr-xr-x 2 ftp 512 Jan 01 12:00 pub" (no owner column)
//   "-rw-r--r-- 1 ftp ftp 1024 3月  2 10:15 9.inf" (a Chinese locale's months)
//   "-rw-r--r-- 1 ftp ftp 1024 2021-07-04 23:59:07.000000000 +0800 9.inf"
//
// VMS-style listings (flfVax) are read by the same rules.
#pragma once

#include <string_view>

#include "ftp/ftp_list.h"

namespace ftp {

// Whether an upper-cased first line starts with ls's type letter (file,
// folder, link, character and block device, pipe, socket) and nine rights,
// the set-user, set-group and sticky marks included.
bool PassesPermissionsTest(std::string_view upper);

// The first line of ls -l: "total 16", or in another locale's words
// "总用量 16" (zh_CN) or "合計 16" (ja_JP), in GBK or in UTF-8. Besides any
// line starting "total", only exactly one word starting with a byte above
// 0x7F and a number of digits: no entry of any layout has that shape.
bool IsTotalLine(std::string_view line);

// Fills Entry from a Unix line; a date without a year is completed from
// today (this year, or last year when the month is still ahead; a line
// without a readable day takes today's). Raises EIdInvalidFTPListLine for a
// line that cannot be read (too few columns, no date in any layout known
// here, an impossible date or time, no name, a device); the entry may then
// keep some of the columns read.
void ParseUnixLine(TIdFTPListItem& Entry, std::string_view raw_line, const TListingDate& today);

}  // namespace ftp
