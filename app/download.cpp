// Download and apply: fetch every ticked row into Update; when all of them
// completed, record the server's version numbers, put the new main program
// in place, start it, close; otherwise say so and let the user check again.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/folder_mirror.h"
#include "app/main_window.h"
#include "app/texts.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "release/safe_paths.h"
#include "release/verifying_stream.h"

namespace app {
namespace {

class EUnsafeName : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the hash of a copy goes: nothing is kept but the hash itself.
class DiscardStream : public platform::Stream {
 public:
  int64_t Size() const override { return written_; }
  void SetSize(int64_t) override {}
  int64_t Position() const override { return written_; }
  void Seek(int64_t) override {}
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void*, size_t count) override { written_ += static_cast<int64_t>(count); }

 private:
  int64_t written_ = 0;
};

// A file this download fetched: its row and, in a signed download, what it
// was checked against.
struct FetchedFile {
  size_t row = 0;
  std::optional<SignedFile> signed_file;
};

}  // namespace

using ui::Control;
using ui::ProgressBar;

void TForm1::Button2Click() {
  Outcome = UpdateOutcome::kNone;
  MainProgramStarted = false;
  // Signed or not is what is configured: with a key set and no verified
  // release every row fails and nothing is installed or recorded.
  const bool signed_mode = ReleaseKeyConfigured();
  ShowStatus(texts::kDownloading);
  window_.SetEnabled(Control::Button1, false);
  window_.SetEnabled(Control::Button2, false);

  const size_t rows = model_.rows.size();
  window_.SetProgressRange(ProgressBar::ProgressBar2, 0, static_cast<int>(rows));
  // The overall bar's position: every download before ended with it at 0.
  int rows_advanced = 0;

  // The numbers to record, read once, when a row first completes.
  std::optional<VersionNumbers> versions;
  const ProgramFolder folder = Folder();
  bool row_failed = false;    // a ticked row ended "失败"
  bool local_failure = false;  // ... because a local file could not be written
  bool refused_file = false;   // ... because a file was not the signed one
  // The local files this download fetched, by their paths on disk.
  std::map<std::string, FetchedFile> completed;
  // A signed row's patch applies to the installed main program for its row.
  const std::string main_program =
      settings::TIniFile(SettingsPath).ReadTextValue("mainapp", "Sys_name", "Oxbar_tn.exe");

  for (size_t row = 0; row < rows && TakeUserChoice(row); ++row) {
    if (model_.rows[row].ticked) {
      SetRowState(row, RowState::kDownloading);
      const std::string type = texts::UpperAscii(model_.rows[row].type);
      const std::string row_name = model_.rows[row].name;
      const std::string name = RowFileName(row_name, type);
      const std::string local = folder.RowFile(name);
      bool ok = false;
      try {
        // A name that would reach outside Update, or a row that the signed
        // release does not give (a name edited in the list), is refused
        // before its local file is touched.
        if (!IsSafeRelativeName(name) || KeptFiles::IsKeptName(name)) throw EUnsafeName("unsafe name");
        const SignedFile* signed_file = signed_mode ? &SignedFileOf(row_name, type) : nullptr;
        // An empty folder where the file goes (a listed folder that an
        // earlier check mirrored) would fail the row at every try.
        if (type != "SCRIPTS") folder.Writes().RemoveEmptyFolder(local);
        Kept().Keep(local);
        row_delta_ = RowDelta();
        if (signed_file && type != "SCRIPTS") row_delta_.Prepare(*signed_file, PatchBasePath(folder, name, main_program));
        folder.Writes().DeleteFile(local);
        if (type == "BIN") {
          const std::string remote = ProductDir + "Bin/" + name;
          // From release sources the signed byte count is the size.
          ExpectedFileSize = sources_ && signed_file != nullptr ? static_cast<double>(signed_file->bytes)
                                                                : FTPClient.QuerySize(remote);
          FetchRowFile(signed_file, type, remote, name);
        } else {
          FetchRowFile(signed_file, type, ProductDir + name, name);
        }
        row_delta_.Record(model_.rows[row]);
        SetRowState(row, RowState::kDone);
        if (!versions) versions = VersionsToRecord(signed_mode);
        ok = true;
        if (type != "SCRIPTS") {
          completed[platform::ResolvePath(local)] =
              FetchedFile{row, signed_file ? std::optional<SignedFile>(*signed_file) : std::nullopt};
        }
      } catch (const EFileNotAsSigned&) {
        refused_file = true;  // not the signed file: the server's doing, not the disk's
      } catch (const platform::EStreamError&) {
        local_failure = true;  // the file could not be created or written
      } catch (...) {
      }
      if (!ok) {
        SetRowState(row, RowState::kFailed);
        row_failed = true;
        continue;  // a failed row does not advance the overall bar
      }
    }
    window_.SetProgressPosition(ProgressBar::ProgressBar2, ++rows_advanced);
    window_.ProcessAllPendingInput();
  }

  // Recorded versions say the update is in place, so they are written only
  // when every ticked row completed: after a failed row the next check must
  // offer the same files again. And a new main program beside files of the
  // old version is worse than the old product: it is put in place (and
  // started, and the window closed) only with everything else. A signed
  // download that did not complete installs nothing either.
  if (row_failed) {
    EndFailedDownload(local_failure ? texts::kDownloadWriteFailed
                      : signed_mode ? texts::kSignedDownloadFailed
                                    : texts::kDownloadIncomplete,
                      local_failure  ? UpdateOutcome::kWriteFailed
                      : refused_file ? UpdateOutcome::kReleaseRefused
                                     : UpdateOutcome::kRowsFailed);
    return;
  }
  // The new main program goes in place before the versions are recorded:
  // a copy that fails (a full disk) leaves the installed one whole, and the
  // update then stays on offer instead of being recorded as done. With a
  // signed release only a main program fetched and verified just now is
  // used, and only as long as its bytes are still the signed ones: what is
  // copied is hashed again, so a file changed or swapped in Update since
  // its check is refused like a file that arrived not as signed.
  MainAppName = settings::TIniFile(SettingsPath).ReadTextValue("mainapp", "Sys_name", "Oxbar_tn.exe");
  const bool main_app_safe = IsSafeRelativeName(MainAppName);
  const std::string installed = folder.InstalledMainProgram(MainAppName);
  if (main_app_safe) {
    const std::string fetched = folder.UpdatePath(MainAppName);
    const auto verified = completed.find(platform::ResolvePath(fetched));
    const bool verified_now = verified != completed.end() && verified->second.signed_file;
    if (platform::FileExists(fetched) && (!signed_mode || verified_now)) {
      const InstallResult result =
          InstallMainProgram(fetched, installed, signed_mode ? &*verified->second.signed_file : nullptr);
      if (result == InstallResult::kNotAsSigned) {
        SetRowState(verified->second.row, RowState::kFailed);
        folder.Writes().DeleteFile(fetched);
        EndFailedDownload(texts::kSignedDownloadFailed, UpdateOutcome::kReleaseRefused);
        return;
      }
      if (result == InstallResult::kWriteFailed) {
        EndFailedDownload(texts::kDownloadWriteFailed, UpdateOutcome::kWriteFailed);
        return;
      }
    }
  }

  try {
    // Without a completed row no version file was read: writing the
    // defaults would make the next check offer old descriptors again; nor
    // is a signed release recorded then, as nothing of it was installed.
    if (versions) {
      // Each write rewrites the file, and any of them can fail. client_version
      // decides what the next check offers, so it goes last: a failure before
      // it leaves the update on offer, never a failure that looks like
      // success. The signed release goes before it, as alone it refuses
      // nothing that the server offers (its own release is not older).
      settings::TIniFile settings_file(SettingsPath);
      settings_file.WriteIntegerValue(texts::kSettingsSection, "database_version", versions->database_version);
      RecordSignedRelease(settings_file, signed_mode);
      settings_file.WriteIntegerValue(texts::kSettingsSection, "client_version", versions->client_version);
    }
  } catch (const settings::EIniFileException& error) {
    ReportError(error.what());
    EndFailedDownload(texts::kDownloadWriteFailed, UpdateOutcome::kWriteFailed);
    return;
  }

  window_.SetProgressPosition(ProgressBar::ProgressBar2, 0);
  ShowStatus(texts::kReady);
  Outcome = UpdateOutcome::kUpdated;
  FinishInstall(installed, main_app_safe && StartMainProgram, versions ? versions->client_version : 0);
}

TForm1::InstallResult TForm1::InstallMainProgram(const std::string& fetched, const std::string& installed,
                                                 const SignedFile* signed_file) {
  // What is installed now goes back at a rollback; one that cannot be kept
  // is not replaced.
  try {
    Kept().Keep(installed, true);
  } catch (const platform::EStreamError&) {
    return InstallResult::kWriteFailed;
  }
  if (signed_file == nullptr) {
    return platform::CopyFileOver(fetched, Folder().Writes(), installed) ? InstallResult::kInstalled
                                                                       : InstallResult::kWriteFailed;
  }
  DiscardStream discard;
  VerifyingStream verified(discard, signed_file->bytes, signed_file->hash);
  try {
    return platform::CopyFileOver(fetched, Folder().Writes(), installed, &verified, [&] { verified.Finish(); })
               ? InstallResult::kInstalled
               : InstallResult::kWriteFailed;
  } catch (const EFileNotAsSigned&) {
    return InstallResult::kNotAsSigned;
  }
}

VersionNumbers TForm1::VersionsToRecord(bool signed_mode) const {
  // A signed download records the numbers that were verified, never what
  // the file on disk says by now.
  if (signed_mode && signed_versions_) return *signed_versions_;
  return ReadVersionNumbers(settings::TIniFileSnapshot(Folder().VersionFile()));
}

void TForm1::EndFailedDownload(const std::string& message, UpdateOutcome outcome) {
  window_.SetProgressPosition(ProgressBar::ProgressBar2, 0);
  ShowStatus(message);
  Outcome = outcome;
  window_.SetEnabled(Control::Button1, true);
}

}  // namespace app
