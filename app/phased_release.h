// The client's side of a phased rollout (release/rollout.h): whether the
// check offers a verified release now or holds it back until this
// installation's turn, and the installation's identifier in the settings
// file, made the first time it is needed.
#pragma once

#include <cstdint>
#include <optional>

#include "release/release_comment.h"
#include "settings/ini_file.h"

namespace app {

// The key of [kvdatacont] that keeps the installation's identifier: 32
// lower-case hexadecimal digits from the system's random bytes.
inline constexpr const char* kInstallationIdKey = "installation_id";

// A phased release that a check met above the local version.
struct PhasedTurn {
  int32_t release = 0;
  int64_t published = 0;  // seconds since 1970, UTC
  int32_t rollout_days = 0;
  // This installation's turn; nullopt when no identifier was needed and none
  // is kept (the period over, or --now before the first phased release).
  std::optional<int64_t> turn;
  bool held_back = false;  // not offered at this check: its turn has not come
};

// The decision for the verified version file at now (seconds since 1970,
// UTC): nullopt when its release is not phased or not above local_version.
// Before the period's end, and unless take_now, the installation's identifier
// is read, or made and written when there is none (or none that reads as
// one); an identifier that cannot be made or written puts the installation
// last, at the period's end, so that its answer still never goes on and off.
std::optional<PhasedTurn> DecidePhasedRelease(const release::ReleaseComment& version, int32_t local_version,
                                              settings::TCustomIniFile& settings_file, int64_t now, bool take_now);

}  // namespace app
