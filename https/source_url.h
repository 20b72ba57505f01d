// The release sources that the settings name, one URL each, naming the
// product folder (the folder that holds version.ini):
//
//   ftp://host[:port]/path/     FTP, as updateadd and productdir reach it today
//   ftps://host[:port]/path/    FTP with explicit TLS (as tls=1), port 21 by
//                               default (not the implicit TLS on port 990
//                               that some programs mean by ftps://)
//   https://host[:port]/path/   a web server, object storage, a CDN
//   file:///path/               a folder on a local disk
//
// A host is a name, an IPv4 address or an IPv6 address in brackets
// ("[::1]"). The path may hold %XX escapes and GBK characters; it may not
// hold "." or ".." folders, empty folders ("//"), an escaped "/" or "\"
// (%2F, %5C), NUL, a query ("?") or a fragment ("#"); a missing last "/" is
// added, since a source is always a folder. Anything else (another scheme,
// plain http, a user name, a file URL with a host) is refused with a reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "https/url_text.h"

namespace https {

enum class SourceScheme { kFtp, kFtps, kHttps, kFile };

struct SourceUrl {
  SourceScheme Scheme = SourceScheme::kFtp;
  std::string Host;  // empty for kFile; an IPv6 address without brackets
  bool IPv6 = false;
  uint16_t Port = 0;  // as given, or the scheme's own (21, 21, 443); 0 for kFile
  // The folder: decoded path bytes (GBK), starting and ending with "/".
  std::string Folder;

  // The canonical text: the scheme in lower case, the host, the port when it
  // is not the scheme's own, the folder with %XX where a URL needs it.
  // Reading it again gives the same source.
  std::string Text() const;
  // The URL of a file in the folder; relative is a path that
  // CheckRelativePath accepted ("log/5.ini").
  std::string FileUrl(const std::string& relative) const;

  bool operator==(const SourceUrl&) const = default;
};

// Raises ESourceSettingError "source URL '<text>': <why>".
SourceUrl ParseSourceUrl(const std::string& text);

// The value of the sources key: URLs separated by commas, blanks around
// each ignored. Raises ESourceSettingError for an empty list, an empty
// entry, or an entry that ParseSourceUrl refuses.
std::vector<SourceUrl> ParseSourceList(const std::string& text);

// The scheme's name as a URL writes it ("https").
const char* SchemeName(SourceScheme scheme);

}  // namespace https
