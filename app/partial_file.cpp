#include "app/partial_file.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "platform/files.h"
#include "platform/stream.h"

namespace app {
namespace {

// A record is a few hundred bytes; anything much larger is not one.
constexpr size_t kMaxRecordBytes = 8192;

// The record's bytes, or the empty text when there is none that this user
// owns under that name alone (never read through a link).
std::string ReadRecord(const ProgramFolder& folder, const std::string& path) {
  try {
    platform::FileStream file(folder.Writes(), path, platform::FileStream::ContinueTag{});
    const int64_t size = file.Size();
    if (size <= 0 || size > static_cast<int64_t>(kMaxRecordBytes)) return {};
    std::string text(static_cast<size_t>(size), '\0');
    file.Seek(0);
    text.resize(file.Read(text.data(), text.size()));
    return text;
  } catch (const platform::EStreamError&) {
    return {};
  }
}

}  // namespace

std::string PartRecordText(const PartOwner& owner) {
  return "[part]\nsource=" + owner.source + "\nname=" + owner.name + "\nsize=" + std::to_string(owner.size) +
         "\nbytes=" + std::to_string(owner.bytes) + "\nhash=" + owner.hash + "\n";
}

bool MayContinue(const std::string& record_text, int64_t kept, const PartOwner& owner) {
  if (kept <= 0 || record_text != PartRecordText(owner)) return false;
  // A name or source with a line break in it would make another record's
  // text: such a record is never taken for one.
  for (const std::string* field : {&owner.source, &owner.name, &owner.hash}) {
    if (field->find_first_of("\r\n") != std::string::npos) return false;
  }
  if (owner.bytes >= 0) return !owner.hash.empty() && kept <= owner.bytes;
  // Unsigned: only the size says it is still the same file.
  return owner.size > 0 && kept < owner.size;
}

PartialFile::PartialFile(const ProgramFolder& folder, PartOwner owner)
    : folder_(folder),
      owner_(std::move(owner)),
      part_path_(folder_.PartFile(owner_.name)),
      record_path_(folder_.PartRecord(owner_.name)) {}

int64_t PartialFile::Open() {
  // The row's file goes where a new file there would go: a folder of its
  // path that is missing or a link fails the row now, as before, not after
  // the whole transfer.
  if (!folder_.Writes().ParentReachable(folder_.RowFile(owner_.name))) {
    const int error = errno;
    throw platform::EFCreateError("Cannot create file \"" + folder_.RowFile(owner_.name) + "\". " +
                                  platform::SystemErrorText(error));
  }

  const std::string record = ReadRecord(folder_, record_path_);
  if (!record.empty()) {
    try {
      auto kept = std::make_unique<platform::FileStream>(folder_.Writes(), part_path_,
                                                         platform::FileStream::ContinueTag{});
      if (MayContinue(record, kept->Size(), owner_)) {
        kept_ = kept->Size();
        stream_ = std::move(kept);
      }
    } catch (const platform::EStreamError&) {
      // No part, or one that may not be continued: a new one.
    }
  }
  if (!stream_) {
    kept_ = 0;
    folder_.Writes().DeleteFile(part_path_);
    folder_.Writes().DeleteFile(record_path_);
  }
  WriteRecord();
  if (!stream_) stream_ = std::make_unique<platform::FileStream>(folder_.Writes(), part_path_);
  return kept_;
}

void PartialFile::WriteRecord() {
  const std::string text = PartRecordText(owner_);
  platform::FileStream record(folder_.Writes(), record_path_);
  record.Write(text.data(), text.size());
}

void PartialFile::ReadKept(const std::function<void(const void*, size_t)>& visit) {
  std::vector<char> block(64 * 1024);
  stream_->Seek(0);
  int64_t left = kept_;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
    const size_t got = stream_->Read(block.data(), want);
    if (got == 0) throw platform::EStreamError("Cannot read the kept part \"" + part_path_ + "\"");
    visit(block.data(), got);
    left -= static_cast<int64_t>(got);
  }
  stream_->Seek(kept_);
}

void PartialFile::StartOver() {
  stream_->SetSize(0);
  stream_->Seek(0);
  kept_ = 0;
}

void PartialFile::Complete() {
  const std::string local = folder_.RowFile(owner_.name);
  stream_.reset();
  if (!folder_.Writes().Rename(part_path_, local)) {
    const int error = errno;
    throw platform::EStreamError("Cannot create file \"" + local + "\". " + platform::SystemErrorText(error));
  }
  folder_.Writes().DeleteFile(record_path_);
}

void PartialFile::KeepForNextTime() {
  // An unsigned row without a size from the server can never be continued.
  const bool useless = !stream_ || stream_->Size() == 0 || (owner_.bytes < 0 && owner_.size <= 0);
  stream_.reset();
  if (useless) Discard();
}

void PartialFile::Discard() {
  stream_.reset();
  folder_.Writes().DeleteFile(part_path_);
  folder_.Writes().DeleteFile(record_path_);
}

void PartialFile::MarkOffered(const ProgramFolder& folder, const std::string& name) {
  folder.Writes().Touch(folder.PartRecord(name));
}

int PartialFile::Sweep(const ProgramFolder& folder, int64_t now, int64_t stale_after_seconds) {
  // By the part's name: the part's own time and its record's.
  struct Pair {
    int64_t part = -1;
    int64_t record = -1;
  };
  std::map<std::string, Pair> found;
  const std::string suffix = ProgramFolder::kRecordSuffix;
  for (const platform::FileWritten& file :
       platform::ListFilesStartingWith(folder.UpdateDir(), ProgramFolder::kPartPrefix)) {
    const bool is_record = file.name.size() > suffix.size() &&
                           file.name.compare(file.name.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (is_record) {
      found[file.name.substr(0, file.name.size() - suffix.size())].record = file.written;
    } else {
      found[file.name].part = file.written;
    }
  }
  int removed = 0;
  const auto remove = [&](const std::string& name) {
    if (folder.Writes().DeleteFile(folder.UpdateDir() + "/" + name)) ++removed;
  };
  for (const auto& [name, pair] : found) {
    const bool orphan = pair.part < 0 || pair.record < 0;
    // The record's time is when a check last offered the row or a download
    // last wrote it.
    const int64_t age = now - (pair.record >= 0 ? pair.record : pair.part);
    if (orphan ? age < kOrphanAfterSeconds : age < stale_after_seconds) continue;
    if (pair.part >= 0) remove(name);
    if (pair.record >= 0) remove(name + suffix);
  }
  return removed;
}

}  // namespace app
