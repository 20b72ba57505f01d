// The text of a listing as the FTP client keeps it: pieces that end at line
// ends, read in place. Its lines are those of the line rule wherever the
// pieces and the received blocks happen to end, and the parser reads it, or
// scans it without keeping entries, exactly as it reads its lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ftp/ftp_list.h"
#include "ftp/listing_text.h"

namespace {

using ftp::TIdFTPListItem;
using ftp::TIdFTPListItems;
using ftp::TListingText;
using Lines = std::vector<std::string>;

// The line rule, written out: a line ends at CR, LF or CR LF; a last line
// without an ending counts; a final ending adds no empty line; a NUL byte
// ends the text.
Lines RuleLines(const std::string& bytes) {
  // Cuts the text at the first NUL; with none, find gives npos and substr keeps the whole string,
  // so "abc\0" gives the line "abc" and "\0abc\r\n" gives no lines at all.
  const std::string text = bytes.substr(0, bytes.find('\0'));
  Lines lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR or LF closes the current line even when it is empty, so "\n\n\n" gives three empty
    // lines and "\r\r\n\n" gives three as well: CR, then CR LF as one ending, then LF.
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(line);
      line.clear();
      // Only a CR directly followed by LF is taken as one ending; the i + 1 bound keeps a trailing
      // CR, as in "abc\r", from reading past the text.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += text[i];
    }
  }
  // Only a non-empty tail is added, which is why a final ending adds no empty line and "" gives no
  // lines.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TListingText Received(const std::string& bytes, size_t piece_size, size_t block) {
  TListingText text(piece_size);
  // Hands the bytes over in blocks of block bytes, with std::min shortening the last one: 10 bytes
  // with block 3 go in as 3, 3, 3 and 1.
  for (size_t at = 0; at < bytes.size(); at += block) text.Append(bytes.data() + at, std::min(block, bytes.size() - at));
  return text;
}

// Every case runs with every pair of piece size and block size, so a CR LF pair, a long line and a
// NUL are split across pieces and across received blocks in every position; a piece size of 1
// makes each byte its own piece.
TEST(ListingText, HoldsTheLinesOfTheRuleWhereverPiecesAndBlocksEnd) {
  const std::string cases[] = {
      "",
      "a",
      "a\r\nb",
      std::string("a\r\nb\nc\rd\r\n\re\0f\r\n", 16),
      "\r\n",
      "\n\n\n",
      "\r",
      "\r\r\n\n",
      "abc\r",
      "x\r\r\nyz\r\n",
      std::string(100, 'L') + "\r\nshort\r\n" + std::string(37, 'M'),
      std::string("\0abc\r\n", 6),
      std::string("abc\0", 4),
      "total 2\r\ndrwxr-xr-x 2 ftp ftp 4096 Mar  5  2020 sub\r\n-rw-r--r-- 1 ftp ftp 12 Mar  5  2020 v.ini\r\n",
  };
  for (const std::string& bytes : cases) {
    const Lines want = RuleLines(bytes);
    // The small piece sizes let a CR and its LF fall into different pieces; kPieceSize is the size
    // TListingText itself offers.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{8}, TListingText::kPieceSize}) {
      for (size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}}) {
        const TListingText text = Received(bytes, piece, block);
        const std::string where = "piece " + std::to_string(piece) + ", block " + std::to_string(block) + ": " + bytes;
        EXPECT_EQ(text.Lines(), want) << where;
        EXPECT_EQ(text.HasLines(), !want.empty()) << where;
        // With no lines, FirstLine must read as an empty string.
        EXPECT_EQ(std::string(text.FirstLine()), want.empty() ? "" : want.front()) << where;
        // Size counts only the bytes before the first NUL, so nothing from the NUL on is kept.
        EXPECT_EQ(text.Size(), bytes.substr(0, bytes.find('\0')).size()) << where;
      }
    }
  }
}

// The three rights fields are joined into one value, and owner and group are joined with "|", so
// each group is checked by a single expectation.
void ExpectSame(const TIdFTPListItem& got, const TIdFTPListItem& want, const std::string& where) {
  EXPECT_EQ(got.RawLine, want.RawLine) << where;
  EXPECT_EQ(got.EntryName, want.EntryName) << where;
  EXPECT_EQ(got.EntryKind, want.EntryKind) << where;
  EXPECT_EQ(got.EntrySize, want.EntrySize) << where;
  EXPECT_EQ(got.LinkCount, want.LinkCount) << where;
  EXPECT_EQ(got.LinkTarget, want.LinkTarget) << where;
  EXPECT_EQ(got.OwnerRights + got.GroupRights + got.OtherRights, want.OwnerRights + want.GroupRights + want.OtherRights)
      << where;
  EXPECT_EQ(got.OwnerText + "|" + got.GroupText, want.OwnerText + "|" + want.GroupText) << where;
  EXPECT_DOUBLE_EQ(got.ModifiedAt, want.ModifiedAt) << where;
}

// Each listing is parsed once from its rule lines as the reference, then from a TListingText
// received in 5-byte blocks with three piece sizes; the parse and the scan of that text must both
// match the reference entry by entry, along with the count of skipped lines.
TEST(ListingText, IsParsedAndScannedAsItsLinesAre) {
  const struct {
    const char* what;
    std::string bytes;
    ftp::TIdFTPListFormat format;
  } cases[] = {
      {"Unix, with a summary, a blank line, a link, a device and a damaged line",
       "total 24\r\n"
       "drwxr-xr-x 2 ftp ftp 4096 Mar  5  2020 sub\r\n"
       "-rw-r--r--   1 ftp      ftp        1024 Mar  5 14:30 read   me.txt\r\n"
       " \t \r\n"
       "lrwxrwxrwx 1 root root 7 Jan 1 2005 bin -> usr/bin\r\n"
       "crw-rw-rw- 1 root root 1, 3 Jan 1 2005 null\r\n"
       "damaged\r\n"
       "-rw-r--r-- 1 ftp ftp 1234 Mar  5  2020 version.ini",
       ftp::flfUnix},
      {"DOS",
       "01-15-08  10:30AM       <DIR>          Update Files\r\n"
       "01-15-08  10:30AM              1,234,567 setup.exe\r\n"
       "07-04-2021  23:59       <DIR>          Reports\r\n",
       ftp::flfDos},
      {"names only", "a\r\n  b  \r\n\r\nc", ftp::flfNoDetails},
      {"unknown", "what\r\nis this\r\n", ftp::flfUnknown},
  };
  // Both listings get the same fixed clock and the same preset format, so neither the current time
  // nor format detection can differ between the two parses.
  const auto prepared = [](TIdFTPListItems& listing, ftp::TIdFTPListFormat format) {
    listing.SetClock([] { return 45000.75; });  // 15 March 2023, 18:00
    listing.DetectedFormat = format;
  };
  for (const auto& c : cases) {
    const Lines lines = RuleLines(c.bytes);
    TIdFTPListItems from_lines;
    prepared(from_lines, c.format);
    from_lines.ParseListing(lines);
    for (size_t piece : {size_t{3}, size_t{16}, TListingText::kPieceSize}) {
      const std::string where = std::string(c.what) + ", piece " + std::to_string(piece);
      const TListingText text = Received(c.bytes, piece, 5);
      TIdFTPListItems from_text;
      prepared(from_text, c.format);
      from_text.ParseListingText(text);
      // The skipped counts must match too, so the blank and damaged lines of the Unix case are
      // counted the same whichever way the text is read.
      EXPECT_EQ(from_text.SkippedLines(), from_lines.SkippedLines()) << where;
      ASSERT_EQ(from_text.Count(), from_lines.Count()) << where;
      for (int i = 0; i < from_lines.Count(); ++i) ExpectSame(from_text.Items(i), from_lines.Items(i), where);

      // Scanned: the same entries one by one, none kept; the entries the
      // listing already holds stay.
      std::vector<TIdFTPListItem> seen;
      // The scan runs on from_text, which already holds the parsed entries; the callback copies
      // the values of each visited item into an entry of its own.
      const int visited = from_text.ScanListingText(text, [&seen](const TIdFTPListItem& item) {
        seen.emplace_back();
        seen.back().CopyValuesFrom(item);
      });
      // ScanListingText returns how many entries it visited, and that must equal the number the
      // parse produced.
      EXPECT_EQ(visited, from_lines.Count()) << where;
      EXPECT_EQ(from_text.SkippedLines(), from_lines.SkippedLines()) << where;
      EXPECT_EQ(from_text.Count(), from_lines.Count()) << where;
      ASSERT_EQ(seen.size(), static_cast<size_t>(from_lines.Count())) << where;
      for (int i = 0; i < from_lines.Count(); ++i) ExpectSame(seen[static_cast<size_t>(i)], from_lines.Items(i), where);
    }
  }
}

}  // namespace
