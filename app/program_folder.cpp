/*
 * Builds each path of the program folder by joining strings onto exe_dir_, which already ends with
 * a separator, so every path is plain concatenation with no normalising; paths below Update use
 * "\" or "/" exactly as spelled here. Part and record names come from a digest of the row's name,
 * so they never reveal or collide with it. The removal of abandoned temporary files walks the
 * program folder, the settings file's folder when it differs, Update and Update's direct
 * subfolders.
 */
#include "app/program_folder.h"

#include "app/texts.h"
#include "platform/atomic_file.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace app {

// Only "/" is searched, so "a/b/c.exe" gives "a/b/" and a path without "/" gives the empty string.
std::string FolderOf(const std::string& path) {
  const size_t last = path.rfind('/');
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string ProgramFolder::SettingsFile() const { return exe_dir_ + texts::kSettingsFileName; }

std::string ProgramFolder::VersionFile() const { return exe_dir_ + "version.ini"; }

std::string ProgramFolder::InstalledMainProgram(const std::string& name) const { return exe_dir_ + name; }

std::string ProgramFolder::UpdateDir() const { return exe_dir_ + "Update"; }

std::string ProgramFolder::UpdatePath(const std::string& relative) const { return UpdateDir() + "\\" + relative; }

std::string ProgramFolder::RowFile(const std::string& name) const { return UpdateDir() + "/" + name; }

std::string ProgramFolder::PartFile(const std::string& name) const {
  // 16 bytes of the digest: a name of fixed length whatever the row's, with
  // no separator in it.
  const platform::Blake2b512Digest digest = platform::Blake2b512::Of(name);
  // Equal row names always give the same part, so a later run finds the part that an earlier run
  // kept.
  return UpdateDir() + "/" + kPartPrefix + platform::HexText(digest.data(), 16);
}

// The record's name is the part's name plus the suffix, so each record lies beside its part.
std::string ProgramFolder::PartRecord(const std::string& name) const { return PartFile(name) + kRecordSuffix; }

std::string ProgramFolder::NowlogDir() const { return UpdatePath("nowlog"); }

std::string ProgramFolder::NowlogPath(const std::string& descriptor) const { return NowlogDir() + "\\" + descriptor; }

std::string ProgramFolder::LogDir() const { return UpdatePath("log"); }

std::string ProgramFolder::DescriptorPath(const std::string& descriptor) const { return LogDir() + "\\" + descriptor; }

void ProgramFolder::RemoveAbandonedTemporaryFiles(const std::string& settings_path) const {
  // Resolved forms are compared below, so two spellings of one folder are swept once.
  const std::string program_folder = platform::ResolvePath(exe_dir_);
  platform::RemoveAbandonedTemporaryFiles(program_folder);
  // A settings file given elsewhere is rewritten in its own folder.
  const std::string settings_folder = platform::ResolvePath(FolderOf(settings_path));
  if (settings_folder != program_folder) platform::RemoveAbandonedTemporaryFiles(settings_folder);
  const std::string update = UpdateDir();
  // Returns early when Update does not exist yet.
  if (!platform::DirectoryExists(update)) return;
  platform::RemoveAbandonedTemporaryFiles(platform::ResolvePath(update));
  // nowlog, log and the mirrors of the server's folders.
  for (const platform::FolderEntry& entry : platform::ListFolder(update)) {
    if (entry.is_folder) platform::RemoveAbandonedTemporaryFiles(platform::ResolvePath(entry.path));
  }
}

}  // namespace app
