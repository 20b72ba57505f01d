/*
 * Chooses, fetches and applies signed patches so that a row's file can travel as a patch instead
 * of whole. MatchingPatch picks the patch whose base byte count and BLAKE2b-512 hash equal the
 * local file's. RowDelta carries one row's state from Prepare, which reads that local file before
 * the download deletes it, through Fetch, which downloads, checks and applies the patch, to
 * Record, which writes the byte counts into the row. PlanDeltas runs the same matching across all
 * rows only to total bytes to fetch and to save for DeltaStatusText.
 */
#include "app/delta_fetch.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "app/folder_mirror.h"
#include "app/texts.h"
#include "delta/patch.h"
#include "platform/crypto.h"
#include "platform/read_only_file.h"
#include "release/verifying_stream.h"

namespace app {
namespace {

// The exception type handed to CappedMemoryStream, raised when a byte arrives beyond the patch's
// signed count.
class EPatchTooLarge : public platform::EStreamError {
 public:
  EPatchTooLarge() : platform::EStreamError("more bytes than the patch has") {}
};

// "512 B", "8.5 KB", "30.5 MB", "1.2 GB".
std::string ByteText(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KB", "MB", "GB"};
  // Worked as tenths of a unit; for 31981568 bytes, tenths is 312320, which is at least 10240, so
  // it becomes 305 in MB and gives "30.5 MB". GB is the last unit, however large the count.
  int64_t tenths = bytes * 10 / 1024;
  size_t unit = 0;
  while (tenths >= 10240 && unit + 1 < std::size(kUnits)) {
    tenths /= 1024;
    ++unit;
  }
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

}  // namespace

std::string PatchBasePath(const ProgramFolder& folder, const std::string& name, const std::string& main_program) {
  // The main program is fetched into Update and copied over the installed
  // one, which is the version the client runs.
  if (name == main_program) return folder.InstalledMainProgram(main_program);
  return folder.RowFile(name);
}

const release::SignedPatch* MatchingPatch(const release::SignedFile& file, const std::string& base_path,
                                          std::string* base) {
  if (file.patches.empty() || file.bytes > delta::kMaxPatchedFileBytes) return nullptr;
  std::unique_ptr<platform::ReadOnlyFile> local;
  int error = 0;
  if (platform::ReadOnlyFile::Open(base_path, local, error) != platform::ReadOnlyFile::Outcome::kOpened) return nullptr;
  // Hashing costs a read of the file: only a file of a byte count that
  // some patch applies to is read.
  const int64_t size = local->Size();
  bool size_matches = false;
  for (const release::SignedPatch& patch : file.patches) size_matches = size_matches || patch.from_bytes == size;
  // The size is checked again here because it bounds the in-memory read below.
  if (!size_matches || size > delta::kMaxPatchedFileBytes) return nullptr;
  std::string bytes(static_cast<size_t>(size), '\0');
  try {
    if (local->ReadAt(0, bytes.data(), bytes.size()) != bytes.size()) return nullptr;
  } catch (const platform::EStreamError&) {
    return nullptr;
  }
  const std::string hash = platform::HexText(platform::Blake2b512::Of(bytes));
  for (const release::SignedPatch& patch : file.patches) {
    // Both the size and the hash must match; the first patch that does is used.
    if (patch.from_bytes != size || patch.from_hash != hash) continue;
    if (base != nullptr) *base = std::move(bytes);
    return &patch;
  }
  return nullptr;
}

// Must run before the row's local file is deleted, since for every row except the main program's
// that file is the base.
void RowDelta::Prepare(const release::SignedFile& file, const std::string& base_path) {
  file_ = &file;
  base_.clear();
  patch_ = MatchingPatch(file, base_path, &base_);
  patch_bytes_ = 0;
  saved_ = 0;
}

std::optional<std::string> RowDelta::Fetch(const ProductDownload& download) {
  if (patch_ == nullptr) return std::nullopt;
  std::string result;
  try {
    // Checked as it arrives: a byte past the signed count ends the transfer.
    platform::CappedMemoryStream<EPatchTooLarge> received(patch_->bytes);
    release::VerifyingStream verified(received, patch_->bytes, patch_->hash);
    in_transfer_ = true;
    // On a failure, patch_bytes_ still records what arrived so that Record counts a failed patch,
    // and the exception then goes on to the outer handler.
    try {
      download(patch_->path, verified);
    } catch (...) {
      in_transfer_ = false;
      patch_bytes_ = received.Size();
      throw;
    }
    in_transfer_ = false;
    patch_bytes_ = received.Size();
    // Confirms the full count and hash before the patch is applied at all.
    verified.Finish();
    result = delta::ApplyPatch(base_, received.Data(), file_->bytes);
    // The patched result must hash to the row's own signed hash, or nothing is returned.
    if (platform::HexText(platform::Blake2b512::Of(result)) != file_->hash) return std::nullopt;
  } catch (const std::exception&) {
    // The patch, not the row, failed: the whole file is fetched instead.
    return std::nullopt;
  }
  base_.clear();
  base_.shrink_to_fit();
  // For a 10000000-byte file fetched through a 1500000-byte patch, saved_ is 8500000.
  saved_ = file_->bytes - patch_bytes_;
  return result;
}

void PatchedTransfer::Fetch(int64_t offset, platform::Stream& destination) {
  // An offset past the end writes nothing: for 100 bytes and offset 150, from is 100.
  const size_t from = static_cast<size_t>(std::clamp<int64_t>(offset, 0, static_cast<int64_t>(bytes_.size())));
  destination.Write(bytes_.data() + from, bytes_.size() - from);
}

void RowDelta::Record(UpdateRow& row) const {
  if (file_ == nullptr) return;
  // With nothing saved, the whole file was fetched as well: a patch that failed after 2000 bytes
  // of a 50000-byte file records 52000.
  row.fetch_bytes = saved_ > 0 ? patch_bytes_ : patch_bytes_ + file_->bytes;
  row.saved_bytes = saved_;
}

DeltaTotals PlanDeltas(std::vector<UpdateRow>& rows, const release::SignedFiles& files, const ProgramFolder& folder,
                       const std::string& main_program) {
  DeltaTotals totals;
  for (UpdateRow& row : rows) {
    const std::string type = texts::UpperAscii(row.type);
    const auto file = files.find(row.name);
    // Rows with no signed file, a differing type, or type SCRIPTS keep their counts and add
    // nothing to the totals.
    if (file == files.end() || file->second.type != type || type == "SCRIPTS") continue;
    const std::string name = RowFileName(row.name, type);
    // No base pointer is passed, so the bytes that are read are only hashed and then dropped.
    const release::SignedPatch* patch = MatchingPatch(file->second, PatchBasePath(folder, name, main_program));
    row.fetch_bytes = patch != nullptr ? patch->bytes : file->second.bytes;
    row.saved_bytes = patch != nullptr ? file->second.bytes - patch->bytes : 0;
    totals.fetch += row.fetch_bytes;
    totals.saved += row.saved_bytes;
  }
  return totals;
}

std::string DeltaStatusText(const DeltaTotals& totals) {
  return texts::kDeltaFetchPrefix + ByteText(totals.fetch) + texts::kDeltaSavedInfix + ByteText(totals.saved);
}

}  // namespace app
