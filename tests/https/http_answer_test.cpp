// What the HTTPS source reads of an answer itself (header lines and
// Content-Range), and the address forms that hosts and no_proxy use, as
// tables with many malformed rows.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "https/http_answer.h"
#include "https/ip_address.h"

namespace {

// The name is what comes before the first colon, so "A: b: c" gives the value "b: c"; the value
// loses spaces, tabs and the line ending at both ends. A status line, an empty line, an empty name
// and a name holding a space, tab or parenthesis are refused.
TEST(HeaderLine, NameAndValue) {
  struct Case {
    std::string line;
    bool ok;
    std::string name;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"Content-Range: bytes 0-9/10\r\n", true, "Content-Range", "bytes 0-9/10"},
      {"content-range:bytes 0-9/10\n", true, "content-range", "bytes 0-9/10"},
      {"X:  \t spaced \t \r\n", true, "X", "spaced"},
      {"Empty:\r\n", true, "Empty", ""},
      {"A: b: c\r\n", true, "A", "b: c"},
      {"HTTP/1.1 206 Partial Content\r\n", false, "", ""},
      {"HTTP/2 200\r\n", false, "", ""},
      {"\r\n", false, "", ""},
      {"", false, "", ""},
      {": no name\r\n", false, "", ""},
      {"Bad Name: x\r\n", false, "", ""},
      {"Bad\tName: x\r\n", false, "", ""},
      {"Na(me): x\r\n", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string_view name;
    std::string_view value;
    // The views are compared only when the split succeeds.
    ASSERT_EQ(https::SplitHeaderLine(c.line, name, value), c.ok);
    if (c.ok) {
      EXPECT_EQ(name, c.name);
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(ContentRange, AcceptedAndRefusedForms) {
  struct Case {
    std::string value;
    bool ok;
    bool unsatisfied = false;
    int64_t first = -1;
    int64_t last = -1;
    int64_t complete = -1;
  };
  const std::vector<Case> cases = {
      {"bytes 0-9/10", true, false, 0, 9, 10},
      {"bytes 100-299999/300000", true, false, 100, 299999, 300000},
      {"bytes 5-5/6", true, false, 5, 5, 6},
      {"bytes 5-9/*", true, false, 5, 9, -1},
      {"bytes */300000", true, true, -1, -1, 300000},
      {"bytes */0", true, true, -1, -1, 0},
      {"BYTES 0-0/1", true, false, 0, 0, 1},
      {"bytes 0-999999999999999999/*", true, false, 0, 999999999999999999, -1},
      {"bytes 0-1000000000000000000/*", false, false, -1, -1, -1},
      {"bytes 0-9/9", false, false, -1, -1, -1},
      {"bytes 0-9/5", false, false, -1, -1, -1},
      {"bytes 9-0/10", false, false, -1, -1, -1},
      {"bytes */*", false, false, -1, -1, -1},
      {"bytes -5/10", false, false, -1, -1, -1},
      {"bytes 5-/10", false, false, -1, -1, -1},
      {"bytes 0-9", false, false, -1, -1, -1},
      {"bytes 0-9/", false, false, -1, -1, -1},
      {"bytes 0-9/10 ", false, false, -1, -1, -1},
      {"bytes  0-9/10", false, false, -1, -1, -1},
      {"bytes=0-9/10", false, false, -1, -1, -1},
      {"bits 0-9/10", false, false, -1, -1, -1},
      {"bytes +0-9/10", false, false, -1, -1, -1},
      {"bytes 0x0-9/10", false, false, -1, -1, -1},
      {"bytes 0-9/10/11", false, false, -1, -1, -1},
      {"bytes 0-9,20-29/30", false, false, -1, -1, -1},
      {"bytes", false, false, -1, -1, -1},
      {"", false, false, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    https::ContentRange range;
    ASSERT_EQ(https::ParseContentRange(c.value, range), c.ok);
    if (c.ok) {
      EXPECT_EQ(range.Unsatisfied, c.unsatisfied);
      EXPECT_EQ(range.First, c.first);
      EXPECT_EQ(range.Last, c.last);
      EXPECT_EQ(range.Complete, c.complete);
    }
  }
}

// inet_pton serves as the reference: ParseIPv4 must accept exactly the same rows, so leading
// zeros, hex, short forms like "127.1" and a single number are refused by both.
TEST(IPAddress, IPv4AsInputsReadTheSameEverywhere) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0.0.0.0", true},     {"127.0.45.1", true},  {"255.255.255.255", true}, {"256.0.0.1", false},
      {"1.2.3", false},      {"1.2.3.4.5", false},  {"01.2.3.4", false},       {"1.2.3.04", false},
      {"1.2.3.4.", false},   {".1.2.3.4", false},   {"1..3.4", false},         {"1.2.3.-4", false},
      {"0x7f.0.0.1", false}, {"1.2.3.4 ", false},   {"", false},               {"1234.1.1.1", false},
      {"1.2.3.1000", false}, {"127.1", false},      {"4294967295", false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    https::IPv4Bytes ours{};
    EXPECT_EQ(https::ParseIPv4(text, ours), ok);
    in_addr reference{};
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &reference) == 1, ok);
    if (ok) {
      // The four bytes must match those inet_pton stores, in network order.
      EXPECT_EQ(0, memcmp(ours.data(), &reference, 4));
    }
  }
}

// An embedded IPv4 part is accepted only as the last 32 bits; zone suffixes, brackets, surrounding
// spaces and more than eight groups are refused, and the 16 bytes must match those of inet_pton.
TEST(IPAddress, IPv6AsInputsReadTheSameEverywhere) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"::", true},
      {"::1", true},
      {"1::", true},
      {"2001:db8::10", true},
      {"2001:DB8:0:0:0:0:0:10", true},
      {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6:7::", true},
      {"::2:3:4:5:6:7:8", true},
      {"::ffff:192.0.2.1", true},
      {"64:ff9b::192.0.2.1", true},
      {"1:2:3:4:5:6:192.0.2.1", true},
      {"fe80::1:2", true},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7", false},
      {"1::2::3", false},
      {":::", false},
      {":1::", false},
      {"::1:", false},
      {"1:", false},
      {":1", false},
      {"12345::", false},
      {"g::", false},
      {"::192.0.2.1.5", false},
      {"::192.0.2", false},
      {"192.0.2.1::", false},
      {"1:2:3:4:5:6:7:192.0.2.1", false},
      {"::1%eth0", false},
      {"[::1]", false},
      {"", false},
      {" ::1", false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    https::IPv6Bytes ours{};
    EXPECT_EQ(https::ParseIPv6(text, ours), ok);
    in6_addr reference{};
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &reference) == 1, ok);
    if (ok) {
      EXPECT_EQ(0, memcmp(ours.data(), &reference, 16));
    }
  }
}

}  // namespace
