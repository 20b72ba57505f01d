/*
 * Turns the sources setting into SourceUrl values and back into text. ParseSourceList splits the
 * value at commas and hands each trimmed entry to ParseSourceUrl. ParseSourceUrl picks the scheme,
 * takes host and port through ParseHostPort and the path through ParseFolder, and raises
 * ESourceSettingError with a reason at the first refusal. Text writes the canonical form through
 * FolderText, whose escapes ParseFolder reads back to the same folder; FileUrl escapes the folder
 * and a relative path for a file inside it.
 */
#include "https/source_url.h"

#include <string_view>

#include "platform/encoding.h"

namespace https {
namespace {

// The characters a path may hold unescaped. A ',' is not among them, so FolderText writes a
// folder's comma as %2C and Text stays usable inside the comma-separated sources value.
bool IsPathCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+;=:@").find(c) != std::string_view::npos;
}

// Text and FileUrl leave the port out exactly when it equals this value.
uint16_t DefaultPort(SourceScheme scheme) {
  switch (scheme) {
    case SourceScheme::kFtp:
    case SourceScheme::kFtps: return 21;
    case SourceScheme::kHttps: return 443;
    case SourceScheme::kFile: return 0;
  }
  return 0;
}

[[noreturn]] void Refuse(const std::string& text, const std::string& why) {
  throw ESourceSettingError("source URL '" + text + "': " + why);
}

// Makes a byte readable in a reason: 0x1F gives "byte 0x1F" (0x1F >> 4 is 1, 0x1F & 15 is 15, so
// 'F').
std::string Shown(unsigned char c) {
  if (c == ' ') return "a blank";
  if (c >= 0x21 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[c >> 4] + kHex[c & 15];
}

// The path of the URL (from its first "/") as decoded bytes, or why not.
bool ParseFolder(std::string_view path, std::string& folder, std::string& why) {
  std::string segment;
  // Closes the segment gathered so far and appends it with a "/", refusing an empty segment, ".",
  // or "..".
  auto end_segment = [&] {
    if (segment.empty()) {
      why = "an empty folder name ('//') in the path";
      return false;
    }
    if (segment == "." || segment == "..") {
      why = "a '.' or '..' folder in the path";
      return false;
    }
    folder += segment + "/";
    segment.clear();
    return true;
  };
  // path[0] is the "/" of the root.
  folder = "/";
  // Starts at 1 because ParseSourceUrl always passes a path that begins with "/", either the URL's
  // own or the "/" it supplies.
  for (size_t i = 1; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c == '/') {
      if (!end_segment()) return false;
    } else if (c == '%') {
      std::string decoded;
      // Takes at most three characters, so a "%" near the end fails in PercentDecode; on success
      // decoded holds exactly one byte.
      if (!PercentDecode(path.substr(i, 3), decoded, why)) return false;
      const char byte = decoded[0];
      if (byte == '\0' || byte == '/' || byte == '\\') {
        why = "an escaped NUL, '/' or '\\' (%00, %2F, %5C) in the path";
        return false;
      }
      segment += byte;
      i += 2;
    } else if (c >= 0x80) {
      // A high byte is kept only together with its GBK partner, as two raw bytes; a lone high byte
      // is refused.
      if (i + 1 < path.size() && platform::IsGbkPair(c, static_cast<unsigned char>(path[i + 1]))) {
        segment += path.substr(i, 2);
        ++i;
      } else {
        why = "the path is not GBK text (" + Shown(c) + ")";
        return false;
      }
    } else if (IsPathCharacter(static_cast<char>(c))) {
      segment += static_cast<char>(c);
    } else if (c == '?' || c == '#') {
      why = "a query or fragment ('?', '#'), which a source folder does not have";
      return false;
    } else {
      why = "the path holds " + Shown(c) + " (write it as %XX)";
      return false;
    }
  }
  // "/a/b" and "/a/b/" name the same folder.
  return segment.empty() || end_segment();
}

// The folder as a URL path: GBK characters and the path characters as they
// are, anything else escaped, so that ParseFolder reads it back the same.
std::string FolderText(const std::string& folder) {
  // '%' is not a path character and is escaped as %25, so a literal "%" in a folder survives a
  // round trip through ParseFolder.
  std::string text;
  for (size_t i = 0; i < folder.size(); ++i) {
    const auto c = static_cast<unsigned char>(folder[i]);
    if (c >= 0x80 && i + 1 < folder.size() && platform::IsGbkPair(c, static_cast<unsigned char>(folder[i + 1]))) {
      text += folder.substr(i, 2);
      ++i;
    } else if (c == '/' || (c < 0x80 && IsPathCharacter(static_cast<char>(c)))) {
      text += static_cast<char>(c);
    } else {
      text += PercentEncode(folder.substr(i, 1));
    }
  }
  return text;
}

}  // namespace

const char* SchemeName(SourceScheme scheme) {
  switch (scheme) {
    case SourceScheme::kFtp: return "ftp";
    case SourceScheme::kFtps: return "ftps";
    case SourceScheme::kHttps: return "https";
    case SourceScheme::kFile: return "file";
  }
  return "";
}

// Example: ftps on port 21 writes no port, while https on port 21 writes ":21".
std::string SourceUrl::Text() const {
  std::string text = std::string(SchemeName(Scheme)) + "://" + UrlHost(Host, IPv6);
  if (Scheme != SourceScheme::kFile && Port != DefaultPort(Scheme)) text += ":" + std::to_string(Port);
  return text + FolderText(Folder);
}

// Unlike Text, this escapes every byte except the unreserved ones and "/", so GBK bytes here
// become %XX pairs.
std::string SourceUrl::FileUrl(const std::string& relative) const {
  std::string text = std::string(SchemeName(Scheme)) + "://" + UrlHost(Host, IPv6);
  if (Scheme != SourceScheme::kFile && Port != DefaultPort(Scheme)) text += ":" + std::to_string(Port);
  return text + PercentEncode(Folder, "/") + PercentEncode(relative, "/");
}

SourceUrl ParseSourceUrl(const std::string& text) {
  const size_t separator = text.find("://");
  if (separator == std::string::npos) Refuse(text, "not a URL (ftp://, ftps://, https:// or file:///)");
  const std::string_view scheme = std::string_view(text).substr(0, separator);
  SourceUrl url;
  if (EqualsIgnoringCase(scheme, "ftp")) {
    url.Scheme = SourceScheme::kFtp;
  } else if (EqualsIgnoringCase(scheme, "ftps")) {
    url.Scheme = SourceScheme::kFtps;
  } else if (EqualsIgnoringCase(scheme, "https")) {
    url.Scheme = SourceScheme::kHttps;
  } else if (EqualsIgnoringCase(scheme, "file")) {
    url.Scheme = SourceScheme::kFile;
  } else if (EqualsIgnoringCase(scheme, "http")) {
    Refuse(text, "plain http is not accepted: use https");
  } else {
    Refuse(text, "the scheme is not ftp, ftps, https or file");
  }

  const std::string_view rest = std::string_view(text).substr(separator + 3);
  const size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  std::string why;
  if (url.Scheme == SourceScheme::kFile) {
    if (!authority.empty()) Refuse(text, "a file URL names no host: write file:///path/");
    if (slash == std::string_view::npos) Refuse(text, "a file URL needs a path: write file:///path/");
  } else {
    // A "@" is refused here, before ParseHostPort, so a user name gets its own reason rather than
    // a host-name error.
    if (authority.find('@') != std::string_view::npos) {
      Refuse(text, "a user name in a source URL is not supported");
    }
    HostPort host;
    if (!ParseHostPort(authority, host, why)) Refuse(text, why);
    url.Host = host.host;
    url.IPv6 = host.ipv6;
    // ParseHostPort leaves port at -1 when none was given.
    url.Port = host.port < 0 ? DefaultPort(url.Scheme) : static_cast<uint16_t>(host.port);
  }
  if (!ParseFolder(path, url.Folder, why)) Refuse(text, why);
  return url;
}

std::vector<SourceUrl> ParseSourceList(const std::string& text) {
  std::vector<SourceUrl> sources;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    std::string entry = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t first = entry.find_first_not_of(" \t");
    const size_t last = entry.find_last_not_of(" \t");
    // Blanks and tabs are trimmed from both ends; an entry of blanks alone becomes empty.
    entry = first == std::string::npos ? std::string() : entry.substr(first, last - first + 1);
    if (entry.empty()) {
      // An empty or blank value gives "no source URL"; "a,,b" or a trailing comma in "a," gives
      // the empty-entry reason.
      throw ESourceSettingError(text.find_first_not_of(" \t") == std::string::npos
                                    ? std::string("sources: no source URL")
                                    : "sources: an empty entry between commas in '" + text + "'");
    }
    sources.push_back(ParseSourceUrl(entry));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return sources;
}

}  // namespace https
