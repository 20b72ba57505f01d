// Descriptor retrieval: every descriptor in the server's log/ folder whose
// version number is above the local version is fetched into Update\nowlog
// (this check's descriptors) and Update\log (all descriptors ever fetched).
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/texts.h"
#include "platform/files.h"
#include "release/descriptor_name.h"
#include "release/safe_paths.h"

namespace app {
namespace {

const std::string& KindText(ftp::TFTPListItemType kind) {
  switch (kind) {
    case ftp::litDirectory:
      return texts::kKindDirectory;
    case ftp::litSymbolicLink:
      return texts::kKindLink;
    case ftp::litFile:
      break;
  }
  return texts::kKindFile;
}

}  // namespace

void TForm1::BitBtn2Click() {
  const ProgramFolder folder = Folder();
  const std::string nowlog = folder.NowlogDir();
  if (platform::DirectoryExists(nowlog)) {
    // Never through a link: a nowlog that is one is not emptied.
    for (const platform::FolderEntry& entry : ShellListView1.List(nowlog)) {
      if (!entry.is_folder && platform::FileExists(entry.path)) folder.Writes().DeleteFile(entry.path);
    }
  }

  // A signed release brings its verified descriptors along; with a key set
  // nothing unsigned is fetched.
  if (ReleaseKeyConfigured()) {
    if (signed_release_) StoreSignedDescriptors();
    return;
  }

  // The local version that the check has just read (and shown).
  if (!model_.local_version) throw std::logic_error("descriptor retrieval before the check read the local version");
  const int32_t local_version = *model_.local_version;
  if (FTPClient.Connected()) {
    FTPClient.ChangeFolder(ProductDir + "log/");
    ListRemoteFiles(local_version);
  }

  for (const TRemoteRow& row : lvRemote) {
    if (row.kind != texts::kKindFile) continue;
    if (!(local_version < DescriptorVersion(row.name))) continue;
    // A name that would place the copies outside the two folders is not fetched.
    if (!IsSafeEntryName(row.name)) continue;
    const std::string remote = ProductDir + "log/" + row.name;
    DownloadToFile(remote, folder.NowlogPath(row.name));
    DownloadToFile(remote, folder.DescriptorPath(row.name));
  }
}

void TForm1::ListRemoteFiles(int32_t local_version) {
  // Only the descriptors to fetch are kept: a log/ folder of a million old
  // descriptors costs its listing's text, not a row for each.
  std::vector<TRemoteRow> rows;
  const auto keep = [&rows, local_version](const ftp::TIdFTPListItem& item) {
    if (item.EntryKind == ftp::litFile && local_version < DescriptorVersion(item.EntryName)) {
      rows.push_back(TRemoteRow{item.EntryName, KindText(item.EntryKind)});
    }
  };
  bool listed = false;
  try {
    FTPClient.ListFolder(nullptr, "", true);
    listed = true;
  } catch (const ftp::EIdProtocolReplyError&) {
    // A listing the server refuses (450 or 550 for an empty folder) is not
    // reported: the table is rebuilt from the last listing that succeeded.
    // Any other failure (a broken or silent connection, a listing too long)
    // goes to the check, which must not call the product up to date then.
  }
  const ftp::TIdFTP::ListingScan scan = FTPClient.ScanListing(keep);
  // Lines of which none reads (a layout of the server's own) are not an
  // empty folder: calling the product up to date would hide the updates
  // that stand on the server.
  if (listed && scan.entries == 0 && scan.skipped_lines > 0) {
    throw std::runtime_error("The listing of " + ProductDir + "log/ cannot be read: none of its " +
                             std::to_string(scan.skipped_lines) + " lines is in a layout the client knows.");
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TRemoteRow& a, const TRemoteRow& b) { return RemoteNameLess(a.name, b.name); });
  lvRemote = std::move(rows);
}

}  // namespace app
