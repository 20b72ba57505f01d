/*
 * Trims and upper-cases GBK text one byte at a time. Both trims share one scan that drops bytes
 * from each end while a given test holds, and give a view into the caller's text.
 */
#include "platform/text.h"

namespace platform {
namespace {

bool IsControlOrSpace(char c) { return static_cast<unsigned char>(c) <= 32; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

template <typename Strip>
std::string_view TrimWith(std::string_view text, Strip strip) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && strip(text[begin])) ++begin;
  while (end > begin && strip(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::string UpperAscii(std::string text) {
  for (char& c : text) c = UpperAscii(c);
  return text;
}

std::string_view Trim(std::string_view text) { return TrimWith(text, [](char c) { return IsControlOrSpace(c); }); }

std::string_view TrimBlanks(std::string_view text) { return TrimWith(text, [](char c) { return IsBlank(c); }); }

}  // namespace platform
