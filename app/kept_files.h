// What an update replaces, kept until the next update completes, so that a
// release that fails to start (or one an administrator rolls back) can be
// undone: the files it overwrote (the installed main program, the files in
// Update that its rows replaced, the version file and the descriptors of
// the check) as copies, the files it made as names to remove, and the
// versions the settings file recorded before it.
//
// Two sets lie under Update/.kept: "pending" gathers what the update in
// progress replaces, from the first check after the last completed update
// on (a download that fails keeps its set, and its retry adds to it: the
// first copy of a file is the one kept); when an update completes, it
// becomes "last", the set a rollback restores, and the set before it goes.
//
// A restore copies every kept file back (each through a temporary file and
// a rename, so each file is either the new one or the old one, whole), the
// installed main program last, and only when every file is back writes the
// versions and holds the release back. A restore that fails stops there,
// reports each file's state and keeps the copies, so that it can be run
// again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/program_folder.h"

namespace app {

// The settings key that holds a release back after its rollback: a check
// that finds this release (or an older one) on offer offers nothing.
inline const std::string kHeldBackReleaseKey = "held_back_release";

// One file of a set.
struct KeptEntry {
  enum class Kind { kCopy, kMade, kMainProgram };
  Kind kind = Kind::kCopy;
  std::string path;  // relative to the program's folder, GBK
  std::string copy;  // the copy's name in the set (kCopy, kMainProgram)
};

// A file's state after a restore, for the window's report and the JSON.
struct RestoredFile {
  enum class State { kRestored, kRemoved, kFailed, kNotRestored };
  std::string path;  // relative to the program's folder, GBK
  State state = State::kNotRestored;
  std::string reason;  // kFailed: the system's reason
};
const char* RestoredStateName(RestoredFile::State state);

// The outcome of a restore.
struct RestoreResult {
  enum class Kind { kRestored, kFailed, kNothingKept };
  Kind kind = Kind::kNothingKept;
  int32_t release = 0;  // the release rolled back
  std::vector<RestoredFile> files;  // in the order they were restored
};

class KeptFiles {
 public:
  // settings_path: the settings file whose versions are kept and restored.
  KeptFiles(ProgramFolder folder, std::string settings_path)
      : folder_(std::move(folder)), settings_path_(std::move(settings_path)) {}

  // Keeps the file at path (below the program's folder) before the update
  // in progress replaces it: a copy when a file is there, else its name, to
  // remove at a restore. The first call of a set also keeps the versions of
  // the settings file and the descriptor folders as they stand. A file
  // already kept in the set stays as first kept. Raises
  // platform::EStreamError when the copy cannot be made: nothing may be
  // replaced that could not be put back.
  void Keep(const std::string& path, bool main_program = false) const;
  // The update in progress completed and recorded release: its set becomes
  // the one a rollback restores. False when that could not be done (the
  // release was installed all the same; the previous set is gone or kept).
  bool Complete(int32_t release) const;
  // Restores the last completed update's set and holds its release back.
  RestoreResult Restore() const;
  // The release the last completed update installed, or 0 when none is kept.
  int32_t LastRelease() const;
  // Whether a name relative to Update lies in the kept sets' folder.
  static bool IsKeptName(const std::string& relative);

 private:
  struct Record {
    int32_t release = 0;
    // The settings keys as they were before the update; nullopt: absent.
    std::optional<std::string> client_version, database_version, signed_release;
    std::vector<KeptEntry> entries;
    // Folders whose files are all kept: a restore removes the others.
    std::vector<std::string> folders;
  };
  // A set's record, or nullopt when it has none; whole says whether its
  // last line ended (an append cut short leaves a line to drop).
  std::optional<Record> ReadRecord(const std::string& set, bool* whole = nullptr) const;
  void WriteRecord(const std::string& set, const Record& record) const;
  static std::string EntryLine(const KeptEntry& entry);
  void RemoveSet(const std::string& set) const;
  // The pending set in memory, read or begun at the first Keep: its record
  // grows by one line per file, appended, so that a download of many rows
  // costs one line each.
  void LoadPending() const;
  // The first call's start of a set.
  Record BeginPending() const;
  void KeepInto(const std::string& path, KeptEntry::Kind kind) const;
  std::string Relative(const std::string& path) const;

  ProgramFolder folder_;
  std::string settings_path_;
  mutable std::optional<Record> pending_;
  mutable std::unordered_set<std::string> pending_paths_;  // the entries' paths as on disk
};

}  // namespace app
