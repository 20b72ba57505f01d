#include "app/phased_release.h"

#include <chrono>
#include <string>

#include "app/main_window.h"
#include "app/texts.h"
#include "platform/system_random.h"
#include "release/rollout.h"

namespace app {
namespace {

using release::InstallationId;

std::optional<InstallationId> KeptIdentifier(settings::TCustomIniFile& settings_file) {
  return release::ParseInstallationId(settings_file.ReadTextValue(texts::kSettingsSection, kInstallationIdKey, ""));
}

// A new identifier, written through the settings file's own (whole-file,
// atomic) write; nullopt when it cannot be made or kept.
std::optional<InstallationId> NewIdentifier(settings::TCustomIniFile& settings_file) {
  try {
    InstallationId id{};
    platform::SystemRandomBytes(id.data(), id.size());
    settings_file.WriteTextValue(texts::kSettingsSection, kInstallationIdKey, release::InstallationIdText(id));
    // Kept only if the next check reads the same (a file that shadows the
    // key, say, would give a new turn at every check).
    if (KeptIdentifier(settings_file) == id) return id;
  } catch (const platform::ERandomUnavailable&) {
  } catch (const settings::EIniFileException&) {
  }
  return std::nullopt;
}

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::optional<PhasedTurn> DecidePhasedRelease(const release::ReleaseComment& version, int32_t local_version,
                                              settings::TCustomIniFile& settings_file, int64_t now, bool take_now) {
  if (!release::IsPhased(version) || version.release <= local_version) return std::nullopt;
  PhasedTurn phased{version.release, version.published, version.rollout_days, std::nullopt, false};
  std::optional<InstallationId> id = KeptIdentifier(settings_file);
  if (!take_now && now < release::RolloutEnd(version) && !id) {
    id = NewIdentifier(settings_file);
    if (!id) phased.turn = release::RolloutEnd(version);
  }
  if (id) phased.turn = release::TurnOf(version, *id);
  phased.held_back = !take_now && phased.turn && now < *phased.turn;
  return phased;
}

bool TForm1::HoldsBackPhasedRelease(settings::TIniFile& settings_file, int32_t local_version) {
  PhasedRelease = DecidePhasedRelease(signed_release_->version, local_version, settings_file, UnixNow(),
                                      TakePhasedReleaseNow);
  if (!PhasedRelease || !PhasedRelease->held_back) return false;
  // Until its turn the installation sees what it sees when nothing is new.
  ForgetSignedRelease();
  ClearUpdateRows();
  SetOfferedVersion(local_version);
  Notes.push_back("release " + std::to_string(PhasedRelease->release) + " is rolled out over " +
                  std::to_string(PhasedRelease->rollout_days) + " days from " +
                  release::FormatUtcTime(PhasedRelease->published) + "; this installation's turn comes at " +
                  release::FormatUtcTime(*PhasedRelease->turn) + " (--now takes it at once)");
  ShowStatus(texts::kUpToDate);
  Outcome = UpdateOutcome::kUpToDate;
  window_.SetEnabled(ui::Control::Button1, true);
  return true;
}

}  // namespace app
