/*
 * Keeps earlier versions of published files and makes patches from them. VersionStore holds copies
 * named by their hash in a folder beside the server folder, reads a copy back only when its
 * content still hashes to its name, and prunes whatever is not listed. RecentVersions reduces a
 * descriptor chain to the versions each file had in the newest releases. MakeFilePatches reads
 * each of those versions from the store or from the server's copy, diffs it against the new file,
 * and keeps only the patches under half the file's size.
 */
#include "publisher/release_patches.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "delta/patch.h"
#include "platform/crypto.h"
#include "publisher/publish.h"

namespace publishing {
namespace {

namespace fs = std::filesystem;

// Returns nullopt for a missing path, a file over the patcher's limit, a read error, or content
// whose hash differs from the one asked for. The size is checked before reading, so an oversized
// file is never loaded into memory.
std::optional<std::string> ReadIfHash(const std::string& path, const std::string& hash) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  const auto size = fs::file_size(path, error);
  if (error || size > static_cast<uintmax_t>(delta::kMaxPatchedFileBytes)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad() || platform::HexText(platform::Blake2b512::Of(bytes)) != hash) return std::nullopt;
  return bytes;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  // Reading to the end sets eof, which is normal; any other bad state throws.
  if (!in.good() && !in.eof()) throw EReleaseInput(path + ": cannot be read");
  return bytes;
}

}  // namespace

// Made absolute and normalized so "." and a trailing "/" still have a last name. "mirror/qt482/"
// normalizes to an empty filename, so its parent is used, and the store becomes
// "mirror/qt482.versions".
VersionStore::VersionStore(const std::string& server) {
  fs::path base = fs::absolute(fs::path(server)).lexically_normal();
  if (base.filename().empty()) base = base.parent_path();
  folder_ = (base.parent_path() / (base.filename().string() + ".versions")).string();
}

std::optional<std::string> VersionStore::Read(const std::string& hash, const std::string& server_file) const {
  // The store is tried first; the server's copy is used only when it still holds exactly that
  // version.
  if (std::optional<std::string> kept = ReadIfHash(folder_ + "/" + hash, hash)) return kept;
  return ReadIfHash(server_file, hash);
}

bool VersionStore::Keep(const std::string& file, const std::string& hash) const {
  std::error_code error;
  const std::string target = folder_ + "/" + hash;
  // A version already kept is not copied again, and the false result tells the caller this call
  // added nothing.
  if (fs::exists(target, error)) return false;
  fs::create_directories(folder_, error);
  if (error) throw EWriteFailed(folder_ + ": cannot be made: " + error.message());
  // Copied under a name of its own and renamed, so that a name always
  // holds the whole version.
  const std::string part = target + ".part";
  fs::copy_file(file, part, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(part, target, error);
  if (error) {
    // Removes the partial copy before throwing, so a failed keep leaves no ".part" file behind
    // when that removal succeeds.
    fs::remove(part, error);
    throw EWriteFailed(file + ": cannot be kept in " + folder_);
  }
  return true;
}

void VersionStore::Forget(const std::string& hash) const {
  std::error_code error;
  // Errors are ignored, so a version that is already gone is not a failure.
  fs::remove(folder_ + "/" + hash, error);
}

void VersionStore::KeepOnly(const std::set<std::string>& hashes) const {
  std::error_code error;
  // With no store folder yet, there is nothing to prune.
  if (!fs::is_directory(folder_, error)) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_, error)) {
    // Removal errors are ignored. Leftover ".part" files are removed too unless their name is in
    // the set.
    if (!hashes.count(entry.path().filename().string())) fs::remove(entry.path(), error);
  }
}

// For release i (0 is the newest), descriptors are replayed from the oldest down to i, so newer
// rows overwrite older ones. Example: with chain [{a:h3}, {b:h2}, {a:h1, b:h1}] and releases 2,
// release 0 gives a:h3 and b:h2, and release 1 gives a:h1 and b:h2. So a gets [h3, h1] and b gets
// [h2].
std::map<std::string, std::vector<std::string>> RecentVersions(
    const std::vector<std::vector<release::SignedRow>>& chain, int releases) {
  std::map<std::string, std::vector<std::string>> versions;
  // A negative count counts as zero, and never more releases are used than the chain holds.
  const size_t count = std::min(chain.size(), static_cast<size_t>(std::max(releases, 0)));
  for (size_t release = 0; release < count; ++release) {
    // The file as this release left it: the newest row at or below it.
    std::map<std::string, std::string> as_of;
    for (size_t below = chain.size(); below-- > release;) {
      for (const release::SignedRow& row : chain[below]) as_of[row.name] = row.hash;
    }
    for (const auto& [name, hash] : as_of) {
      std::vector<std::string>& hashes = versions[name];
      if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end()) hashes.push_back(hash);
    }
  }
  return versions;
}

std::vector<MadePatch> MakeFilePatches(const ReleaseFile& file, const std::vector<std::string>& old_hashes,
                                       const VersionStore& store, const std::string& server_file,
                                       int32_t release_number, int level) {
  std::vector<MadePatch> made;
  // Files over the patcher's limit, or with no earlier versions, get no patches.
  if (file.bytes > delta::kMaxPatchedFileBytes || old_hashes.empty()) return made;
  const std::string new_bytes = ReadWhole(file.source);
  // The size must still match the one recorded while hashing; otherwise the patches would be made
  // from bytes other than those hashed.
  if (static_cast<int64_t>(new_bytes.size()) != file.bytes) throw EReleaseInput(file.source + ": changed while read");
  for (const std::string& hash : old_hashes) {
    // The current version needs no patch, and at most kMaxPatchesPerRow are made; once that cap is
    // reached, the remaining hashes are only skipped.
    if (hash == file.hash || static_cast<int>(made.size()) >= release::kMaxPatchesPerRow) continue;
    const std::optional<std::string> old_bytes = store.Read(hash, server_file);
    if (!old_bytes) continue;  // not kept: clients with that version fetch the whole file
    std::string patch = delta::MakePatch(*old_bytes, new_bytes, level);
    // A patch of half the file or more saves too little for the work.
    if (static_cast<int64_t>(patch.size()) * 2 >= file.bytes) continue;
    MadePatch entry;
    // The patch path holds the release number and the first 16 hex digits of the old hash, for
    // example "patch/7/data/x.pak.<16 hex digits>.zst".
    entry.patch.path = "patch/" + std::to_string(release_number) + "/" + file.server_path + "." + hash.substr(0, 16) +
                       ".zst";
    entry.patch.from_hash = hash;
    entry.patch.from_bytes = static_cast<int64_t>(old_bytes->size());
    entry.patch.bytes = static_cast<int64_t>(patch.size());
    entry.patch.hash = platform::HexText(platform::Blake2b512::Of(patch));
    entry.bytes = std::move(patch);
    made.push_back(std::move(entry));
  }
  return made;
}

}  // namespace publishing
