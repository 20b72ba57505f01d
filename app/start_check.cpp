// The end of a completed update: the kept files become the ones a rollback
// restores, the new main program starts, and with start_check it is watched
// for that long; one that ends with a non-zero status or by a signal in
// that time has the update rolled back. And the rollback an administrator
// asks for.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/texts.h"
#include "platform/files.h"
#include "platform/watched_program.h"

namespace app {
namespace {

// How long one sleep of the watch lasts at most: the window handles its
// input between two, so it answers within this.
constexpr int kWatchSliceMilliseconds = 100;
// The longest watch: a day; a larger value is taken as this.
constexpr int32_t kMaxStartCheckSeconds = 86400;

}  // namespace

const KeptFiles& TForm1::Kept() const {
  // The settings file may be named after construction (--settings).
  if (!kept_ || kept_settings_path_ != SettingsPath) {
    kept_ = std::make_unique<KeptFiles>(Folder(), SettingsPath);
    kept_settings_path_ = SettingsPath;
  }
  return *kept_;
}

void TForm1::FinishInstall(const std::string& installed, bool start, int32_t release) {
  if (release != 0 && !Kept().Complete(release)) {
    Notes.push_back("The files this update replaced could not be kept for a rollback.");
  }
  if (!start) {
    window_.RequestClose();
    return;
  }
  const int32_t seconds = std::min(
      settings::TIniFile(SettingsPath).ReadIntegerValue(texts::kSettingsSection, "start_check", 0),
      kMaxStartCheckSeconds);
  if (seconds <= 0) {
    MainProgramStarted = platform::OpenFile(installed);
    window_.RequestClose();
    return;
  }
  std::unique_ptr<platform::WatchedProgram> program = platform::WatchedProgram::Start(installed);
  if (!program) {
    // No program to watch (a document that its viewer opens): started as
    // without the setting.
    MainProgramStarted = platform::OpenFile(installed);
    window_.RequestClose();
    return;
  }
  MainProgramStarted = true;
  ShowStatus(texts::kWatchingStart);
  window_.ProcessAllPendingInput();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  platform::WatchedProgram::Status status;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    status = program->Wait(static_cast<int>(std::min<int64_t>(left.count(), kWatchSliceMilliseconds)));
    if (status.state != platform::WatchedProgram::State::kRunning) break;
    window_.ProcessAllPendingInput();
    // Closed meanwhile: the user leaves the program to run unwatched.
    if (window_.IsClosed()) return;
  }
  const bool failed = (status.state == platform::WatchedProgram::State::kExited && status.code != 0) ||
                      status.state == platform::WatchedProgram::State::kSignalled;
  if (!failed) {
    ShowStatus(texts::kReady);
    window_.RequestClose();
    return;
  }
  MainProgramStarted = false;
  const std::string cause = status.state == platform::WatchedProgram::State::kSignalled
                                ? texts::kSignalText + std::to_string(status.code)
                                : texts::kExitCodeText + std::to_string(status.code);
  FailureCause = status.state == platform::WatchedProgram::State::kSignalled
                     ? "the new main program was ended by signal " + std::to_string(status.code)
                     : "the new main program exited with status " + std::to_string(status.code);
  FailureCause += " within start_check (" + std::to_string(seconds) + " s)";
  RollBackKept(cause);
}

void TForm1::RollBackOnRequest() {
  Outcome = UpdateOutcome::kNone;
  FailureCause.clear();
  RollBackKept("");
}

void TForm1::RollBackKept(const std::string& cause) {
  Rollback = Kept().Restore();
  window_.SetProgressPosition(ui::ProgressBar::ProgressBar2, 0);
  window_.SetEnabled(ui::Control::Button1, true);
  window_.SetEnabled(ui::Control::Button2, false);
  switch (Rollback.kind) {
    case RestoreResult::Kind::kRestored: {
      ShowStatus(cause.empty() ? std::string(texts::kRolledBackOnRequest)
                               : texts::kStartFailedPrefix + cause + texts::kRolledBackSuffix);
      Outcome = UpdateOutcome::kRolledBack;
      // The versions are those before the update again.
      settings::TIniFile settings_file(SettingsPath);
      SetLocalVersion(settings_file.ReadIntegerValue(texts::kSettingsSection, "client_version", 1));
      return;
    }
    case RestoreResult::Kind::kFailed: {
      ShowStatus(texts::kRollbackFailed);
      Outcome = UpdateOutcome::kRollbackFailed;
      std::string states;
      for (const RestoredFile& file : Rollback.files) {
        states += "\n" + file.path + ": " + RestoredStateName(file.state);
        if (!file.reason.empty()) states += " (" + file.reason + ")";
      }
      if (!FailureCause.empty()) FailureCause += "; ";
      FailureCause += "the rollback of release " + std::to_string(Rollback.release) +
                      " stopped; the kept copies stay in Update/.kept/last" + states;
      ReportError("The rollback stopped; the kept copies stay in Update/.kept/last." + states);
      return;
    }
    case RestoreResult::Kind::kNothingKept:
      ShowStatus(texts::kNothingKept);
      Outcome = UpdateOutcome::kRollbackFailed;
      if (!FailureCause.empty()) FailureCause += "; ";
      FailureCause += "no update is kept to roll back";
      return;
  }
}

bool TForm1::HoldsBack(int32_t release) {
  const int32_t held =
      settings::TIniFile(SettingsPath).ReadIntegerValue(texts::kSettingsSection, kHeldBackReleaseKey, 0);
  if (held <= 0 || release > held) return false;
  Notes.push_back("Release " + std::to_string(release) + " is held back (" + kHeldBackReleaseKey + "=" +
                  std::to_string(held) + "): it was rolled back here; a newer release is offered.");
  return true;
}

}  // namespace app
