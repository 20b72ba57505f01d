/*
 * Decides whether a name may be used as a path. NameComponents splits a name at "/" or "\",
 * keeping a GBK double-byte pair whole. IsSafeRelativeName refuses names that are empty, absolute,
 * drive-lettered, hold a NUL or a ".." part, or name nothing. IsSafeEntryName further requires a
 * single plain entry.
 */
#include "release/safe_paths.h"

#include <vector>

#include "platform/encoding.h"

namespace release {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// A separator inside a GBK pair belongs to its character.
std::vector<std::string> NameComponents(const std::string& name) {
  std::vector<std::string> components;
  std::string current;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // A GBK trail byte can equal "\", so the pair is taken whole before the separator test.
    if (i + 1 < name.size() && platform::IsGbkPair(c, static_cast<unsigned char>(name[i + 1]))) {
      current += name[i];
      current += name[++i];
    } else if (IsSeparator(name[i])) {
      // Empty parts are dropped, so "a//b" gives "a" and "b".
      if (!current.empty()) components.push_back(std::move(current));
      current.clear();
    } else {
      current += name[i];
    }
  }
  if (!current.empty()) components.push_back(std::move(current));
  return components;
}

bool IsSafeRelativeName(const std::string& name) {
  if (name.empty() || IsSeparator(name[0])) return false;
  if (name.find('\0') != std::string::npos) return false;
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') return false;
  bool names_something = false;
  for (const std::string& component : NameComponents(name)) {
    if (component == "..") return false;
    // A name such as "./." has only "." parts, names nothing, and is refused.
    if (component != ".") names_something = true;
  }
  return names_something;
}

bool IsSafeEntryName(const std::string& name) {
  if (!IsSafeRelativeName(name)) return false;
  const std::vector<std::string> components = NameComponents(name);
  // Comparing with the whole name refuses "a/", which still gives the single component "a".
  return components.size() == 1 && components[0] == name;
}

}  // namespace release
