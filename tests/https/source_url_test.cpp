// The source URLs of the sources key, as tables: what each accepted text
// means and how it is written back, and why each refused text is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "https/file_source.h"
#include "https/source_url.h"

namespace {

using https::ESourceSettingError;
using https::ParseSourceList;
using https::ParseSourceUrl;
using https::SourceScheme;
using https::SourceUrl;

// One accepted URL with every field parsing must give: a bracketed host is stored without its
// brackets and sets ipv6, the port falls back to 21 for ftp and 443 for https and is 0 for file,
// and canonical is what Text() must write back.
struct Accepted {
  std::string text;
  SourceScheme scheme;
  std::string host;
  bool ipv6;
  int port;
  std::string folder;
  std::string canonical;
};

// Rows include a folder path whose last "/" or whole path is left out, escaped bytes, GBK bytes
// and hosts that only look numeric.
TEST(SourceUrl, AcceptedUrlsAndTheirCanonicalText) {
  const std::vector<Accepted> cases = {
      {"ftp://ftp.example.com/qt482/", SourceScheme::kFtp, "ftp.example.com", false, 21, "/qt482/",
       "ftp://ftp.example.com/qt482/"},
      {"ftps://127.0.0.1:2121/qt482/", SourceScheme::kFtps, "127.0.0.1", false, 2121, "/qt482/",
       "ftps://127.0.0.1:2121/qt482/"},
      {"https://mirror.example.com/products/qt482/", SourceScheme::kHttps, "mirror.example.com", false, 443,
       "/products/qt482/", "https://mirror.example.com/products/qt482/"},
      {"HTTPS://Mirror.Example.com:443/qt482/", SourceScheme::kHttps, "Mirror.Example.com", false, 443, "/qt482/",
       "https://Mirror.Example.com/qt482/"},
      {"https://[::1]:44501/qt482/", SourceScheme::kHttps, "::1", true, 44501, "/qt482/",
       "https://[::1]:44501/qt482/"},
      {"https://[2001:db8::10]/a/", SourceScheme::kHttps, "2001:db8::10", true, 443, "/a/", "https://[2001:db8::10]/a/"},
      {"https://[::ffff:192.0.2.1]/a/", SourceScheme::kHttps, "::ffff:192.0.2.1", true, 443, "/a/",
       "https://[::ffff:192.0.2.1]/a/"},
      // A folder is a folder: the last "/" may be left out, or the whole path.
      {"https://mirror.example.com/qt482", SourceScheme::kHttps, "mirror.example.com", false, 443, "/qt482/",
       "https://mirror.example.com/qt482/"},
      {"https://mirror.example.com", SourceScheme::kHttps, "mirror.example.com", false, 443, "/",
       "https://mirror.example.com/"},
      {"https://cdn-1.example_internal.com/x/", SourceScheme::kHttps, "cdn-1.example_internal.com", false, 443,
       "/x/", "https://cdn-1.example_internal.com/x/"},
      {"file:///media/usb/qt482/", SourceScheme::kFile, "", false, 0, "/media/usb/qt482/",
       "file:///media/usb/qt482/"},
      {"file:///", SourceScheme::kFile, "", false, 0, "/", "file:///"},
      // Escapes are decoded; the canonical text escapes only what needs it.
      {"https://h.example/my%20product/%7Euser/", SourceScheme::kHttps, "h.example", false, 443,
       "/my product/~user/", "https://h.example/my%20product/~user/"},
      {"https://h.example/a%2cb/", SourceScheme::kHttps, "h.example", false, 443, "/a,b/", "https://h.example/a%2Cb/"},
      {"https://h.example/v1.2/x_y-z~;=@:/", SourceScheme::kHttps, "h.example", false, 443, "/v1.2/x_y-z~;=@:/",
       "https://h.example/v1.2/x_y-z~;=@:/"},
      // GBK characters stand as they are, also one whose second byte is "\".
      {"file:///\xB2\xFA\xC6\xB7/", SourceScheme::kFile, "", false, 0, "/\xB2\xFA\xC6\xB7/",
       "file:///\xB2\xFA\xC6\xB7/"},
      {"https://h.example/\x81\x5C/", SourceScheme::kHttps, "h.example", false, 443, "/\x81\x5C/",
       "https://h.example/\x81\x5C/"},
      {"https://h.example/%B2%FA/", SourceScheme::kHttps, "h.example", false, 443, "/\xB2\xFA/",
       "https://h.example/\xB2\xFA/"},
      // A lone high byte from an escape is kept escaped.
      {"https://h.example/%FF/", SourceScheme::kHttps, "h.example", false, 443, "/\xFF/", "https://h.example/%FF/"},
      {"ftp://10.0.0.1:65535/", SourceScheme::kFtp, "10.0.0.1", false, 65535, "/", "ftp://10.0.0.1:65535/"},
      {"ftp://h:1/", SourceScheme::kFtp, "h", false, 1, "/", "ftp://h:1/"},
      {"ftp://a.0x1g/", SourceScheme::kFtp, "a.0x1g", false, 21, "/", "ftp://a.0x1g/"},
      {"ftp://a.1x/", SourceScheme::kFtp, "a.1x", false, 21, "/", "ftp://a.1x/"},
  };
  // Each row parses its text, compares every field, then checks that the canonical text parses
  // back to an equal SourceUrl.
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.text);
    SourceUrl url;
    // An ASSERT ends the whole test at the first row that throws, since the remaining checks would
    // be comparing against a default-constructed url.
    ASSERT_NO_THROW(url = ParseSourceUrl(c.text));
    EXPECT_EQ(url.Scheme, c.scheme);
    EXPECT_EQ(url.Host, c.host);
    EXPECT_EQ(url.IPv6, c.ipv6);
    EXPECT_EQ(url.Port, c.port);
    EXPECT_EQ(url.Folder, c.folder);
    EXPECT_EQ(url.Text(), c.canonical);
    // The canonical text names the same source.
    EXPECT_EQ(ParseSourceUrl(url.Text()), url);
  }
}

// One refused text with a part of the message it must raise.
struct Refused {
  std::string text;
  std::string why;  // a part of the message
};

// Every rejected text must throw ESourceSettingError, and the message must both contain the row's
// reason and start with the offending text.
TEST(SourceUrl, RefusedUrlsSayWhy) {
  const std::vector<Refused> cases = {
      {"", "not a URL"},
      {"mirror.example.com/qt482/", "not a URL"},
      {"/media/usb/qt482/", "not a URL"},
      {"http://mirror.example.com/qt482/", "plain http is not accepted"},
      {"HTTP://mirror.example.com/", "plain http"},
      {"sftp://h/x/", "scheme is not ftp, ftps, https or file"},
      {"ftpes://h/x/", "scheme is not"},
      {"://h/x/", "scheme is not"},
      {" https://h/x/", "scheme is not"},
      {"https:/h/x/", "not a URL"},
      {"https:///x/", "no host"},
      {"https://:443/x/", "no host"},
      {"https://user@h/x/", "user name"},
      {"https://user:pw@h/x/", "user name"},
      {"ftp://anonymous@ftp.example.com/", "user name"},
      {"https://h:/x/", "an empty port"},
      {"https://h:0/x/", "not 1 to 65535"},
      {"https://h:65536/x/", "not 1 to 65535"},
      {"https://h:123456/x/", "not 1 to 65535"},
      {"https://h:-1/x/", "not a number"},
      {"https://h:+443/x/", "not a number"},
      {"https://h:44a/x/", "not a number"},
      {"https://h:443:1/x/", "more than one ':'"},
      {"https://::1/x/", "more than one ':'"},
      {"https://[::1/x/", "closing ']'"},
      {"https://[::1]x/", "not a port"},
      {"https://[::1]:/x/", "an empty port"},
      {"https://[fe80::1%25eth0]/x/", "zone"},
      {"https://[1:2:3:4:5:6:7:8:9]/x/", "not an IPv6 address"},
      {"https://[127.0.0.1]/x/", "not an IPv6 address"},
      {"https://[]/x/", "not an IPv6 address"},
      {"https://[:::]/x/", "not an IPv6 address"},
      {"https://[1::2::3]/x/", "not an IPv6 address"},
      {"https://256.1.1.1/x/", "not an IPv4 address"},
      {"https://1.2.3/x/", "not an IPv4 address"},
      {"https://01.2.3.4/x/", "not an IPv4 address"},
      {"https://1.2.3.4.5/x/", "not an IPv4 address"},
      {"https://999/x/", "not an IPv4 address"},
      {"https://0x7f000001/x/", "not an IPv4 address"},
      {"https://a.0X1f/x/", "not an IPv4 address"},
      {"https://a.0x/x/", "not an IPv4 address"},
      {"https://h..example/x/", "empty part"},
      {"https://.example/x/", "empty part"},
      {"https://example./x/", "empty part"},
      {"https://exa mple/x/", "character ' '"},
      {"https://h%41/x/", "character '%'"},
      {"https://\xB2\xFA.example/x/", "not ASCII"},
      {"https://" + std::string(64, 'a') + ".example/", "longer than 63"},
      {"https://" + std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(63, 'd') + ".example/",
       "longer than 253"},
      {"https://h/x?y=1", "query"},
      {"https://h/x/#top", "fragment"},
      {"https://h?x", "character '?'"},
      {"https://h/a//b/", "empty folder name"},
      {"https://h//", "empty folder name"},
      {"https://h/a/../b/", "'.' or '..'"},
      {"https://h/a/./b/", "'.' or '..'"},
      {"https://h/../", "'.' or '..'"},
      {"https://h/a/%2E%2E/b/", "'.' or '..'"},
      {"https://h/a%2Fb/", "escaped NUL, '/' or '\\'"},
      {"https://h/a%5cb/", "escaped NUL, '/' or '\\'"},
      {"https://h/a%00/", "escaped NUL"},
      {"https://h/a%4/", "'%' that is not followed by two hexadecimal digits"},
      {"https://h/a%zz/", "two hexadecimal digits"},
      {"https://h/a%", "two hexadecimal digits"},
      {"https://h/a b/", "holds a blank"},
      {"https://h/a\\b/", "holds '\\'"},
      {"https://h/a\"b/", "holds '\"'"},
      {"https://h/a<b>/", "holds '<'"},
      {"https://h/a\tb/", "byte 0x09"},
      {"https://h/a\x7F/", "byte 0x7F"},
      {"https://h/\x80/", "not GBK text"},
      {"https://h/\xB2/", "not GBK text"},
      {"https://h/\xB2\x20/", "not GBK text"},
      {"file://localhost/media/usb/", "names no host"},
      {"file://h/x/", "names no host"},
      {"file://", "needs a path"},
      {"file:///a/../b/", "'.' or '..'"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.text);
    // A parse that does not throw records a failure for the row and goes on to the next one.
    try {
      ParseSourceUrl(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const ESourceSettingError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.why), std::string::npos) << message;
      EXPECT_EQ(message.rfind("source URL '" + c.text + "': ", 0), 0u) << message;
    }
  }
}

// FileUrl joins the decoded folder and a relative file name, escaping bytes that Text() leaves as
// they are: the blank as %20, the two GBK bytes as %B2%FA, "#" as %23 and "?" as %3F, while "/" in
// the name stays a separator.
TEST(SourceUrl, FileUrlsEscapeEveryByteAUrlNeeds) {
  const SourceUrl url = ParseSourceUrl("https://[::1]:44501/my%20product/\xB2\xFA/");
  EXPECT_EQ(url.FileUrl("version.ini"), "https://[::1]:44501/my%20product/%B2%FA/version.ini");
  EXPECT_EQ(url.FileUrl("log/a b#1?.ini"), "https://[::1]:44501/my%20product/%B2%FA/log/a%20b%231%3F.ini");
  // Even a GBK pair whose second byte is "\" is escaped byte by byte in a file URL.
  EXPECT_EQ(ParseSourceUrl("https://h.example/").FileUrl("\x81\x5C.bin"), "https://h.example/%81%5C.bin");
}

// The list splits on commas, trims blanks and tabs around each entry, and keeps the entries in the
// order they were written.
TEST(SourceList, EntriesInOrderWithBlanksAroundThem) {
  const std::vector<SourceUrl> sources =
      ParseSourceList(" https://a.example/qt482/ ,\tftp://b.example/qt482/,file:///media/usb/qt482/ ");
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].Text(), "https://a.example/qt482/");
  EXPECT_EQ(sources[1].Text(), "ftp://b.example/qt482/");
  EXPECT_EQ(sources[2].Text(), "file:///media/usb/qt482/");
  // A single entry with no comma is a list of one.
  EXPECT_EQ(ParseSourceList("https://a.example/").size(), 1u);
}

// Errors cover lists that are empty or hold only blanks, entries that are empty or blank, and an
// entry's own error quoted under its URL; a blank between two URLs with no comma lands inside one
// entry's path.
TEST(SourceList, RefusedListsSayWhy) {
  const std::vector<Refused> cases = {
      {"", "no source URL"},
      {"  ", "no source URL"},
      {"https://a.example/,", "empty entry"},
      {",https://a.example/", "empty entry"},
      {"https://a.example/,,https://b.example/", "empty entry"},
      {"https://a.example/, ,https://b.example/", "empty entry"},
      {"https://a.example/,http://b.example/", "source URL 'http://b.example/': plain http"},
      {"https://a.example/ https://b.example/", "holds a blank"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseSourceList(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const ESourceSettingError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

// CheckRelativePath returns the path joined with "/": a "\" becomes "/", except as the second byte
// of a GBK character, while "." and empty parts and a trailing "/" are dropped; names such as
// "..a" are not "..".
TEST(RelativePath, PathsBelowTheFolderAndThoseThatWouldLeaveIt) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"version.ini", "version.ini"},
      {"log/5.ini", "log/5.ini"},
      {"log\\5.ini", "log/5.ini"},
      {"./a//b/./c", "a/b/c"},
      {"a/", "a"},
      {"..a/b..", "..a/b.."},
      {"\x81\x5C\\x", "\x81\x5C/x"},  // the "\" of a GBK character is no separator
      {"a b#?.ini", "a b#?.ini"},
  };
  for (const auto& [text, joined] : accepted) {
    SCOPED_TRACE(text);
    EXPECT_EQ(https::CheckRelativePath(text), joined);
  }
  // Refused: empty text, absolute paths, drive prefixes even after "./", ".." parts, paths that
  // reduce to nothing such as "." or "//", and NUL or control bytes.
  const std::vector<std::string> refused = {"", "/etc/passwd", "\\x", "C:x", "c:\\x", "./C:x", ".\\\xFF:x", "..", "a/../b", "a\\..\\b",
                                            "a/..", ".", "./", "//", std::string("a\0b", 3), "a\nb", "a\x7F"};
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    try {
      https::CheckRelativePath(text);
      ADD_FAILURE() << "accepted";
    } catch (const https::ESourceError& e) {
      // These refusals raise ESourceError of kind kBadPath, not the ESourceSettingError that URL
      // parsing raises.
      EXPECT_EQ(e.Failure, https::SourceFailure::kBadPath);
    }
  }
}

}  // namespace
