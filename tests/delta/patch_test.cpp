// Patches between two versions of a file: the new version back byte for
// byte from the old one, and every patch that cannot give it refused.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>

#include "delta/patch.h"

namespace {

// Bytes that do not compress: a patch of them costs what they are.
std::string Noise(size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string text(bytes, '\0');
  for (char& c : text) c = static_cast<char>(random() & 0xff);
  return text;
}

// A program of some size, and the next version: a few bytes changed here
// and there, a block inserted near the start, so that every later offset
// moves.
struct Versions {
  std::string old_bytes = Noise(3 * 1024 * 1024, 1);
  std::string new_bytes = [this] {
    std::string next = old_bytes;
    for (size_t at = 4096; at < next.size(); at += 256 * 1024) next[at] = static_cast<char>(next[at] ^ 0x5a);
    next.insert(1000, Noise(2000, 2));
    return next;
  }();
};

TEST(Patch, GivesTheNewVersionByteForByteAndCostsLittleOfIt) {
  const Versions v;
  for (const int level : {3, 19}) {
    const std::string patch = delta::MakePatch(v.old_bytes, v.new_bytes, level);
    EXPECT_LT(patch.size(), v.new_bytes.size() / 50) << "level " << level;
    EXPECT_EQ(delta::ApplyPatch(v.old_bytes, patch, static_cast<int64_t>(v.new_bytes.size())), v.new_bytes);
  }
  // From nothing, and to nothing.
  EXPECT_EQ(delta::ApplyPatch("", delta::MakePatch("", "abc", 3), 3), "abc");
  EXPECT_EQ(delta::ApplyPatch("abc", delta::MakePatch("abc", "", 3), 0), "");
}

TEST(Patch, RefusesWhatCannotGiveTheNewVersion) {
  const Versions v;
  const std::string patch = delta::MakePatch(v.old_bytes, v.new_bytes, 3);
  const int64_t length = static_cast<int64_t>(v.new_bytes.size());
  std::string damaged = patch;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0xff);
  struct Case {
    const char* what;
    std::string old_bytes;
    std::string patch;
    int64_t length;
  };
  const Case cases[] = {
      {"another length asked for", v.old_bytes, patch, length + 1},
      {"a patch cut short", v.old_bytes, patch.substr(0, patch.size() / 2), length},
      {"not a patch", v.old_bytes, "not a zstd frame", length},
      {"an empty patch", v.old_bytes, "", length},
      {"a file above the bound", v.old_bytes, patch, delta::kMaxPatchedFileBytes + 1},
      {"a negative length", v.old_bytes, patch, -1},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(delta::ApplyPatch(c.old_bytes, c.patch, c.length), delta::EPatchFailed) << c.what;
  }
  // A damaged patch or another old version either fails or gives other
  // bytes: the caller's hash of the result is what decides.
  for (const auto& [what, old_bytes, bytes] :
       {std::tuple<const char*, std::string, std::string>{"a damaged patch", v.old_bytes, damaged},
        {"another old version", Noise(v.old_bytes.size(), 3), patch}}) {
    try {
      EXPECT_NE(delta::ApplyPatch(old_bytes, bytes, length), v.new_bytes) << what;
    } catch (const delta::EPatchFailed&) {
    }
  }
}

}  // namespace
