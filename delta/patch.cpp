#include "delta/patch.h"

#include <zstd.h>

#include <algorithm>
#include <memory>

namespace delta {
namespace {

struct FreeCompression {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct FreeDecompression {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

void Check(size_t result, const char* step) {
  if (ZSTD_isError(result)) throw EPatchFailed(std::string(step) + ": " + ZSTD_getErrorName(result));
}

void CheckSize(int64_t bytes, const char* what) {
  if (bytes < 0 || bytes > kMaxPatchedFileBytes) {
    throw EPatchFailed(std::string(what) + ": " + std::to_string(bytes) + " bytes, above the " +
                       std::to_string(kMaxPatchedFileBytes) + " that a patch takes");
  }
}

// The window must reach from the end of the new version back to the start
// of the old one for every match to be found: the smallest power of two at
// least as large as the larger file.
int WindowLog(size_t larger) {
  const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
  int log = bounds.lowerBound;
  while (log < bounds.upperBound && (size_t{1} << log) < larger) ++log;
  return log;
}

}  // namespace

std::string MakePatch(const std::string& old_bytes, const std::string& new_bytes, int level) {
  CheckSize(static_cast<int64_t>(old_bytes.size()), "the old version");
  CheckSize(static_cast<int64_t>(new_bytes.size()), "the new version");
  std::unique_ptr<ZSTD_CCtx, FreeCompression> context(ZSTD_createCCtx());
  if (!context) throw EPatchFailed("zstd: no compression context");
  ZSTD_CCtx* const cctx = context.get();
  const int window_log = WindowLog(std::max(old_bytes.size(), new_bytes.size()));
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level), "level");
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log), "window");
  // As zstd's own --patch-from: long-distance matching once the window is
  // beyond what the match finder's chain covers (about 8 MiB at the high
  // levels, 64 KiB at the fast ones), and the longest matches the optimal
  // parsers can take.
  if (window_log > (level >= 16 ? 23 : 16)) Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1), "long matching");
  if (level >= 16) {
    const ZSTD_bounds target = ZSTD_cParam_getBounds(ZSTD_c_targetLength);
    Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_targetLength, target.upperBound), "target length");
  }
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 0), "checksum");  // the signed hash checks the result
  Check(ZSTD_CCtx_setPledgedSrcSize(cctx, new_bytes.size()), "size");
  Check(ZSTD_CCtx_refPrefix(cctx, old_bytes.data(), old_bytes.size()), "prefix");
  std::string patch(ZSTD_compressBound(new_bytes.size()), '\0');
  const size_t written = ZSTD_compress2(cctx, patch.data(), patch.size(), new_bytes.data(), new_bytes.size());
  Check(written, "compression");
  patch.resize(written);
  return patch;
}

std::string ApplyPatch(const std::string& old_bytes, const std::string& patch, int64_t new_bytes) {
  CheckSize(static_cast<int64_t>(old_bytes.size()), "the old version");
  CheckSize(new_bytes, "the new version");
  // The frame says how long its result is: a patch for another length is
  // refused before anything is decoded.
  const unsigned long long content = ZSTD_getFrameContentSize(patch.data(), patch.size());
  if (content != static_cast<unsigned long long>(new_bytes)) throw EPatchFailed("the patch is not for a file of that length");
  std::unique_ptr<ZSTD_DCtx, FreeDecompression> context(ZSTD_createDCtx());
  if (!context) throw EPatchFailed("zstd: no decompression context");
  ZSTD_DCtx* const dctx = context.get();
  // Decoding in one call writes straight into the result, which is the
  // window: no buffer of the window's size besides it.
  Check(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound),
        "window");
  Check(ZSTD_DCtx_refPrefix(dctx, old_bytes.data(), old_bytes.size()), "prefix");
  std::string result(static_cast<size_t>(new_bytes), '\0');
  const size_t written = ZSTD_decompressDCtx(dctx, result.data(), result.size(), patch.data(), patch.size());
  Check(written, "decompression");
  if (written != result.size()) throw EPatchFailed("the patch gave " + std::to_string(written) + " bytes");
  return result;
}

}  // namespace delta
