#include "https/folder_source.h"

#include <cerrno>
#include <memory>
#include <vector>

#include "net/run_deadline.h"
#include "platform/files.h"
#include "platform/read_only_file.h"
#include "platform/stream.h"
#include "platform/whole_file.h"

namespace https {
namespace {

constexpr size_t kBlock = 8192;

// kMissing becomes kNotFound so the check can tell an absent file from an unusable source; other
// outcomes become kLocalRead, with EINVAL read as a file that is not regular.
[[noreturn]] void RaiseOpenFailure(const std::string& path, platform::ReadOnlyFile::Outcome outcome, int error) {
  if (outcome == platform::ReadOnlyFile::Outcome::kMissing) {
    throw ESourceError(SourceFailure::kNotFound, "no file " + path);
  }
  const std::string why = error == EINVAL ? std::string("it is not a regular file") : platform::SystemErrorText(error);
  throw ESourceError(SourceFailure::kLocalRead, "cannot read " + path + ": " + why);
}

}  // namespace

FolderSource::FolderSource(SourceUrl url) : url_(std::move(url)) {
  if (url_.Scheme != SourceScheme::kFile) {
    throw ESourceSettingError("source URL '" + url_.Text() + "': not a file:/// URL");
  }
}

std::string FolderSource::Describe() const { return url_.Text(); }

void FolderSource::Abort() { abort_ = true; }

std::string FolderSource::LocalPath(const std::string& relative) const {
  return url_.Folder + CheckRelativePath(relative);
}

std::string FolderSource::ReadSmallFile(const std::string& relative, int64_t cap) {
  const BusyGuard busy(busy_);
  abort_ = false;
  const std::string path = LocalPath(relative);
  // A cap above what memory can hold is as good as none.
  const size_t limit = cap < 0 ? 0 : static_cast<size_t>(cap);
  platform::WholeFile file;
  switch (platform::ReadWholeFile(platform::ResolveCopiedPath(path), limit, file)) {
    case platform::WholeFileRead::kRead: {
      // The work events of a transfer, as over the network.
      StartWork(net::wmRead, 0);
      // Only whole blocks are counted: a 20000-byte file gives two reports of 8192 (done 8192 and
      // 16384) and leaves its last 3616 bytes uncounted; a file under 8192 bytes gives none.
      for (size_t done = kBlock; done <= file.text.size() && !abort_; done += kBlock) {
        try {
          ReportWork(net::wmRead, static_cast<int32_t>(kBlock));
        } catch (...) {
          FinishWork(net::wmRead);
          throw;
        }
      }
      FinishWork(net::wmRead);
      // Tested after FinishWork so the begin and end events stay paired; an abort during the
      // reports discards the text.
      if (abort_) throw ESourceError(SourceFailure::kAborted, path + ": aborted");
      return std::move(file.text);
    }
    case platform::WholeFileRead::kMissing: throw ESourceError(SourceFailure::kNotFound, "no file " + path);
    case platform::WholeFileRead::kUnusable: break;
  }
  // For kUnusable, EFBIG means the file exceeded the cap; any other error is a local read failure.
  if (file.error == EFBIG) {
    throw ESourceError(SourceFailure::kTooLarge, path + " is larger than " + std::to_string(cap) + " bytes");
  }
  const std::string why =
      file.error == EINVAL ? std::string("it is not a regular file") : platform::SystemErrorText(file.error);
  throw ESourceError(SourceFailure::kLocalRead, "cannot read " + path + ": " + why);
}

FetchResult FolderSource::Fetch(const std::string& relative, platform::Stream& destination, int64_t offset) {
  const BusyGuard busy(busy_);
  abort_ = false;
  const std::string path = LocalPath(relative);
  std::unique_ptr<platform::ReadOnlyFile> file;
  int error = 0;
  const platform::ReadOnlyFile::Outcome outcome =
      platform::ReadOnlyFile::OpenResolved(path, platform::ResolveCopiedPath(path), file, error);
  if (outcome != platform::ReadOnlyFile::Outcome::kOpened) RaiseOpenFailure(path, outcome, error);
  // An offset equal to the size passes: the first ReadAt returns 0 and the fetch writes nothing.
  if (offset < 0 || offset > file->Size()) {
    throw ESourceError(SourceFailure::kBadAnswer, path + " is shorter than the " + std::to_string(offset) +
                                                      " bytes already fetched");
  }

  FetchResult result;
  std::vector<char> block(kBlock);
  StartWork(net::wmRead, 0);
  try {
    int64_t at = offset;
    for (;;) {
      size_t n = 0;
      try {
        n = file->ReadAt(at, block.data(), block.size());
      } catch (const platform::EStreamError& e) {
        throw ESourceError(SourceFailure::kLocalRead, e.what());
      }
      if (n == 0) break;
      // A slow disk, too, ends with the run's time limit.
      net::TIdRunDeadline::Check();
      destination.Write(block.data(), n);
      at += static_cast<int64_t>(n);
      result.Bytes += static_cast<int64_t>(n);
      // A short read is the end of the file: written, not counted.
      if (n < block.size()) break;
      // The report comes before the abort test, so a handler that calls Abort has its block
      // counted and the stream holds only whole blocks.
      ReportWork(net::wmRead, static_cast<int32_t>(n));
      if (abort_) {
        result.Aborted = true;
        break;
      }
    }
  } catch (...) {
    // Any failure, including the run's time limit and stream errors, still closes the work events.
    FinishWork(net::wmRead);
    throw;
  }
  FinishWork(net::wmRead);
  return result;
}

}  // namespace https
