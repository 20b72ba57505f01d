// Patches for a release: for each file that changed, a patch from each of
// its versions in the newest releases of the folder to the new one, made
// from old versions that the publisher keeps beside the server folder (the
// version store), never in it, and kept only when smaller than half the
// file.
//
// The version store, "<server folder>.versions" beside the server folder
// ("mirror/qt482.versions" for "mirror/qt482"), holds files named by their
// BLAKE2b-512 (lower-case hexadecimal): the versions that a later release
// will patch from and that the server folder no longer holds. A version is
// read back only when its hash is still its name; the newest version of each
// file comes from the server folder itself.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "publisher/release_files.h"
#include "release/release_verifier.h"

namespace publishing {

// The most releases a patch reaches back (--deltas); release::kMaxPatchesPerRow.
inline constexpr int kMaxDeltaReleases = release::kMaxPatchesPerRow;

class VersionStore {
 public:
  // The store of the server folder (made when something is first kept).
  explicit VersionStore(const std::string& server);

  const std::string& Folder() const { return folder_; }
  // The version with this hash: from the store, or from the file given
  // (the server's copy) when that has it; nullopt when neither has it.
  std::optional<std::string> Read(const std::string& hash, const std::string& server_file) const;
  // Copies the file in under its hash unless it is there (then false);
  // EWriteFailed.
  bool Keep(const std::string& file, const std::string& hash) const;
  // Removes a version (one that Keep added for a release that failed).
  void Forget(const std::string& hash) const;
  // Removes every version but these; what cannot be removed stays (it is
  // only disk space).
  void KeepOnly(const std::set<std::string>& hashes) const;

 private:
  std::string folder_;
};

// By row name, the hashes of the versions that the newest `releases`
// descriptors of the chain (newest first) give for each file: in each of
// those releases, the file is as the newest descriptor at or below it names
// it. Each hash once, the newest first.
std::map<std::string, std::vector<std::string>> RecentVersions(
    const std::vector<std::vector<release::SignedRow>>& chain, int releases);

// One patch made for a file of the release, with its bytes to put on the
// server at patch.path.
struct MadePatch {
  release::SignedPatch patch;
  std::string bytes;
};

// The patches of a changed file from the old versions (their hashes) that
// the store or the server folder's copy has, for release number; only those
// under half of the file's bytes. level is zstd's.
std::vector<MadePatch> MakeFilePatches(const ReleaseFile& file, const std::vector<std::string>& old_hashes,
                                       const VersionStore& store, const std::string& server_file,
                                       int32_t release_number, int level = 19);

}  // namespace publishing
