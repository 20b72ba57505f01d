// The program's folder and every path in it that the updater reads or
// writes: the settings file, the version file, Update with its nowlog and
// log folders and the mirrors of the server's folders, and the installed
// main program. The paths are spelled here only, as they always were (the
// platform's file operations take "\" and "/" alike, and an error message
// that names a path names it as before).
//
// Every write goes through Writes(): nothing below the folder is reached
// through a symbolic link (platform/no_follow_folder.h).
#pragma once

#include <string>

#include "platform/no_follow_folder.h"

namespace app {

// The folder part of a path, up to and including its last "/": the
// program's folder of the executable's path.
std::string FolderOf(const std::string& path);

class ProgramFolder {
 public:
  // exe_dir is GBK and ends with a separator.
  explicit ProgramFolder(std::string exe_dir) : exe_dir_(std::move(exe_dir)), writes_(exe_dir_) {}

  const std::string& Path() const { return exe_dir_; }
  // Writing, deleting and making folders below it, never through a link.
  const platform::NoFollowFolder& Writes() const { return writes_; }

  // updateset.inf beside the program (a settings file given elsewhere is
  // the caller's).
  std::string SettingsFile() const;
  // The version file that a check fetches from the server, or writes from
  // the verified release, and that the download records the numbers of.
  std::string VersionFile() const;
  // The installed main program, by its name in the settings file.
  std::string InstalledMainProgram(const std::string& name) const;

  // Update: where every file of an update lands.
  std::string UpdateDir() const;
  // A path relative to Update (a mirrored folder, the fetched main program).
  std::string UpdatePath(const std::string& relative) const;
  // The local file of a row of the file list, its name as RowFileName gives it.
  std::string RowFile(const std::string& name) const;
  // The part of a row's file that a download cut off keeps (partial_file.h),
  // and its record: hidden names in Update of their own, made from a digest
  // of the row's name (name as RowFileName gives it), never the row's name,
  // which the product takes its files from.
  std::string PartFile(const std::string& name) const;
  std::string PartRecord(const std::string& name) const;
  // What every part's and record's name in Update starts with, and what a
  // record's name ends with.
  static constexpr const char* kPartPrefix = ".part-";
  static constexpr const char* kRecordSuffix = ".ini";
  // Update\nowlog: the descriptors of the latest check.
  std::string NowlogDir() const;
  std::string NowlogPath(const std::string& descriptor) const;
  // Update\log: every descriptor ever fetched.
  std::string LogDir() const;
  std::string DescriptorPath(const std::string& descriptor) const;

  // Removes what writers killed mid-write (atomic replaces of the settings
  // file, the installed program, copies) left behind: in the program's
  // folder, the settings file's own folder (settings_path; it may lie
  // elsewhere), Update and the folders directly in it.
  void RemoveAbandonedTemporaryFiles(const std::string& settings_path) const;

 private:
  std::string exe_dir_;
  platform::NoFollowFolder writes_;
};

}  // namespace app
