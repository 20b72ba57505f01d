// The parts of an HTTP answer that the HTTPS source reads itself (libcurl
// reads the rest): header lines as the header callback delivers them, and
// the Content-Range of a 206 or 416 answer (RFC 9110 section 14.4).
#pragma once

#include <cstdint>
#include <string_view>

namespace https {

// "Name: value" with the line end (CR LF or LF) and blanks around the value
// removed; false for a status line, the empty line that ends the header,
// and anything without a name before ":".
bool SplitHeaderLine(std::string_view line, std::string_view& name, std::string_view& value);

struct ContentRange {
  bool Unsatisfied = false;  // "bytes */length": First and Last are -1
  int64_t First = -1;
  int64_t Last = -1;       // inclusive
  int64_t Complete = -1;   // the whole file's length; -1 for "*"
};

// "bytes first-last/length", "bytes first-last/*" or "bytes */length"; false
// for anything else, for last below first, and for last at or beyond a
// known length. Numbers have at most 18 digits.
bool ParseContentRange(std::string_view value, ContentRange& range);

}  // namespace https
