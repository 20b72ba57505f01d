#include "ftp/listing_text.h"

#include <algorithm>
#include <cstring>

namespace ftp {

void TListingText::Append(const char* data, size_t count) {
  if (ended_) return;
  const void* nul = std::memchr(data, '\0', count);
  if (nul != nullptr) {
    count = static_cast<size_t>(static_cast<const char*>(nul) - data);
    ended_ = true;
  }
  while (count > 0) {
    if (pieces_.empty()) NewPiece({});
    std::string& piece = pieces_.back();
    if (piece.size() >= room_) {
      const size_t cut = LastLineEnd(piece);
      if (cut == 0) {
        // One line fills the piece: the piece grows until the line ends.
        room_ *= 2;
        piece.reserve(room_);
        continue;
      }
      // The partial line at the end moves to a new piece, so that every
      // piece but the last ends at a line end.
      const std::string rest = piece.substr(cut);
      piece.resize(cut);
      NewPiece(rest);
      continue;
    }
    const size_t take = std::min(room_ - piece.size(), count);
    piece.append(data, take);
    data += take;
    count -= take;
  }
}

void TListingText::NewPiece(std::string_view start) {
  room_ = std::max(piece_size_, start.size() * 2);
  std::string piece;
  piece.reserve(room_);
  piece.append(start);
  pieces_.push_back(std::move(piece));
}

size_t TListingText::LastLineEnd(const std::string& piece) {
  for (size_t i = piece.size(); i > 0; --i) {
    const char c = piece[i - 1];
    if (c == '\n' || (c == '\r' && i < piece.size())) return i;
  }
  return 0;
}

size_t TListingText::Size() const {
  size_t size = 0;
  for (const std::string& piece : pieces_) size += piece.size();
  return size;
}

std::string_view TListingText::FirstLine() const {
  if (pieces_.empty()) return {};
  const std::string& piece = pieces_.front();
  const size_t end = piece.find_first_of("\r\n");
  return std::string_view(piece).substr(0, end);
}

std::vector<std::string> TListingText::Lines() const {
  std::vector<std::string> lines;
  ForEachLine([&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

}  // namespace ftp
