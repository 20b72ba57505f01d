/*
 * Parses the parts of HTTP answers that the HTTPS source reads itself: header lines split into
 * name and trimmed value, and Content-Range values checked strictly. Numbers in those values are
 * bounded decimals, so they cannot overflow.
 */
#include "https/http_answer.h"

#include "https/url_text.h"

namespace https {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Decimal digits at text[i...], at most 18 of them; advances i.
bool ReadNumber(std::string_view text, size_t& i, int64_t& value) {
  // At most 18 digits keep value * 10 within int64_t; a 19th digit fails rather than truncating,
  // because the final test requires the next character not to be a digit.
  const size_t start = i;
  value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 18) value = value * 10 + (text[i++] - '0');
  return i > start && (i >= text.size() || text[i] < '0' || text[i] > '9');
}

bool IsTokenCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool SplitHeaderLine(std::string_view line, std::string_view& name, std::string_view& value) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t colon = line.find(':');
  // The empty line and a status line such as "HTTP/1.1 200 OK" have no colon; a colon at 0 would
  // give an empty name.
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (!IsTokenCharacter(line[i])) return false;
  }
  name = line.substr(0, colon);
  value = line.substr(colon + 1);
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
  return true;
}

bool ParseContentRange(std::string_view value, ContentRange& range) {
  range = ContentRange{};
  // The unit is matched ignoring case and must be followed by exactly one space.
  if (value.size() < 6 || !EqualsIgnoringCase(value.substr(0, 5), "bytes") || value[5] != ' ') return false;
  size_t i = 6;
  if (i < value.size() && value[i] == '*') {
    range.Unsatisfied = true;
    ++i;
  } else {
    if (!ReadNumber(value, i, range.First)) return false;
    if (i >= value.size() || value[i] != '-') return false;
    ++i;
    if (!ReadNumber(value, i, range.Last) || range.Last < range.First) return false;
  }
  if (i >= value.size() || value[i] != '/') return false;
  ++i;
  if (i < value.size() && value[i] == '*' && !range.Unsatisfied) {
    ++i;
  } else {
    if (!ReadNumber(value, i, range.Complete)) return false;
    // "bytes 0-99/100" passes, while "bytes 0-100/100" is refused.
    if (!range.Unsatisfied && range.Last >= range.Complete) return false;
  }
  // Any trailing text refuses the whole value.
  return i == value.size();
}

}  // namespace https
