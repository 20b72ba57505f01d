// Phased rollouts: a release whose version file names a publication time and
// a number of days (release_comment.h) reaches the clients over those days.
// Each installation has a random identifier, made once and kept; its share
// of the period comes from that identifier and the release, so a fleet's
// machines spread evenly over the period, each one's turn is the same at
// every check (offered once its turn has come, never on and off), and the
// machines that go first differ from one release to the next.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "release/release_comment.h"

namespace release {

inline constexpr size_t kInstallationIdBytes = 16;
using InstallationId = std::array<uint8_t, kInstallationIdBytes>;

// 32 lower-case hexadecimal digits and nothing else.
std::optional<InstallationId> ParseInstallationId(std::string_view text);
std::string InstallationIdText(const InstallationId& id);

// Whether the version file's release is phased, and the end of its period
// (seconds since 1970, UTC): from then on every installation is offered it.
bool IsPhased(const ReleaseComment& version);
int64_t RolloutEnd(const ReleaseComment& version);

// The installation's place in the release's period, a fraction of 2^64: the
// first 8 bytes, big-endian, of the BLAKE2b-512 of the product, the release
// number and the identifier. Evenly spread over installations, and the same
// for the same three at every call.
uint64_t RolloutShare(const InstallationId& id, const std::string& product, int32_t release);

// When the installation's turn comes in a phased release: the publication
// time plus its share of the period, rounded down to the second; before the
// period's end. The release is offered from then on.
int64_t TurnOf(const ReleaseComment& version, const InstallationId& id);

}  // namespace release
