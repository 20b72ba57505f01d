// Patches on the way to a signed row's file: when the local file that the
// row replaces (the installed main program for the main program's row, the
// file in Update for the others) is a version that one of the row's signed
// patches applies to, the patch is fetched in place of the whole file,
// checked against its signed byte count and hash as it arrives, applied in
// memory, and the result checked against the row's own byte count and hash
// before a byte of it is written. Anything short of that (no matching base,
// a patch not as signed, a file above delta::kMaxPatchedFileBytes, a patch
// that does not apply) leaves nothing written, and the row fetches the whole
// file as it always did.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/program_folder.h"
#include "app/resumed_fetch.h"
#include "app/update_model.h"
#include "platform/stream.h"
#include "release/release_verifier.h"

namespace app {

// Fetches a file of the product folder (a path relative to it) into a stream.
using ProductDownload = std::function<void(const std::string& path, platform::Stream& into)>;

// The local file that a row's file replaces: the installed main program for
// the main program's row, else the row's file in Update (name as
// RowFileName gives it).
std::string PatchBasePath(const ProgramFolder& folder, const std::string& name, const std::string& main_program);

// The patch of the signed file that applies to the local file at base_path,
// or nullptr. Only a file whose byte count a patch names is read and hashed;
// when one matches and base is given, it gets the file's bytes.
const release::SignedPatch* MatchingPatch(const release::SignedFile& file, const std::string& base_path,
                                          std::string* base = nullptr);

// What one row of a download fetched through a patch.
class RowDelta {
 public:
  // Before the row's local file goes: the patch that applies to the file at
  // base_path, and that file's bytes, kept for Fetch.
  void Prepare(const release::SignedFile& file, const std::string& base_path);
  // Whether Prepare found a patch.
  bool HasPatch() const { return patch_ != nullptr; }
  // The row's file through the patch, once its byte count and hash are
  // checked; nullopt when the patch could not be used.
  std::optional<std::string> Fetch(const ProductDownload& download);
  // The patch's bytes fetched, and the file's bytes that did not travel
  // (0 until a patch was used).
  int64_t PatchBytes() const { return patch_bytes_; }
  // The patch's signed byte count while it is in transfer, else -1: what
  // the progress shows as the size of the transfer then.
  int64_t PatchInTransfer() const { return in_transfer_ ? patch_->bytes : -1; }
  int64_t Saved() const { return saved_; }
  // Into the row's model: what this row fetched, the patch's bytes (also
  // of one that failed) and the whole file's when the patch was not used.
  void Record(UpdateRow& row) const;

 private:
  const release::SignedFile* file_ = nullptr;
  const release::SignedPatch* patch_ = nullptr;
  std::string base_;
  int64_t patch_bytes_ = 0;
  int64_t saved_ = 0;
  bool in_transfer_ = false;
};

// A row's file made from a patch, as the source of its part: continues at
// any offset, as the bytes are all in memory.
class PatchedTransfer : public PartTransfer {
 public:
  explicit PatchedTransfer(std::string bytes) : bytes_(std::move(bytes)) {}
  bool CanContinue() override { return true; }
  void Fetch(int64_t offset, platform::Stream& destination) override;

 private:
  std::string bytes_;
};

// After a signed check: each signed row's bytes to fetch and to be saved,
// from the patches that apply to the local files now.
struct DeltaTotals {
  int64_t fetch = 0;
  int64_t saved = 0;
};
DeltaTotals PlanDeltas(std::vector<UpdateRow>& rows, const release::SignedFiles& files, const ProgramFolder& folder,
                       const std::string& main_program);

// The window's text of the totals ("增量升级：需下载 1.2 MB，节省 30.5 MB"), GBK.
std::string DeltaStatusText(const DeltaTotals& totals);

}  // namespace app
