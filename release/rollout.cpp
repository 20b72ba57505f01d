#include "release/rollout.h"

#include "platform/crypto.h"

namespace release {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<InstallationId> ParseInstallationId(std::string_view text) {
  if (text.size() != 2 * kInstallationIdBytes) return std::nullopt;
  InstallationId id{};
  for (size_t i = 0; i < id.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return id;
}

std::string InstallationIdText(const InstallationId& id) { return platform::HexText(id.data(), id.size()); }

bool IsPhased(const ReleaseComment& version) {
  return version.kind == ReleaseComment::Kind::kVersionFile && version.rollout_days > 0;
}

int64_t RolloutEnd(const ReleaseComment& version) {
  return version.published + int64_t{version.rollout_days} * kSecondsPerDay;
}

uint64_t RolloutShare(const InstallationId& id, const std::string& product, int32_t release) {
  // The names are kept apart by NUL bytes, which neither holds.
  std::string input = "korvane-rollout";
  input += '\0';
  input += product;
  input += '\0';
  input += std::to_string(release);
  input += '\0';
  input.append(reinterpret_cast<const char*>(id.data()), id.size());
  const platform::Blake2b512Digest digest = platform::Blake2b512::Of(input);
  uint64_t share = 0;
  for (size_t i = 0; i < 8; ++i) share = share << 8 | digest[i];
  return share;
}

int64_t TurnOf(const ReleaseComment& version, const InstallationId& id) {
  if (!IsPhased(version)) return version.published;
  // share / 2^64 of the period, to 32 bits of the share: the period is at
  // most kMaxRolloutDays (below 2^25 seconds), so the product fits in 64
  // bits, and the turn is below the period's end.
  const auto period = static_cast<uint64_t>(RolloutEnd(version) - version.published);
  const uint64_t share = RolloutShare(id, version.product, version.release) >> 32;
  return version.published + static_cast<int64_t>(share * period >> 32);
}

}  // namespace release
