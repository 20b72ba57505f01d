/*
 * Reads the numbered Patch keys of a descriptor section into SignedPatch records, checking the
 * form of each value. It also writes a record as the five key lines that ReadPatchKeys looks up.
 */
#include "release/patch_keys.h"

#include "release/safe_paths.h"

namespace release {
namespace {

bool IsCount(const std::string& text) {
  // At most 18 digits and no leading zero, so std::stoll below cannot overflow and each count has
  // one spelling: "0" passes, while "00" and "07" do not.
  if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsHash(const std::string& text) {
  // Exactly 128 lower-case hexadecimal digits, the text of a 64-byte digest; upper case is
  // refused.
  if (text.size() != 128) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool IsPatchPath(const std::string& path) {
  if (path.rfind("patch/", 0) != 0 || !IsSafeRelativeName(path)) return false;
  for (const char c : path) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::vector<SignedPatch> ReadPatchKeys(const settings::TIniFileSnapshot& descriptor, const std::string& section) {
  std::vector<SignedPatch> patches;
  // Reads Patch1 through Patch9. The first index with a missing or malformed key stops the loop,
  // so a valid Patch3 after a bad Patch2 is dropped.
  for (int index = 1; index <= kMaxPatchesPerRow; ++index) {
    const std::string key = "Patch" + std::to_string(index);
    SignedPatch patch;
    patch.path = descriptor.ReadTextValue(section, key, "");
    patch.from_hash = descriptor.ReadTextValue(section, key + "From", "");
    const std::string from_bytes = descriptor.ReadTextValue(section, key + "FromBytes", "");
    const std::string bytes = descriptor.ReadTextValue(section, key + "Bytes", "");
    patch.hash = descriptor.ReadTextValue(section, key + "Hash", "");
    if (!IsPatchPath(patch.path) || !IsHash(patch.from_hash) || !IsCount(from_bytes) || !IsCount(bytes) ||
        !IsHash(patch.hash)) {
      break;
    }
    patch.from_bytes = std::stoll(from_bytes);
    patch.bytes = std::stoll(bytes);
    patches.push_back(std::move(patch));
  }
  return patches;
}

std::string PatchKeyLines(int index, const SignedPatch& patch) {
  const std::string key = "Patch" + std::to_string(index);
  return key + "=" + patch.path + "\r\n" + key + "From=" + patch.from_hash + "\r\n" + key +
         "FromBytes=" + std::to_string(patch.from_bytes) + "\r\n" + key + "Bytes=" + std::to_string(patch.bytes) +
         "\r\n" + key + "Hash=" + patch.hash + "\r\n";
}

}  // namespace release
