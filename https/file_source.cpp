/*
 * Normalises a relative source path into parts joined by '/', or refuses it with kBadPath, so that
 * no name from a descriptor can reach outside the source's folder.
 */
#include "https/file_source.h"

#include <vector>

#include "platform/encoding.h"

namespace https {

std::string CheckRelativePath(const std::string& relative) {
  auto refuse = [&relative](const char* why) -> std::string {
    throw ESourceError(SourceFailure::kBadPath, "the path '" + relative + "' " + why);
  };
  if (relative.empty()) return refuse("is empty");
  if (relative[0] == '/' || relative[0] == '\\') return refuse("is absolute");
  // Starts with one empty part so the first bytes have a part to go into; each separator opens a
  // new one.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < relative.size(); ++i) {
    const auto c = static_cast<unsigned char>(relative[i]);
    // A byte pair that forms a GBK character is kept whole, so a trail byte equal to '\' does not
    // split the name.
    if (c >= 0x80 && i + 1 < relative.size() && platform::IsGbkPair(c, static_cast<unsigned char>(relative[i + 1]))) {
      parts.back() += relative.substr(i, 2);
      ++i;
    } else if (c == '/' || c == '\\') {
      parts.emplace_back();
    } else if (c < 0x20 || c == 0x7F) {
      return refuse("holds a control character");
    } else {
      parts.back() += static_cast<char>(c);
    }
  }
  // Empty and "." parts are dropped here, so "a/./b//c" becomes "a/b/c".
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return refuse("leaves its folder ('..')");
    // Only the first kept part is tested for a drive, as in "C:x"; a later part such as "a:b"
    // passes.
    if (joined.empty() && part.size() >= 2 && part[1] == ':') return refuse("names a drive");
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  // Reached for inputs such as "./" or "a/..", whose parts are all dropped.
  if (joined.empty()) return refuse("names no file");
  return joined;
}

}  // namespace https
