// The keys a client accepts a release from: one, or two while a vendor
// rotates keys (the new key rolled out to clients before anything is signed
// with it). The text is the keys' minisign texts ("RW...") separated by a
// comma, blanks around each allowed. A signature names its key by id, so the
// key it is checked with is the one of that id, and only that one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "release/minisign.h"

namespace release {

inline constexpr size_t kMaxReleaseKeys = 2;

using ReleaseKeys = std::vector<minisign::PublicKey>;

// One or two keys; nullopt for anything else: an empty part, a part that is
// not a key, more than two, or two with the same key id (a signature could
// not say which of them it means). Text of more than one line is a whole
// public key file, one key.
std::optional<ReleaseKeys> ParseReleaseKeys(std::string_view text);

// The key of the id among the keys; nullptr for none.
const minisign::PublicKey* KeyOfId(const ReleaseKeys& keys, const minisign::KeyId& key_id);

// The keys' ids as minisign prints them, "A" or "A or B".
std::string KeyIdsText(const ReleaseKeys& keys);

}  // namespace release
