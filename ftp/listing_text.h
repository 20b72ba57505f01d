// The text of one directory listing as it arrived, kept in pieces of about
// a megabyte that each end at a line end, so that a line never straddles two
// pieces: the listing costs its own size once (no copy of it as a list of
// line strings, no doubling of one large buffer as it grows), and its lines
// are read in place, one at a time.
//
// Lines end at CR, LF or CR LF; a last line without an ending counts; a
// final line ending adds no empty line; a NUL byte ends the text (what
// follows it is not kept).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ftp {

class TListingText {
 public:
  // Pieces are made with room for this much; a longer line makes a longer
  // piece.
  static constexpr size_t kPieceSize = size_t{1} << 20;

  // piece_size: other than kPieceSize only to test where pieces end.
  explicit TListingText(size_t piece_size = kPieceSize) : piece_size_(piece_size == 0 ? 1 : piece_size) {}

  // Appends received bytes.
  void Append(const char* data, size_t count);

  // Whether the text holds at least one line.
  bool HasLines() const { return !pieces_.empty() && !pieces_.front().empty(); }
  // The bytes kept (up to a NUL byte).
  size_t Size() const;
  // The first line; empty without lines.
  std::string_view FirstLine() const;
  // Calls visit(std::string_view line) for every line, in order. The view
  // lives as long as the text is not changed.
  template <class Visit>
  void ForEachLine(Visit&& visit) const;
  // The lines as strings (a copy, for callers that keep them).
  std::vector<std::string> Lines() const;

 private:
  // Starts a piece with the start of a line.
  void NewPiece(std::string_view start);
  // Where the last whole line of piece ends: after its last LF, or after a
  // CR that is not the last byte (an LF may still follow that one); 0 when
  // the piece holds no whole line.
  static size_t LastLineEnd(const std::string& piece);

  size_t piece_size_;
  std::vector<std::string> pieces_;
  size_t room_ = 0;     // what the last piece may hold
  bool ended_ = false;  // a NUL byte came: nothing more is kept
};

template <class Visit>
void TListingText::ForEachLine(Visit&& visit) const {
  for (const std::string& piece : pieces_) {
    const char* const data = piece.data();
    const size_t end = piece.size();
    size_t start = 0;
    size_t i = 0;
    while (i < end) {
      const char c = data[i];
      if (c == '\r' || c == '\n') {
        visit(std::string_view(data + start, i - start));
        ++i;
        if (c == '\r' && i < end && data[i] == '\n') ++i;
        start = i;
      } else {
        ++i;
      }
    }
    // Only the last piece can end inside a line.
    if (start < end) visit(std::string_view(data + start, end - start));
  }
}

}  // namespace ftp
