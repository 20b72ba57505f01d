/*
 * Implements the listing container and its parsing loop. Entries live in blocks of fixed capacity,
 * so a reference AddEntry hands out stays valid while more are added. ParseLines is the one loop
 * behind ParseListing, ParseListingText and ScanListingText; each passes its own entry policy.
 * KeptEntries appends each entry and removes it when its line fails, while ScratchEntries reuses
 * one entry and hands it to visit. ParseLine dispatches every line by DetectedFormat, and a line
 * that raises is caught and counted in skipped_lines_.
 */
#include "ftp/ftp_list.h"

#include <stdexcept>
#include <utility>

#include "ftp/dos_listing.h"
#include "ftp/listing_columns.h"
#include "ftp/unix_listing.h"
#include "net/take_token.h"
#include "platform/clock.h"
#include "platform/date_time.h"
#include "platform/text.h"

namespace ftp {
namespace {

// An empty line is blank too, since the loop never runs; any character but space or tab, a
// carriage return included, makes the line non-blank.
bool IsBlankLine(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

}  // namespace

TListingDate ListingDateOf(double now) {
  TListingDate date;
  // Only the date part is kept; the time of day in now is dropped.
  platform::DecodeDate(now, date.year, date.month, date.day);
  return date;
}

void TIdFTPListItem::CopyValuesFrom(const TIdFTPListItem& source) {
  if (&source == this) return;
  EntrySize = source.EntrySize;
  LinkCount = source.LinkCount;
  RawLine = source.RawLine;
  EntryName = source.EntryName;
  GroupRights = source.GroupRights;
  GroupText = source.GroupText;
  OwnerRights = source.OwnerRights;
  OwnerText = source.OwnerText;
  OtherRights = source.OtherRights;
  ModifiedAt = source.ModifiedAt;
  LinkTarget = source.LinkTarget;
  EntryKind = source.EntryKind;
}

TIdFTPListItems::TIdFTPListItems() : clock_(&platform::Now) {}

TIdFTPListItems::~TIdFTPListItems() = default;

TIdFTPListItem& TIdFTPListItems::AddEntry() {
  // A new block is opened only when every slot so far is used: count_ 0 with no blocks, or 256
  // with one full block.
  if (count_ == blocks_.size() * kBlockSize) {
    // Reserved before it joins the list: a block without its full room must
    // never take entries, or it would move them as it grows.
    std::vector<TIdFTPListItem> block;
    block.reserve(kBlockSize);
    blocks_.push_back(std::move(block));
  }
  TIdFTPListItem& entry = blocks_.back().emplace_back();
  ++count_;
  return entry;
}

TIdFTPListItem& TIdFTPListItems::Items(int index) {
  // A negative index is rejected before the cast to size_t could turn it into a huge one.
  if (index < 0 || static_cast<size_t>(index) >= count_) throw std::out_of_range("List index out of bounds");
  // Index 600 reads block 2, slot 88.
  return blocks_[static_cast<size_t>(index) / kBlockSize][static_cast<size_t>(index) % kBlockSize];
}

const TIdFTPListItem& TIdFTPListItems::Items(int index) const {
  return const_cast<TIdFTPListItems*>(this)->Items(index);
}

void TIdFTPListItems::RemoveAll() {
  blocks_.clear();
  count_ = 0;
}

void TIdFTPListItems::RemoveLastEntry() {
  // An emptied block stays: AddEntry fills it again.
  blocks_[(count_ - 1) / kBlockSize].pop_back();
  --count_;
}

void TIdFTPListItems::SetClock(ClockFunction clock) {
  // An empty function restores platform::Now, so clock_ is never empty.
  clock_ = clock ? std::move(clock) : ClockFunction(&platform::Now);
}

TListingDate TIdFTPListItems::Today() const { return ListingDateOf(clock_()); }

TIdFTPListFormat TIdFTPListItems::DetectFormat(const std::string& Line, bool Details) {
  if (!Details) return flfNoDetails;
  const std::string upper = platform::UpperAscii(Line);
  // The Unix tests run first, so a Unix line that also holds "DSK:" is never taken for VAX; the
  // total-line test gets the line as received.
  if (PassesPermissionsTest(upper) || IsTotalLine(Line)) return flfUnix;
  if (net::FindToken(upper, "DSK:") != std::string::npos) return flfVax;
  return IsDosLine(upper) ? flfDos : flfUnknown;
}

void TIdFTPListItems::ParseCustomLine(TIdFTPListItem& Entry) {
  if (!OnParseCustomListFormat) throw EIdInvalidFTPListingFormat();
  OnParseCustomListFormat(Entry);
}

// The entries a listing keeps: each line's entry is added to the listing,
// and taken out again when the line cannot be read.
class TIdFTPListItems::KeptEntries {
 public:
  explicit KeptEntries(TIdFTPListItems& listing) : listing_(listing) {}
  TIdFTPListItem& Take() { return listing_.AddEntry(); }
  void Keep(TIdFTPListItem&) {}
  void Drop() { listing_.RemoveLastEntry(); }

 private:
  TIdFTPListItems& listing_;
};

template <class ForEachLine, class Entries>
void TIdFTPListItems::ParseLines(const ForEachLine& for_each_line, Entries& entries) {
  skipped_lines_ = 0;
  // One listing is read against one date.
  const TListingDate today = Today();
  bool first = true;
  for_each_line([&](std::string_view line) {
    const bool was_first = first;
    first = false;
    // Only the very first line of a Unix listing is checked for a total line; a later one is
    // parsed like any other line.
    if (was_first && DetectedFormat == flfUnix && IsTotalLine(line)) return;
    if (IsBlankLine(line)) return;
    // The entry is taken before parsing so that a failure can hand it back through Drop.
    TIdFTPListItem& entry = entries.Take();
    entry.RawLine.assign(line);
    bool read = true;
    // With flfNone the entry keeps only its RawLine and still counts as read.
    if (DetectedFormat != flfNone) {
      try {
        ParseLine(entry, line, today);
      } catch (...) {
        // One line the parser cannot read (a device, a layout of its own, a
        // damaged line) costs that line alone.
        read = false;
      }
    }
    if (read) {
      entries.Keep(entry);
    } else {
      entries.Drop();
      ++skipped_lines_;
    }
  });
}

void TIdFTPListItems::ParseListing(const std::vector<std::string>& Lines) {
  RemoveAll();
  // 1000 lines reserve room for 1000 / 256 + 1 = 4 blocks.
  blocks_.reserve(Lines.size() / kBlockSize + 1);
  KeptEntries entries(*this);
  ParseLines(
      [&Lines](const auto& line) {
        for (const std::string& text : Lines) line(text);
      },
      entries);
}

void TIdFTPListItems::ParseListingText(const TListingText& Text) {
  RemoveAll();
  KeptEntries entries(*this);
  ParseLines([&Text](const auto& line) { Text.ForEachLine(line); }, entries);
}

int TIdFTPListItems::ScanListingText(const TListingText& Text, const std::function<void(const TIdFTPListItem&)>& visit) {
  // One entry, set back to the values of a new one before each line.
  class ScratchEntries {
   public:
    explicit ScratchEntries(const std::function<void(const TIdFTPListItem&)>& visit) : visit_(visit) {}
    TIdFTPListItem& Take() {
      // Resetting before each line keeps a field that this line leaves unset from showing the
      // previous line's value.
      entry_.CopyValuesFrom(fresh_);
      return entry_;
    }
    void Keep(TIdFTPListItem& entry) {
      ++visited_;
      // The reference is good only during the call; the next Take overwrites the same entry.
      visit_(entry);
    }
    void Drop() {}
    int Visited() const { return visited_; }

   private:
    const std::function<void(const TIdFTPListItem&)>& visit_;
    const TIdFTPListItem fresh_;
    TIdFTPListItem entry_;
    int visited_ = 0;
  };
  ScratchEntries entries(visit);
  ParseLines([&Text](const auto& line) { Text.ForEachLine(line); }, entries);
  return entries.Visited();
}

// Unlike a whole listing, each call reads the clock again.
void TIdFTPListItems::ParseEntry(TIdFTPListItem& Entry) { ParseLine(Entry, Entry.RawLine, Today()); }

void TIdFTPListItems::ParseLine(TIdFTPListItem& Entry, std::string_view raw_line, const TListingDate& today) {
  switch (DetectedFormat) {
    case flfNone:
      return;
    case flfDos:
      ParseDosLine(Entry, raw_line, today);
      return;
    case flfUnix:
    case flfVax:
      ParseUnixLine(Entry, raw_line, today);
      return;
    case flfNoDetails:
      Entry.EntryName.assign(platform::Trim(raw_line));
      return;
    case flfCustom:
      ParseCustomLine(Entry);
      return;
    // flfUnknown, like any value outside the cases, leaves the switch and raises
    // EIdInvalidFTPListingFormat.
    case flfUnknown:
      break;
  }
  throw EIdInvalidFTPListingFormat();
}

}  // namespace ftp
