// The update check: connect, mirror the product's folders, fetch the version
// file, then the descriptors and the file list.
#include <algorithm>
#include <string>
#include <vector>

#include "app/folder_mirror.h"
#include "app/main_window.h"
#include "app/texts.h"
#include "app/tls_settings.h"
#include "platform/files.h"
#include "release/safe_paths.h"

namespace app {

using ui::Control;

void TForm1::Button1Click() {
  Outcome = UpdateOutcome::kNone;
  FailureCause.clear();
  Notes.clear();
  PhasedRelease.reset();
  ShowStatus(texts::kChecking);
  window_.SetEnabled(Control::Button1, false);

  if (FTPClient.Connected()) {
    if (!window_.Confirm(texts::kDisconnectQuestion)) return;
    try {
      if (Transferring) FTPClient.AbortTransfer();
      FTPClient.SignOff();
    } catch (...) {
      window_.Information(Title, texts::kTransferBusy);
    }
  }

  // Connection keys that cannot be honoured: nothing is sent, rather than
  // reaching the server some other way than the user asked.
  if (!Connection.Refusal().empty()) {
    ShowStatus(texts::kSettingsRefused);
    Outcome = UpdateOutcome::kSettingsRefused;
    FailureCause = Connection.Refusal();
    window_.SetEnabled(Control::Button1, true);
    return;
  }

  // Release sources, when the settings or the command line name them, take
  // the place of updateadd: a signed check from the first that serves.
  sources_.reset();
  sources_configured_ = false;
  std::optional<std::vector<https::SourceUrl>> source_urls;
  try {
    source_urls = ConfiguredSources();
  } catch (const std::exception& error) {
    ShowStatus(texts::kSettingsRefused);
    Outcome = UpdateOutcome::kSettingsRefused;
    FailureCause = error.what();
    window_.SetEnabled(Control::Button1, true);
    return;
  }
  if (source_urls) {
    sources_configured_ = true;
    CheckFromSources(*source_urls);
    return;
  }

  try {
    FTPClient.Host = UpdateHost;
    FTPClient.Port = 21;
    FTPClient.Username = FtpUser;
    FTPClient.Password = FtpPassword;
    Connection.ApplyTo(FTPClient);
    FTPClient.Connect(true, -1);
    window_.SetStatusPanel(0, texts::kConnected);

    settings::TIniFile settings_file(SettingsPath);
    const int32_t local_version = settings_file.ReadIntegerValue(texts::kSettingsSection, "client_version", 1);
    SetLocalVersion(local_version);
    ProductDir = settings_file.ReadTextValue(texts::kSettingsSection, "productdir", "/qt482/");
    window_.SetText(Control::CurrentDirEdit, ProductDir);

    FTPClient.ChangeFolder(ProductDir);
    ForgetSignedRelease();
    const std::optional<ReleaseKeys> key = ReleaseKey(settings_file);
    if (key) VerifySignedRelease(*key, settings_file, local_version);
    if (key && HoldsBackPhasedRelease(settings_file, local_version)) return;
    // Folders under Update: with a key only those that the signed rows'
    // files lie in, without one those of the product folder's listing; in
    // both cases once the rows are known (MirrorFolders), but Update/log,
    // which takes the descriptors before that.
    const std::string main_program = settings_file.ReadTextValue("mainapp", "Sys_name", "Oxbar_tn.exe");
    std::vector<std::string> listed;
    size_t folders_made = 0;
    const ProgramFolder folder = Folder();
    if (key) {
      folder.Writes().MakeFolder(folder.LogDir());
    } else {
      ListServerFolders(listed);
      std::vector<std::string> log_folders;
      for (const std::string& name : listed) {
        if (texts::UpperAscii(name) == "LOG") log_folders.push_back(name);
      }
      folders_made += MakeFolders(PlanListedFolders(log_folders, {main_program}, UpdateLookup(),
                                                    kMaxListedFoldersPerCheck).folders);
    }

    // The version file on disk is written for the download to record; the
    // check reads its numbers once, a signed one from the verified bytes.
    Kept().Keep(folder.VersionFile());
    folder.Writes().DeleteFile(folder.VersionFile());
    int32_t offered_version = 1;
    if (key) {
      StoreSignedVersionFile();
      offered_version = signed_versions_->client_version;
    } else {
      DownloadToFile(ProductDir + kVersionFilePath, folder.VersionFile());
      offered_version = ReadVersionNumbers(settings::TIniFileSnapshot(folder.VersionFile())).client_version;
    }
    SetOfferedVersion(offered_version);

    BitBtn2Click();
    Button4Click();
    MirrorFolders(key.has_value(), listed, main_program, folders_made);
    SettleOffer(key.has_value(), offered_version, folder, main_program);
  } catch (const EReleaseRefused& refusal) {
    FailureCause = refusal.what();
    ShowRefusal(refusal);
    return;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    FailCheck(error, CheckFailedMessage(error));
    return;
  }
  EndCheck();
}

void TForm1::SettleOffer(bool signed_mode, int32_t offered_version, const ProgramFolder& folder,
                         const std::string& main_program) {
  // What the signed rows will fetch: patches where the local files allow.
  if (signed_mode) {
    const DeltaTotals totals = PlanDeltas(model_.rows, signed_files_, folder, main_program);
    if (totals.saved > 0) ShowStatus(DeltaStatusText(totals));
  }
  // A release rolled back here is not offered again.
  if (HoldsBack(offered_version)) ClearUpdateRows();
}

void TForm1::FailCheck(std::exception_ptr error, const std::string& message) {
  // Nothing is undone and the error's own text is not shown; a secure
  // connection that failed says why.
  FailureCause = ErrorText(error);
  ShowStatus(message);
  Outcome = IsTLSRefusal(error) ? UpdateOutcome::kTLSRefused : UpdateOutcome::kCheckFailed;
  window_.SetEnabled(Control::Button1, true);
}

void TForm1::EndCheck() {
  if (!model_.rows.empty()) {
    Outcome = UpdateOutcome::kUpdatesFound;
    window_.SetEnabled(Control::Button2, true);
  } else {
    ShowStatus(texts::kUpToDate);
    Outcome = UpdateOutcome::kUpToDate;
    window_.SetEnabled(Control::Button1, true);
  }
}

void TForm1::ListServerFolders(std::vector<std::string>& Names) {
  FTPClient.ChangeFolder(ProductDir);
  FTPClient.ListFolder(nullptr, "", true);
  // Only the folders' names are kept, not an entry per line.
  FTPClient.ScanListing([&Names](const ftp::TIdFTPListItem& item) {
    if (item.EntryKind == ftp::litDirectory) Names.push_back(item.EntryName);
  });
}

void TForm1::MirrorFolders(bool signed_mode, const std::vector<std::string>& listed, const std::string& main_program,
                           size_t folders_made) {
  // Where the update's files go under Update: a folder there would fail
  // their rows, this time and every time after.
  std::vector<std::string> files;
  if (signed_mode) {
    for (const auto& [name, file] : signed_files_) {
      if (file.type != "SCRIPTS") files.push_back(RowFileName(name, file.type));
    }
    MakeFolders(PlanSignedFolders(files, UpdateLookup()).folders);
    return;
  }
  files.push_back(main_program);
  for (const UpdateRow& row : model_.rows) {
    const std::string type = texts::UpperAscii(row.type);
    if (type != "SCRIPTS") files.push_back(RowFileName(row.name, type));
  }
  const size_t bound = kMaxListedFoldersPerCheck - std::min(folders_made, kMaxListedFoldersPerCheck);
  const FolderPlan plan = PlanListedFolders(listed, files, UpdateLookup(), bound);
  MakeFolders(plan.folders);
  if (plan.bound_reached) {
    Notes.push_back("The product folder lists more folders than one check makes (at most " +
                    std::to_string(kMaxListedFoldersPerCheck) + "); the others were not made under Update/.");
  }
}

size_t TForm1::MakeFolders(const std::vector<std::string>& folders) {
  // A folder that cannot be made is not reported: a row whose file goes
  // there fails. A link in the place of a folder is replaced by a real one.
  const ProgramFolder program_folder = Folder();
  for (const std::string& folder : folders) program_folder.Writes().MakeFolder(program_folder.UpdatePath(folder));
  return folders.size();
}

ExistsUnderUpdate TForm1::UpdateLookup() const {
  return [this](const std::string& relative) { return ExistsInUpdate(relative); };
}

bool TForm1::ExistsInUpdate(const std::string& relative) const {
  // A link is not a folder that is there: making the folder replaces it.
  const ProgramFolder folder = Folder();
  const std::string path = folder.UpdatePath(relative);
  if (folder.Writes().IsLink(path)) return false;
  return platform::FileExists(path) || platform::DirectoryExists(path);
}

}  // namespace app
