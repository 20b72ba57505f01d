// The updater's window logic: the fields of the window and its event
// handlers, written against the window interface only, over the model of
// the update that the logic owns (update_model.h) and the window shows. The
// handlers live in several files, one per step of an update:
//   main_window.cpp         creation, close, the error box, event routing,
//                           the model's display
//   update_check.cpp        Button1Click, ListServerFolders
//   descriptor_retrieval.cpp BitBtn2Click, ListRemoteFiles
//   file_list.cpp           Button4Click, FileListHasName
//   download.cpp            Button2Click
//   progress_display.cpp    FTPClientWorkBegin, FTPClientWork, FTPClientWorkEnd
//   signed_update.cpp       the signed release's checks inside the steps above
//   phased_release.cpp      a phased release held back until this installation's turn
//   start_check.cpp         the watched start of the new main program, rollbacks
//   source_check.cpp        the signed check and the rows' fetches from release
//                           sources (release_sources.h)
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/connection_settings.h"
#include "app/delta_fetch.h"
#include "app/folder_mirror.h"
#include "app/kept_files.h"
#include "app/phased_release.h"
#include "app/program_folder.h"
#include "app/progress_display.h"
#include "app/release_names.h"
#include "app/release_sources.h"
#include "app/shell_list_view.h"
#include "app/update_files.h"
#include "app/update_model.h"
#include "app/window_pending_input.h"
#include "ftp/ftp_client.h"
#include "net/anti_freeze.h"
#include "net/component.h"
#include "ui/window.h"
#include "settings/ini_file.h"

namespace app {

// How the last check or download ended, set with the status message that
// ends it: what a caller without a screen reads in place of the texts.
enum class UpdateOutcome {
  kNone,             // running, not begun, or the user kept the open connection
  kUpToDate,         // a check found no file to fetch
  kUpdatesFound,     // a check listed rows
  kCheckFailed,      // a check could not connect, log in or read the server
  kSettingsRefused,  // connection keys that cannot be honoured: nothing was sent
  kTLSRefused,       // a secure connection was asked for and refused (not TLS, certificate, settings)
  kReleaseRefused,   // the signed release, or a file not as signed, was refused
  kRowsFailed,       // a download in which a ticked row failed
  kWriteFailed,      // a download that could not write a local file
  kUpdated,          // a download completed, recorded and put in place
  kRolledBack,       // the kept files put back: the new main program failed to start, or on request
  kRollbackFailed,   // a rollback that could not put every file back, or found nothing kept
};

// One row of the remote listing table: an entry's name and its kind text.
struct TRemoteRow {
  std::string name;
  std::string kind;
};

class TForm1 : public ui::WindowEvents {
 public:
  // ExeDir is the folder of the running executable.
  explicit TForm1(ui::MainWindow& window);
  // ExeDir as given (GBK, ending with a separator): tests run the logic in a
  // program folder of their own.
  TForm1(ui::MainWindow& window, std::string exe_dir);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Handlers.
  void FormCreate();
  void FormCloseQuery(bool& CanClose);
  void Button1Click();  // the update check
  void BitBtn2Click();  // descriptor retrieval, a step of the check
  void Button4Click();  // the file list, a step of the check
  void Button2Click();  // download and apply
  void Button3Click();
  void FTPClientWorkBegin(net::TIdComponent* Sender, net::TWorkMode AWorkMode, int32_t AWorkCountMax);
  void FTPClientWork(net::TIdComponent* Sender, net::TWorkMode AWorkMode, int32_t AWorkCount);
  void FTPClientWorkEnd(net::TIdComponent* Sender, net::TWorkMode AWorkMode);

  // Appends the names of the sub-folders of ProductDir on the server.
  void ListServerFolders(std::vector<std::string>& Names);
  // Fills lvRemote from a listing of the server's current folder, with the
  // rows that the retrieval fetches: the files whose version number, taken
  // from the name, is above local_version. The rest of a listing, however
  // long, is not kept.
  void ListRemoteFiles(int32_t local_version);
  // Whether a row of the file list has exactly this name (bytes, case too).
  bool FileListHasName(const std::string& Name) const;
  // The rows, their states and the versions of the update in hand.
  const UpdateModel& Model() const { return model_; }
  // The byte count of the file in transfer when it is known: during a
  // download, the signed count of the row being fetched (of its patch while
  // that is in transfer), or the size the
  // server reported for a row of type "BIN"; -1 otherwise (listings, the
  // check's files, other rows, whose bar keeps the last "BIN" size).
  int64_t KnownTransferSize() const;

  // Runs a handler the way the window runs every handler: an error that
  // escapes it is shown in the error box, and the program goes on. Nothing
  // escapes: a box that cannot be shown is written to standard error.
  void RunGuarded(const std::function<void()>& handler) noexcept;

  // ui::WindowEvents, each under the guard.
  void ButtonClicked(ui::Control button) override;
  bool CloseQuery() override;

  // The program's title: the executable's name without its extension.
  std::string Title;

  std::string ExeDir;
  // The settings file: updateset.inf in ExeDir unless set otherwise before
  // FormCreate. Every step reads and writes this one file.
  std::string SettingsPath;
  std::unique_ptr<settings::TIniFile> SettingsFile;
  std::string UpdateHost;
  std::string FtpUser;
  std::string FtpPassword;
  // Passive mode and proxies, read with the host and the account.
  ConnectionSettings Connection;
  std::string ProductDir;
  std::string MainAppName;
  double ExpectedFileSize = 0;
  // Where the transfer in progress starts in its file: the bytes of a kept
  // part that it continues (0 for a whole transfer). The bar starts there;
  // the speed counts this run's bytes alone.
  int64_t TransferOffset = 0;
  double TransferStart = 0;
  double TransferSpeed = 0;
  bool Transferring = false;
  // A bandwidth limit in KiB/s in place of max_rate's, set before
  // FormCreate (the command line's --max-rate); 0: the settings file's.
  int64_t MaxRateOverride = 0;
  // Whether a completed download starts the main program it put in place.
  bool StartMainProgram = true;
  // Whether the last download did start it: its file was there and ran.
  bool MainProgramStarted = false;
  UpdateOutcome Outcome = UpdateOutcome::kNone;
  // Why the last check failed or was refused, in the error's own words (the
  // server's reply, the system's error, the key that cannot be honoured);
  // empty when it did not fail. The window keeps its one status message; the
  // command line prints this beside it.
  std::string FailureCause;
  // What the last check left undone without failing for it, in English
  // (folders of a listing past the bound); the window shows nothing of it,
  // the command line prints it.
  std::vector<std::string> Notes;
  // An administrator's --now: a phased release is offered at once, whatever
  // this installation's turn (phased_release.h).
  bool TakePhasedReleaseNow = false;
  // The phased release the last check met above the local version, with
  // this installation's turn; nullopt for none.
  std::optional<PhasedTurn> PhasedRelease;

  // The last rollback: the release it concerned and each file's state, in
  // the order of the restore; empty when none ran.
  RestoreResult Rollback;
  // Puts back what the last completed update replaced and holds its release
  // back, on an administrator's request (start_check.cpp).
  void RollBackOnRequest();

  // The local clock the transfer handlers read (days since 1899-12-30);
  // tests put a clock of their own here.
  double (*Clock)() = nullptr;

  // The release key built into the program (minisign's "RW..." text from the
  // build option UPDATER_PUBLIC_KEY; two separated by a comma), empty for
  // none. With a key (this one, or else public_key of updateset.inf) every
  // update must be signed by it (by either of two).
  std::string BuiltInPublicKey;

  // A local copy of the product folder (GBK, absolute) that the checks read
  // in place of the sources of the settings: the command line's --from.
  std::string FromFolder;
  // Of the last check from release sources (sources, or FromFolder): every
  // source tried and how it went, the check's and the files' tries; empty
  // for a check from updateadd.
  std::vector<SourceAttempt> SourceAttempts() const;
  // The URL of the source that the last check used; empty for none.
  std::string SourceInUse() const;
  // Whether the last check read release sources (sources or FromFolder).
  bool UsedReleaseSources() const { return sources_configured_; }
  // The limits of HTTPS sources, milliseconds: no connection (TCP, proxy,
  // TLS) within the first, no byte within the second once connected. Those
  // of the FTP path; tests that wait for them shorten them.
  int32_t SourceConnectLimit = 120000;
  int32_t SourceIdleLimit = 60000;

  ftp::TIdFTP FTPClient;
  net::TIdAntiFreeze IdAntiFreeze1;
  std::vector<TRemoteRow> lvRemote;
  TShellListView ShellListView1;

 private:
  // The error box of an error's message; standard error when the box fails.
  void ReportError(const std::string& message) noexcept;
  // The model and its display: each change goes to the window as it is
  // made, and nothing shown is read back.
  void ClearUpdateRows();
  void AddUpdateRow(UpdateRow row);
  void SetRowState(size_t row, RowState state);
  void SetLocalVersion(int32_t version);
  void SetOfferedVersion(int32_t version);
  void ShowStatus(const std::string& message);
  // What the user chose for a row, its tick and its name as edited in the
  // list, read from the window into the model when the download reaches
  // the row: a change made during the download counts for the rows not
  // reached yet. False when the row is gone from the list.
  bool TakeUserChoice(size_t row);
  // The end of a download that did not complete: the overall bar back to
  // 0, the message, and Check enabled for another try.
  void EndFailedDownload(const std::string& message, UpdateOutcome outcome);
  // The paths in ExeDir, and its writes that follow no link below it:
  // everything the updater writes lies there (but a settings file given
  // elsewhere).
  ProgramFolder Folder() const { return ProgramFolder(ExeDir); }
  // Fetches a server file into a new local file in the program's folder
  // (what was at that path is replaced, never written through); a download
  // that fails removes what arrived: a cut version file or descriptor would
  // be read as a whole one.
  void DownloadToFile(const std::string& remote, const std::string& local);
  // Copies the fetched main program over the installed one. With a signed
  // file the bytes copied are hashed on their way and must be the signed
  // ones, whatever happened to the fetched file since it was checked.
  enum class InstallResult { kInstalled, kWriteFailed, kNotAsSigned };
  InstallResult InstallMainProgram(const std::string& fetched, const std::string& installed,
                                   const SignedFile* signed_file);
  // The numbers a download records: the version file's, read once per
  // download (the check fetched or wrote it).
  VersionNumbers VersionsToRecord(bool signed_mode) const;

  // Folders under Update (update_check.cpp, folder_mirror.h). Once the
  // check has its rows: the folders that the signed rows' files lie in
  // (signed_mode), or else the listed ones that are not where a file of the
  // update goes, up to the bound less the folders_made before.
  void MirrorFolders(bool signed_mode, const std::vector<std::string>& listed, const std::string& main_program,
                     size_t folders_made);
  // Makes the folders under Update; gives how many it tried.
  size_t MakeFolders(const std::vector<std::string>& folders);
  // Whether anything is at the path under Update; UpdateLookup as a function.
  bool ExistsInUpdate(const std::string& relative) const;
  ExistsUnderUpdate UpdateLookup() const;

  // Signed updates (signed_update.cpp). The key in force: the built-in one,
  // else the settings file's; nullopt for none; EReleaseRefused for a key
  // that is set but not a minisign key.
  // One key, or two while the vendor rotates keys.
  std::optional<ReleaseKeys> ReleaseKey(settings::TIniFile& settings_file) const;
  std::string ReleaseKeyText(settings::TIniFile& settings_file) const;
  // Whether a release key is set (valid or not): every step then fails
  // closed without a verified release, whatever else it holds.
  bool ReleaseKeyConfigured() const;
  // Fetches and verifies the signed release (version file and descriptors)
  // before the check touches anything; raises EReleaseRefused.
  void VerifySignedRelease(const ReleaseKeys& key, settings::TIniFile& settings_file, int32_t local_version);
  // The verified version file in place of the download of the check; its
  // numbers, read from the verified bytes, as signed_versions_.
  void StoreSignedVersionFile();
  // The verified descriptors in place of their downloads; their rows, read
  // from the verified bytes, give signed_files_ and signed_rows_.
  void StoreSignedDescriptors();
  void ForgetSignedRelease();
  // Status message, rows and buttons after a refusal.
  void ShowRefusal(const EReleaseRefused& refusal);
  // What a row's file is checked against; EFileNotAsSigned for a row that
  // the verified release does not give, or without one.
  const SignedFile& SignedFileOf(const std::string& row_name, const std::string& type) const;
  // Fetches a row's file (name as RowFileName gives it) through its part
  // (resumed_fetch.h); with a signed file verified as it arrives. A row that
  // fails leaves no file of its own in Update, only its part to continue.
  void FetchRowFile(const SignedFile* signed_file, const std::string& type, const std::string& remote,
                    const std::string& name);
  // Release sources (source_check.cpp, release_sources.h). The list of
  // FromFolder, else of the sources key; nullopt when neither is given (the
  // FTP server of updateadd and productdir alone). Raises
  // https::ESourceSettingError for a list that cannot be read.
  std::optional<std::vector<https::SourceUrl>> ConfiguredSources() const;
  // The check from the sources: the first whose signed release verifies.
  void CheckFromSources(const std::vector<https::SourceUrl>& urls);
  void MakeSources(const std::vector<https::SourceUrl>& urls, settings::TIniFile& settings_file);
  // A row's file from the sources, the check's first; relative to the
  // product folder.
  // A row's file through its part from transfer, or through a patch that
  // patch_download fetches when one applies (signed rows); the bar's start
  // follows the part.
  void FetchRow(PartialFile& part, const SignedFile* signed_file, PartTransfer& transfer,
                const ProductDownload& patch_download);
  void FetchFromSources(const SignedFile& signed_file, const std::string& relative, const std::string& name);
  // One try of a row's file at one source, verified as it arrives; a try
  // that fails leaves no file.
  void FetchFromSource(https::FileSource& source, const std::string& relative, const std::string& name,
                       const SignedFile& signed_file);
  // After a signed download in which every ticked row completed and one at
  // least: records the release (raises EIniFileException when it cannot be
  // written).
  void RecordSignedRelease(settings::TIniFile& settings_file, bool signed_mode);
  // After the signed release verified (phased_release.cpp): a phased release
  // whose turn has not come for this installation is held back, and the
  // check ends as one that found nothing new; true then.
  bool HoldsBackPhasedRelease(settings::TIniFile& settings_file, int32_t local_version);
  // The ends of a check (update_check.cpp), from updateadd or from release
  // sources alike. Once the rows are listed: patches planned for a signed
  // check, and a release rolled back here taken off offer.
  void SettleOffer(bool signed_mode, int32_t offered_version, const ProgramFolder& folder,
                   const std::string& main_program);
  // A check that failed: message on the status line, the cause kept.
  void FailCheck(std::exception_ptr error, const std::string& message);
  // A check that listed what it found: Download on offer, or up to date.
  void EndCheck();

  // Rollbacks (start_check.cpp). What updates replace, kept for a rollback:
  // one for the program's folder and settings file, made at the first use.
  const KeptFiles& Kept() const;
  // After a completed download that recorded release (0: nothing
  // recorded): its kept files become the ones a rollback restores; then the
  // main program is started, and watched for start_check seconds when the
  // settings ask for it; the window closes unless the start failed and the
  // update was rolled back.
  void FinishInstall(const std::string& installed, bool start, int32_t release);
  // Whether a check that found release on offer offers nothing: it was
  // rolled back here.
  bool HoldsBack(int32_t release);
  // Restores the kept files; cause is the status message's reason part
  // for an automatic rollback, empty for one on request.
  void RollBackKept(const std::string& cause);

  mutable std::unique_ptr<KeptFiles> kept_;
  mutable std::string kept_settings_path_;
  std::unique_ptr<ReleaseSources> sources_;
  bool sources_configured_ = false;
  std::optional<VerifiedRelease> signed_release_;
  SignedFiles signed_files_;
  // Of the verified release: the numbers of its version file, and the rows
  // of each descriptor, newest first. Parsed once, from the bytes that were
  // verified: the copies written to disk are never read back.
  std::optional<VersionNumbers> signed_versions_;
  std::vector<std::vector<DescriptorRow>> signed_rows_;
  // The patch of the signed row in hand, prepared before its local file goes.
  RowDelta row_delta_;

  UpdateModel model_;
  ui::MainWindow& window_;
  WindowPendingInput window_input_{window_};
  // Panel 1's text, rebuilt in place on every block of a transfer.
  std::string speed_text_;
  PendingInputCadence input_cadence_;
};

// The error box's text for an error message: a period is appended when the
// last byte sorts after "." in byte order.
std::string ErrorBoxMessage(const std::string& message);
// The message of an error, as an error box would give it.
std::string ErrorText(std::exception_ptr error);

}  // namespace app
