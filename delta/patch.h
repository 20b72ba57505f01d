// Binary patches between two versions of a file: zstd with the old version
// as the frame's prefix (zstd's "--patch-from"). The publisher makes them,
// the updater applies them; both hold the whole files in memory, which is
// what bounds the size of a file that gets a patch.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace delta {

class EPatchFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest old or new version that a patch is made from or applied to.
// Applying holds the old version, the patch (under half the new one, or the
// publisher does not keep it) and the new version at once: at most 2.5 times
// this, 320 MiB, besides zstd's own state of some hundred KiB. A larger file
// is fetched whole.
inline constexpr int64_t kMaxPatchedFileBytes = 128 * 1024 * 1024;

// The patch that turns old_bytes into new_bytes, at zstd's level (19 gives
// the smallest patches the publisher wants; tests use a low level for
// speed). EPatchFailed when either is above kMaxPatchedFileBytes or zstd
// fails.
std::string MakePatch(const std::string& old_bytes, const std::string& new_bytes, int level = 19);

// The new version from the old one and a patch, which must give exactly
// new_bytes bytes. EPatchFailed when a file is above kMaxPatchedFileBytes,
// the patch is damaged or not for this old version (zstd finds most such,
// the caller's hash check the rest), or its result has another length.
std::string ApplyPatch(const std::string& old_bytes, const std::string& patch, int64_t new_bytes);

}  // namespace delta
