// The byte-text helpers every layer shares: which bytes each trim removes,
// and that letter case touches ASCII a to z alone.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(Text, TrimRemovesControlsAndBlanksAtEitherEndOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
    std::string blanks_trimmed;
  };
  const Case cases[] = {
      {"", "", ""},
      {"abc", "abc", "abc"},
      {"  a b  ", "a b", "a b"},
      {"\t\r\nname\r\n", "name", "\r\nname\r\n"},
      {std::string("\0x\0", 3), "x", std::string("\0x\0", 3)},
      {"\x1f" "a\x7f", "a\x7f", "\x1f" "a\x7f"},
      {" \t \xD6\xD0 \t", "\xD6\xD0", "\xD6\xD0"},
      {"\v\fkey\v", "key", "\v\fkey\v"},
      {" \t\r\n ", "", "\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.text), c.trimmed) << testing::PrintToString(c.text);
    EXPECT_EQ(TrimBlanks(c.text), c.blanks_trimmed) << testing::PrintToString(c.text);
  }
}

TEST(Text, UpperAsciiChangesOnlyAsciiLetters) {
  EXPECT_EQ(UpperAscii(std::string("bin/abc.Exe")), "BIN/ABC.EXE");
  // Bytes above 127 (GBK's) are left as they are.
  EXPECT_EQ(UpperAscii(std::string("\xD6\xD0.txt\xE1\xFA")), "\xD6\xD0.TXT\xE1\xFA");
  for (int c = 0; c < 256; ++c) {
    const char byte = static_cast<char>(c);
    const char expected = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : byte;
    EXPECT_EQ(UpperAscii(byte), expected) << c;
  }
}

}  // namespace
}  // namespace platform
