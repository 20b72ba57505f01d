#include "app/kept_files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "app/texts.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "settings/ini_file.h"

namespace app {
namespace {

const char kPending[] = "pending";
const char kLast[] = "last";
const char kRecordName[] = "record.txt";
const char kRecordNew[] = "record.new";
// The settings keys an update records, in the order a restore writes them
// back: client_version last, as a download writes it.
const char* const kVersionKeys[] = {"database_version", "signed_release", "client_version"};
// A record is a few lines per file; a larger one is damaged.
constexpr int64_t kMaxRecordSize = 64 << 20;
// A value that a settings key cannot hold: the key was absent.
const char kAbsent[] = "\x01";

std::string ReadSmallFile(const std::string& path) {
  platform::FileStream file(path, platform::FileMode::fmOpenRead);
  const int64_t size = file.Size();
  if (size > kMaxRecordSize) throw platform::EStreamError(path + ": too large");
  std::string bytes(static_cast<size_t>(size), '\0');
  if (file.Read(bytes.data(), bytes.size()) != bytes.size()) throw platform::EStreamError(path + ": short read");
  return bytes;
}

const char* KindName(KeptEntry::Kind kind) {
  switch (kind) {
    case KeptEntry::Kind::kCopy:
      return "copy";
    case KeptEntry::Kind::kMade:
      return "made";
    case KeptEntry::Kind::kMainProgram:
      return "program";
  }
  return "copy";
}

bool ValidPath(const std::string& path) {
  return !path.empty() && path.find('\n') == std::string::npos && path.find('\r') == std::string::npos &&
         path.find('\t') == std::string::npos;
}

}  // namespace

const char* RestoredStateName(RestoredFile::State state) {
  switch (state) {
    case RestoredFile::State::kRestored:
      return "restored";
    case RestoredFile::State::kRemoved:
      return "removed";
    case RestoredFile::State::kFailed:
      return "failed";
    case RestoredFile::State::kNotRestored:
      return "not_restored";
  }
  return "not_restored";
}

bool KeptFiles::IsKeptName(const std::string& relative) {
  // The first name of the path, as a listing or a row would spell it.
  const size_t end = relative.find_first_of("/\\");
  return texts::UpperAscii(relative.substr(0, end)) == ".KEPT";
}

std::string KeptFiles::Relative(const std::string& path) const {
  const std::string& root = folder_.Path();
  if (path.compare(0, root.size(), root) != 0 || !ValidPath(path.substr(root.size()))) {
    throw platform::EStreamError(path + ": cannot be kept");
  }
  return path.substr(root.size());
}

std::optional<KeptFiles::Record> KeptFiles::ReadRecord(const std::string& set, bool* whole) const {
  const std::string path = folder_.KeptSet(set) + "/" + kRecordName;
  if (!platform::FileExists(path)) return std::nullopt;
  const std::string text = ReadSmallFile(path);
  Record record;
  size_t start = 0;
  bool header = false;
  if (whole != nullptr) *whole = text.empty() || text.back() == '\n';
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // A line without its end: an append that a kill cut short. The file it
    // names was not replaced yet (that comes after the line), so it is
    // dropped.
    if (end == std::string::npos) break;
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t tab = line.find('\t');
    const std::string word = line.substr(0, tab);
    const std::string rest = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    if (word == "release") {
      char* end = nullptr;
      errno = 0;
      const long release = std::strtol(rest.c_str(), &end, 10);
      if (rest.empty() || *end != '\0' || errno != 0 || release < 0 || release > INT32_MAX) {
        throw platform::EStreamError(path + ": damaged");
      }
      record.release = static_cast<int32_t>(release);
    } else if (word == "database_version" || word == "signed_release" || word == "client_version") {
      std::optional<std::string>& value = word == "database_version" ? record.database_version
                                          : word == "signed_release" ? record.signed_release
                                                                     : record.client_version;
      if (tab != std::string::npos) value = rest;
    } else if (word == "folder") {
      record.folders.push_back(rest);
    } else if (word == "copy" || word == "program" || word == "made") {
      KeptEntry entry;
      entry.kind = word == "copy" ? KeptEntry::Kind::kCopy
                   : word == "made" ? KeptEntry::Kind::kMade
                                    : KeptEntry::Kind::kMainProgram;
      const size_t second = rest.find('\t');
      if (entry.kind != KeptEntry::Kind::kMade) {
        if (second == std::string::npos) throw platform::EStreamError(path + ": damaged");
        entry.copy = rest.substr(0, second);
        entry.path = rest.substr(second + 1);
      } else {
        entry.path = rest;
      }
      if (!ValidPath(entry.path)) throw platform::EStreamError(path + ": damaged");
      record.entries.push_back(std::move(entry));
    } else if (word == "header") {
      header = true;
    } else {
      throw platform::EStreamError(path + ": damaged");
    }
  }
  // The header's lines are written whole and renamed into place: a record
  // without its last one is not this program's.
  if (!header) throw platform::EStreamError(path + ": damaged");
  return record;
}

std::string KeptFiles::EntryLine(const KeptEntry& entry) {
  std::string line = KindName(entry.kind);
  if (entry.kind != KeptEntry::Kind::kMade) line += "\t" + entry.copy;
  return line + "\t" + entry.path + "\n";
}

void KeptFiles::WriteRecord(const std::string& set, const Record& record) const {
  std::string text = "release\t" + std::to_string(record.release) + "\n";
  const std::pair<const char*, const std::optional<std::string>*> values[] = {
      {"database_version", &record.database_version},
      {"signed_release", &record.signed_release},
      {"client_version", &record.client_version}};
  for (const auto& [key, value] : values) {
    text += *value ? std::string(key) + "\t" + **value + "\n" : std::string(key) + "\n";
  }
  for (const std::string& folder : record.folders) text += "folder\t" + folder + "\n";
  text += "header\n";
  for (const KeptEntry& entry : record.entries) text += EntryLine(entry);
  // Written beside the record and renamed over it: a record is whole.
  const std::string fresh = folder_.KeptSet(set) + "/" + kRecordNew;
  {
    platform::FileStream file(folder_.Writes(), fresh);
    file.Write(text.data(), text.size());
  }
  if (!folder_.Writes().Rename(fresh, folder_.KeptSet(set) + "/" + kRecordName)) {
    throw platform::EStreamError(fresh + ": " + platform::SystemErrorText(errno));
  }
}

void KeptFiles::RemoveSet(const std::string& set) const {
  const std::string path = folder_.KeptSet(set);
  if (!platform::DirectoryExists(path)) return;
  // The record first: a set without one is no set, whatever is left of it.
  folder_.Writes().DeleteFile(path + "/" + kRecordName);
  folder_.Writes().DeleteFile(path + "/" + kRecordNew);
  for (const platform::FolderEntry& entry : platform::ListFolder(path)) {
    if (!entry.is_folder) folder_.Writes().DeleteFile(entry.path);
  }
  folder_.Writes().RemoveEmptyFolder(path);
}

KeptFiles::Record KeptFiles::BeginPending() const {
  // What a failed start of an earlier set left is no part of this one.
  RemoveSet(kPending);
  const platform::NoFollowFolder& writes = folder_.Writes();
  if (!writes.MakeFolder(folder_.UpdateDir()) || !writes.MakeFolder(folder_.KeptDir()) ||
      !writes.MakeFolder(folder_.KeptSet(kPending))) {
    throw platform::EStreamError(folder_.KeptSet(kPending) + ": " + platform::SystemErrorText(errno));
  }
  Record record;
  settings::TIniFile settings_file(settings_path_);
  for (const char* key : kVersionKeys) {
    const std::string value = settings_file.ReadTextValue(texts::kSettingsSection, key, kAbsent);
    std::optional<std::string>& kept = std::string(key) == "database_version" ? record.database_version
                                       : std::string(key) == "signed_release"  ? record.signed_release
                                                                               : record.client_version;
    if (value != kAbsent && ValidPath(value)) kept = value;
  }
  for (const std::string& descriptors : {folder_.NowlogDir(), folder_.LogDir()}) {
    record.folders.push_back(Relative(descriptors));
  }
  WriteRecord(kPending, record);
  return record;
}

void KeptFiles::LoadPending() const {
  if (pending_) return;
  pending_paths_.clear();
  bool whole = true;
  try {
    pending_ = ReadRecord(kPending, &whole);
  } catch (const platform::EStreamError&) {
    // A record that is not this program's is started again; its copies are
    // of no use without it.
    pending_.reset();
  }
  if (!pending_) {
    pending_ = BeginPending();
    // The descriptors of the installed release: the check rewrites both
    // folders before the download, so they are kept whole now.
    for (const std::string& descriptors : {folder_.NowlogDir(), folder_.LogDir()}) {
      for (const platform::FolderEntry& entry : platform::ListFolder(descriptors)) {
        if (!entry.is_folder && !folder_.Writes().IsLink(entry.path)) KeepInto(entry.path, KeptEntry::Kind::kCopy);
      }
    }
    return;
  }
  for (const KeptEntry& entry : pending_->entries) pending_paths_.insert(platform::ResolvePath(folder_.Path() + entry.path));
  // A line cut short is dropped for good before the next one is appended.
  if (!whole) WriteRecord(kPending, *pending_);
}

void KeptFiles::KeepInto(const std::string& path, KeptEntry::Kind kind) const {
  const std::string relative = Relative(path);
  const std::string resolved = platform::ResolvePath(path);
  if (pending_paths_.count(resolved) != 0) return;  // the first copy stays
  KeptEntry entry;
  entry.path = relative;
  // A link where the update writes is replaced, never followed: there is
  // no file of the product to keep, only a name to clear at a restore.
  if (platform::FileExists(path) && !folder_.Writes().IsLink(path)) {
    entry.kind = kind;
    entry.copy = std::to_string(pending_->entries.size() + 1);
    if (!platform::CopyFileOver(path, folder_.Writes(), folder_.KeptSet(kPending) + "/" + entry.copy)) {
      throw platform::EStreamError("cannot keep " + path + ": " + platform::SystemErrorText(errno));
    }
  } else {
    entry.kind = KeptEntry::Kind::kMade;
  }
  // The copy first, then its line: a line always names a whole copy.
  if (!folder_.Writes().AppendToFile(folder_.KeptSet(kPending) + "/" + kRecordName, EntryLine(entry))) {
    const int error = errno;
    pending_.reset();  // read again from disk at the next call
    throw platform::EStreamError("cannot keep " + path + ": " + platform::SystemErrorText(error));
  }
  pending_->entries.push_back(std::move(entry));
  pending_paths_.insert(resolved);
}

void KeptFiles::Keep(const std::string& path, bool main_program) const {
  LoadPending();
  KeepInto(path, main_program ? KeptEntry::Kind::kMainProgram : KeptEntry::Kind::kCopy);
}

bool KeptFiles::Complete(int32_t release) const {
  pending_.reset();
  try {
    std::optional<Record> record = ReadRecord(kPending);
    if (!record) return true;
    record->release = release;
    WriteRecord(kPending, *record);
    RemoveSet(kLast);
    return folder_.Writes().RenameFolder(folder_.KeptSet(kPending), folder_.KeptSet(kLast));
  } catch (const platform::EStreamError&) {
    return false;
  }
}

int32_t KeptFiles::LastRelease() const {
  try {
    const std::optional<Record> record = ReadRecord(kLast);
    return record ? record->release : 0;
  } catch (const platform::EStreamError&) {
    return 0;
  }
}

RestoreResult KeptFiles::Restore() const {
  pending_.reset();
  RestoreResult result;
  std::optional<Record> record;
  try {
    record = ReadRecord(kLast);
  } catch (const platform::EStreamError&) {
  }
  if (!record) return result;
  result.release = record->release;
  const std::string set = folder_.KeptSet(kLast);

  // The main program last: until it is back, the product is the release
  // that failed as a whole, and once it is, every file it needs is back.
  std::vector<const KeptEntry*> order;
  for (const KeptEntry& entry : record->entries) {
    if (entry.kind != KeptEntry::Kind::kMainProgram) order.push_back(&entry);
  }
  for (const KeptEntry& entry : record->entries) {
    if (entry.kind == KeptEntry::Kind::kMainProgram) order.push_back(&entry);
  }
  for (const KeptEntry* entry : order) result.files.push_back({entry->path, RestoredFile::State::kNotRestored, {}});

  bool failed = false;
  std::set<std::string> kept_paths;
  for (size_t i = 0; i < order.size() && !failed; ++i) {
    const KeptEntry& entry = *order[i];
    const std::string target = folder_.Path() + entry.path;
    kept_paths.insert(platform::ResolvePath(target));
    RestoredFile& file = result.files[i];
    if (entry.kind == KeptEntry::Kind::kMade) {
      // Gone already; anything else there (a folder too) must go now.
      if (!platform::FileExists(target) && !platform::DirectoryExists(target) && !folder_.Writes().IsLink(target)) {
        file.state = RestoredFile::State::kRemoved;
      } else if (folder_.Writes().DeleteFile(target)) {
        file.state = RestoredFile::State::kRemoved;
      } else {
        file.state = RestoredFile::State::kFailed;
        file.reason = platform::SystemErrorText(errno);
        failed = true;
      }
      continue;
    }
    // A copy, never the kept file itself: a restore that stops midway can
    // be run again from the same copies.
    errno = 0;
    if (platform::CopyFileOver(set + "/" + entry.copy, folder_.Writes(), target)) {
      file.state = RestoredFile::State::kRestored;
    } else {
      file.state = RestoredFile::State::kFailed;
      file.reason = errno != 0 ? platform::SystemErrorText(errno) : "the kept copy cannot be read";
      failed = true;
    }
  }
  if (failed) {
    result.kind = RestoreResult::Kind::kFailed;
    return result;
  }
  // Descriptors that the rolled back update's check wrote go: the folders
  // are as the installed release had them.
  for (const std::string& folder : record->folders) {
    for (const platform::FolderEntry& entry : platform::ListFolder(folder_.Path() + folder)) {
      if (entry.is_folder || kept_paths.count(platform::ResolvePath(entry.path)) != 0) continue;
      folder_.Writes().DeleteFile(entry.path);
    }
  }

  // Every file is back: now the versions, the hold first, so that no check
  // between two writes offers the release that failed again.
  try {
    settings::TIniFile settings_file(settings_path_);
    settings_file.WriteIntegerValue(texts::kSettingsSection, kHeldBackReleaseKey, record->release);
    const std::pair<const char*, const std::optional<std::string>*> values[] = {
        {"database_version", &record->database_version},
        {"signed_release", &record->signed_release},
        {"client_version", &record->client_version}};
    for (const auto& [key, value] : values) {
      if (*value) {
        settings_file.WriteTextValue(texts::kSettingsSection, key, **value);
      } else {
        settings_file.RemoveKey(texts::kSettingsSection, key);
      }
    }
  } catch (const std::exception& error) {
    result.files.push_back({settings_path_.substr(settings_path_.rfind('/') + 1), RestoredFile::State::kFailed,
                            error.what()});
    result.kind = RestoreResult::Kind::kFailed;
    return result;
  }
  // The copies are spent; a set gathered since (a check after the update)
  // holds the state of the release that was rolled back and goes too.
  RemoveSet(kLast);
  RemoveSet(kPending);
  result.kind = RestoreResult::Kind::kRestored;
  return result;
}

}  // namespace app
