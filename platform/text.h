// The byte-text helpers every layer shares. Texts are GBK bytes, taken byte
// by byte: letter case touches the bytes of ASCII a to z only, never through
// a locale.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// ASCII letters a to z made upper case; every other byte unchanged.
constexpr char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
std::string UpperAscii(std::string text);

// The text without the bytes 0 to 32 (control characters and the blank) at
// either end, as FTP replies and listings are read.
std::string_view Trim(std::string_view text);

// The text without spaces and tabs at either end: the blanks of the INI
// format, which keeps every other byte of a name or value.
std::string_view TrimBlanks(std::string_view text);

}  // namespace platform
